// The full-screen table view.
//
// Threads: the user-interface thread owns the screen and every field of Viewer; it reads the
// document's rows as they are indexed. One thread per document indexes it (a document being
// reopened after a change has its own until it replaces the shown one); one thread at a time runs
// the long work a key asks for (sort, filter, search, statistics), which hands back a closure
// that the user-interface thread runs to take the result in; one thread follows the file. They
// wake the user-interface thread through FullScreen::wake() and share nothing else with it but
// what the Task and Session records hold under their locks.

#include "table_view.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <langinfo.h>
#include <clocale>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "full_screen.hpp"
#include "opening.hpp"
#include "preview_table.hpp"
#include "ruvel/platform/unicode.hpp"
#include "statistics_text.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto progressInterval = std::chrono::milliseconds(50);
// Rows the mouse wheel moves.
constexpr std::int64_t wheelRows = 3;

std::string grouped(std::int64_t n) { return unicode::formattedWithGrouping(n); }

// One document and the thread indexing it.
struct Session {
    std::shared_ptr<Document> document;
    std::shared_ptr<CancellationToken> token = CancellationToken::make();
    std::thread thread;
    std::mutex lock;
    std::condition_variable indexed;
    bool done = false;           // indexing ended: complete, stopped or failed
    bool complete = false;
    std::optional<std::string> failure;

    ~Session() {
        token->cancel();
        if (thread.joinable()) thread.join();
    }
    bool isDone() {
        std::lock_guard hold(lock);
        return done;
    }
    // Waits until indexing ended; false when `cancelled` said so first.
    bool waitIndexed(const std::function<bool()>& cancelled) {
        std::unique_lock hold(lock);
        while (!done) {
            if (cancelled()) return false;
            indexed.wait_for(hold, std::chrono::milliseconds(50));
        }
        return complete;
    }
    void finish(bool completed, std::optional<std::string> failed) {
        {
            std::lock_guard hold(lock);
            done = true;
            complete = completed;
            failure = std::move(failed);
        }
        indexed.notify_all();
        FullScreen::wake();
    }
};

// Indexes `session`'s document on its own thread (opening it first when `open` is given).
void startIndexing(Session& session, std::optional<std::int64_t> limit,
                   std::function<std::shared_ptr<Document>()> open = {}) {
    session.thread = std::thread([&session, limit, open = std::move(open)] {
        try {
            if (open) {
                auto document = open();
                std::lock_guard hold(session.lock);
                session.document = std::move(document);
            }
            FullScreen::wake();
            // The first rows found are drawn at once; then the growing count now and then.
            Clock::time_point last{};
            LongWork work;
            work.isCancelled = [&session] { return session.token->isCancelled(); };
            work.progress = [&last](const WorkProgress&) {
                const auto now = Clock::now();
                if (now - last < progressInterval) return;
                last = now;
                FullScreen::wake();
            };
            const bool complete = session.document->index(work, {}, limit);
            session.finish(complete, std::nullopt);
        } catch (...) {
            session.finish(false, currentFailureText(session.document && session.document->changed()).description);
        }
    });
}

// The one piece of long work a key started: its progress, and what to do with its result on
// the user-interface thread.
struct Task {
    std::string_view phase;
    // A sort or a filter waits for the whole index before it starts.
    bool waitsForIndex = false;
    std::shared_ptr<CancellationToken> token = CancellationToken::make();
    std::thread thread;
    std::mutex lock;
    WorkProgress progress;
    bool finished = false;
    std::function<void()> takeIn;

    ~Task() {
        token->cancel();
        if (thread.joinable()) thread.join();
    }
};

struct Prompt {
    char kind = 0;  // ':' '/' '?' '&'
    std::wstring text;
};

std::string utf8(const std::wstring& text) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t c : text) {
        const std::size_t n = std::wcrtomb(buffer, c, &state);
        if (n != static_cast<std::size_t>(-1)) out.append(buffer, n);
    }
    return out;
}

const std::vector<std::string> helpLines = {
    "Keys",
    "",
    "  \u2191 \u2193 j k            a row up or down (the mouse wheel: three)",
    "  \u2190 \u2192 h l            a column left or right",
    "  PgUp PgDn b Space  a screen up or down",
    "  Home End g G       the first or last row",
    "  0 $                the first or last column",
    "  :N                 go to row N (as numbered in the file)",
    "  /TEXT ?TEXT        find a row holding TEXT forward or backward",
    "  n N                the next or previous row found",
    "  &TEXT              show only the rows holding TEXT (& alone: all rows)",
    "  s S                sort by this column ascending or descending (again: file order)",
    "  i                  statistics of this column",
    "  w                  widen this column (again: narrow)",
    "  F                  follow the end of a growing file (any key stops)",
    "  r                  read the file again",
    "  Esc Ctrl-C         cancel what runs; Ctrl-C when nothing runs, q: quit",
    "",
    "Any key closes this.",
};

class Viewer {
public:
    Viewer(FullScreen& screen, ViewRequest request) : screen_(screen), request_(std::move(request)) {
        current_ = std::make_unique<Session>();
        current_->document = request_.document;
        if (request_.indexed) {
            current_->done = true;
            current_->complete = true;
        } else {
            // The first screen is drawn from the rows the preview reads (only as many as show),
            // until indexing has found its first rows: its first chunk takes a few milliseconds.
            try {
                firstRows_ = request_.document->previewSnapshot(std::max(LINES, 1), PreviewSnapshot::previewColumns,
                                                                false, 0, PreviewSnapshot::previewScanLimit);
            } catch (...) {
                firstRows_.reset();
            }
            startIndexing(*current_, request_.indexLimit);
        }
        sort_ = request_.selection.sort;
        filter_ = request_.selection.search;
        if (request_.selected) {
            order_ = request_.selected->positions;
            shown_ = request_.selection;
        } else if (!request_.selection.isEverything()) {
            applySelection();
        }
        following_ = request_.followEnd;
        if (request_.follows) startFollowing();
    }

    ~Viewer() {
        stopFollowing_ = true;
        if (followed_) followed_->stop();
        if (follower_.joinable()) follower_.join();
        task_.reset();
        pending_.reset();
        current_.reset();
    }

    int run() {
        while (!quit_) {
            takeInEvents();
            draw();
            wait();
            readKeys();
        }
        return status_;
    }

private:
    Document& document() { return *current_->document; }

    // MARK: Events from the other threads

    void takeInEvents() {
        screen_.drainWakes();
        if (screen_.takeResize()) clearok(curscr, TRUE);
        if (task_) {
            std::function<void()> takeIn;
            bool finished = false;
            {
                std::lock_guard hold(task_->lock);
                finished = task_->finished;
                takeIn = std::move(task_->takeIn);
            }
            if (finished) {
                task_.reset();
                if (takeIn) takeIn();
            }
        }
        if (current_->isDone()) {
            std::lock_guard hold(current_->lock);
            if (current_->failure && !shownFailure_) {
                shownFailure_ = true;
                message_ = terminalSafe(*current_->failure);
                if (request_.follows) reopen();
            }
        }
        if (pending_) takeInReopened();
        if (changeSeen_.exchange(false)) reopen();
        if (following_) cursor_ = std::max<std::int64_t>(rowCount() - 1, 0);
    }

    // MARK: Rows

    std::int64_t rowCount() {
        if (order_) return static_cast<std::int64_t>(order_->size());
        const auto indexed = static_cast<std::int64_t>(document().rows().count());
        // Until indexing has found as many, the rows shown are the first screen's (the same rows):
        // a key that moves to the last row goes to the last one on screen, not to one found so far.
        if (firstRows_) return std::max(indexed, static_cast<std::int64_t>(firstRows_->rows.size()));
        return indexed;
    }
    std::int64_t positionAt(std::int64_t i) const {
        return order_ ? (*order_)[static_cast<std::size_t>(i)] : i;
    }
    bool indexing() { return !current_->isDone(); }

    // MARK: Long work

    // Runs `work` on the task thread; its closure is taken in when it ends. One task at a time: a
    // new one replaces (cancels) the one running.
    void startTask(std::string_view phase, std::function<std::function<void()>(const LongWork&)> work) {
        task_.reset();
        task_ = std::make_unique<Task>();
        task_->phase = phase;
        task_->progress.phase = phase;
        Task& task = *task_;
        task.thread = std::thread([this, &task, work = std::move(work)] {
            auto last = Clock::now();
            LongWork contract;
            contract.isCancelled = [&task] { return task.token->isCancelled(); };
            contract.progress = [&task, &last](const WorkProgress& progress) {
                {
                    std::lock_guard hold(task.lock);
                    task.progress = progress;
                }
                const auto now = Clock::now();
                if (now - last < progressInterval) return;
                last = now;
                FullScreen::wake();
            };
            std::function<void()> takeIn;
            try {
                takeIn = work(contract);
            } catch (...) {
                takeIn = said(terminalSafe(currentFailureText().description));
            }
            {
                std::lock_guard hold(task.lock);
                task.finished = true;
                task.takeIn = std::move(takeIn);
            }
            FullScreen::wake();
        });
    }

    // The sort and filter chosen, made on the task thread once the index is complete (a sort or
    // a filter of part of the rows would look like the whole).
    void applySelection() {
        RowSelection selection{sort_, filter_};
        if (selection.isEverything()) {
            task_.reset();
            keepRowInView([this] { order_.reset(); });
            shown_ = {};
            return;
        }
        auto document = current_->document;
        Session* session = current_.get();
        const std::string_view phase = sort_ ? WorkPhase::sorting : WorkPhase::searching;
        startTask(phase, [this, document, session, selection, phase](const LongWork& work) -> std::function<void()> {
            // Cancelled, the rows stay as they are shown, and so do the sort and filter asked.
            const auto keepShown = [this, phase] {
                return [this, phase] {
                    message_ = std::string(phase) + " was cancelled.";
                    sort_ = shown_.sort;
                    filter_ = shown_.search;
                };
            };
            if (!session->waitIndexed(work.isCancelled) && work.isCancelled()) return keepShown();
            SelectedRows selected;
            const auto outcome = document->select(selection, selected, work);
            if (outcome == WorkOutcome::cancelled) return keepShown();
            if (outcome == WorkOutcome::tooManyRows) return said("More rows than can be sorted or searched.");
            return [this, document, selection, positions = std::move(selected.positions)]() mutable {
                // Replaced meanwhile (the file read again): the new document's own selection follows.
                if (document != current_->document) return;
                keepRowInView([&] { order_ = std::move(positions); });
                shown_ = selection;
                if (order_ && order_->empty() && filter_) message_ = "No row holds \u201c" + terminalSafe(filter_->query) + "\u201d.";
            };
        });
        task_->waitsForIndex = true;
    }

    std::function<void()> cancelled(std::string_view phase) {
        return [this, phase] { message_ = std::string(phase) + " was cancelled."; };
    }
    std::function<void()> said(std::string text) {
        return [this, text] { message_ = text; };
    }

    // Runs `change` to the shown rows, keeping the cursor on the same file row when it is still
    // shown.
    template <class Change>
    void keepRowInView(Change&& change) {
        const bool had = cursor_ < rowCount();
        const std::int64_t position = had ? positionAt(cursor_) : -1;
        change();
        cursor_ = 0;
        top_ = 0;
        if (position < 0) return;
        if (!order_) {
            cursor_ = position;
            return;
        }
        const auto it = std::find(order_->begin(), order_->end(), static_cast<std::int32_t>(position));
        if (it != order_->end()) cursor_ = it - order_->begin();
    }

    void sortBy(bool ascending) {
        if (sort_ && sort_->column == column_ && sort_->ascending == ascending) {
            sort_.reset();
        } else {
            sort_ = RowSort{column_, ascending, std::nullopt, std::nullopt};
        }
        applySelection();
    }

    void filterBy(const std::string& query) {
        if (query.empty()) {
            filter_.reset();
        } else {
            filter_ = RowSearch{.query = query};
        }
        applySelection();
    }

    // Finds the rows holding the query over the rows indexed so far, then moves to the next one.
    // Nothing found while indexing goes on, it waits for the whole index and looks again.
    void search(const std::string& query, bool forward) {
        searchQuery_ = query;
        searchForward_ = forward;
        auto document = current_->document;
        Session* session = current_.get();
        startTask(WorkPhase::searching, [this, document, session, query, forward](const LongWork& work) -> std::function<void()> {
            RowSelection selection;
            selection.search = RowSearch{.query = query};
            SelectedRows selected;
            std::int64_t searchedRows = 0;
            for (bool again = true; again;) {
                again = !session->isDone();
                searchedRows = document->rows().count();
                const auto outcome = document->select(selection, selected, work);
                if (outcome == WorkOutcome::cancelled) return cancelled(WorkPhase::searching);
                if (outcome == WorkOutcome::tooManyRows) return said("More rows than can be searched.");
                if (!selected.positions->empty() || !again) break;
                if (!session->waitIndexed(work.isCancelled) && work.isCancelled()) return cancelled(WorkPhase::searching);
            }
            // Rows indexed while the search ran were not searched: they count as not searched yet.
            std::vector<bool> matches(static_cast<std::size_t>(searchedRows), false);
            for (const auto p : *selected.positions) {
                if (p < searchedRows) matches[static_cast<std::size_t>(p)] = true;
            }
            return [this, document, query, forward, matches = std::move(matches)]() mutable {
                if (document != current_->document || query != searchQuery_) return;
                matches_ = std::move(matches);
                jump(forward);
            };
        });
    }

    // Moves the cursor to the next row found in `forward`'s direction, around the end.
    void jump(bool forward) {
        const auto count = rowCount();
        const auto found = [&](std::int64_t i) {
            const auto p = static_cast<std::size_t>(positionAt(i));
            return p < matches_.size() && matches_[p];
        };
        for (std::int64_t step = 1; step <= count; ++step) {
            const auto i = forward ? (cursor_ + step) % count : ((cursor_ - step) % count + count) % count;
            if (found(i)) {
                if (forward ? i <= cursor_ : i >= cursor_) message_ = forward ? "Found from the top again." : "Found from the bottom again.";
                cursor_ = i;
                return;
            }
        }
        message_ = "Not found: \u201c" + terminalSafe(searchQuery_) + "\u201d";
        if (static_cast<std::int64_t>(matches_.size()) < document().rows().count() || indexing())
            message_ += " in the " + grouped(static_cast<std::int64_t>(matches_.size())) + " rows indexed so far";
        message_ += ".";
    }

    void searchAgain(bool sameDirection) {
        if (searchQuery_.empty()) {
            message_ = "Nothing to find again: / or ? finds a text.";
            return;
        }
        const bool forward = sameDirection == searchForward_;
        // Rows indexed since the search are searched too.
        if (static_cast<std::int64_t>(matches_.size()) < document().rows().count()) {
            const auto direction = searchForward_;
            search(searchQuery_, forward);
            searchForward_ = direction;
            return;
        }
        jump(forward);
    }

    void showStatistics() {
        auto document = current_->document;
        const auto column = column_;
        std::optional<SelectedRows> selected;
        if (order_) selected = SelectedRows{order_};
        const bool partial = indexing();
        startTask(WorkPhase::summarising, [this, document, column, selected, partial](const LongWork& work) -> std::function<void()> {
            const auto statistics = document->statistics(std::vector<std::int64_t>{column}, selected, work, processorThreads());
            if (!statistics) return cancelled(WorkPhase::summarising);
            const auto names = document->columnNames(column, 1);
            const auto kinds = document->columnKinds(column, 1);
            auto lines = statisticsLines(!names.empty() ? names[0] : std::string(), column,
                                         !kinds.empty() ? kinds[0] : ColumnKind::text, statistics->front(), false);
            if (partial) lines.push_back("  (of the rows indexed when asked)");
            lines.push_back("");
            lines.push_back("Any key closes this.");
            return [this, lines = std::move(lines)] { overlay_ = lines; };
        });
    }

    // MARK: Following the file

    void startFollowing() {
        auto follower = request_.follower;
        if (!follower) {
            follower = FileFollower::make(*request_.follows);
            follower->watch();
        }
        followed_ = follower;
        follower_ = std::thread([this, follower] {
            const auto stop = [this] { return stopFollowing_.load(); };
            while (follower->waitForChange(stop)) {
                follower->watch();
                changeSeen_ = true;
                FullScreen::wake();
            }
        });
    }

    // Opens the file again and indexes it beside the shown document, which it replaces once it
    // has as many rows or is indexed (so the screen does not empty meanwhile).
    void reopen() {
        if (!request_.follows) {
            message_ = "Standard input and a command's result can\u2019t be read again.";
            return;
        }
        pending_.reset();
        pending_ = std::make_unique<Session>();
        const auto path = *request_.follows;
        const auto choices = document().choices();
        startIndexing(*pending_, request_.indexLimit,
                      [path, choices] { return Document::open(path, DocumentPurpose::viewing, choices); });
    }

    void takeInReopened() {
        std::shared_ptr<Document> document;
        bool done = false;
        std::optional<std::string> failure;
        {
            std::lock_guard hold(pending_->lock);
            document = pending_->document;
            done = pending_->done;
            failure = pending_->failure;
        }
        if (failure) {
            // Half written or gone: shown as it was until the next change, unless the mapped
            // file itself was written over, whose rows may no longer read as they did.
            message_ = terminalSafe(*failure) + (this->document().bytesChanged()
                                                     ? " (the rows shown may no longer be as they were read)"
                                                     : " (shown as it was)");
            pending_.reset();
            return;
        }
        if (!document) return;
        if (!done && document->rows().count() < this->document().rows().count()) return;
        task_.reset();
        current_ = std::move(pending_);
        shownFailure_ = false;
        kindsDecided_.reset();
        matches_.clear();
        if (sort_ || filter_) {
            order_.reset();
            shown_ = {};
            applySelection();
        }
        cursor_ = std::min(cursor_, std::max<std::int64_t>(rowCount() - 1, 0));
    }

    // MARK: Drawing

    struct Placed {
        std::int64_t column;
        int x;
        std::size_t width;
    };

    // The columns from firstColumn_ that fit `room` terminal columns, the last one narrowed when
    // at least a few of its columns remain, as the preview lays them out. `widths` are those of the
    // columns laid out, from column `lo`.
    std::vector<Placed> place(int left, int room, std::int64_t first, std::int64_t lo, const std::vector<std::size_t>& widths) {
        std::vector<Placed> placed;
        int x = left;
        for (auto c = first; c < lo + static_cast<std::int64_t>(widths.size()); ++c) {
            const auto width = widths[static_cast<std::size_t>(c - lo)];
            const int need = static_cast<int>(columnGap + width);
            if (x + need <= left + room) {
                placed.push_back({c, x + static_cast<int>(columnGap), width});
                x += need;
                continue;
            }
            const int remaining = left + room - x - static_cast<int>(columnGap);
            if (remaining >= 4 || placed.empty()) {
                placed.push_back({c, x + static_cast<int>(columnGap), static_cast<std::size_t>(std::max(remaining, 1))});
            }
            break;
        }
        return placed;
    }

    // The items lo..hi of `all` (fewer where it ends before).
    template <class T>
    static std::vector<T> window(const std::vector<T>& all, std::int64_t lo, std::int64_t hi) {
        const auto from = std::min(static_cast<std::size_t>(std::max<std::int64_t>(lo, 0)), all.size());
        const auto to = std::clamp(static_cast<std::size_t>(std::max<std::int64_t>(hi, 0)), from, all.size());
        return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    }

    void draw() {
        ::erase();
        const int height = LINES;
        const int width = COLS;
        const int body = std::max(height - 3, 1);
        pageRows_ = body;

        const auto rows = document().rows();
        if (firstRows_ && (static_cast<std::size_t>(rows.count()) >= firstRows_->rows.size() || !indexing()))
            firstRows_.reset();
        const bool early = firstRows_ && !order_;
        const auto columns = early ? static_cast<std::int64_t>(firstRows_->columnNames.size()) : document().columnCount();
        const auto count = early ? static_cast<std::int64_t>(firstRows_->rows.size()) : rowCount();
        cursor_ = std::clamp<std::int64_t>(cursor_, 0, std::max<std::int64_t>(count - 1, 0));
        column_ = std::clamp<std::int64_t>(column_, 0, std::max<std::int64_t>(columns - 1, 0));
        if (cursor_ < top_) top_ = cursor_;
        if (cursor_ >= top_ + body) top_ = cursor_ - body + 1;
        top_ = std::clamp<std::int64_t>(top_, 0, std::max<std::int64_t>(count - body, 0));

        // Only the columns that can show are laid out, and only their names, kinds and fields are
        // read: from the first shown (or the current one, when it lies left of it) to as many
        // beyond as the width could hold, each at least one terminal column and a gap wide. A wide
        // file (a record of millions of fields) costs no more per screen than a narrow one.
        if (column_ < firstColumn_) firstColumn_ = column_;
        const std::int64_t reach = width / static_cast<std::int64_t>(columnGap + 1) + 2;
        // A current column far right of the first shown (the last of millions) cannot share the
        // screen with the columns more than `reach` before it: the layout starts at most that far
        // back, and moves on below until the current column fits, as it would from further back.
        firstColumn_ = std::max(firstColumn_, column_ - reach + 1);
        const auto lo = std::clamp<std::int64_t>(firstColumn_, 0, columns);
        const auto hi = std::max(lo, std::min(columns, std::max(firstColumn_, column_) + reach));
        const auto laid = static_cast<std::size_t>(hi - lo);
        const auto names = early ? window(firstRows_->columnNames, lo, hi) : document().columnNames(lo, hi - lo);

        // The rows on screen, as the preview shows their cells: each holds the fields from lo.
        std::vector<std::int64_t> positions;
        std::vector<std::vector<std::string>> fieldsShown;
        std::vector<std::vector<std::string>> cells;
        for (std::int64_t i = top_; i < std::min(count, top_ + body); ++i) {
            positions.push_back(early ? i : positionAt(i));
            auto fields = early ? window(firstRows_->rows[static_cast<std::size_t>(i)], lo, hi)
                                : rows.fields(positions.back(), lo, hi - lo);
            std::vector<std::string> shown(laid);
            for (std::size_t k = 0; k < shown.size() && k < fields.size(); ++k) shown[k] = terminalCell(fields[k]);
            cells.push_back(std::move(shown));
            fieldsShown.push_back(std::move(fields));
        }
        std::vector<std::string> heads(laid);
        for (std::size_t k = 0; k < heads.size() && k < names.size(); ++k) heads[k] = terminalCell(names[k]);

        // Widths only grow as rows scroll by, so columns stay put; each is capped unless widened.
        const std::size_t wide = static_cast<std::size_t>(std::max(width - 8, 4));
        std::vector<std::size_t> widths(laid, 1);
        for (std::size_t k = 0; k < laid; ++k) {
            const auto c = lo + static_cast<std::int64_t>(k);
            auto& n = natural_.try_emplace(c, 1).first->second;
            n = std::max(n, unicode::displayWidth(heads[k]));
            for (const auto& row : cells) {
                if (n < wide) n = std::max(n, unicode::displayWidth(row[k]));
            }
            const auto cap = widened_ == c ? wide : columnWidthCap;
            widths[k] = std::clamp<std::size_t>(n, 1, cap);
        }

        // Right-aligned numbers: the document's kinds once enough rows are indexed to decide
        // them, the rows on screen until then.
        // Columns found after that are aligned by the rows on screen too.
        if (!kindsDecided_ && (!indexing() || rows.count() >= Document::kindSampleRows)) kindsDecided_ = document().columnCount();
        const auto kinds = early           ? window(firstRows_->kinds, lo, hi)
                           : kindsDecided_ ? document().columnKinds(lo, std::min(hi, *kindsDecided_) - lo)
                                           : std::vector<ColumnKind>();
        std::vector<bool> trailing(laid);
        for (std::size_t k = 0; k < laid; ++k) {
            if (k < kinds.size()) {
                trailing[k] = kinds[k].prefersTrailingAlignment();
            } else {
                std::vector<std::string_view> texts;
                for (const auto& fields : fieldsShown) texts.push_back(k < fields.size() ? std::string_view(fields[k]) : std::string_view());
                trailing[k] = TypeInference::infer(texts, rows.table()->source()->numberStyle()).prefersTrailingAlignment();
            }
        }

        // Row numbers as wide as the largest the file has so far, so columns do not move as it grows.
        const int gutter = static_cast<int>(std::to_string(std::max<std::int64_t>(std::max(rows.count(), count), 1)).size());
        const int room = width - gutter - 1;
        auto placed = place(gutter, room, firstColumn_, lo, widths);
        while (firstColumn_ < column_ &&
               (placed.empty() || placed.back().column < column_ ||
                (placed.back().column == column_ && placed.back().width < widths[static_cast<std::size_t>(column_ - lo)] &&
                 placed.size() > 1))) {
            ++firstColumn_;
            placed = place(gutter, room, firstColumn_, lo, widths);
        }

        if (columns > 0) {
            for (const auto& p : placed) {
                const auto c = static_cast<std::size_t>(p.column - lo);
                attr_t attributes = A_BOLD;
                if (p.column == column_) attributes |= A_REVERSE;
                attron(attributes);
                mvaddstr(0, p.x, tableCell(heads[c], p.width, trailing[c]).c_str());
                attroff(attributes);
                attron(A_DIM);
                std::string rule;
                for (std::size_t k = 0; k < p.width; ++k) rule += "\u2500";
                mvaddstr(1, p.x, rule.c_str());
                attroff(A_DIM);
            }
        }
        for (std::size_t r = 0; r < cells.size(); ++r) {
            const int y = 2 + static_cast<int>(r);
            const bool atCursor = top_ + static_cast<std::int64_t>(r) == cursor_;
            if (atCursor) {
                attron(A_REVERSE);
                mvhline(y, 0, ' ', width);
            }
            attron(A_DIM);
            const auto number = std::to_string(positions[r] + 1);
            mvaddstr(y, gutter - static_cast<int>(number.size()), number.c_str());
            attroff(A_DIM);
            for (const auto& p : placed) {
                const auto c = static_cast<std::size_t>(p.column - lo);
                mvaddstr(y, p.x, tableCell(cells[r][c], p.width, trailing[c]).c_str());
            }
            if (atCursor) attroff(A_REVERSE);
        }
        if (count == 0) {
            const char* text = indexing() ? "Indexing\u2026" : "No rows.";
            attron(A_DIM);
            mvaddstr(2, gutter + static_cast<int>(columnGap), text);
            attroff(A_DIM);
        }

        drawStatus(height - 1, width, rows.count(), count);
        if (!overlay_.empty()) drawOverlay(height, width);
        refresh();
    }

    void drawStatus(int y, int width, std::int64_t indexedRows, std::int64_t count) {
        std::string name;  // the file's, shortened first when the line is too narrow
        std::string left;
        std::string right;
        if (prompt_) {
            left = std::string(1, prompt_->kind) + terminalSafe(utf8(prompt_->text));
            right = prompt_->kind == ':' ? "row number, Enter goes, Esc cancels" : "Enter finds, Esc cancels";
        } else {
            name = terminalSafe(document().displayName().string());
            left += " \u00b7 row " + (count > 0 ? grouped(cursor_ + 1) : std::string("0")) + " of " + grouped(count);
            if (shown_.search) left += " holding \u201c" + terminalSafe(shown_.search->query) + "\u201d";
            if (indexing()) {
                const auto progress = document().indexProgress();
                left += " \u00b7 indexing " + std::to_string(int(progress.fraction * 100)) + "%, " +
                        grouped(indexedRows) + " rows";
            } else if (!request_.note.empty()) {
                left += " \u00b7 " + request_.note;
            }
            if (shown_.sort) {
                const auto names = document().columnNames(static_cast<std::int64_t>(shown_.sort->column), 1);
                left += " \u00b7 sorted by " + terminalSafe(!names.empty() ? names[0] : std::string()) +
                        (shown_.sort->ascending ? " \u2191" : " \u2193");
            }
            if (following_) left += " \u00b7 following the end (any key stops)";
            if (task_) {
                const bool waiting = task_->waitsForIndex && indexing();
                std::lock_guard hold(task_->lock);
                if (waiting) {
                    right = std::string(task_->phase) + " once indexed\u2026 (Esc cancels)";
                } else {
                    right = std::string(task_->progress.phase) + "\u2026 " +
                            std::to_string(int(task_->progress.fraction * 100)) + "% (Esc cancels)";
                }
            } else if (!message_.empty()) {
                right = message_;
            } else {
                right = "? keys  q quits";
            }
        }
        auto rightWidth = static_cast<int>(unicode::displayWidth(right));
        // The right part gives way to the left one below half the line.
        const auto restWidth = static_cast<int>(unicode::displayWidth(left));
        if (rightWidth + 2 + restWidth > width && rightWidth > width / 2) {
            right = tableCell(right, static_cast<std::size_t>(std::max(width / 2, 1)), false);
            rightWidth = static_cast<int>(unicode::displayWidth(right));
        }
        const int leftRoom = std::max(width - rightWidth - 2, 1);
        if (!name.empty()) {
            const int nameRoom = leftRoom - restWidth;
            if (static_cast<int>(unicode::displayWidth(name)) > nameRoom)
                name = terminalSafe(document().displayName().filename().string());
            if (static_cast<int>(unicode::displayWidth(name)) > nameRoom)
                name = tableCell(name, static_cast<std::size_t>(std::max(nameRoom, 8)), false);
            left = name + left;
        }
        const auto leftWidth = std::min(static_cast<int>(unicode::displayWidth(left)), leftRoom);
        attron(A_REVERSE);
        mvhline(y, 0, ' ', width);
        mvaddstr(y, 0, tableCell(left, static_cast<std::size_t>(leftWidth), false).c_str());
        if (rightWidth + 1 < width) mvaddstr(y, width - rightWidth - 1, right.c_str());
        attroff(A_REVERSE);
        if (prompt_) {
            curs_set(1);
            ::move(y, std::min(leftWidth, width - 1));
        } else {
            curs_set(0);
        }
    }

    void drawOverlay(int height, int width) {
        std::size_t inner = 0;
        for (const auto& line : overlay_) inner = std::max(inner, unicode::displayWidth(line));
        const int boxWidth = std::min(static_cast<int>(inner) + 4, width);
        const int boxHeight = std::min(static_cast<int>(overlay_.size()) + 2, height - 1);
        const int x = std::max((width - boxWidth) / 2, 0);
        const int y = std::max((height - 1 - boxHeight) / 2, 0);
        for (int k = 0; k < boxHeight; ++k) mvhline(y + k, x, ' ', boxWidth);
        std::string top = "\u250c", bottom = "\u2514";
        for (int k = 0; k < boxWidth - 2; ++k) {
            top += "\u2500";
            bottom += "\u2500";
        }
        mvaddstr(y, x, (top + "\u2510").c_str());
        mvaddstr(y + boxHeight - 1, x, (bottom + "\u2518").c_str());
        for (int k = 1; k < boxHeight - 1; ++k) {
            mvaddstr(y + k, x, "\u2502");
            mvaddstr(y + k, x + boxWidth - 1, "\u2502");
            const auto& line = overlay_[static_cast<std::size_t>(k - 1)];
            if (k == 1) attron(A_BOLD);
            mvaddstr(y + k, x + 2, tableCell(line, static_cast<std::size_t>(std::max(boxWidth - 4, 1)), false).c_str());
            if (k == 1) attroff(A_BOLD);
        }
    }

    // MARK: Input

    void wait() {
        pollfd waits[2] = {{screen_.inputDescriptor(), POLLIN, 0}, {screen_.wakeDescriptor(), POLLIN, 0}};
        // While something runs its progress is drawn now and then; otherwise only input wakes.
        const bool busy = task_ || indexing() || pending_;
        ::poll(waits, 2, busy ? 200 : -1);
    }

    void readKeys() {
        wint_t key = 0;
        int kind;
        while ((kind = get_wch(&key)) != ERR) {
            handle(kind == KEY_CODE_YES, key);
            if (quit_) return;
        }
    }

    void moveBy(std::int64_t rows) {
        cursor_ = std::clamp<std::int64_t>(cursor_ + rows, 0, std::max<std::int64_t>(rowCount() - 1, 0));
    }

    void handle(bool function, wint_t key) {
        if (function && key == KEY_RESIZE) return;
        if (prompt_) return typed(function, key);
        if (!overlay_.empty()) {
            overlay_.clear();
            return;
        }
        const bool wasFollowing = following_;
        following_ = false;
        message_.clear();
        if (function) {
            switch (key) {
            case KEY_UP: return moveBy(-1);
            case KEY_DOWN: return moveBy(1);
            case KEY_LEFT: return void(column_ = std::max<std::int64_t>(column_ - 1, 0));
            case KEY_RIGHT: return void(++column_);
            case KEY_PPAGE: return moveBy(-pageRows_);
            case KEY_NPAGE: return moveBy(pageRows_);
            case KEY_HOME: return void(cursor_ = 0);
            case KEY_END: return void(cursor_ = rowCount() - 1);
            case KEY_F(1): return void(overlay_ = helpLines);
            case KEY_MOUSE: {
                MEVENT event{};
                if (getmouse(&event) != OK) return;
                if (event.bstate & BUTTON4_PRESSED) moveBy(-wheelRows);
                if (event.bstate & BUTTON5_PRESSED) moveBy(wheelRows);
                following_ = wasFollowing && !(event.bstate & BUTTON4_PRESSED);
                return;
            }
            default: return;
            }
        }
        switch (key) {
        case 'q': quit_ = true; return;
        case 3:  // Ctrl-C: cancels what runs, else quits
            if (task_ || indexing()) return cancelRunning();
            status_ = 130;
            quit_ = true;
            return;
        case 27: return cancelRunning();
        case 26: return screen_.suspend();  // Ctrl-Z
        case 12: clearok(curscr, TRUE); return;  // Ctrl-L
        case 'j': case 14: return moveBy(1);
        case 'k': case 16: return moveBy(-1);
        case 'h': return void(column_ = std::max<std::int64_t>(column_ - 1, 0));
        case 'l': return void(++column_);
        case ' ': case 'f': case 6: return moveBy(pageRows_);
        case 'b': case 2: return moveBy(-pageRows_);
        case 'g': case '<': return void(cursor_ = 0);
        case 'G': case '>': return void(cursor_ = rowCount() - 1);
        case '0': return void(column_ = 0);
        case '$': return void(column_ = std::max<std::int64_t>(document().columnCount() - 1, 0));
        case ':': case '/': case '?': case '&':
            prompt_ = Prompt{static_cast<char>(key), {}};
            if (key == '?') overlay_ = helpLines;
            return;
        case 'n': return searchAgain(true);
        case 'N': return searchAgain(false);
        case 's': return sortBy(true);
        case 'S': return sortBy(false);
        case 'i': return showStatistics();
        case 'w': widened_ = widened_ == column_ ? -1 : column_; return;
        case 'F':
            following_ = true;
            cursor_ = std::max<std::int64_t>(rowCount() - 1, 0);
            return;
        case 'r': return reopen();
        default: return;
        }
    }

    void cancelRunning() {
        if (task_) {
            task_->token->cancel();
        } else if (indexing()) {
            current_->token->cancel();
            message_ = "Indexing stopped at " + grouped(document().rows().count()) + " rows; r reads the file again.";
        }
    }

    void typed(bool function, wint_t key) {
        Prompt& prompt = *prompt_;
        const bool erase = (function && key == KEY_BACKSPACE) || (!function && (key == 127 || key == 8));
        if (erase) {
            if (prompt.text.empty()) {
                prompt_.reset();
                overlay_.clear();
            } else {
                prompt.text.pop_back();
            }
            return;
        }
        const bool enter = function ? key == KEY_ENTER : (key == '\r' || key == '\n');
        if (function && !enter) return;
        if (key == 27 || key == 3 || key == 7) {
            prompt_.reset();
            overlay_.clear();
            return;
        }
        if (enter) {
            const auto text = utf8(prompt.text);
            const char kind = prompt.kind;
            prompt_.reset();
            overlay_.clear();
            return entered(kind, text);
        }
        if (key == 21) return prompt.text.clear();  // Ctrl-U
        if (key < 0x20) return;
        prompt.text.push_back(static_cast<wchar_t>(key));
        if (prompt.kind == '?') overlay_.clear();
    }

    void entered(char kind, const std::string& text) {
        switch (kind) {
        case ':': {
            long long row = 0;
            try {
                row = std::stoll(text);
            } catch (...) {
                message_ = "A row number, such as :100.";
                return;
            }
            if (row < 1) row = 1;
            if (!order_) {
                cursor_ = std::min<std::int64_t>(row - 1, std::max<std::int64_t>(rowCount() - 1, 0));
                if (row > rowCount()) message_ = "The last row is " + grouped(rowCount()) + (indexing() ? " so far." : ".");
                return;
            }
            const auto it = std::find(order_->begin(), order_->end(), static_cast<std::int32_t>(row - 1));
            if (it == order_->end()) {
                message_ = "Row " + grouped(row) + " is not among the rows shown.";
                return;
            }
            cursor_ = it - order_->begin();
            return;
        }
        case '/':
        case '?':
            if (text.empty()) {
                if (!searchQuery_.empty()) searchAgain(kind == '/' ? searchForward_ : !searchForward_);
                return;
            }
            return search(text, kind == '/');
        case '&': return filterBy(text);
        default: return;
        }
    }

    FullScreen& screen_;
    ViewRequest request_;
    std::unique_ptr<Session> current_;
    std::unique_ptr<Session> pending_;
    std::unique_ptr<Task> task_;
    std::shared_ptr<FileFollower> followed_;
    std::thread follower_;
    std::atomic<bool> stopFollowing_{false};
    std::atomic<bool> changeSeen_{false};

    std::optional<RowSort> sort_;
    std::optional<RowSearch> filter_;
    std::optional<std::vector<std::int32_t>> order_;
    // The sort and filter order_ was made by (sort_ and filter_ are those asked for).
    RowSelection shown_;
    // The column count when the document's kinds were first taken for alignment.
    std::optional<std::int64_t> kindsDecided_;
    // The first rows as the preview reads them, shown until indexing has found rows.
    std::optional<PreviewSnapshot> firstRows_;
    // Each column's widest text seen, for the columns laid out so far.
    std::unordered_map<std::int64_t, std::size_t> natural_;
    std::int64_t widened_ = -1;

    std::string searchQuery_;
    bool searchForward_ = true;
    std::vector<bool> matches_;

    std::int64_t top_ = 0, cursor_ = 0, firstColumn_ = 0, column_ = 0;
    int pageRows_ = 1;
    bool following_ = false;
    std::optional<Prompt> prompt_;
    std::vector<std::string> overlay_;
    std::string message_;
    bool shownFailure_ = false;
    bool quit_ = false;
    int status_ = 0;
};

}  // namespace

int showTable(ViewRequest request) {
    // Cells are drawn as UTF-8 text, which ncursesw measures in the character type's locale.
    std::setlocale(LC_CTYPE, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
    std::string error;
    const auto screen = FullScreen::start(error);
    if (!screen) {
        printFailure(FailureText{error, std::nullopt});
        return 1;
    }
    int status = 0;
    {
        Viewer viewer(*screen, std::move(request));
        status = viewer.run();
    }
    return status;
}

}  // namespace ruvel::cli
