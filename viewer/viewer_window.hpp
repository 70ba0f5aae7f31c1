#pragma once
// One viewer window over one file: the document opened and indexed on a thread the window lends,
// the table shown as soon as the first rows are indexed and growing while the rest are, with the
// row count and a progress bar; Escape or Stop ends the indexing and keeps the rows found.
//
// After indexing, one piece of work at a time runs on the window's working thread (a sort, a
// search, an export, a column's statistics), with its progress shown and Escape to cancel it; a
// new one cancels the one running. What the table shows is the document's rows through the
// current order (sorted, or only the matching rows), read by position.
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
typedef struct _GtkDropTarget GtkDropTarget;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace ruvel {

class ViewerWindow : public std::enable_shared_from_this<ViewerWindow> {
public:
    static constexpr std::chrono::milliseconds pollInterval{50};
    // Until the first rows are shown the work is looked at more often, so that they show as soon
    // as they are there.
    static constexpr std::chrono::milliseconds firstRowsPollInterval{5};
    // For the test mode: a pause after each chunk indexed, so that a small file indexes slowly
    // enough to be seen growing.
    static inline std::chrono::milliseconds indexDelay{0};
    // For the test mode: while set, work after indexing waits before it begins (or until it is
    // cancelled), so that a step sees it running however fast it would end.
    static inline std::atomic<bool> workHeld{false};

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
    // Sorts by a data column (absent: file order), keeping the selected row in view; `kind`
    // compares the column as another kind than the document's.
    void sortBy(std::optional<HeaderSort> sort, std::optional<ColumnType> kind = std::nullopt);
    // What the column menu's items do: "ascending", "descending", "none" (file order), or a
    // kind's raw value (ascending, compared as that kind).
    void sortFromMenu(std::int64_t column, std::string_view how);
    void showSearch();
    // Searches for `query` in one column or all (absent); empty: no search. The same search as
    // the one shown or running is not made again unless `again` (the order changed).
    void search(const std::string& query, std::optional<std::int64_t> column, bool again = false);
    void nextMatch(bool forward);
    void setFilter(bool onlyMatching);
    void showExport();
    // Exports the rows shown (sorted, only the matching ones when filtered) to `to`, in the format
    // its extension names (CSV otherwise).
    // `format` absent: the one its extension names. `allRows`: every row in file order, whatever
    // the view.
    void exportTo(const std::filesystem::path& to, std::optional<ExportFormat> format = std::nullopt, bool allRows = false);
    // The rows the view shows, as an export or a summary takes them: absent for every row in file
    // order, else the data rows in the order shown (sorted, or only the matching ones).
    std::optional<SelectedRows> currentSelection() const;
    void toggleStatistics();
    void showStatistics(std::optional<std::int64_t> column);
    void showReopen();
    void showStatisticsProgress(double fraction);
    // The panel as it reads, its lines joined by "|", for the test mode.
    std::string statisticsPanelText() const;
    void reload();

    enum class Indexing { none, running, done, cancelled, failed };
    Indexing indexing() const { return indexing_; }
    // The page shown: "empty", "loading", "table" or "error".
    std::string page() const;
    const std::shared_ptr<TableView>& table() const { return table_; }
    // The window's state as lines of "name: value", for the test mode.
    void describeState(std::ostream& out) const;
    // The text Ctrl+C puts on the clipboard: the selected rows as tab-separated text.
    std::string selectedRowsText() const;
    // A test-mode step of the window's own features; false when `verb` names none. Sets `done`
    // false while the step waits.
    bool runStep(const std::string& verb, const std::string& argument, bool& done);

private:
    struct Work;
    struct Job;
    explicit ViewerWindow(GtkApplication* application);
    void build(GtkApplication* application);
    void addActions();
    void startWork(const std::filesystem::path& file, const DocumentChoices& choices);
    void stopWork();
    bool poll();
    // A look at once, asked by the working thread as it ends `work` (or `job`), when that is still
    // the work the window waits for.
    void lookNow(const std::shared_ptr<Work>& work);
    void showTable();
    void showFailure(const FailureText& failure);
    // The banner over the table with `text`, a warning's colour, and Reload where it helps.
    void showBanner(const std::string& text, bool warning, bool offersReload);
    void showStatisticsMessage(const std::string& message);
    // The summary asked for waits for the work running (indexing, a sort, a search, an export).
    void showStatisticsWaiting();
    // Makes the summary that waited, once no other work runs.
    void resumeStatistics();
    void widenColumns();
    // Runs `body` on the working thread as the one piece of work of the window (cancelling the one
    // running), then `done` on the main thread with whether it completed.
    void runJob(std::string_view phase, std::function<bool(const LongWork&)> body, std::function<void(bool)> done);
    void cancelJob();
    bool pollJob();
    void scheduleJobPoll();
    void lookAtJobNow(const std::shared_ptr<Job>& job);
    // Whether the rows are all there for work after indexing (indexing done or stopped).
    bool ready() const;
    std::optional<std::int64_t> selectedDataRow() const;
    void searchChanged();
    // The choices the Reopen dialog offers, as they stand for this document.
    void reopenChosen(const DocumentChoices& choices);
    // Shows the rows through the current order, keeping `keep` (a data row) in view when given.
    void applyView(std::optional<std::int64_t> keep);
    void updateSearchStatus();
    void startFollowing();
    void stopFollowing();
    void fileChanged();
    void updateStatus();
    GtkWidget* object(const char* name) const;

    // The rows the table shows: the data rows indexed so far, through `positions` (data rows in
    // the order shown) when sorted or filtered. Main thread only.
    struct Shown {
        std::optional<DataRows> rows;
        std::shared_ptr<const std::vector<std::int32_t>> positions;
    };
    // What the view is: its sort and order, its search and its matches (data rows in the order
    // shown), and whether only the matches are shown.
    struct View {
        std::optional<HeaderSort> sort;
        std::optional<ColumnType> sortKind;
        std::shared_ptr<const std::vector<std::int32_t>> order;
        std::optional<RowSearch> search;
        std::shared_ptr<const std::vector<std::int32_t>> matches;
        // Where each match stands among the rows shown when not filtered, ascending.
        std::vector<std::int64_t> matchPlaces;
        bool searching = false;
        std::optional<RowSearch> asked;
        // The count of the last search, known once its one pass found every matching row (-1
        // until then), and how long after the search began.
        struct Count {
            std::atomic<std::int64_t> rows{-1};
            std::atomic<double> seconds{0};
        };
        std::shared_ptr<Count> count;
        bool filter = false;
    };
    // A piece of work on the working thread.
    struct Job {
        std::mutex lock;
        WorkProgress progress;
        bool finished = false;
        bool completed = false;
        std::optional<FailureText> failure;
        std::atomic<bool> cancelled{false};
    };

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
    GtkDropTarget* drop_ = nullptr;
    // The Open dialog a test step answers.
    GtkFileChooserNative* openChooser_ = nullptr;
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
    std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
    View view_;
    std::shared_ptr<Job> job_;
    std::string jobPhase_;
    std::function<void(bool)> jobDone_;
    unsigned jobPoll_ = 0;
    std::optional<std::int64_t> statisticsColumn_;
    // The panel's summary as plain lines (empty while none is shown).
    std::string statisticsText_;
    // A summary asked for that waits for other work to end.
    bool statisticsWaiting_ = false;
    // The matches the statistics summarise (null: every row), to tell when the view's rows change.
    std::shared_ptr<const std::vector<std::int32_t>> statisticsRows_;
    // Following the file: a thread waiting for changes, and what it found.
    std::thread follower_;
    std::shared_ptr<FileFollower> following_;
    std::shared_ptr<std::atomic<bool>> followingStopped_;
    std::string banner_;
    bool followAtEnd_ = false;
    std::optional<std::string> lastExport_;
    // What the last piece of work ended with, said in the status bar until the next begins.
    std::string notice_;
    std::int64_t reloads_ = 0;
    std::chrono::steady_clock::time_point jobStarted_;
    std::optional<double> lastWorkSeconds_;
    // How long the last copy took to read its rows and hand them to the clipboard.
    std::optional<double> copySeconds_;
    bool columnsShown_ = false;
    std::int64_t shownColumns_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::optional<double> firstRowsSeconds_;
    std::optional<double> indexedSeconds_;
    std::optional<std::chrono::steady_clock::time_point> lastPoll_;
    std::chrono::milliseconds currentPoll_ = firstRowsPollInterval;
    void schedulePoll(std::chrono::milliseconds interval);
    double longestStall_ = 0;
};

}  // namespace ruvel
