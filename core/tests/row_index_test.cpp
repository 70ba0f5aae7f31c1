#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "ruvel/scanning.hpp"

namespace ruvel {
namespace {

using Starts = std::vector<std::int64_t>;

std::shared_ptr<RowIndex> indexWith(const Starts& starts, std::int64_t byteCount = 100) {
    auto index = RowIndex::make(byteCount);
    index->append(starts, 0);
    return index;
}

TEST(RowIndex, ChoosesFourByteOffsetsUpToTheLargest32BitCount) {
    const auto narrow = RowIndex::make(4'294'967'295);
    const auto wide = RowIndex::make(4'294'967'296);
    EXPECT_FALSE(narrow->snapshot().isWide());
    EXPECT_TRUE(wide->snapshot().isWide());
    EXPECT_FALSE(RowIndex::make(0)->snapshot().isWide());

    // Each form keeps the offsets its texts can have, the largest ones included.
    narrow->append(Starts{0, 4'294'967'294}, 1);
    narrow->finish(4'294'967'295, std::nullopt, 1);
    EXPECT_EQ(narrow->range(1), (ByteRange{4'294'967'294, 4'294'967'295}));
    EXPECT_EQ(narrow->snapshot().narrow().size(), 2u);
    EXPECT_TRUE(narrow->snapshot().wide().empty());

    wide->append(Starts{0, 4'294'967'296, 6'000'000'000}, 1);
    wide->finish(7'000'000'000, std::nullopt, 1);
    EXPECT_EQ(wide->range(1), (ByteRange{4'294'967'296, 6'000'000'000}));
    EXPECT_EQ(wide->range(2), (ByteRange{6'000'000'000, 7'000'000'000}));
    EXPECT_TRUE(wide->snapshot().narrow().empty());
}

TEST(RowIndex, CountLagsByOneUntilFinished) {
    const auto index = indexWith({0, 10, 20});
    EXPECT_EQ(index->count(), 2);
    EXPECT_FALSE(index->isComplete());
    EXPECT_EQ(index->range(0), (ByteRange{0, 10}));
    EXPECT_EQ(index->range(1), (ByteRange{10, 20}));
    EXPECT_EQ(index->range(2), std::nullopt);
    EXPECT_EQ(index->range(-1), std::nullopt);

    index->finish(25, std::nullopt, 0);
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->count(), 3);
    EXPECT_EQ(index->range(2), (ByteRange{20, 25}));
    EXPECT_EQ(index->range(3), std::nullopt);
    EXPECT_EQ(index->range(-1), std::nullopt);

    const auto empty = RowIndex::make(0);
    EXPECT_EQ(empty->count(), 0);
    empty->finish(0, std::nullopt, 0);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->range(0), std::nullopt);
}

TEST(RowIndex, FinishKeepsExactlyTheLimitedRecords) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t count;
        std::int64_t end;
    };
    const Case cases[] = {
        {std::nullopt, 3, 25}, {5, 3, 25}, {3, 3, 25}, {2, 2, 20}, {1, 1, 10}, {0, 0, 0}, {-4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? *c.limit : -99);
        const auto index = indexWith({0, 10, 20});
        index->finish(25, c.limit, 0);
        const auto offsets = index->snapshot();
        EXPECT_TRUE(offsets.complete());
        EXPECT_EQ(offsets.storedCount(), c.count);
        EXPECT_EQ(offsets.end(), c.end);
        EXPECT_EQ(index->count(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(index->range(c.count - 1)->upperBound, c.end);
        }
    }
    EXPECT_EQ(indexWith({0, 10, 20})->snapshot().count(), 2);

    // An end below the last start gives that record an empty range at its start.
    const auto index = indexWith({0, 10, 20});
    index->finish(15, std::nullopt, 0);
    EXPECT_EQ(index->range(2), (ByteRange{20, 20}));
}

TEST(RowIndex, MaxFieldCountOnlyRises) {
    const auto index = RowIndex::make(100);
    index->append(Starts{0}, 3);
    index->append(Starts{5}, 2);
    EXPECT_EQ(index->maxFieldCount(), 3);
    index->finish(9, std::nullopt, 7);
    EXPECT_EQ(index->maxFieldCount(), 7);
}

TEST(RowIndex, SnapshotsIgnoreLaterChanges) {
    for (const std::int64_t byteCount : {std::int64_t{1'000'000}, std::int64_t{5'000'000'000}}) {
        const auto index = indexWith({0, 10, 20}, byteCount);
        const auto before = index->snapshot();
        index->append(Starts{30, 40}, 0);  // fits in place
        Starts many;
        for (std::int64_t i = 5; i < 5000; ++i) many.push_back(i * 10);
        const auto middle = index->snapshot();
        index->append(many, 0);  // grows the storage
        index->finish(50'000, 2, 0);

        EXPECT_EQ(before.storedCount(), 3);
        EXPECT_EQ(before.count(), 2);
        EXPECT_FALSE(before.complete());
        EXPECT_EQ(before.range(1), (ByteRange{10, 20}));
        EXPECT_EQ(middle.storedCount(), 5);
        EXPECT_EQ(middle.range(3), (ByteRange{30, 40}));
        EXPECT_EQ(index->count(), 2);
        EXPECT_EQ(index->range(1), (ByteRange{10, 20}));
    }

    // Two copies appending on their own never see each other's offsets.
    RowOffsets a;
    a.append(Starts{0, 1});
    RowOffsets b = a;
    b.append(Starts{2});
    a.append(Starts{7, 8});
    RowOffsets c = a;
    a.finish(9, 1);
    a.append(Starts{50});
    EXPECT_EQ(b.narrow().size(), 3u);
    EXPECT_EQ(b.offset(2), 2);
    EXPECT_EQ(c.narrow().size(), 4u);
    EXPECT_EQ(c.offset(2), 7);
    EXPECT_EQ(c.offset(3), 8);
    EXPECT_EQ(a.storedCount(), 2);
    EXPECT_EQ(a.offset(1), 50);
}

// One writer appends a chunk at a time while readers ask for counts, ranges and snapshots; every
// answer must be one the index really had. Also meant for the thread sanitizer.
TEST(RowIndex, ReadersSeeWholeBatchesWhileTheWriterAppends) {
    constexpr std::int64_t batches = 3000;
    constexpr std::int64_t perBatch = 50;
    constexpr std::int64_t stride = 7;  // record i starts at i * stride
    const auto index = RowIndex::make(batches * perBatch * stride);
    std::atomic<bool> done{false};

    const auto reader = [&] {
        std::int64_t lastCount = 0;
        std::int64_t lastWidth = 0;
        while (!done.load()) {
            const auto count = index->count();
            EXPECT_GE(count, lastCount);
            EXPECT_TRUE(count == 0 || (count + 1) % perBatch == 0 || index->isComplete()) << count;
            lastCount = count;
            if (count > 0) {
                EXPECT_EQ(index->range(count - 1), (ByteRange{(count - 1) * stride, count * stride}));
            }
            const auto width = index->maxFieldCount();
            EXPECT_GE(width, lastWidth);
            lastWidth = width;
            const auto snapshot = index->snapshot();
            const auto stored = snapshot.storedCount();
            EXPECT_EQ(stored % perBatch, 0);
            for (std::int64_t i = 0; i < snapshot.count(); i += 97) {
                EXPECT_EQ(snapshot.range(i), (ByteRange{i * stride, (i + 1) * stride}));
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);

    Starts starts;
    for (std::int64_t b = 0; b < batches; ++b) {
        starts.clear();
        for (std::int64_t i = 0; i < perBatch; ++i) starts.push_back((b * perBatch + i) * stride);
        index->append(starts, b % 10);
    }
    index->finish(batches * perBatch * stride, std::nullopt, 12);
    done.store(true);
    first.join();
    second.join();

    EXPECT_EQ(index->count(), batches * perBatch);
    EXPECT_EQ(index->maxFieldCount(), 12);
    EXPECT_EQ(index->range(batches * perBatch - 1),
              (ByteRange{(batches * perBatch - 1) * stride, batches * perBatch * stride}));
}

}  // namespace
}  // namespace ruvel
