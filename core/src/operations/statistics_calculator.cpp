// Column statistics: one column at a time (compute) or several from one pass (StatisticsPass,
// which computeColumns runs on the calling thread alone).
//
// The shared pass works in batches of passBatch neighbouring entries held in a ring of slots. A
// batch is produced once (its rows split into fields, each wanted field's text kept per column)
// and then taken by every column in turn, each column's accumulator taking the batches in entry
// order; a slot is produced again once every column has taken its batch. Which thread does a
// piece of work does not matter to the result, only that each column sees its batches in order.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "operations/operations_internal.hpp"
#include "operations/statistics_accumulator.hpp"
#include "ruvel/operations.hpp"
#include "scanning/field_splitter.hpp"
#include "scanning/record_reader.hpp"

namespace ruvel {
namespace {

using operations::pollInterval;

// Entries per batch of the shared pass (a divisor of pollInterval): their field texts and the
// record bytes they point into stay in the processor's cache while the columns take them.
constexpr std::int64_t passBatch = 1024;
static_assert(pollInterval % passBatch == 0);
// Batches held at once, so that a thread that finds no column to count can split the rows of
// batches ahead while another thread still counts an earlier one.
constexpr std::size_t passSlots = 4;

// The texts of one column for the rows of a batch. A text points into the table's bytes when it
// can (an unquoted ASCII field reads as its own bytes in every encoding fields are decoded from:
// UTF-8 and the single-byte ones), and otherwise into the batch's own storage. Kept from batch
// to batch for its capacity.
class ColumnTexts {
public:
    // A field's bytes; `stable` when they lie in the table's bytes, which outlive the batch.
    void addBytes(ByteView bytes, bool stable, CSVEncoding encoding) {
        unsigned char high = 0;
        for (const auto b : bytes) high |= b;
        if (high < 0x80 && !isUTF16(encoding)) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (stable) {
                texts_.push_back(text);
            } else {
                addOwned(text);
            }
            return;
        }
        addOwned(decode(encoding, bytes));
    }
    void addOwned(std::string_view text) {
        if (text.empty()) {
            texts_.emplace_back();
            return;
        }
        // Its place in the storage until texts() points it there: the storage may still move.
        owned_.push_back(texts_.size());
        texts_.emplace_back(reinterpret_cast<const char*>(storage_.size()), text.size());
        storage_.append(text);
    }
    std::size_t size() const { return texts_.size(); }

    // The texts added since the last clear(), valid until the next change.
    std::span<const std::string_view> texts() {
        for (const auto i : owned_) {
            texts_[i] = {storage_.data() + reinterpret_cast<std::size_t>(texts_[i].data()), texts_[i].size()};
        }
        owned_.clear();
        return texts_;
    }
    void clear() {
        texts_.clear();
        owned_.clear();
        storage_.clear();
    }

private:
    std::vector<std::string_view> texts_;
    std::vector<std::size_t> owned_;  // the texts that lie in storage_
    std::string storage_;
};

}  // namespace

namespace StatisticsCalculator {

std::optional<ColumnStatistics> compute(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                        const std::optional<std::vector<std::int32_t>>& order,
                                        const std::function<bool()>& isCancelled,
                                        const std::function<void(double)>& progress) {
    StatisticsAccumulator accumulator(kind);
    ColumnTexts batch;
    const auto flush = [&] {
        accumulator.add(batch.texts());
        batch.clear();
    };
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % pollInterval == 0) {
            if (isCancelled && isCancelled()) return std::nullopt;
            if (progress) progress(static_cast<double>(i) / static_cast<double>(n));
        }
        const std::int64_t p = order ? (*order)[static_cast<std::size_t>(i)] : i;
        if (p < 0 || p >= rows.count()) continue;
        batch.addOwned(rows.field(p, column));
        if (batch.size() == StatisticsAccumulator::batchSize) flush();
    }
    flush();
    if (progress) progress(1.0);
    return accumulator.result();
}

std::optional<std::vector<ColumnStatistics>> computeColumns(const DataRows& rows,
                                                            std::span<const std::int64_t> columns,
                                                            std::span<const ColumnKind> kinds,
                                                            const std::optional<std::vector<std::int32_t>>& order,
                                                            const std::function<bool()>& isCancelled,
                                                            const std::function<void(double)>& progress) {
    const auto pass = StatisticsPass::make(rows, columns, kinds, order);
    if (!pass || !pass->work(isCancelled, progress)) return std::nullopt;
    return pass->result();
}

}  // namespace StatisticsCalculator

struct StatisticsPass::State {
    // Rows read from a data-rows view, all of them in position order or the positions of an
    // order; any batch can be produced at any time.
    struct Rows {
        DataRows rows;
        const std::optional<std::vector<std::int32_t>>* order;
    };
    // Rows read from the source's text as the pass goes, by the record reader over its mapping
    // (the texts of a batch may point into the text for as long as the pass lasts); batches are
    // produced one after another.
    struct Scan {
        std::shared_ptr<CSVSource> source;  // keeps the text alive
        std::unique_ptr<detail::RecordReader> reader;
        std::int64_t start = 0;  // of the first record
        std::int64_t size = 0;
        bool finished = false;
    };
    std::optional<Rows> rows;
    std::optional<Scan> scan;

    std::int64_t entries = 0;
    std::int64_t batches = 0;
    std::vector<std::unique_ptr<StatisticsAccumulator>> accumulators;
    // The wanted fields in field order, as (field, column) pairs; a negative field is empty in
    // every row.
    std::vector<std::pair<std::int64_t, std::size_t>> wanted;
    std::vector<std::size_t> alwaysEmpty;
    std::int64_t firstWanted = 0;
    std::uint8_t delimiter = 0;
    CSVEncoding encoding = CSVEncoding::utf8;

    struct Slot {
        std::int64_t batch = -1;   // the batch held or being produced; -1 when free
        bool ready = false;        // produced
        std::size_t pending = 0;   // columns that have not taken it yet
        std::vector<ColumnTexts> texts;  // per column
        std::int64_t entries = 0;        // in the batch
        std::int64_t end = 0;            // the text offset after the batch's last record, when scanned
    };
    std::vector<Slot> slots;

    // Guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t nextProduced = 0;    // the next batch to produce
    std::int64_t producing = 0;       // batches being produced
    std::vector<std::int64_t> taken;  // per column, the batches it has taken
    std::vector<char> busy;           // per column, whether a thread is counting its values
    bool cancelled = false;
    // What every column has taken: the entries, and with a scan, the text up to this offset.
    std::int64_t entriesTaken = 0;
    std::int64_t textTaken = 0;

    // Whether the batch `nextProduced` can be produced now.
    bool mayProduce() const {
        if (nextProduced >= batches || slots[static_cast<std::size_t>(nextProduced % std::int64_t(slots.size()))].batch != -1)
            return false;
        return !scan || (producing == 0 && !scan->finished);
    }
    bool complete() const {
        return nextProduced == batches && producing == 0 &&
               std::all_of(taken.begin(), taken.end(), [&](std::int64_t t) { return t == batches; });
    }
    // The fraction of the entries (of the text, when scanned) every column has taken.
    double fractionTaken() const {
        if (scan) {
            const std::int64_t span = scan->size - scan->start;
            return span <= 0 ? 1.0 : static_cast<double>(textTaken - scan->start) / static_cast<double>(span);
        }
        return entries == 0 ? 1.0 : std::min(1.0, static_cast<double>(entriesTaken) / static_cast<double>(entries));
    }
    // Every column has taken `slot`'s batch: the slot is free again. Batches are freed in order,
    // since each column takes them in order.
    void release(Slot& slot) {
        entriesTaken += slot.entries;
        textTaken = std::max(textTaken, slot.end);
        slot.batch = -1;
        slot.ready = false;
    }

    // Splits one record into `slot`'s texts.
    void split(ByteView record, Slot& slot, std::vector<std::uint8_t>& scratch) const {
        for (const auto k : alwaysEmpty) slot.texts[k].addOwned({});
        if (wanted.empty()) return;
        std::size_t next = 0;
        std::int64_t field = firstWanted;
        RecordParser::splitFields(record, delimiter, scratch, firstWanted, [&](ByteView bytes) {
            const bool stable = bytes.data() >= record.data() && bytes.data() < record.data() + record.size();
            while (next < wanted.size() && wanted[next].first == field)
                slot.texts[wanted[next++].second].addBytes(bytes, stable, encoding);
            ++field;
            return next < wanted.size();
        });
        // Columns beyond the row's last field are empty in it.
        for (; next < wanted.size(); ++next) slot.texts[wanted[next].second].addOwned({});
    }

    // Splits the rows of `batch` into `slot`'s texts.
    void produce(std::int64_t batch, Slot& slot, std::vector<std::uint8_t>& scratch) {
        for (auto& t : slot.texts) t.clear();
        if (scan) {
            produceScanned(slot, scratch);
            return;
        }
        const std::int64_t count = rows->rows.count();
        const auto& order = *rows->order;
        const std::int64_t end = std::min(entries, (batch + 1) * passBatch);
        slot.entries = end - batch * passBatch;
        for (std::int64_t i = batch * passBatch; i < end; ++i) {
            const std::int64_t p = order ? (*order)[static_cast<std::size_t>(i)] : i;
            if (p < 0 || p >= count) continue;
            split(rows->rows.raw(p), slot, scratch);
        }
    }

    // Reads the next passBatch records of the text (fewer at its end) and splits them. Only one
    // thread at a time.
    void produceScanned(Slot& slot, std::vector<std::uint8_t>& scratch) {
        Scan& sc = *scan;
        auto& reader = *sc.reader;
        const std::int64_t count = reader.next(passBatch);
        if (reader.finished()) {
            sc.finished = true;
            widest = std::min(reader.widestRecord(), CSVTable::maxFields);
        }
        slot.entries = count;
        slot.end = reader.given();
        const std::uint8_t* base = reader.base();
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t lower = reader.lower()[i];
            split(ByteView(base + lower, static_cast<std::size_t>(reader.upper()[i] - lower)), slot, scratch);
        }
    }
    std::int64_t widest = 0;
};

StatisticsPass::StatisticsPass(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatisticsPass::~StatisticsPass() = default;

namespace {

// The state of a pass for `columns` with their `kinds`, apart from where its rows come from.
std::unique_ptr<StatisticsPass::State> passState(std::span<const std::int64_t> columns,
                                                 std::span<const ColumnKind> kinds, const CSVSource& source) {
    auto state = std::make_unique<StatisticsPass::State>();
    for (std::size_t k = 0; k < columns.size(); ++k) {
        state->accumulators.push_back(std::make_unique<StatisticsAccumulator>(kinds[k]));
        if (columns[k] >= 0) {
            state->wanted.emplace_back(columns[k], k);
        } else {
            state->alwaysEmpty.push_back(k);
        }
    }
    std::stable_sort(state->wanted.begin(), state->wanted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    state->firstWanted = state->wanted.empty() ? 0 : state->wanted.front().first;
    state->delimiter = source.delimiterByte();
    state->encoding = source.decodeEncoding();
    state->taken.assign(columns.size(), 0);
    state->busy.assign(columns.size(), 0);
    return state;
}

void makeSlots(StatisticsPass::State& state, std::size_t count, std::size_t columns) {
    state.slots.resize(count);
    for (auto& slot : state.slots) slot.texts.resize(columns);
}

}  // namespace

std::shared_ptr<StatisticsPass> StatisticsPass::make(const DataRows& rows, std::span<const std::int64_t> columns,
                                                     std::span<const ColumnKind> kinds,
                                                     const std::optional<std::vector<std::int32_t>>& order) {
    if (kinds.size() != columns.size()) return nullptr;
    auto state = passState(columns, kinds, *rows.table()->source());
    state->rows.emplace(State::Rows{rows, &order});
    state->entries = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    state->batches = (state->entries + passBatch - 1) / passBatch;
    makeSlots(*state, std::min<std::size_t>(passSlots, static_cast<std::size_t>(std::max<std::int64_t>(state->batches, 1))),
              columns.size());
    return std::shared_ptr<StatisticsPass>(new StatisticsPass(std::move(state)));
}

std::shared_ptr<StatisticsPass> StatisticsPass::make(std::shared_ptr<CSVSource> source, bool hasHeader,
                                                     std::span<const std::int64_t> columns,
                                                     std::span<const ColumnKind> kinds) {
    if (kinds.size() != columns.size() || !source) return nullptr;
    auto state = passState(columns, kinds, *source);
    State::Scan scan;
    const auto& text = source->buffer();
    scan.reader = std::make_unique<detail::RecordReader>(text.get(), source->dataStart(), source->delimiterByte(),
                                                         hasHeader, -1);
    scan.start = scan.reader->start();
    scan.size = scan.reader->end();
    scan.source = std::move(source);
    state->scan.emplace(std::move(scan));
    state->textTaken = state->scan->start;
    // Known once the scan reaches the end of the text.
    state->batches = std::numeric_limits<std::int64_t>::max();
    makeSlots(*state, passSlots, columns.size());
    return std::shared_ptr<StatisticsPass>(new StatisticsPass(std::move(state)));
}

bool StatisticsPass::work(const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    State& s = *state_;
    const auto slotCount = static_cast<std::int64_t>(s.slots.size());
    std::vector<std::uint8_t> scratch;
    // The last block of pollInterval entries this thread reported progress for: a thread with a
    // progress callback also reports when the columns have taken another block that another
    // thread polled for, so that the report does not depend on which thread splits which rows.
    std::int64_t reported = -1;
    std::unique_lock lock(s.mutex);
    while (true) {
        if (s.cancelled) return false;
        if (s.complete()) break;

        // Counting comes first: the column furthest behind whose next batch is ready.
        std::size_t column = s.taken.size();
        for (std::size_t k = 0; k < s.taken.size(); ++k) {
            if (s.busy[k] || s.taken[k] == s.batches) continue;
            const auto& slot = s.slots[static_cast<std::size_t>(s.taken[k] % slotCount)];
            if (slot.batch != s.taken[k] || !slot.ready) continue;
            if (column == s.taken.size() || s.taken[k] < s.taken[column]) column = k;
        }
        if (column < s.taken.size()) {
            s.busy[column] = 1;
            auto& slot = s.slots[static_cast<std::size_t>(s.taken[column] % slotCount)];
            lock.unlock();
            s.accumulators[column]->add(slot.texts[column].texts());
            lock.lock();
            s.busy[column] = 0;
            ++s.taken[column];
            if (--slot.pending == 0) s.release(slot);
            s.changed.notify_all();
            if (progress && s.entriesTaken / pollInterval > reported) {
                reported = s.entriesTaken / pollInterval;
                const double fraction = s.fractionTaken();
                lock.unlock();
                progress(fraction);
                lock.lock();
            }
            continue;
        }

        // Then splitting the rows of the next batch, when its slot is free.
        if (s.mayProduce()) {
            const std::int64_t batch = s.nextProduced++;
            auto& slot = s.slots[static_cast<std::size_t>(batch % slotCount)];
            slot.batch = batch;
            ++s.producing;
            const bool polls = batch * passBatch % pollInterval == 0;
            const double fraction = s.fractionTaken();
            if (polls && progress) reported = std::max(reported, s.entriesTaken / pollInterval);
            lock.unlock();
            const bool stop = polls && isCancelled && isCancelled();
            if (!stop) {
                if (polls && progress) progress(fraction);
                s.produce(batch, slot, scratch);
            }
            lock.lock();
            --s.producing;
            if (stop) {
                s.cancelled = true;
            } else {
                if (s.scan) {
                    s.entries += slot.entries;
                    if (s.scan->finished) s.batches = batch + 1;
                }
                slot.ready = true;
                slot.pending = s.accumulators.size();
                if (slot.pending == 0) s.release(slot);
            }
            s.changed.notify_all();
            continue;
        }
        s.changed.wait(lock);
    }
    lock.unlock();
    if (progress) progress(1.0);
    return true;
}

std::optional<std::vector<ColumnStatistics>> StatisticsPass::result(std::size_t topValues) const {
    const State& s = *state_;
    {
        std::lock_guard lock(state_->mutex);
        if (s.cancelled || !s.complete()) return std::nullopt;
    }
    std::vector<ColumnStatistics> statistics;
    statistics.reserve(s.accumulators.size());
    for (const auto& accumulator : s.accumulators) statistics.push_back(accumulator->result(topValues));
    return statistics;
}

std::int64_t StatisticsPass::columnCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->scan && state_->complete() ? state_->widest : 0;
}

}  // namespace ruvel
