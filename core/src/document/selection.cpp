// The rows a user selects from a document: sorted by a column, holding a text, or both; and the
// count of the rows holding a text, found without an index.

#include "document/document_work.hpp"
#include "ruvel/document.hpp"

namespace ruvel {
namespace {

// A search's progress, with the matching rows found so far: a host shows the count growing while
// the rows are gathered, and the whole count at the end, from the one pass.
std::function<void(double, std::int64_t)> searchProgress(const LongWork& work) {
    if (!work.progress) return {};
    return [&work](double fraction, std::int64_t found) {
        work.progress(WorkProgress{WorkPhase::searching, fraction, found});
    };
}

}  // namespace

RowMatcher RowSearch::matcher() const {
    std::vector<std::int64_t> searched;
    if (column) searched.push_back(*column);
    searched.insert(searched.end(), columns.begin(), columns.end());
    return RowMatcher(query, std::move(searched), exact ? MatchRule::equals : MatchRule::contains, invert);
}

ColumnKind Document::sortKind(const RowSort& sort) {
    const auto kinds = columnKinds();
    const auto c = static_cast<std::size_t>(sort.column);
    ColumnKind kind = c < kinds.size() ? kinds[c] : ColumnKind::text;
    if (kind.type == ColumnType::empty) kind = ColumnKind::text;
    if (sort.type && *sort.type != kind.type) kind = ColumnKind(*sort.type, DateOrder::monthFirst, source_->numberStyle());
    if (sort.dateOrder) kind.dateOrder = *sort.dateOrder;
    return kind;
}

WorkOutcome Document::select(const RowSelection& selection, SelectedRows& into, const LongWork& work) {
    return guarded([&] {
        const auto isCancelled = stopping(work);
        const auto failed = [&] { return isCancelled() ? WorkOutcome::cancelled : WorkOutcome::tooManyRows; };
        const DataRows rows = this->rows();
        std::optional<std::vector<std::int32_t>> order;
        if (selection.sort) {
            order = RowSorter::sort(rows, selection.sort->column, sortKind(*selection.sort), selection.sort->ascending,
                                    RowOrder::maxRows, isCancelled, detail::phaseProgress(work, WorkPhase::sorting));
            if (!order) return failed();
        }
        if (selection.search) {
            auto found = RowFilter::filterCounting(rows, order, selection.search->matcher(), RowOrder::maxRows,
                                                   isCancelled, searchProgress(work));
            if (!found) return failed();
            into.positions = std::move(*found);
            return WorkOutcome::done;
        }
        into.positions = std::move(order);
        return WorkOutcome::done;
    });
}

WorkOutcome Document::select(const RowSearch& search, const SelectedRows& within, SelectedRows& into,
                             const LongWork& work) {
    return guarded([&] {
        const auto isCancelled = stopping(work);
        auto found = RowFilter::filterCounting(rows(), within.positions, search.matcher(), RowOrder::maxRows,
                                               isCancelled, searchProgress(work));
        if (!found) return isCancelled() ? WorkOutcome::cancelled : WorkOutcome::tooManyRows;
        into.positions = std::move(*found);
        return WorkOutcome::done;
    });
}

WorkOutcome Document::countMatching(const RowSearch& search, std::int64_t& count, const LongWork& work) {
    return guarded([&] {
        const auto isCancelled = stopping(work);
        const auto& text = *source_->buffer();
        const std::int64_t start = source_->dataStart();
        std::int64_t released = 0;
        // Counted without keeping a position per row: flat memory, and no row limit.
        const auto found = RowFilter::scanMatchingCount(
            *source_, hasHeader(), search.matcher(), isCancelled,
            [&](double fraction) {
                // The bytes behind the pass are not read again.
                const auto passed = start + static_cast<std::int64_t>(fraction * double(text.count() - start));
                if (passed - released >= defaultChunkSize) {
                    text.releaseResidentPages(released, passed);
                    released = passed;
                }
                if (work.progress) work.progress(WorkProgress{WorkPhase::searching, fraction, std::nullopt});
            });
        if (!found) return WorkOutcome::cancelled;
        count = *found;
        return WorkOutcome::done;
    });
}

}  // namespace ruvel
