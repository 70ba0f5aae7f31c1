#pragma once
// One viewer window over one file: the document opened and indexed on a thread the window lends,
// the table shown as soon as the first rows are indexed and growing while the rest are, with the
// row count and a progress bar; Escape or Stop ends the indexing and keeps the rows found.
//
// The window polls the work's progress on the main loop (every pollInterval) instead of being
// called from the working thread: each poll grows the table in one change of its model, however
// many rows arrived, so the main loop never sees more than one update per poll.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ruvel/document.hpp"
#include "table_view.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBuilder GtkBuilder;
typedef struct _GtkWidget GtkWidget;

namespace ruvel {

class ViewerWindow : public std::enable_shared_from_this<ViewerWindow> {
public:
    static constexpr std::chrono::milliseconds pollInterval{50};
    // For the test mode: a pause after each chunk indexed, so that a small file indexes slowly
    // enough to be seen growing.
    static inline std::chrono::milliseconds indexDelay{0};

    // A window of `application`, empty until open() is called. It lives while its window does.
    static std::shared_ptr<ViewerWindow> make(GtkApplication* application);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    GtkWindow* window() const { return window_; }
    const std::optional<std::filesystem::path>& file() const { return file_; }

    // Opens `file` with `choices` in this window, replacing what it showed.
    void open(const std::filesystem::path& file, const DocumentChoices& choices = {});

    // What the window's actions do.
    void cancel();
    void showGoTo();
    void goToRow(std::int64_t number);
    void goToEntered();
    void copySelection();

    enum class Indexing { none, running, done, cancelled, failed };
    Indexing indexing() const { return indexing_; }
    const std::shared_ptr<TableView>& table() const { return table_; }
    // The window's state as lines of "name: value", for the test mode.
    void describeState(std::ostream& out) const;
    // The text Ctrl+C puts on the clipboard: the selected rows as tab-separated text.
    std::string selectedRowsText() const;
    // A test-mode step of the window's own features; false when `verb` names none. Sets `done`
    // false while the step waits.
    bool runStep(const std::string& verb, const std::string& argument, bool& done);

private:
    explicit ViewerWindow(GtkApplication* application);
    void build(GtkApplication* application);
    void addActions();
    void startWork(const std::filesystem::path& file, const DocumentChoices& choices);
    void stopWork();
    bool poll();
    void showTable();
    void showFailure(const FailureText& failure);
    void widenColumns();
    void updateStatus();
    GtkWidget* object(const char* name) const;

    // What the working thread shares with the window, under `lock`.
    struct Work {
        std::mutex lock;
        std::shared_ptr<Document> document;
        std::optional<FailureText> failure;
        WorkProgress progress;
        bool finished = false;
        bool complete = false;
        std::atomic<bool> cancelled{false};
    };

    GtkWindow* window_ = nullptr;
    std::unordered_map<std::string, GtkWidget*> objects_;
    std::shared_ptr<TableView> table_;
    std::optional<std::filesystem::path> file_;
    DocumentChoices choices_;
    std::shared_ptr<Work> work_;
    std::thread worker_;
    unsigned poll_ = 0;
    Indexing indexing_ = Indexing::none;
    std::shared_ptr<Document> document_;
    // The data rows indexed so far, as the table reads them (main thread only).
    std::shared_ptr<std::optional<DataRows>> rows_ = std::make_shared<std::optional<DataRows>>();
    bool columnsShown_ = false;
    std::int64_t shownColumns_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::optional<double> firstRowsSeconds_;
    std::optional<double> indexedSeconds_;
    std::optional<std::chrono::steady_clock::time_point> lastPoll_;
    double longestStall_ = 0;
};

}  // namespace ruvel
