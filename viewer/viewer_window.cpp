#include "viewer_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"
#include "viewer_application.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* windowKey = "ruvel-viewer-window";

std::string grouped(std::int64_t value) { return unicode::formattedWithGrouping(value); }

std::string rowsText(std::int64_t rows) { return grouped(rows) + (rows == 1 ? " row" : " rows"); }

std::string displayName(const fs::path& file) {
    gchar* name = g_filename_display_basename(file.c_str());
    std::string text = name;
    g_free(name);
    return text;
}

// What Enter in the go-to bar does: the digits typed are the row's number.
void goToActivated(ViewerWindow* self) { self->goToEntered(); }

struct ActionEntry {
    const char* name;
    void (*activate)(ViewerWindow&);
};

using ActionBinding = std::pair<ViewerWindow*, const ActionEntry*>;

void activateEntry(GSimpleAction*, GVariant*, gpointer data) {
    auto* binding = static_cast<ActionBinding*>(data);
    binding->second->activate(*binding->first);
}

void freeActionBinding(gpointer data, GClosure*) { delete static_cast<ActionBinding*>(data); }

}  // namespace

void ViewerWindow::goToEntered() {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(object("gotoEntry")));
    std::string digits;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') digits += *c;
    }
    std::int64_t number = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
        gtk_widget_error_bell(object("gotoEntry"));
        return;
    }
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("gotoRevealer")), FALSE);
    goToRow(number);
}

std::shared_ptr<ViewerWindow> ViewerWindow::make(GtkApplication* application) {
    std::shared_ptr<ViewerWindow> window(new ViewerWindow(application));
    window->build(application);
    // The window object keeps this one alive for as long as it lives.
    g_object_set_data_full(G_OBJECT(window->window_), windowKey, new std::shared_ptr<ViewerWindow>(window),
                           [](gpointer data) { delete static_cast<std::shared_ptr<ViewerWindow>*>(data); });
    return window;
}

ViewerWindow::ViewerWindow(GtkApplication*) {}

ViewerWindow::~ViewerWindow() {
    stopWork();
}

GtkWidget* ViewerWindow::object(const char* name) const {
    const auto found = objects_.find(name);
    return found != objects_.end() ? found->second : nullptr;
}

void ViewerWindow::build(GtkApplication* application) {
    // The widgets live in the window; the builder, which would hold them all, goes at once.
    GtkBuilder* builder = gtk_builder_new_from_resource("/org/ruvel/Viewer/window.ui");
    window_ = GTK_WINDOW(gtk_builder_get_object(builder, "window"));
    GSList* all = gtk_builder_get_objects(builder);
    for (GSList* item = all; item != nullptr; item = item->next) {
        if (!GTK_IS_WIDGET(item->data)) continue;
        if (const char* id = gtk_buildable_get_buildable_id(GTK_BUILDABLE(item->data))) {
            objects_[id] = GTK_WIDGET(item->data);
        }
    }
    g_slist_free(all);
    g_object_unref(builder);
    gtk_window_set_application(window_, application);

    table_ = TableView::make("Rows of the file");
    gtk_box_append(GTK_BOX(object("tableHolder")), table_->widget());
    table_->addSidewaysKeys(GTK_WIDGET(window_));

    // Closing the window stops its work before the window goes.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](ViewerWindow* self) { self->stopWork(); }), this);

    // Files dropped on the window open here when it shows nothing yet, else in windows of their own.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    g_signal_connect(drop, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer data) -> gboolean {
                         auto* self = static_cast<ViewerWindow*>(data);
                         std::vector<fs::path> files;
                         for (GSList* item = static_cast<GSList*>(g_value_get_boxed(value)); item != nullptr; item = item->next) {
                             if (char* path = g_file_get_path(G_FILE(item->data))) {
                                 files.emplace_back(path);
                                 g_free(path);
                             }
                         }
                         if (files.empty()) return FALSE;
                         ViewerApplication::openFiles(gtk_window_get_application(self->window_), files, self);
                         return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(drop));

    // The go-to bar: Enter goes, Escape closes it.
    GtkWidget* entry = object("gotoEntry");
    g_signal_connect_swapped(entry, "activate", G_CALLBACK(goToActivated), this);
    addActions();
    gtk_stack_set_visible_child_name(GTK_STACK(object("pages")), "empty");
    updateStatus();
}

void ViewerWindow::addActions() {
    static const ActionEntry entries[] = {
        {"cancel", [](ViewerWindow& w) { w.cancel(); }},
        {"goto", [](ViewerWindow& w) { w.showGoTo(); }},
        {"copy", [](ViewerWindow& w) { w.copySelection(); }},
        {"first-row", [](ViewerWindow& w) { w.goToRow(1); }},
        {"last-row", [](ViewerWindow& w) { w.goToRow(std::max<std::int64_t>(1, w.table()->rowCount())); }},
    };
    for (const ActionEntry& entry : entries) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        g_signal_connect_data(action, "activate", G_CALLBACK(activateEntry), new ActionBinding(this, &entry),
                              freeActionBinding, GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action));
        g_object_unref(action);
    }
}

void ViewerWindow::open(const fs::path& file, const DocumentChoices& choices) {
    stopWork();
    file_ = file;
    choices_ = choices;
    const std::string name = displayName(file);
    gtk_window_set_title(window_, (name + " – Ruvel Viewer").c_str());
    gtk_label_set_text(GTK_LABEL(object("titleLabel")), name.c_str());
    gchar* folder = g_filename_display_name(file.parent_path().c_str());
    gtk_label_set_text(GTK_LABEL(object("subtitleLabel")), folder);
    g_free(folder);
    gtk_widget_set_visible(object("subtitleLabel"), TRUE);
    gtk_label_set_text(GTK_LABEL(object("loadingLabel")), ("Opening " + name + "…").c_str());
    gtk_spinner_start(GTK_SPINNER(object("spinner")));
    gtk_stack_set_visible_child_name(GTK_STACK(object("pages")), "loading");
    startWork(file, choices);
}

void ViewerWindow::startWork(const fs::path& file, const DocumentChoices& choices) {
    document_.reset();
    *rows_ = std::nullopt;
    columnsShown_ = false;
    shownColumns_ = 0;
    firstRowsSeconds_.reset();
    indexedSeconds_.reset();
    table_->setColumns({}, {}, {});
    table_->setRows(0, {});
    started_ = std::chrono::steady_clock::now();
    lastPoll_.reset();
    longestStall_ = 0;
    indexing_ = Indexing::running;
    work_ = std::make_shared<Work>();
    // The working thread holds the shared state, never the window.
    worker_ = std::thread([work = work_, file, choices, delay = indexDelay] {
        LongWork long_;
        long_.isCancelled = [work] { return work->cancelled.load(); };
        long_.progress = [work, delay](const WorkProgress& progress) {
            {
                std::lock_guard hold(work->lock);
                work->progress = progress;
            }
            if (delay.count() > 0 && progress.fraction < 1) std::this_thread::sleep_for(delay);
        };
        std::shared_ptr<Document> document;
        try {
            document = Document::open(file, DocumentPurpose::viewing, choices, long_);
            {
                std::lock_guard hold(work->lock);
                work->document = document;
            }
            const bool complete = document->index(long_);
            std::lock_guard hold(work->lock);
            work->complete = complete;
            work->finished = true;
        } catch (...) {
            const FailureText failure = currentFailureText(document != nullptr && document->changed());
            std::lock_guard hold(work->lock);
            work->failure = failure;
            work->finished = true;
        }
    });
    poll_ = g_timeout_add(static_cast<guint>(pollInterval.count()), +[](gpointer data) -> gboolean {
        return static_cast<ViewerWindow*>(data)->poll() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, this);
    updateStatus();
}

void ViewerWindow::stopWork() {
    if (work_ != nullptr) work_->cancelled = true;
    if (worker_.joinable()) worker_.join();
    if (poll_ != 0) g_source_remove(poll_);
    poll_ = 0;
}

void ViewerWindow::cancel() {
    if (indexing_ == Indexing::running && work_ != nullptr) work_->cancelled = true;
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("gotoRevealer")), FALSE);
}

// One look at the work: the document once opened, the rows indexed since the last look (one
// change of the table's model), the progress, and the end of the work.
bool ViewerWindow::poll() {
    // How late this look came: the main loop was busy for that long past the interval.
    const auto now = std::chrono::steady_clock::now();
    if (lastPoll_) {
        const double late = std::chrono::duration<double, std::milli>(now - *lastPoll_ - pollInterval).count();
        longestStall_ = std::max(longestStall_, late);
    }
    lastPoll_ = now;
    std::shared_ptr<Document> document;
    std::optional<FailureText> failure;
    bool finished = false;
    bool complete = false;
    {
        std::lock_guard hold(work_->lock);
        document = work_->document;
        failure = work_->failure;
        finished = work_->finished;
        complete = work_->complete;
    }
    if (finished && worker_.joinable()) worker_.join();
    if (failure && (document == nullptr || !columnsShown_)) {
        poll_ = 0;
        indexing_ = Indexing::failed;
        showFailure(*failure);
        updateStatus();
        return false;
    }
    document_ = document;
    if (document_ != nullptr) {
        *rows_ = document_->rows();
        const std::int64_t count = (*rows_)->count();
        if (!columnsShown_ && (count > 0 || finished)) showTable();
        if (columnsShown_) {
            if (document_->columnCount() > shownColumns_ && finished) {
                // A row further down was wider than those the columns were made for.
                showTable();
            } else {
                table_->setRowCount(count);
            }
        }
    }
    if (finished) {
        poll_ = 0;
        indexing_ = complete ? Indexing::done : failure ? Indexing::failed : Indexing::cancelled;
        if (columnsShown_) widenColumns();
        indexedSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (failure) showFailure(*failure);
        updateStatus();
        return false;
    }
    updateStatus();
    return true;
}

void ViewerWindow::showTable() {
    const DataRows& rows = **rows_;
    const std::int64_t sampled = std::min<std::int64_t>(rows.count(), static_cast<std::int64_t>(TableView::measuredRows));
    std::vector<std::vector<std::string>> sample;
    sample.reserve(static_cast<std::size_t>(sampled));
    for (std::int64_t r = 0; r < sampled; ++r) sample.push_back(rows.fields(r));
    table_->setColumns(document_->columnNames(), document_->columnKinds(), sample);
    shownColumns_ = document_->columnCount();
    RowReader reader;
    reader.fields = [rows = rows_](std::int64_t position) {
        if (!*rows || position < 0 || position >= (*rows)->count()) return std::vector<std::string>();
        return (**rows).fields(position);
    };
    reader.number = [](std::int64_t position) { return position + 1; };
    table_->setRows(rows.count(), std::move(reader));
    columnsShown_ = true;
    firstRowsSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    gtk_spinner_stop(GTK_SPINNER(object("spinner")));
    gtk_stack_set_visible_child_name(GTK_STACK(object("pages")), "table");
    gtk_widget_grab_focus(GTK_WIDGET(table_->columnView));
}

// The first rows gave the columns their widths; rows spread over the whole file and its last ones
// widen those they do not fit (numbers that grow down the file, longer texts further on).
void ViewerWindow::widenColumns() {
    const DataRows& rows = **rows_;
    const std::int64_t count = rows.count();
    if (count <= static_cast<std::int64_t>(TableView::measuredRows)) return;
    std::vector<std::vector<std::string>> sample;
    constexpr std::int64_t spread = 100;
    for (std::int64_t i = 0; i < spread; ++i) sample.push_back(rows.fields(i * count / spread));
    for (std::int64_t r = std::max<std::int64_t>(0, count - spread); r < count; ++r) sample.push_back(rows.fields(r));
    table_->widenColumns(sample);
}

void ViewerWindow::showFailure(const FailureText& failure) {
    gtk_spinner_stop(GTK_SPINNER(object("spinner")));
    gtk_label_set_text(GTK_LABEL(object("errorDescription")), failure.description.c_str());
    gtk_label_set_text(GTK_LABEL(object("errorSuggestion")), failure.recoverySuggestion.value_or("").c_str());
    gtk_widget_set_visible(object("errorSuggestion"), failure.recoverySuggestion.has_value());
    gtk_stack_set_visible_child_name(GTK_STACK(object("pages")), "error");
}

void ViewerWindow::updateStatus() {
    const bool running = indexing_ == Indexing::running;
    gtk_widget_set_visible(object("stopButton"), running);
    gtk_widget_set_visible(object("progress"), running);
    std::string rows;
    std::string detail;
    if (document_ != nullptr) {
        const std::int64_t count = *rows_ ? (*rows_)->count() : 0;
        rows = rowsText(count);
        double fraction = 0;
        {
            std::lock_guard hold(work_->lock);
            fraction = work_->progress.fraction;
        }
        if (running) {
            rows += " so far · Indexing " + std::to_string(static_cast<int>(std::floor(fraction * 100))) + " %";
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(object("progress")), fraction);
        } else if (indexing_ == Indexing::cancelled) {
            rows += " · Indexing stopped: the rows found so far";
        }
        // The file described as the quick preview's footer describes it.
        const auto& source = *document_->source();
        PreviewSnapshot about;
        about.columnNames = document_->columnNames();
        about.delimiter = source.dialect().delimiter;
        about.encoding = source.fileEncoding();
        about.fileSize = source.fileSize();
        detail = about.detail();
    } else if (running) {
        std::lock_guard hold(work_->lock);
        if (!work_->progress.phase.empty()) {
            rows = std::string(work_->progress.phase) + " " +
                   std::to_string(static_cast<int>(std::floor(work_->progress.fraction * 100))) + " %";
        }
    }
    gtk_label_set_text(GTK_LABEL(object("rowsLabel")), rows.c_str());
    gtk_label_set_text(GTK_LABEL(object("detailLabel")), detail.c_str());
    const bool hasRows = columnsShown_;
    for (const char* name : {"goto", "copy", "first-row", "last-row"}) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), name)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), hasRows);
        }
    }
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), "cancel")) {
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), TRUE);
    }
}

void ViewerWindow::showGoTo() {
    if (!columnsShown_) return;
    const std::int64_t count = table_->rowCount();
    gtk_label_set_text(GTK_LABEL(object("gotoHint")), ("1 to " + grouped(count)).c_str());
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("gotoRevealer")), TRUE);
    gtk_widget_grab_focus(object("gotoEntry"));
}

void ViewerWindow::goToRow(std::int64_t number) {
    if (!columnsShown_ || table_->rowCount() == 0) return;
    table_->goToRow(std::clamp<std::int64_t>(number, 1, table_->rowCount()) - 1);
}

std::string ViewerWindow::selectedRowsText() const {
    if (!*rows_) return {};
    std::string text;
    const auto columns = static_cast<std::size_t>(shownColumns_);
    for (const std::int64_t position : table_->selectedPositions()) {
        std::vector<std::string> fields = (*rows_)->fields(position);
        fields.resize(columns);
        text += TableWriter::delimited(fields, '\t');
        text += '\n';
    }
    return text;
}

void ViewerWindow::copySelection() {
    const std::string text = selectedRowsText();
    if (text.empty()) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(window_)), text.c_str());
}

void ViewerWindow::describeState(std::ostream& out) const {
    static constexpr const char* states[] = {"none", "running", "done", "cancelled", "failed"};
    out << "indexing: " << states[static_cast<int>(indexing_)] << '\n';
    out << "page: " << gtk_stack_get_visible_child_name(GTK_STACK(object("pages"))) << '\n';
    out << "rows: " << table_->rowCount() << '\n';
    out << "columns: " << table_->columnCount() << '\n';
    out << "status: " << gtk_label_get_text(GTK_LABEL(object("rowsLabel"))) << '\n';
    out << "detail: " << gtk_label_get_text(GTK_LABEL(object("detailLabel"))) << '\n';
    out << "title: " << gtk_window_get_title(window_) << '\n';
    out << "first-visible: " << table_->firstVisibleRow() + 1 << '\n';
    out << "selected:";
    for (const std::int64_t p : table_->selectedPositions()) out << ' ' << p + 1;
    out << '\n';
    if (indexing_ == Indexing::failed) {
        out << "error: " << gtk_label_get_text(GTK_LABEL(object("errorDescription"))) << '\n';
        out << "suggestion: " << gtk_label_get_text(GTK_LABEL(object("errorSuggestion"))) << '\n';
    }
    if (firstRowsSeconds_) out << "first-rows-seconds: " << *firstRowsSeconds_ << '\n';
    if (indexedSeconds_) out << "indexed-seconds: " << *indexedSeconds_ << '\n';
    out << "longest-stall-ms: " << longestStall_ << '\n';
}

bool ViewerWindow::runStep(const std::string& verb, const std::string&, bool& done) {
    done = true;
    (void)verb;
    return false;
}

}  // namespace ruvel
