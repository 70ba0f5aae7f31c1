// A document's column statistics on the threads a host lends. The work is processor-bound
// (splitting records, parsing, hashing, counting) and the columns are independent: the threads
// share one pass (StatisticsPass), in which each batch of rows is split into fields once and each
// column's values are counted by whichever thread is free. The results are the same as from one
// thread: each column still sees its rows in order.

#include <algorithm>

#include "document/document_work.hpp"
#include "ruvel/document.hpp"

namespace ruvel {
namespace {

// Runs `pass` on the calling thread, which reports progress, and on the threads lent (at most one
// per column). False when cancelled.
bool runPass(StatisticsPass& pass, std::size_t columns, const std::function<bool()>& isCancelled,
             const std::function<void(double)>& progress, const ThreadLender& lender) {
    const std::size_t helpers = lender.run ? std::min(lender.threads, columns > 0 ? columns - 1 : 0) : 0;
    if (helpers == 0) return pass.work(isCancelled, progress);
    bool done = false;
    lender.run(
        helpers, [&] { pass.work(isCancelled, {}); }, [&] { done = pass.work(isCancelled, progress); });
    return done && pass.result().has_value();
}

// Gives back the memory of the text below a point of a pass in file order, in steps of a chunk:
// those bytes are not read again, and a large file is not kept resident as a whole.
class ReleasingBehind {
public:
    explicit ReleasingBehind(const ByteBuffer& text) : text_(text) {}
    void passed(std::int64_t upTo) {
        if (upTo - released_ < defaultChunkSize) return;
        text_.releaseResidentPages(released_, upTo);
        released_ = upTo;
    }

private:
    const ByteBuffer& text_;
    std::int64_t released_ = 0;
};

}  // namespace

std::optional<std::vector<ColumnStatistics>> Document::statistics(
    const std::optional<std::vector<std::int64_t>>& columns, const std::optional<SelectedRows>& selected,
    const LongWork& work, const ThreadLender& lender, std::size_t topValues) {
    return guarded([&]() -> std::optional<std::vector<ColumnStatistics>> {
        const auto isCancelled = stopping(work);
        const auto progress = detail::phaseProgress(work, WorkPhase::summarising);
        const auto& text = *source_->buffer();
        ReleasingBehind releasing(text);
        const auto everyColumn = [this] {
            std::vector<std::int64_t> all(static_cast<std::size_t>(columnCount()));
            for (std::size_t c = 0; c < all.size(); ++c) all[c] = static_cast<std::int64_t>(c);
            return all;
        };
        const auto kindsOf = [this](const std::vector<std::int64_t>& indexes) {
            const auto all = columnKinds();
            std::vector<ColumnKind> kinds;
            for (const auto c : indexes) kinds.push_back(all[static_cast<std::size_t>(c)]);
            return kinds;
        };

        // Every column of every row in file order: the rows are found in the text as the pass goes,
        // so the file is read once, and only the first rows are indexed, for names and kinds.
        const bool indexed = indexProgress().isComplete;
        if (!selected && !columns && !indexed) {
            const auto firstRows = kindSampleRows + (hasHeader() ? 1 : 0);
            if (!index({work.isCancelled, {}}, {}, firstRows)) return std::nullopt;
            const auto indexes = everyColumn();
            const auto pass = StatisticsPass::make(source_, hasHeader(), indexes, kindsOf(indexes));
            const std::int64_t start = source_->dataStart();
            const bool done = runPass(*pass, indexes.size(), isCancelled, [&](double fraction) {
                releasing.passed(start + static_cast<std::int64_t>(fraction * double(text.count() - start)));
                if (progress) progress(fraction);
            }, lender);
            if (!done) return std::nullopt;
            if (pass->columnCount() <= static_cast<std::int64_t>(indexes.size())) return pass->result(topValues);
            // A row further down is wider than the first ones: only a whole index names every
            // column, and the pass is made again over it.
            if (!index({work.isCancelled, work.progress})) return std::nullopt;
        }

        const auto indexes = columns ? *columns : everyColumn();
        const DataRows rows = this->rows();
        const std::optional<std::vector<std::int32_t>> none;
        const auto& order = selected ? selected->positions : none;
        const auto pass = StatisticsPass::make(rows, indexes, kindsOf(indexes), order);
        if (!pass) return std::nullopt;
        const bool done = runPass(*pass, indexes.size(), isCancelled, [&](double fraction) {
            // In the file's own order, every column has passed the rows before this fraction.
            if (!order && rows.count() > 0) {
                const auto row = std::min(static_cast<std::int64_t>(fraction * static_cast<double>(rows.count())),
                                          rows.count() - 1);
                const auto bytes = rows.raw(row);
                if (bytes.data() != nullptr) releasing.passed(bytes.data() - text.base());
            }
            if (progress) progress(fraction);
        }, lender);
        if (!done) return std::nullopt;
        return pass->result(topValues);
    });
}

}  // namespace ruvel
