#include <algorithm>
#include <memory>

#include "operations/statistics_accumulator.hpp"
#include "ruvel/operations.hpp"

namespace ruvel::StatisticsCalculator {
namespace {

// Cancellation and progress are looked at once per this many entries.
constexpr std::int64_t pollInterval = 32768;

// Visits the entries of a pass, the rows in position order or the positions of `order`, handing
// each valid position to `visit`; polls and reports progress before every pollInterval-th entry.
// False when cancelled.
template <class Visit>
bool visitRows(const DataRows& rows, const std::optional<std::vector<std::int32_t>>& order,
               const std::function<bool()>& isCancelled, const std::function<void(double)>& progress,
               Visit&& visit) {
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % pollInterval == 0) {
            if (isCancelled && isCancelled()) return false;
            if (progress) progress(static_cast<double>(i) / static_cast<double>(n));
        }
        const std::int64_t p = order ? (*order)[static_cast<std::size_t>(i)] : i;
        if (p < 0 || p >= rows.count()) continue;
        visit(p);
    }
    return true;
}

// The texts of one column for the rows of a batch, handed to its accumulator together. A text
// points into the table's bytes when it can (an unquoted ASCII field reads as its own bytes in
// every encoding fields are decoded from: UTF-8 and the single-byte ones), and otherwise into
// the batch's own storage.
class ColumnBatch {
public:
    explicit ColumnBatch(StatisticsAccumulator& accumulator) : accumulator_(accumulator) {}

    // A field's bytes; `stable` when they lie in the table's bytes, which outlive the batch.
    void addBytes(ByteView bytes, bool stable, CSVEncoding encoding) {
        unsigned char high = 0;
        for (const auto b : bytes) high |= b;
        if (high < 0x80 && !isUTF16(encoding)) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (stable) {
                refs_.push_back({text.data(), text.size(), false});
            } else {
                addOwned(text);
            }
            return;
        }
        addOwned(decode(encoding, bytes));
    }
    void addOwned(std::string_view text) {
        refs_.push_back({reinterpret_cast<const char*>(storage_.size()), text.size(), true});
        storage_.append(text);
    }
    std::size_t size() const { return refs_.size(); }

    void flush() {
        texts_.clear();
        for (const auto& r : refs_) {
            texts_.emplace_back(r.owned ? storage_.data() + reinterpret_cast<std::size_t>(r.data) : r.data, r.size);
        }
        accumulator_.add(texts_);
        refs_.clear();
        storage_.clear();
    }

private:
    struct Ref {
        const char* data;  // an offset into storage_ when owned
        std::size_t size;
        bool owned;
    };
    StatisticsAccumulator& accumulator_;
    std::vector<Ref> refs_;
    std::string storage_;
    std::vector<std::string_view> texts_;
};

}  // namespace

std::optional<ColumnStatistics> compute(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                        const std::optional<std::vector<std::int32_t>>& order,
                                        const std::function<bool()>& isCancelled,
                                        const std::function<void(double)>& progress) {
    StatisticsAccumulator accumulator(kind);
    ColumnBatch batch(accumulator);
    const bool done = visitRows(rows, order, isCancelled, progress, [&](std::int64_t p) {
        batch.addOwned(rows.field(p, column));
        if (batch.size() == StatisticsAccumulator::batchSize) batch.flush();
    });
    if (!done) return std::nullopt;
    batch.flush();
    if (progress) progress(1.0);
    return accumulator.result();
}

std::optional<std::vector<ColumnStatistics>> computeColumns(const DataRows& rows,
                                                            std::span<const std::int64_t> columns,
                                                            std::span<const ColumnKind> kinds,
                                                            const std::optional<std::vector<std::int32_t>>& order,
                                                            const std::function<bool()>& isCancelled,
                                                            const std::function<void(double)>& progress) {
    if (kinds.size() != columns.size()) return std::nullopt;
    std::vector<std::unique_ptr<StatisticsAccumulator>> accumulators;
    std::vector<std::unique_ptr<ColumnBatch>> batches;
    for (const auto kind : kinds) {
        accumulators.push_back(std::make_unique<StatisticsAccumulator>(kind));
        batches.push_back(std::make_unique<ColumnBatch>(*accumulators.back()));
    }

    // The wanted fields in field order, as (column, batch) pairs. A negative column is empty in
    // every row.
    std::vector<std::pair<std::int64_t, ColumnBatch*>> wanted;
    std::vector<ColumnBatch*> alwaysEmpty;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] >= 0) {
            wanted.emplace_back(columns[k], batches[k].get());
        } else {
            alwaysEmpty.push_back(batches[k].get());
        }
    }
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t firstWanted = wanted.empty() ? 0 : wanted.front().first;

    const auto& source = *rows.table()->source();
    const std::uint8_t delimiter = source.delimiterByte();
    const CSVEncoding encoding = source.decodeEncoding();

    // One field callback for the whole pass, so that no row pays for wrapping it.
    std::vector<std::uint8_t> scratch;
    ByteView record;
    std::size_t next = 0;
    std::int64_t field = 0;
    const std::function<bool(ByteView)> takeField = [&](ByteView bytes) {
        const bool stable = bytes.data() >= record.data() && bytes.data() < record.data() + record.size();
        while (next < wanted.size() && wanted[next].first == field) wanted[next++].second->addBytes(bytes, stable, encoding);
        ++field;
        return next < wanted.size();
    };
    std::size_t batched = 0;
    const auto flush = [&] {
        for (auto& batch : batches) batch->flush();
        batched = 0;
    };
    const bool done = visitRows(rows, order, isCancelled, progress, [&](std::int64_t p) {
        for (auto* batch : alwaysEmpty) batch->addOwned({});
        if (!wanted.empty()) {
            next = 0;
            field = firstWanted;
            record = rows.raw(p);
            RecordParser::forEachField(record, delimiter, scratch, firstWanted, takeField);
            // Columns beyond the row's last field are empty in it.
            for (; next < wanted.size(); ++next) wanted[next].second->addOwned({});
        }
        if (++batched == StatisticsAccumulator::batchSize) flush();
    });
    if (!done) return std::nullopt;
    flush();
    if (progress) progress(1.0);
    std::vector<ColumnStatistics> result;
    result.reserve(accumulators.size());
    for (const auto& accumulator : accumulators) result.push_back(accumulator->result());
    return result;
}

}  // namespace ruvel::StatisticsCalculator
