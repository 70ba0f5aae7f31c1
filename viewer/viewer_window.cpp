#include "viewer_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/preview.hpp"
#include "viewer_application.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* windowKey = "ruvel-viewer-window";
// The banner of a file shown in place and written or cut short underneath.
constexpr const char* changedInPlaceText =
    "The file was written over on disk: the rows shown may no longer be as they were read. Reload to see it as it is now.";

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
    stopFollowing();
    cancelJob();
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
    // A wide file scrolls sideways under row numbers that stay in view.
    table_->pinRowNumbers();
    gtk_box_append(GTK_BOX(object("tableHolder")), table_->widget());

    // Closing the window stops its work before the window goes.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](ViewerWindow* self) {
                                 self->stopFollowing();
                                 self->cancelJob();
                                 self->stopWork();
                             }),
                             this);

    // Files dropped on the window open here when it shows nothing yet, else in windows of their own.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    drop_ = drop;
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

    // A header click sorts; a third click on the same column goes back to the file's order. A
    // secondary click opens the column's menu: both orders, the file's order, and comparing the
    // column as another kind than the document's.
    table_->setSortHandler([this](std::optional<HeaderSort> sort) { sortBy(sort); });
    table_->setHeaderMenu([](std::size_t column) -> GMenuModel* {
        GMenu* menu = g_menu_new();
        GMenu* orders = g_menu_new();
        GMenu* kinds = g_menu_new();
        const auto item = [column](GMenu* into, const char* label, const char* how) {
            GMenuItem* entry = g_menu_item_new(label, nullptr);
            g_menu_item_set_action_and_target_value(entry, "win.sort-by",
                                                    g_variant_new("(xs)", static_cast<gint64>(column), how));
            g_menu_append_item(into, entry);
            g_object_unref(entry);
        };
        item(orders, "Sort Ascending", "ascending");
        item(orders, "Sort Descending", "descending");
        item(orders, "File Order", "none");
        for (const ColumnType type : {ColumnType::text, ColumnType::number, ColumnType::date, ColumnType::boolean}) {
            item(kinds, ("Sort as " + std::string(displayName(type))).c_str(), std::string(rawValue(type)).c_str());
        }
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(orders));
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(kinds));
        g_object_unref(orders);
        g_object_unref(kinds);
        return G_MENU_MODEL(menu);
    });
    // Searching follows the text as it is typed (the entry waits for a pause) and the column chosen.
    g_signal_connect_swapped(object("searchEntry"), "search-changed", G_CALLBACK(+[](ViewerWindow* self) {
                                 self->searchChanged();
                             }),
                             this);
    g_signal_connect_swapped(object("searchEntry"), "activate", G_CALLBACK(+[](ViewerWindow* self) {
                                 self->nextMatch(true);
                             }),
                             this);
    g_signal_connect_swapped(object("searchEntry"), "stop-search", G_CALLBACK(+[](ViewerWindow* self) {
                                 gtk_revealer_set_reveal_child(GTK_REVEALER(self->object("searchRevealer")), FALSE);
                                 gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->object("searchButton")), FALSE);
                                 self->table_->focusRows();
                             }),
                             this);
    g_signal_connect_swapped(object("searchColumn"), "notify::selected", G_CALLBACK(+[](ViewerWindow* self) {
                                 self->searchChanged();
                             }),
                             this);
    g_signal_connect_swapped(object("statisticsColumn"), "notify::selected", G_CALLBACK(+[](ViewerWindow* self) {
                                 const guint chosen = gtk_drop_down_get_selected(GTK_DROP_DOWN(self->object("statisticsColumn")));
                                 if (chosen != GTK_INVALID_LIST_POSITION) self->showStatistics(static_cast<std::int64_t>(chosen));
                             }),
                             this);
    // A banner read is put away by its close button.
    g_signal_connect_swapped(object("bannerClose"), "clicked", G_CALLBACK(+[](ViewerWindow* self) {
                                 gtk_revealer_set_reveal_child(GTK_REVEALER(self->object("bannerRevealer")), FALSE);
                             }),
                             this);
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
        {"find", [](ViewerWindow& w) { w.showSearch(); }},
        {"next-match", [](ViewerWindow& w) { w.nextMatch(true); }},
        {"previous-match", [](ViewerWindow& w) { w.nextMatch(false); }},
        {"export", [](ViewerWindow& w) { w.showExport(); }},
        {"statistics", [](ViewerWindow& w) { w.toggleStatistics(); }},
        {"reopen", [](ViewerWindow& w) { w.showReopen(); }},
        {"reload", [](ViewerWindow& w) { w.reload(); }},
    };
    for (const ActionEntry& entry : entries) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        g_signal_connect_data(action, "activate", G_CALLBACK(activateEntry), new ActionBinding(this, &entry),
                              freeActionBinding, GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action));
        g_object_unref(action);
    }
    // Only the matching rows: a check box's state.
    GSimpleAction* filter = g_simple_action_new_stateful("filter", nullptr, g_variant_new_boolean(FALSE));
    g_signal_connect(filter, "change-state", G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer data) {
                         static_cast<ViewerWindow*>(data)->setFilter(g_variant_get_boolean(value));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(filter));
    g_object_unref(filter);
    // A column's menu: (column, "ascending" | "descending" | "none" | a kind's raw value).
    GSimpleAction* sortByAction = g_simple_action_new("sort-by", G_VARIANT_TYPE("(xs)"));
    g_signal_connect(sortByAction, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer data) {
                         gint64 column = 0;
                         const char* how = nullptr;
                         g_variant_get(value, "(x&s)", &column, &how);
                         static_cast<ViewerWindow*>(data)->sortFromMenu(column, how);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(sortByAction));
    g_object_unref(sortByAction);
}

void ViewerWindow::sortFromMenu(std::int64_t column, std::string_view how) {
    if (column < 0) return;
    const auto c = static_cast<std::size_t>(column);
    if (how == "none") {
        sortBy(std::nullopt);
    } else if (how == "ascending" || how == "descending") {
        sortBy(HeaderSort{c, how == "ascending"}, view_.sort && view_.sort->column == c ? view_.sortKind : std::nullopt);
    } else if (const auto type = fromRawValue<ColumnType>(how)) {
        sortBy(HeaderSort{c, true}, *type);
    }
}

void ViewerWindow::open(const fs::path& file, const DocumentChoices& choices) {
    cancelJob();
    stopWork();
    banner_.clear();
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("bannerRevealer")), FALSE);
    statisticsColumn_.reset();
    statisticsRows_.reset();
    statisticsText_.clear();
    statisticsWaiting_ = false;
    file_ = file;
    choices_ = choices;
    // A name's bidirectional controls would turn "\u202Etxt.exe" into "exe.txt": shown as codes.
    const std::string name = unicode::showingInvisibleControls(displayName(file));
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
    startFollowing();
}

void ViewerWindow::startWork(const fs::path& file, const DocumentChoices& choices) {
    document_.reset();
    shown_->rows.reset();
    shown_->positions.reset();
    view_ = {};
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
    worker_ = std::thread([work = work_, file, choices, delay = indexDelay, weak = weak_from_this()] {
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
        // The end is looked at at once, not at the next look: the window shows it within a frame.
        dispatch::MainContextQueue::make()->async([weak, work] {
            if (const auto window = weak.lock()) window->lookNow(work);
        });
    });
    schedulePoll(firstRowsPollInterval);
    updateStatus();
}

void ViewerWindow::lookNow(const std::shared_ptr<Work>& work) {
    if (work_ != work || poll_ == 0) return;
    g_source_remove(poll_);
    poll_ = 0;
    const auto interval = currentPoll_;
    if (poll()) schedulePoll(interval);
}

void ViewerWindow::schedulePoll(std::chrono::milliseconds interval) {
    currentPoll_ = interval;
    lastPoll_.reset();
    poll_ = g_timeout_add(static_cast<guint>(interval.count()), +[](gpointer data) -> gboolean {
        return static_cast<ViewerWindow*>(data)->poll() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, this);
}

void ViewerWindow::stopWork() {
    if (work_ != nullptr) work_->cancelled = true;
    if (worker_.joinable()) worker_.join();
    if (poll_ != 0) g_source_remove(poll_);
    poll_ = 0;
}

void ViewerWindow::cancel() {
    if (jobPoll_ != 0 && job_ != nullptr) {
        job_->cancelled = true;
    } else if (indexing_ == Indexing::running && work_ != nullptr) {
        work_->cancelled = true;
    }
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("gotoRevealer")), FALSE);
}

// One look at the work: the document once opened, the rows indexed since the last look (one
// change of the table's model), the progress, and the end of the work.
bool ViewerWindow::poll() {
    // How late this look came: the main loop was busy for that long past the interval.
    const auto now = std::chrono::steady_clock::now();
    if (lastPoll_) {
        const double late = std::chrono::duration<double, std::milli>(now - *lastPoll_ - currentPoll_).count();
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
        shown_->rows = document_->rows();
        const std::int64_t count = shown_->rows->count();
        if (!columnsShown_ && (count > 0 || finished)) showTable();
        if (columnsShown_) {
            if (std::min(document_->columnCount(), CSVTable::maxColumns) > shownColumns_ && finished) {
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
        // A file followed as it grows stays at its end.
        if (followAtEnd_ && columnsShown_) table_->goToRow(table_->rowCount() - 1);
        followAtEnd_ = false;
        indexedSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        // Rows already shown stay: the failure (a file changed under its mapping, say) is said in
        // the banner, with Reload to read the file again.
        if (failure) {
            showBanner(failure->description + (failure->recoverySuggestion ? " " + *failure->recoverySuggestion : ""), true, true);
        }
        updateStatus();
        resumeStatistics();
        return false;
    }
    updateStatus();
    if (columnsShown_ && currentPoll_ != pollInterval) {
        // The rows are on screen: from now on the table grows every pollInterval.
        schedulePoll(pollInterval);
        return false;
    }
    return true;
}

void ViewerWindow::showTable() {
    const DataRows& rows = *shown_->rows;
    const std::int64_t sampled = std::min<std::int64_t>(rows.count(), static_cast<std::int64_t>(TableView::measuredRows));
    std::vector<std::vector<std::string>> sample;
    sample.reserve(static_cast<std::size_t>(sampled));
    // A table shows at most CSVTable::maxColumns columns (the document sees every field, for
    // export and the rest), and reads no more fields of a row than it shows.
    const std::int64_t columns = std::min(document_->columnCount(), CSVTable::maxColumns);
    for (std::int64_t r = 0; r < sampled; ++r) sample.push_back(rows.fields(r, 0, columns));
    auto kinds = document_->columnKinds(0, columns);
    kinds.resize(static_cast<std::size_t>(columns), ColumnKind::text);
    table_->setColumns(document_->columnNames(columns), kinds, sample);
    shownColumns_ = columns;
    RowReader reader;
    // A position shown is a data row through the order shown; its number is the row's in the file.
    const auto dataRow = [](const Shown& shown, std::int64_t position) -> std::int64_t {
        if (!shown.positions) return position;
        return position >= 0 && static_cast<std::size_t>(position) < shown.positions->size()
                   ? (*shown.positions)[static_cast<std::size_t>(position)]
                   : -1;
    };
    // A file shown in place (mapped) and cut short underneath reads as zeros past its new end: such
    // a row shows blank, and the window says at once that the file changed.
    reader.fields = [shown = shown_, dataRow, bytes = document_->source()->buffer(), document = std::weak_ptr<Document>(document_),
                     weak = weak_from_this()](std::int64_t position, std::int64_t first, std::int64_t count) {
        const std::int64_t row = dataRow(*shown, position);
        if (!shown->rows || row < 0 || row >= shown->rows->count()) return std::vector<std::string>();
        const bool failedBefore = bytes->readFailed();
        auto fields = shown->rows->fields(row, first, count);
        if (!bytes->readFailed()) return fields;
        if (!failedBefore) {
            dispatch::MainContextQueue::make()->async([weak, document] {
                const auto window = weak.lock();
                if (window != nullptr && window->document_ != nullptr && window->document_ == document.lock()) {
                    window->fileChanged();
                }
            });
        }
        return std::vector<std::string>();
    };
    reader.number = [shown = shown_, dataRow](std::int64_t position) { return dataRow(*shown, position) + 1; };
    table_->setRows(rows.count(), std::move(reader));
    columnsShown_ = true;
    // Where to search, and which column to summarise: the columns shown, by name.
    const auto names = document_->columnNames(CSVTable::maxColumns);
    std::vector<std::string> where{"All columns"};
    for (const auto& name : names) where.push_back(CellText::display(name));
    std::vector<const char*> texts;
    for (const auto& w : where) texts.push_back(w.c_str());
    texts.push_back(nullptr);
    gtk_drop_down_set_model(GTK_DROP_DOWN(object("searchColumn")), G_LIST_MODEL(gtk_string_list_new(texts.data())));
    gtk_drop_down_set_model(GTK_DROP_DOWN(object("statisticsColumn")), G_LIST_MODEL(gtk_string_list_new(texts.data() + 1)));
    firstRowsSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    gtk_spinner_stop(GTK_SPINNER(object("spinner")));
    gtk_stack_set_visible_child_name(GTK_STACK(object("pages")), "table");
    table_->focusRows();
}

// The first rows gave the columns their widths; rows spread over the whole file and its last ones
// widen those they do not fit (numbers that grow down the file, longer texts further on).
void ViewerWindow::widenColumns() {
    const DataRows& rows = *shown_->rows;
    const std::int64_t count = rows.count();
    if (count <= static_cast<std::int64_t>(TableView::measuredRows)) return;
    std::vector<std::vector<std::string>> sample;
    constexpr std::int64_t spread = 100;
    // Only the columns the table has are read.
    const auto columns = static_cast<std::int64_t>(table_->columnCount());
    for (std::int64_t i = 0; i < spread; ++i) sample.push_back(rows.fields(i * count / spread, 0, columns));
    for (std::int64_t r = std::max<std::int64_t>(0, count - spread); r < count; ++r) sample.push_back(rows.fields(r, 0, columns));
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
    const bool working = running || jobPoll_ != 0;
    gtk_widget_set_visible(object("stopButton"), working);
    gtk_widget_set_visible(object("progress"), working);
    std::string rows;
    std::string detail;
    if (document_ != nullptr) {
        const std::int64_t count = shown_->rows ? shown_->rows->count() : 0;
        rows = rowsText(count);
        double fraction = 0;
        {
            std::lock_guard hold(work_->lock);
            fraction = work_->progress.fraction;
        }
        if (jobPoll_ != 0 && job_ != nullptr) {
            double jobFraction = 0;
            {
                std::lock_guard hold(job_->lock);
                jobFraction = job_->progress.fraction;
            }
            rows += " · " + jobPhase_ + " " + std::to_string(static_cast<int>(std::floor(jobFraction * 100))) + " %";
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(object("progress")), jobFraction);
            if (jobPhase_ == WorkPhase::summarising) showStatisticsProgress(jobFraction);
        } else if (view_.filter && view_.matches) {
            rows = grouped(static_cast<std::int64_t>(view_.matches->size())) + " of " + rows + " shown";
        }
        if (running) {
            rows += " so far · Indexing " + std::to_string(static_cast<int>(std::floor(fraction * 100))) + " %";
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(object("progress")), fraction);
        } else if (indexing_ == Indexing::cancelled) {
            rows += " · Indexing stopped: the rows found so far";
        } else if (indexing_ == Indexing::failed) {
            rows += " · Indexing failed: the rows found before it";
        }
        if (!notice_.empty()) rows += " · " + notice_;
        // The file described as the quick preview's footer describes it.
        const auto& source = *document_->source();
        PreviewSnapshot about;
        about.columnNames = document_->columnNames(CSVTable::maxColumns);
        about.delimiter = source.dialect().delimiter;
        about.encoding = source.fileEncoding();
        about.fileSize = source.fileSize();
        detail = about.detail();
        // The table stops at CSVTable::maxColumns; the footer still counts the file's own.
        const std::int64_t columns = document_->columnCount();
        if (columns > static_cast<std::int64_t>(about.columnNames.size())) {
            detail = grouped(columns) + " columns, the first " + grouped(static_cast<std::int64_t>(about.columnNames.size())) +
                     " shown" + detail.substr(detail.find(" \u00b7 "));
        }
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
    for (const char* name : {"goto", "copy", "first-row", "last-row", "find", "statistics"}) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), name)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), hasRows);
        }
    }
    for (const char* name : {"export", "next-match", "previous-match", "filter"}) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), name)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), hasRows && ready());
        }
    }
    for (const char* name : {"reopen", "reload"}) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), name)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), file_.has_value());
        }
    }
    updateSearchStatus();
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
    if (!shown_->rows) return {};
    return table_->copiedText(static_cast<std::size_t>(shownColumns_)).text;
}

void ViewerWindow::copySelection() {
    if (!shown_->rows) return;
    const auto started = std::chrono::steady_clock::now();
    const TableView::Copied copied = table_->copiedText(static_cast<std::size_t>(shownColumns_));
    if (copied.rows == 0) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(window_)), copied.text.c_str());
    copySeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A copy reads at most so many rows (and bytes): the status bar says when it stopped short.
    if (copied.cut()) {
        notice_ = "Copied the first " + rowsText(copied.rows) + " of " + grouped(copied.selectedRows) +
                  ": a copy takes at most " + grouped(TableView::copyRowLimit) + " rows or " +
                  std::to_string(TableView::copyByteLimit >> 20) + " MiB";
    } else {
        notice_ = "Copied " + rowsText(copied.rows);
    }
    updateStatus();
}

std::string ViewerWindow::page() const {
    const char* name = gtk_stack_get_visible_child_name(GTK_STACK(object("pages")));
    return name != nullptr ? name : "";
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
    for (const std::int64_t p : table_->selectedPositions(1000)) out << ' ' << p + 1;
    if (table_->selectedCount() > 1000) out << " … (" << table_->selectedCount() << ")";
    out << '\n';
    // The keyboard's place and the range of cells, as row and column numbers from 1.
    if (const auto cell = table_->focusedCell()) {
        out << "focused-cell: " << cell->row + 1 << ' ' << cell->column + 1 << '\n';
    } else if (table_->cursorRow() >= 0) {
        out << "focused-cell: " << table_->cursorRow() + 1 << " none\n";
    }
    if (const auto range = table_->selectedRange()) {
        out << "cell-range: " << range->firstRow + 1 << ' ' << range->firstColumn + 1 << ' ' << range->lastRow + 1 << ' '
            << range->lastColumn + 1 << '\n';
    }
    out << "horizontal-scroll: " << gtk_adjustment_get_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(table_->columnView)))
        << '\n';
    // What has the keyboard focus, as assistive technologies are told it.
    if (GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_))) {
        if (TextCell* cell = TextCell::from(focus)) {
            const auto& place = cell->accessiblePlace();
            out << "focus: " << cell->accessibleName() << " | " << cell->accessibleDescription() << " | row " << place.rowIndex
                << " (" << place.rowText << ") column " << place.columnIndex << " (" << place.columnText << ")\n";
        } else {
            out << "focus: " << gtk_widget_get_css_name(focus) << '\n';
        }
    }
    if (indexing_ == Indexing::failed && std::string_view(gtk_stack_get_visible_child_name(GTK_STACK(object("pages")))) == "error") {
        out << "error: " << gtk_label_get_text(GTK_LABEL(object("errorDescription"))) << '\n';
        out << "suggestion: " << gtk_label_get_text(GTK_LABEL(object("errorSuggestion"))) << '\n';
    }
    if (firstRowsSeconds_) out << "first-rows-seconds: " << *firstRowsSeconds_ << '\n';
    if (indexedSeconds_) out << "indexed-seconds: " << *indexedSeconds_ << '\n';
    out << "longest-stall-ms: " << longestStall_ << '\n';
    if (lastWorkSeconds_) out << "work-seconds: " << *lastWorkSeconds_ << '\n';
    if (copySeconds_) out << "copy-seconds: " << *copySeconds_ << '\n';
    if (view_.sort) {
        out << "sort: " << view_.sort->column + 1 << (view_.sort->ascending ? " ascending" : " descending");
        if (view_.sortKind) out << " as " << rawValue(*view_.sortKind);
        out << '\n';
    }
    if (view_.matches) out << "matches: " << view_.matches->size() << '\n';
    if (view_.count != nullptr && view_.count->rows >= 0) {
        out << "search-counted: " << view_.count->rows << '\n';
        out << "search-count-seconds: " << view_.count->seconds << '\n';
    }
    out << "search-status: " << gtk_label_get_text(GTK_LABEL(object("searchCount"))) << '\n';
    out << "filter: " << (view_.filter ? "on" : "off") << '\n';
    out << "banner: " << (gtk_revealer_get_reveal_child(GTK_REVEALER(object("bannerRevealer"))) ? banner_ : std::string()) << '\n';
    if (lastExport_) out << "exported: " << *lastExport_ << '\n';
    if (document_ != nullptr) out << "thorough: " << (document_->source()->isThorough() ? "yes" : "no") << '\n';
    out << "statistics-panel: " << statisticsPanelText() << '\n';
    if (!statisticsText_.empty()) {
        std::string text = statisticsText_;
        std::replace(text.begin(), text.end(), '\n', '|');
        out << "statistics: " << text << '\n';
    }
    // The rows in view, as the table shows them: the row's number and its fields.
    const RowReader& reader = table_->reader();
    const std::int64_t first = table_->firstVisibleRow();
    for (std::int64_t p = first; p < std::min(table_->rowCount(), first + 3); ++p) {
        out << "shown " << p - first + 1 << ": " << reader.number(p);
        for (const auto& field : reader.fields(p, 0, static_cast<std::int64_t>(table_->columnCount()))) out << " | " << field;
        out << '\n';
    }
}

// MARK: Work after indexing

void ViewerWindow::runJob(std::string_view phase, std::function<bool(const LongWork&)> body,
                          std::function<void(bool)> done) {
    // A summary being made gives way to work the user asked for, and is made again once that ends.
    if (jobPoll_ != 0 && jobPhase_ == WorkPhase::summarising && phase != WorkPhase::summarising) statisticsWaiting_ = true;
    cancelJob();
    if (worker_.joinable()) worker_.join();
    // (A summary, made for the panel, leaves what the last work the user asked for said.)
    if (phase != WorkPhase::summarising) notice_.clear();
    job_ = std::make_shared<Job>();
    jobPhase_ = phase;
    jobStarted_ = std::chrono::steady_clock::now();
    jobDone_ = std::move(done);
    worker_ = std::thread([job = job_, body = std::move(body), weak = weak_from_this()] {
        LongWork work;
        work.isCancelled = [job] { return job->cancelled.load(); };
        work.progress = [job](const WorkProgress& progress) {
            std::lock_guard hold(job->lock);
            job->progress = progress;
        };
        bool completed = false;
        std::optional<FailureText> failure;
        while (workHeld.load() && !job->cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        try {
            completed = body(work);
        } catch (...) {
            failure = currentFailureText();
        }
        {
            std::lock_guard hold(job->lock);
            job->completed = completed && !job->cancelled;
            job->failure = std::move(failure);
            job->finished = true;
        }
        // Its end is taken at once, not at the next look.
        dispatch::MainContextQueue::make()->async([weak, job] {
            if (const auto window = weak.lock()) window->lookAtJobNow(job);
        });
    });
    scheduleJobPoll();
    if (statisticsWaiting_) showStatisticsWaiting();
    updateStatus();
}

void ViewerWindow::scheduleJobPoll() {
    jobPoll_ = g_timeout_add(static_cast<guint>(pollInterval.count()), +[](gpointer data) -> gboolean {
        return static_cast<ViewerWindow*>(data)->pollJob() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, this);
}

void ViewerWindow::lookAtJobNow(const std::shared_ptr<Job>& job) {
    if (job_ != job || jobPoll_ == 0) return;
    g_source_remove(jobPoll_);
    jobPoll_ = 0;
    if (pollJob()) scheduleJobPoll();
}

void ViewerWindow::cancelJob() {
    if (job_ == nullptr) return;
    job_->cancelled = true;
    if (worker_.joinable()) worker_.join();
    if (jobPoll_ != 0) g_source_remove(jobPoll_);
    jobPoll_ = 0;
    // A cancelled piece of work says so to its own end, which keeps what was there before.
    if (auto done = std::move(jobDone_)) {
        jobDone_ = nullptr;
        done(false);
    }
    job_.reset();
}

bool ViewerWindow::pollJob() {
    bool finished = false;
    bool completed = false;
    std::optional<FailureText> failure;
    {
        std::lock_guard hold(job_->lock);
        finished = job_->finished;
        completed = job_->completed;
        failure = job_->failure;
    }
    if (!finished) {
        updateStatus();
        return true;
    }
    if (worker_.joinable()) worker_.join();
    jobPoll_ = 0;
    lastWorkSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStarted_).count();
    auto done = std::move(jobDone_);
    jobDone_ = nullptr;
    job_.reset();
    if (failure) showBanner(failure->description + (failure->recoverySuggestion ? " " + *failure->recoverySuggestion : ""), true, false);
    if (done) done(completed);
    updateStatus();
    resumeStatistics();
    return false;
}

void ViewerWindow::showBanner(const std::string& text, bool warning, bool offersReload) {
    banner_ = text;
    gtk_label_set_text(GTK_LABEL(object("bannerLabel")), banner_.c_str());
    if (warning) {
        gtk_widget_add_css_class(object("banner"), "ruvel-warning");
    } else {
        gtk_widget_remove_css_class(object("banner"), "ruvel-warning");
    }
    gtk_widget_set_visible(object("bannerButton"), offersReload);
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("bannerRevealer")), TRUE);
}

bool ViewerWindow::ready() const {
    return document_ != nullptr && columnsShown_ && indexing_ != Indexing::running && indexing_ != Indexing::failed;
}

void ViewerWindow::applyView(std::optional<std::int64_t> keep) {
    shown_->positions = view_.filter && view_.matches ? view_.matches : view_.order;
    const std::int64_t count = shown_->positions ? static_cast<std::int64_t>(shown_->positions->size())
                                                 : (shown_->rows ? shown_->rows->count() : 0);
    RowReader reader = table_->reader();
    table_->setRows(count, std::move(reader));
    // The statistics shown follow the rows shown when those are others (filtered, or no longer).
    const auto summarised = view_.filter && view_.matches ? view_.matches : nullptr;
    if (statisticsColumn_ && summarised != statisticsRows_ &&
        gtk_revealer_get_reveal_child(GTK_REVEALER(object("statisticsRevealer")))) {
        statisticsText_.clear();
        showStatistics(statisticsColumn_);
    }
    if (!keep) return;
    // Where the kept row now stands.
    std::optional<std::int64_t> place;
    if (!shown_->positions) {
        place = *keep;
    } else {
        const auto& positions = *shown_->positions;
        const auto found = std::find(positions.begin(), positions.end(), static_cast<std::int32_t>(*keep));
        if (found != positions.end()) place = found - positions.begin();
    }
    if (place) table_->goToRow(*place);
}

// The data row of the first selected row, to keep in view across a change of order.
std::optional<std::int64_t> ViewerWindow::selectedDataRow() const {
    const auto selected = table_->selectedPositions();
    if (selected.empty()) return std::nullopt;
    const std::int64_t p = selected.front();
    if (!shown_->positions) return p;
    if (static_cast<std::size_t>(p) >= shown_->positions->size()) return std::nullopt;
    return (*shown_->positions)[static_cast<std::size_t>(p)];
}

void ViewerWindow::sortBy(std::optional<HeaderSort> sort, std::optional<ColumnType> kind) {
    if (!ready()) {
        // Sorting waits for the whole file: the header shows what the rows are.
        table_->showSort(view_.sort);
        gtk_widget_error_bell(GTK_WIDGET(window_));
        return;
    }
    const auto keep = selectedDataRow();
    if (!sort) {
        view_.sort.reset();
        view_.sortKind.reset();
        view_.order.reset();
        table_->showSort(std::nullopt);
        applyView(keep);
        if (view_.search) search(view_.search->query, view_.search->column, true);
        updateStatus();
        return;
    }
    auto order = std::make_shared<SelectedRows>();
    RowSelection selection;
    selection.sort = RowSort{static_cast<std::int64_t>(sort->column), sort->ascending, kind, std::nullopt};
    auto document = document_;
    const auto before = view_.sort;
    runJob(WorkPhase::sorting,
           [document, selection, order](const LongWork& work) { return document->select(selection, *order, work) == WorkOutcome::done; },
           [this, sort, kind, order, keep, before](bool completed) {
               if (!completed) {
                   // A sort stopped leaves the rows as they were.
                   table_->showSort(before);
                   return;
               }
               view_.sort = sort;
               view_.sortKind = kind;
               view_.order = order->positions ? std::make_shared<const std::vector<std::int32_t>>(std::move(*order->positions))
                                              : nullptr;
               table_->showSort(sort);
               applyView(keep);
               // The matches follow the new order.
               if (view_.search) search(view_.search->query, view_.search->column, true);
           });
}

void ViewerWindow::showSearch() {
    if (!columnsShown_) return;
    gtk_revealer_set_reveal_child(GTK_REVEALER(object("searchRevealer")), TRUE);
    // The header bar's button shows whether the bar is open.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(object("searchButton")), TRUE);
    gtk_widget_grab_focus(object("searchEntry"));
}

void ViewerWindow::searchChanged() {
    const std::string query = gtk_editable_get_text(GTK_EDITABLE(object("searchEntry")));
    const guint chosen = gtk_drop_down_get_selected(GTK_DROP_DOWN(object("searchColumn")));
    std::optional<std::int64_t> column;
    if (chosen != GTK_INVALID_LIST_POSITION && chosen > 0) column = static_cast<std::int64_t>(chosen) - 1;
    search(query, column);
}

void ViewerWindow::search(const std::string& query, std::optional<std::int64_t> column, bool again) {
    if (query.empty()) {
        if (jobPhase_ == WorkPhase::searching) cancelJob();
        const auto keep = selectedDataRow();
        const bool wasFiltered = view_.filter && view_.matches;
        view_.search.reset();
        view_.asked.reset();
        view_.matches.reset();
        view_.matchPlaces.clear();
        if (wasFiltered) applyView(keep);
        updateStatus();
        return;
    }
    if (!ready()) {
        gtk_label_set_text(GTK_LABEL(object("searchCount")), "Searching waits for the indexing to end");
        return;
    }
    RowSearch wanted{query, column};
    if (!again && ((view_.searching && view_.asked == wanted) || (!view_.searching && view_.search == wanted))) return;
    view_.asked = wanted;
    RowSelection selection;
    selection.search = wanted;
    // A sorted view is searched through the order it shows, not sorted again.
    const auto order = view_.order;
    auto found = std::make_shared<SelectedRows>();
    auto document = document_;
    // One pass finds the matching rows and counts them as it goes: the count grows in the status
    // while the rows are gathered, and where the matches stand among the rows shown is found on the
    // working thread too.
    auto count = std::make_shared<View::Count>();
    auto places = std::make_shared<std::vector<std::int64_t>>();
    runJob(WorkPhase::searching,
           [document, selection, order, found, count, places](const LongWork& work) {
               const auto start = std::chrono::steady_clock::now();
               WorkOutcome outcome = WorkOutcome::done;
               if (order) {
                   SelectedRows within;
                   within.positions = *order;
                   outcome = document->select(*selection.search, within, *found, work);
               } else {
                   outcome = document->select(selection, *found, work);
               }
               if (outcome != WorkOutcome::done) return false;
               const auto& matches = *found->positions;
               count->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
               count->rows = static_cast<std::int64_t>(matches.size());
               places->reserve(matches.size());
               if (!order) {
                   places->assign(matches.begin(), matches.end());
               } else {
                   // The matches come in the order's sequence: one walk along it finds their places.
                   std::size_t next = 0;
                   for (std::size_t i = 0; i < order->size() && next < matches.size(); ++i) {
                       if ((*order)[i] != matches[next]) continue;
                       places->push_back(static_cast<std::int64_t>(i));
                       ++next;
                   }
               }
               return true;
           },
           [this, wanted, found, places](bool completed) {
               view_.searching = false;
               if (!completed) return;
               const auto keep = selectedDataRow();
               view_.search = wanted;
               view_.matches = std::make_shared<const std::vector<std::int32_t>>(
                   found->positions ? std::move(*found->positions) : std::vector<std::int32_t>());
               // Where the matches stand among all the rows shown, in order.
               view_.matchPlaces = std::move(*places);
               if (view_.filter) applyView(keep);
               updateStatus();
           });
    // After runJob, whose cancelling of an earlier search ends that one's searching.
    view_.searching = true;
    view_.asked = wanted;
    view_.count = count;
}

void ViewerWindow::nextMatch(bool forward) {
    if (!view_.matches || view_.matches->empty()) {
        gtk_widget_error_bell(GTK_WIDGET(window_));
        return;
    }
    const auto selected = table_->selectedPositions();
    const std::int64_t count = view_.filter ? static_cast<std::int64_t>(view_.matches->size()) : 0;
    std::int64_t target = 0;
    if (view_.filter) {
        // Every row shown matches: the next one, round from the end to the start.
        const std::int64_t current = selected.empty() ? (forward ? -1 : count) : selected.front();
        target = ((forward ? current + 1 : current - 1) % count + count) % count;
    } else {
        const auto& places = view_.matchPlaces;
        const std::int64_t current = selected.empty() ? (forward ? -1 : table_->rowCount()) : selected.front();
        if (forward) {
            const auto next = std::upper_bound(places.begin(), places.end(), current);
            target = next != places.end() ? *next : places.front();
        } else {
            const auto previous = std::lower_bound(places.begin(), places.end(), current);
            target = previous != places.begin() ? *(previous - 1) : places.back();
        }
    }
    table_->goToRow(target);
    updateStatus();
}

void ViewerWindow::setFilter(bool onlyMatching) {
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), "filter")) {
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(onlyMatching));
    }
    if (view_.filter == onlyMatching) return;
    const auto keep = selectedDataRow();
    view_.filter = onlyMatching;
    if (view_.matches) applyView(keep);
    updateStatus();
}

void ViewerWindow::updateSearchStatus() {
    std::string text;
    if (view_.searching && job_ != nullptr) {
        double fraction = 0;
        std::optional<std::int64_t> counted;
        {
            std::lock_guard hold(job_->lock);
            fraction = job_->progress.fraction;
            if (job_->progress.phase == WorkPhase::searching) counted = job_->progress.records;
        }
        const std::string percent = std::to_string(static_cast<int>(std::floor(fraction * 100))) + " %";
        if (counted) {
            text = grouped(*counted) + (*counted == 1 ? " matching row" : " matching rows") + " so far · " + percent;
        } else {
            text = "Searching… " + percent;
        }
    } else if (view_.matches) {
        const auto count = static_cast<std::int64_t>(view_.matches->size());
        text = count == 0 ? std::string("No matching rows") : grouped(count) + (count == 1 ? " matching row" : " matching rows");
        const auto selected = table_->selectedPositions();
        if (!selected.empty() && count > 0) {
            std::optional<std::int64_t> index;
            if (view_.filter) {
                index = selected.front();
            } else {
                const auto& places = view_.matchPlaces;
                const auto found = std::lower_bound(places.begin(), places.end(), selected.front());
                if (found != places.end() && *found == selected.front()) index = found - places.begin();
            }
            if (index) text = grouped(*index + 1) + " of " + text;
        }
    }
    gtk_label_set_text(GTK_LABEL(object("searchCount")), text.c_str());
}

// MARK: Export

namespace {

constexpr const char* formatKey = "ruvel-export-format";

// The format a file name's extension names, if any.
std::optional<ExportFormat> formatNamed(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty()) return std::nullopt;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const ExportFormat format : allCases<ExportFormat>()) {
        if (extension == fileExtension(format)) return format;
    }
    if (extension == "markdown") return ExportFormat::markdown;
    return std::nullopt;
}

}  // namespace

std::optional<SelectedRows> ViewerWindow::currentSelection() const {
    if (!shown_->positions) return std::nullopt;
    return SelectedRows{*shown_->positions};
}

// The file chooser asks for the file and, where the view is sorted or filtered, whether the rows
// shown or all the rows are written. A name without a format's extension takes the one of the
// format chosen in the chooser's list.
void ViewerWindow::showExport() {
    if (!ready()) return;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Export Rows", window_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                                "_Export", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    const std::string name = file_ ? file_->stem().string() + "-rows.csv" : "rows.csv";
    gtk_file_chooser_set_current_name(files, name.c_str());
    for (const ExportFormat format : allCases<ExportFormat>()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, std::string(displayName(format)).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + std::string(fileExtension(format))).c_str());
        g_object_set_data(G_OBJECT(filter), formatKey, GINT_TO_POINTER(static_cast<int>(format) + 1));
        gtk_file_chooser_add_filter(files, filter);
        g_object_unref(filter);
    }
    if (shown_->positions) {
        const std::string shown = "The " + rowsText(static_cast<std::int64_t>(shown_->positions->size())) +
                                  (view_.filter && view_.matches ? " shown" : " in the order shown");
        const std::string all = "All " + rowsText(shown_->rows ? shown_->rows->count() : 0) + " in file order";
        const char* options[] = {"shown", "all", nullptr};
        const char* labels[] = {shown.c_str(), all.c_str(), nullptr};
        gtk_file_chooser_add_choice(files, "rows", "Rows", options, labels);
        gtk_file_chooser_set_choice(files, "rows", "shown");
    }
    auto* weak = new std::weak_ptr<ViewerWindow>(weak_from_this());
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<std::weak_ptr<ViewerWindow>> weak(static_cast<std::weak_ptr<ViewerWindow>*>(data));
                         GtkFileChooser* chosen = GTK_FILE_CHOOSER(dialog);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GFile* file = gtk_file_chooser_get_file(chosen);
                             char* path = file != nullptr ? g_file_get_path(file) : nullptr;
                             std::optional<ExportFormat> format;
                             if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chosen)) {
                                 if (const int f = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(filter), formatKey)); f > 0) {
                                     format = static_cast<ExportFormat>(f - 1);
                                 }
                             }
                             const char* rows = gtk_file_chooser_get_choice(chosen, "rows");
                             const bool all = rows != nullptr && std::string_view(rows) == "all";
                             if (auto window = weak->lock(); window != nullptr && path != nullptr) {
                                 fs::path to = path;
                                 if (!formatNamed(to) && format) to += "." + std::string(fileExtension(*format));
                                 window->exportTo(to, formatNamed(to) ? formatNamed(to) : format, all);
                             }
                             g_free(path);
                             if (file != nullptr) g_object_unref(file);
                         }
                         g_object_unref(dialog);
                     }),
                     weak);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Written through the document to a temporary beside `to` that replaces it once complete, with
// the progress in the status bar and Escape or Stop to cancel (nothing is left behind then).
void ViewerWindow::exportTo(const fs::path& to, std::optional<ExportFormat> format, bool allRows) {
    if (!ready()) return;
    ExportRequest request;
    request.format = format ? *format : formatNamed(to).value_or(ExportFormat::csv);
    std::optional<SelectedRows> selected = allRows ? std::nullopt : currentSelection();
    const std::int64_t count = selected && selected->positions ? static_cast<std::int64_t>(selected->positions->size())
                                                               : (shown_->rows ? shown_->rows->count() : 0);
    auto document = document_;
    auto rows = std::make_shared<SelectedRows>(selected ? std::move(*selected) : SelectedRows{});
    lastExport_.reset();
    runJob(WorkPhase::writing,
           [document, request, rows, to](const LongWork& work) {
               return document->exportRows(request, *rows, to, work, processorThreads()) == WorkOutcome::done;
           },
           [this, to, count](bool completed) {
               lastExport_ = completed ? to.string() : std::string();
               notice_ = completed ? "Exported " + rowsText(count) + " to " + displayName(to) : std::string();
           });
}

// MARK: Statistics

void ViewerWindow::toggleStatistics() {
    if (!columnsShown_) return;
    GtkRevealer* panel = GTK_REVEALER(object("statisticsRevealer"));
    const bool shown = !gtk_revealer_get_reveal_child(panel);
    gtk_revealer_set_reveal_child(panel, shown);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(object("statisticsButton")), shown);
    if (shown) {
        const guint chosen = gtk_drop_down_get_selected(GTK_DROP_DOWN(object("statisticsColumn")));
        showStatistics(chosen != GTK_INVALID_LIST_POSITION ? static_cast<std::int64_t>(chosen) : 0);
    } else {
        statisticsWaiting_ = false;
        if (jobPhase_ == WorkPhase::summarising) cancelJob();
    }
}

namespace {

std::string escaped(std::string_view text) {
    gchar* markup = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string result = markup;
    g_free(markup);
    return result;
}

// `value` with `digits` decimals, its whole part grouped by thousands as the counts beside it are.
std::string decimal(double value, std::int64_t digits) {
    char buffer[400];  // the largest double's whole part has 309 digits
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(std::clamp<std::int64_t>(digits, 0, 6)), value);
    std::string text = buffer;
    const std::size_t start = text.find_first_of("0123456789");
    if (start == std::string::npos) return text;  // inf, nan
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (std::size_t at = end; at > start + 3; at -= 3) text.insert(at - 3, ",");
    return text;
}

// What the panel shows of a column's statistics: its name and kind, the figures as names and
// values, and the most frequent values with their counts (or a note that none repeats).
struct StatisticsShown {
    std::string name;
    std::string kind;
    std::vector<std::pair<std::string, std::string>> facts;
    std::string topHeading;
    std::vector<std::pair<std::string, std::string>> top;
    std::string topNote;
};

StatisticsShown statisticsShown(const std::string& name, ColumnKind kind, const ColumnStatistics& s) {
    StatisticsShown shown;
    shown.name = CellText::display(name);
    shown.kind = displayName(kind.type);
    auto& facts = shown.facts;
    facts.emplace_back("Rows", grouped(s.rows));
    facts.emplace_back("Empty", grouped(s.empty));
    facts.emplace_back("Distinct", (s.distinctIsEstimate ? "about " : "") + grouped(s.distinct));
    if (s.numeric) {
        const auto& n = *s.numeric;
        facts.emplace_back("Numbers", grouped(n.count));
        facts.emplace_back("Minimum", decimal(n.min, n.fractionDigits));
        facts.emplace_back("Maximum", decimal(n.max, n.fractionDigits));
        facts.emplace_back("Sum", decimal(n.sum, n.fractionDigits));
        facts.emplace_back("Mean", decimal(n.mean(), std::max<std::int64_t>(n.fractionDigits, 2)));
    }
    if (s.dates) {
        facts.emplace_back("Dates", grouped(s.dates->count));
        facts.emplace_back("Earliest", s.dates->earliest);
        facts.emplace_back("Latest", s.dates->latest);
    }
    if (s.topValues.empty()) return shown;
    shown.topHeading = std::string("Most frequent") + (s.topValuesAreEstimate ? " (estimated)" : "");
    if (!s.topValuesAreEstimate && s.topValues.front().count == 1) {
        // A list of values seen once each says nothing the distinct count does not.
        shown.topNote = "No value repeats";
        return shown;
    }
    for (const auto& value : s.topValues) {
        shown.top.emplace_back(CellText::display(value.value.empty() ? std::string("(blank)") : value.value), grouped(value.count));
    }
    return shown;
}

// The shown statistics as lines of text: the name, the kind, then each figure and each value as
// "name  value".
std::string plainText(const StatisticsShown& shown) {
    std::string out = shown.name + "\n" + shown.kind + "\n\n";
    for (const auto& [label, value] : shown.facts) out += label + "  " + value + "\n";
    if (!shown.topHeading.empty()) out += "\n" + shown.topHeading + "\n";
    if (!shown.topNote.empty()) out += shown.topNote + "\n";
    for (const auto& [value, count] : shown.top) out += value + "  " + count + "\n";
    return out;
}

void clearGrid(GtkWidget* grid) {
    while (GtkWidget* child = gtk_widget_get_first_child(grid)) gtk_grid_remove(GTK_GRID(grid), child);
}

// A line of a panel's grid: a name on the left, a value aligned on the right. A value of the
// file's may be long: it wraps (a figure) or ends in an ellipsis (a frequent value).
void addGridLine(GtkWidget* grid, int row, const std::string& left, const std::string& right, bool leftIsValue) {
    GtkWidget* name = gtk_label_new(left.c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_yalign(GTK_LABEL(name), 0);
    gtk_widget_add_css_class(name, leftIsValue ? "ruvel-top-value" : "ruvel-label");
    if (leftIsValue) {
        gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
        gtk_widget_set_hexpand(name, TRUE);
        gtk_widget_set_tooltip_text(name, left.c_str());
    }
    GtkWidget* value = gtk_label_new(right.c_str());
    gtk_label_set_xalign(GTK_LABEL(value), 1);
    gtk_label_set_selectable(GTK_LABEL(value), TRUE);
    gtk_widget_add_css_class(value, "ruvel-value");
    if (leftIsValue) {
        gtk_widget_add_css_class(value, "dim-label");
    } else {
        gtk_label_set_wrap(GTK_LABEL(value), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_justify(GTK_LABEL(value), GTK_JUSTIFY_RIGHT);
        gtk_widget_set_hexpand(value, TRUE);
    }
    // Read together by a screen reader: "Sum 54.5".
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, nullptr, -1);
    gtk_grid_attach(GTK_GRID(grid), name, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value, 1, row, 1, 1);
}

// The noun a waiting summary names the work it waits for by.
std::string workNoun(std::string_view phase) {
    if (phase == WorkPhase::sorting) return "the sort";
    if (phase == WorkPhase::searching) return "the search";
    if (phase == WorkPhase::writing) return "the export";
    return "the indexing";
}

}  // namespace

void ViewerWindow::showStatisticsMessage(const std::string& message) {
    const auto i = statisticsColumn_ ? static_cast<std::size_t>(*statisticsColumn_) : 0;
    const auto names = document_ != nullptr ? document_->columnNames(static_cast<std::int64_t>(i), 1) : std::vector<std::string>();
    const std::string name = !names.empty() ? CellText::display(names[0]) : "Column " + std::to_string(i + 1);
    const std::string markup = "<span size='large' weight='bold'>" + escaped(name) + "</span>\n\n<span alpha='60%'>" +
                               escaped(message) + "</span>";
    gtk_label_set_markup(GTK_LABEL(object("statisticsLabel")), markup.c_str());
    clearGrid(object("statisticsFacts"));
    clearGrid(object("statisticsTop"));
    gtk_widget_set_visible(object("statisticsTopHeading"), FALSE);
}

// While a summary is made the panel names the column and says how far it got.
void ViewerWindow::showStatisticsProgress(double fraction) {
    if (!statisticsColumn_ || statisticsWaiting_) return;
    showStatisticsMessage(std::string(WorkPhase::summarising) + "… " + std::to_string(static_cast<int>(std::floor(fraction * 100))) +
                          " %");
}

void ViewerWindow::showStatisticsWaiting() {
    const std::string_view phase = indexing_ == Indexing::running ? WorkPhase::indexing : std::string_view(jobPhase_);
    showStatisticsMessage("Made once " + workNoun(phase) + " ends");
}

void ViewerWindow::resumeStatistics() {
    if (!statisticsWaiting_) return;
    if (!gtk_revealer_get_reveal_child(GTK_REVEALER(object("statisticsRevealer")))) {
        statisticsWaiting_ = false;
        return;
    }
    if (jobPoll_ != 0 || indexing_ == Indexing::running) {
        // Other work followed the one waited for (a sort searches again): the summary waits on.
        showStatisticsWaiting();
        return;
    }
    statisticsWaiting_ = false;
    statisticsText_.clear();
    showStatistics(statisticsColumn_);
}

void ViewerWindow::showStatistics(std::optional<std::int64_t> column) {
    if (!column || !gtk_revealer_get_reveal_child(GTK_REVEALER(object("statisticsRevealer")))) return;
    if (statisticsColumn_ == column && !statisticsText_.empty()) return;
    // The panel is something to look at, never a reason to drop what the user asked for: while the
    // indexing, a sort, a search or an export runs, the summary waits for it to end.
    const bool indexingRuns = columnsShown_ && indexing_ == Indexing::running;
    const bool otherWork = ready() && jobPoll_ != 0 && jobPhase_ != WorkPhase::summarising;
    if (indexingRuns || otherWork) {
        statisticsColumn_ = column;
        statisticsText_.clear();
        statisticsWaiting_ = true;
        showStatisticsWaiting();
        return;
    }
    statisticsWaiting_ = false;
    if (!ready()) {
        if (columnsShown_ && indexing_ == Indexing::failed) {
            statisticsColumn_ = column;
            showStatisticsMessage("No summary: the file could not be read to its end.");
        }
        return;
    }
    statisticsColumn_ = column;
    statisticsText_.clear();
    showStatisticsProgress(0);
    // A change of column cancels the summary being made (runJob cancels the one running).
    // A summary does not depend on the rows' order: a sorted view is summarised as the whole file,
    // read in its order, and only the matching rows of a filtered one are taken, in file order too
    // (a sorted order would read the file at random).
    std::optional<SelectedRows> selected;
    if (view_.filter && view_.matches) selected = currentSelection();
    statisticsRows_ = view_.filter && view_.matches ? view_.matches : nullptr;
    auto document = document_;
    auto result = std::make_shared<std::optional<std::vector<ColumnStatistics>>>();
    const std::int64_t c = *column;
    runJob(WorkPhase::summarising,
           [document, selected = std::move(selected), result, c](const LongWork& work) mutable {
               if (selected && selected->positions) std::sort(selected->positions->begin(), selected->positions->end());
               *result = document->statistics(std::vector<std::int64_t>{c}, selected, work, processorThreads());
               return result->has_value() && !(*result)->empty();
           },
           [this, result, c](bool completed) {
               if (!completed) {
                   // Set aside for other work, it is made again once that ends (see runJob).
                   if (statisticsWaiting_) return;
                   if (statisticsColumn_ == c) {
                       // Stopped (by Escape or another column): the panel says so, and asking
                       // again makes the summary anew.
                       statisticsColumn_.reset();
                       showStatisticsMessage("The summary was stopped.");
                   }
                   return;
               }
               const auto names = document_->columnNames(c, 1);
               const auto kinds = document_->columnKinds(c, 1);
               const StatisticsShown shown =
                   statisticsShown(!names.empty() ? names[0] : "", !kinds.empty() ? kinds[0] : ColumnKind::text, (**result)[0]);
               statisticsText_ = plainText(shown);
               const std::string heading = "<span size='large' weight='bold'>" + escaped(shown.name) + "</span>\n<span alpha='60%'>" +
                                           escaped(shown.kind) + "</span>";
               gtk_label_set_markup(GTK_LABEL(object("statisticsLabel")), heading.c_str());
               GtkWidget* facts = object("statisticsFacts");
               GtkWidget* top = object("statisticsTop");
               clearGrid(facts);
               clearGrid(top);
               int row = 0;
               for (const auto& [label, value] : shown.facts) addGridLine(facts, row++, label, value, false);
               GtkWidget* topHeading = object("statisticsTopHeading");
               gtk_label_set_text(GTK_LABEL(topHeading), shown.topHeading.c_str());
               gtk_widget_set_visible(topHeading, !shown.topHeading.empty());
               row = 0;
               if (!shown.topNote.empty()) {
                   GtkWidget* note = gtk_label_new(shown.topNote.c_str());
                   gtk_label_set_xalign(GTK_LABEL(note), 0);
                   gtk_widget_add_css_class(note, "dim-label");
                   gtk_grid_attach(GTK_GRID(top), note, 0, row++, 2, 1);
               }
               for (const auto& [value, count] : shown.top) addGridLine(top, row++, value, count, true);
           });
    // Asking again for the column being summarised stopped that summary: this one is the column's.
    statisticsColumn_ = column;
    showStatisticsProgress(0);
}

// The panel as it reads: its heading's lines, then each line of its grids as "name  value", with
// a blank line before each part, joined by "|".
std::string ViewerWindow::statisticsPanelText() const {
    std::string text = gtk_label_get_text(GTK_LABEL(object("statisticsLabel")));
    const auto grid = [&](GtkWidget* g) {
        std::string lines;
        for (int row = 0;; ++row) {
            GtkWidget* left = gtk_grid_get_child_at(GTK_GRID(g), 0, row);
            if (left == nullptr) break;
            GtkWidget* right = gtk_grid_get_child_at(GTK_GRID(g), 1, row);
            lines += "\n" + std::string(gtk_label_get_text(GTK_LABEL(left)));
            if (right != nullptr && right != left) lines += "  " + std::string(gtk_label_get_text(GTK_LABEL(right)));
        }
        return lines;
    };
    const std::string facts = grid(object("statisticsFacts"));
    if (!facts.empty()) text += "\n" + facts;
    if (gtk_widget_get_visible(object("statisticsTopHeading"))) {
        text += "\n\n" + std::string(gtk_label_get_text(GTK_LABEL(object("statisticsTopHeading")))) + grid(object("statisticsTop"));
    }
    if (!facts.empty()) text += "\n";
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

// MARK: Reopening and following

namespace {

// The texts of a drop-down's choices.
GtkWidget* dropDown(const std::vector<std::string>& choices, guint selected) {
    std::vector<const char*> texts;
    for (const auto& c : choices) texts.push_back(c.c_str());
    texts.push_back(nullptr);
    GtkWidget* widget = gtk_drop_down_new_from_strings(texts.data());
    gtk_drop_down_set_selected(GTK_DROP_DOWN(widget), selected);
    return widget;
}

}  // namespace

void ViewerWindow::showReopen() {
    if (document_ == nullptr || !file_) return;
    GtkBuilder* builder = gtk_builder_new_from_resource("/org/ruvel/Viewer/reopen.ui");
    GtkWindow* dialog = GTK_WINDOW(g_object_ref(gtk_builder_get_object(builder, "reopenDialog")));
    GtkGrid* grid = GTK_GRID(gtk_builder_get_object(builder, "choices"));
    gtk_window_set_transient_for(dialog, window_);
    const auto& source = *document_->source();
    // Each list begins with what was detected, then the choices; the current choice is selected.
    std::vector<std::string> encodings{"Detected: " + std::string(displayName(source.fileEncoding()))};
    for (const CSVEncoding e : allCases<CSVEncoding>()) encodings.emplace_back(displayName(e));
    std::vector<std::string> delimiters{"Detected: " + std::string(adjective(source.dialect().delimiter))};
    for (const Delimiter d : allCases<Delimiter>()) delimiters.emplace_back(adjective(d));
    std::vector<std::string> headers{std::string("Detected: ") + (source.looksLikeHeader() ? "the first row names the columns" : "no header row"),
                                     "The first row names the columns", "No header row"};
    const auto index = [](auto value, const auto& cases) -> guint {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i] == value) return static_cast<guint>(i + 1);
        }
        return 0;
    };
    GtkWidget* encoding = dropDown(encodings, choices_.load.encoding ? index(*choices_.load.encoding, allCases<CSVEncoding>()) : 0);
    GtkWidget* delimiter = dropDown(delimiters, choices_.load.delimiter ? index(*choices_.load.delimiter, allCases<Delimiter>()) : 0);
    GtkWidget* header = dropDown(headers, static_cast<guint>(choices_.header == HeaderMode::always ? 1 : choices_.header == HeaderMode::never ? 2 : 0));
    gtk_grid_attach(grid, encoding, 1, 0, 1, 1);
    gtk_grid_attach(grid, delimiter, 1, 1, 1, 1);
    gtk_grid_attach(grid, header, 1, 2, 1, 1);
    gtk_label_set_mnemonic_widget(GTK_LABEL(gtk_builder_get_object(builder, "encodingLabel")), encoding);
    gtk_label_set_mnemonic_widget(GTK_LABEL(gtk_builder_get_object(builder, "delimiterLabel")), delimiter);
    gtk_label_set_mnemonic_widget(GTK_LABEL(gtk_builder_get_object(builder, "headerLabel")), header);
    GtkWidget* thorough = GTK_WIDGET(gtk_builder_get_object(builder, "thoroughCheck"));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(thorough), choices_.load.thorough);

    struct Pending {
        std::weak_ptr<ViewerWindow> window;
        GtkWindow* dialog;
        GtkWidget* encoding;
        GtkWidget* delimiter;
        GtkWidget* header;
        GtkWidget* thorough;
    };
    auto* pending = new Pending{weak_from_this(), dialog, encoding, delimiter, header, thorough};
    g_signal_connect_data(gtk_builder_get_object(builder, "reopenButton"), "clicked",
                          G_CALLBACK(+[](GtkButton*, gpointer data) {
                              auto* p = static_cast<Pending*>(data);
                              DocumentChoices chosen;
                              const guint e = gtk_drop_down_get_selected(GTK_DROP_DOWN(p->encoding));
                              const guint d = gtk_drop_down_get_selected(GTK_DROP_DOWN(p->delimiter));
                              const guint h = gtk_drop_down_get_selected(GTK_DROP_DOWN(p->header));
                              if (e > 0 && e <= allCases<CSVEncoding>().size()) chosen.load.encoding = allCases<CSVEncoding>()[e - 1];
                              if (d > 0 && d <= allCases<Delimiter>().size()) chosen.load.delimiter = allCases<Delimiter>()[d - 1];
                              chosen.header = h == 1 ? HeaderMode::always : h == 2 ? HeaderMode::never : HeaderMode::automatic;
                              chosen.load.thorough = gtk_check_button_get_active(GTK_CHECK_BUTTON(p->thorough));
                              if (auto window = p->window.lock()) window->reopenChosen(chosen);
                              gtk_window_destroy(p->dialog);
                          }),
                          pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    g_signal_connect_swapped(gtk_builder_get_object(builder, "cancelButton"), "clicked", G_CALLBACK(gtk_window_destroy), dialog);
    g_object_unref(builder);
    gtk_window_present(dialog);
    g_object_unref(dialog);
}

void ViewerWindow::reopenChosen(const DocumentChoices& choices) {
    if (!file_) return;
    // The user's reading choices are kept for this window's later reloads.
    DocumentChoices kept = choices_;
    kept.load.encoding = choices.load.encoding;
    kept.load.delimiter = choices.load.delimiter;
    kept.header = choices.header;
    kept.load.thorough = choices.load.thorough;
    open(*file_, kept);
}

void ViewerWindow::reload() {
    if (!file_) return;
    ++reloads_;
    open(*file_, choices_);
}

void ViewerWindow::startFollowing() {
    stopFollowing();
    if (!file_) return;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    followingStopped_ = stopped;
    auto follower = FileFollower::make(*file_);
    follower->watch();
    following_ = follower;
    std::weak_ptr<ViewerWindow> weak = weak_from_this();
    follower_ = std::thread([follower, stopped, weak] {
        const auto queue = dispatch::MainContextQueue::make();
        while (!*stopped) {
            if (!follower->waitForChange([stopped] { return stopped->load(); })) return;
            queue->async([weak, stopped] {
                if (*stopped) return;
                if (auto window = weak.lock()) window->fileChanged();
            });
            // The file found at the path from now on (one renamed over the old one) is followed.
            follower->watch();
        }
    });
}

void ViewerWindow::stopFollowing() {
    if (followingStopped_ != nullptr) *followingStopped_ = true;
    // Its wait ends at once: closing a window does not wait for the follower's next look.
    if (following_ != nullptr) following_->stop();
    if (follower_.joinable()) follower_.join();
    followingStopped_.reset();
    following_.reset();
}

// The file at the path changed: one that only grew is read again at once (staying at its end when
// the view was there); one replaced or rewritten is offered again in a banner; one that went keeps
// its rows shown and says so.
void ViewerWindow::fileChanged() {
    if (!file_ || document_ == nullptr) return;
    std::error_code missing;
    const auto size = fs::file_size(*file_, missing);
    const auto& source = *document_->source();
    const auto& before = *source.fileBuffer();
    bool grew = false;
    if (!missing && static_cast<std::int64_t>(size) > source.fileSize() && source.fileSize() > 0 &&
        !source.isPartial() && source.fileEncoding() == source.decodeEncoding()) {
        // Grown when the end of what was read is still there, byte for byte.
        const std::int64_t tail = std::min<std::int64_t>(source.fileSize(), 4096);
        std::string now(static_cast<std::size_t>(tail), '\0');
        if (FILE* f = std::fopen(file_->c_str(), "rb")) {
            if (std::fseek(f, static_cast<long>(source.fileSize() - tail), SEEK_SET) == 0 &&
                std::fread(now.data(), 1, now.size(), f) == now.size()) {
                grew = std::equal(now.begin(), now.end(), before.bytes().end() - tail,
                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
            }
            std::fclose(f);
        }
    }
    if (grew && ready()) {
        const std::int64_t count = table_->rowCount();
        followAtEnd_ = count == 0 || table_->firstVisibleRow() + table_->visibleRows() >= count - 1;
        reload();
        return;
    }
    if (missing) {
        showBanner("The file is no longer there. The rows shown are as they were read.", true, false);
    } else if (indexing_ == Indexing::failed) {
        // (A failed indexing's banner already says the file changed, and offers Reload.)
    } else if (!grew && document_->bytesChanged()) {
        // A large file is shown from the file itself (mapped): written or cut short in place, its
        // rows can no longer be trusted, and those no longer there show blank.
        showBanner(changedInPlaceText, true, true);
    } else {
        showBanner("The file changed on disk.", false, true);
    }
}

bool ViewerWindow::runStep(const std::string& verb, const std::string& argument, bool& done) {
    done = true;
    const auto words = [&] {
        std::vector<std::string> all;
        std::istringstream in(argument);
        for (std::string w; in >> w;) all.push_back(w);
        return all;
    }();
    if (verb == "sort") {
        // sort COLUMN asc|desc|none (COLUMN from 1), as header clicks ask.
        const std::int64_t column = words.empty() ? 0 : std::atoll(words[0].c_str()) - 1;
        const std::string order = words.size() > 1 ? words[1] : "asc";
        // A third word compares as that kind, as the column's menu does.
        if (words.size() > 2) {
            sortFromMenu(std::max<std::int64_t>(column, 0), words[2]);
        } else if (order == "none") {
            sortBy(std::nullopt);
        } else {
            sortBy(HeaderSort{static_cast<std::size_t>(std::max<std::int64_t>(column, 0)), order != "desc"});
        }
    } else if (verb == "sideways") {
        // Scrolls by as many steps right (negative: left).
        table_->scrollSideways(std::atoi(argument.c_str()));
    } else if (verb == "press") {
        // press KEY... (GDK key names, with shift+ and ctrl+ before them): as the table takes them
        // with the focus in its rows.
        for (const std::string& word : words) {
            unsigned state = 0;
            std::string name = word;
            for (const auto& [prefix, mask] : {std::pair<std::string, unsigned>{"shift+", GDK_SHIFT_MASK}, {"ctrl+", GDK_CONTROL_MASK}}) {
                if (name.rfind(prefix, 0) == 0) {
                    state |= mask;
                    name.erase(0, prefix.size());
                }
            }
            const guint key = gdk_keyval_from_name(name.c_str());
            if (key == GDK_KEY_VoidSymbol) return false;
            table_->focusRows();
            table_->pressKey(key, state);
        }
    } else if (verb == "click") {
        // click ROW COLUMN [shift] (from 1; COLUMN 0 the row number): a press on the cell shown there.
        const std::int64_t row = words.empty() ? 1 : std::atoll(words[0].c_str());
        const std::int64_t column = words.size() > 1 ? std::atoll(words[1].c_str()) : 0;
        table_->focusRows();
        table_->clickCell(row - 1, column > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(column - 1)) : std::nullopt,
                          words.size() > 2 && words[2] == "shift");
    } else if (verb == "select-all") {
        gtk_selection_model_select_all(table_->selection());
    } else if (verb == "wait-work") {
        done = jobPoll_ == 0 && indexing_ != Indexing::running;
    } else if (verb == "hold-work" || verb == "release-work") {
        workHeld = verb == "hold-work";
    } else if (verb == "search") {
        gtk_editable_set_text(GTK_EDITABLE(object("searchEntry")), argument.c_str());
        showSearch();
        searchChanged();
    } else if (verb == "search-column") {
        // 0: every column; N: the Nth.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(object("searchColumn")), static_cast<guint>(std::atoi(argument.c_str())));
    } else if (verb == "next" || verb == "previous") {
        nextMatch(verb == "next");
    } else if (verb == "filter") {
        setFilter(argument == "on");
    } else if (verb == "export") {
        exportTo(argument);
    } else if (verb == "focus-header") {
        // focus-header COLUMN (from 1): the focus on that header, shown as after a Tab.
        if (GtkWidget* header = table_->headerOf(table_->dataColumn(static_cast<std::size_t>(std::max<std::int64_t>(std::atoll(argument.c_str()) - 1, 0))))) {
            gtk_widget_grab_focus(header);
            gtk_window_set_focus_visible(window_, TRUE);
        }
    } else if (verb == "drop") {
        // drop PATH...: the files dropped on the window, as a file manager's drag gives them.
        GSList* list = nullptr;
        for (auto w = words.rbegin(); w != words.rend(); ++w) list = g_slist_prepend(list, g_file_new_for_path(w->c_str()));
        GdkFileList* files = gdk_file_list_new_from_list(list);
        g_slist_free_full(list, g_object_unref);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        g_value_take_boxed(&value, files);
        gboolean taken = FALSE;
        g_signal_emit_by_name(drop_, "drop", &value, 10.0, 10.0, &taken);
        g_value_unset(&value);
        if (!taken) std::cerr << "ruvel-viewer: the drop was refused\n";
    } else if (verb == "open-dialog") {
        // open-dialog PATH: the Open dialog, answered with PATH once it has it chosen.
        if (openChooser_ == nullptr) {
            openChooser_ = ViewerApplication::showOpenDialog(gtk_window_get_application(window_), this);
            GFile* chosen = g_file_new_for_path(argument.c_str());
            gtk_file_chooser_set_file(GTK_FILE_CHOOSER(openChooser_), chosen, nullptr);
            g_object_unref(chosen);
        }
        GListModel* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(openChooser_));
        bool holds = false;
        for (guint i = 0; chosen != nullptr && i < g_list_model_get_n_items(chosen) && !holds; ++i) {
            auto* file = static_cast<GFile*>(g_list_model_get_item(chosen, i));
            char* path = g_file_get_path(file);
            holds = path != nullptr && argument == path;
            g_free(path);
            g_object_unref(file);
        }
        if (chosen != nullptr) g_object_unref(chosen);
        done = holds;
        if (holds) {
            GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(openChooser_);
            openChooser_ = nullptr;
            gtk_native_dialog_hide(dialog);
            // As the Open button answers (the answer's handler lets the dialog go).
            g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_ACCEPT);
        }
    } else if (verb == "reopen-dialog") {
        showReopen();
    } else if (verb == "export-dialog") {
        showExport();
    } else if (verb == "tab") {
        // tab [back]: the focus moved as Tab (Shift+Tab) moves it.
        gtk_widget_child_focus(GTK_WIDGET(window_), argument == "back" ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
    } else if (verb == "dismiss-banner") {
        g_signal_emit_by_name(object("bannerClose"), "clicked");
    } else if (verb == "header-menu") {
        // header-menu COLUMN (from 1): the Menu key on that column's header.
        table_->showHeaderMenu(static_cast<std::size_t>(std::max<std::int64_t>(std::atoll(argument.c_str()) - 1, 0)));
    } else if (verb == "header-key") {
        // header-key COLUMN (from 1): Enter on that column's header.
        table_->sortFromKeyboard(static_cast<std::size_t>(std::max<std::int64_t>(std::atoll(argument.c_str()) - 1, 0)));
    } else if (verb == "export-all") {
        // export-all PATH: every row in file order, whatever the view.
        exportTo(argument, std::nullopt, true);
    } else if (verb == "export-as") {
        // export-as FORMAT PATH: the format by its name, whatever the extension.
        const auto space = argument.find(' ');
        exportTo(space == std::string::npos ? std::string() : argument.substr(space + 1),
                 fromRawValue<ExportFormat>(argument.substr(0, space)));
    } else if (verb == "statistics") {
        if (!gtk_revealer_get_reveal_child(GTK_REVEALER(object("statisticsRevealer")))) toggleStatistics();
        gtk_drop_down_set_selected(GTK_DROP_DOWN(object("statisticsColumn")), static_cast<guint>(std::atoi(argument.c_str()) - 1));
        showStatistics(std::atoi(argument.c_str()) - 1);
    } else if (verb == "reopen") {
        // reopen delimiter=tab|comma|semicolon|pipe header=always|never|automatic encoding=NAME thorough=yes|no
        DocumentChoices chosen = choices_;
        for (const std::string& w : words) {
            const auto equals = w.find('=');
            const std::string key = w.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : w.substr(equals + 1);
            if (key == "delimiter") {
                for (const Delimiter d : allCases<Delimiter>()) {
                    std::string name(displayName(d));
                    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                    if (name == value) chosen.load.delimiter = d;
                }
            } else if (key == "header") {
                if (auto mode = fromRawValue<HeaderMode>(value)) chosen.header = *mode;
            } else if (key == "thorough") {
                chosen.load.thorough = value == "yes";
            } else if (key == "encoding") {
                if (auto encoding = fromRawValue<CSVEncoding>(value)) chosen.load.encoding = *encoding;
            }
        }
        reopenChosen(chosen);
    } else if (verb == "reload") {
        reload();
    } else if (verb == "wait-banner") {
        done = gtk_revealer_get_reveal_child(GTK_REVEALER(object("bannerRevealer")));
    } else if (verb == "wait-reload") {
        // Until the file has been read again (by a reload the window made itself) and indexed.
        done = reloads_ >= std::atoll(argument.c_str()) && indexing_ != Indexing::running;
    } else {
        return false;
    }
    return true;
}

}  // namespace ruvel
