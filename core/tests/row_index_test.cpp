#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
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

// The index reserves room for the most records a text can hold, so it must hold that bound for
// every text the scanner can meet: blank lines start no record, and a record starts only at a byte
// that is not CR or LF after a line break. Dense texts of one-byte records are the worst case.
TEST(RowIndex, NoTextHasMoreRecordsThanHalfItsBytesPlusOne) {
    const auto startsOf = [](const std::string& text) {
        Starts starts;
        RecordScanner scanner;
        scanner.scan(reinterpret_cast<const std::uint8_t*>(text.data()), 0, static_cast<std::int64_t>(text.size()),
                     starts, std::numeric_limits<std::int64_t>::max());
        return starts;
    };
    EXPECT_EQ(startsOf("a\na\na").size(), 3u);  // 5 bytes: the bound is reached
    EXPECT_EQ(startsOf("a\r\nb\rc\n").size(), 3u);

    std::mt19937 random(7);
    const char alphabet[] = {'a', ',', '"', '\r', '\n', '\n'};
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 80, ' ');
        for (auto& c : text) c = alphabet[random() % sizeof alphabet];
        const auto n = static_cast<std::int64_t>(text.size());
        EXPECT_LE(static_cast<std::int64_t>(startsOf(text).size()), n / 2 + 1) << text;
    }
}

// Up to that bound appends write in place: the offsets never move, whatever the form. Past it
// (only possible through direct appends) the index still grows, and snapshots keep their values.
TEST(RowIndex, AppendsWithinTheBoundNeverMoveTheOffsets) {
    for (const std::int64_t byteCount : {std::int64_t{1}, std::int64_t{9}, std::int64_t{100'001}}) {
        SCOPED_TRACE(byteCount);
        const auto index = RowIndex::make(byteCount);
        const std::int64_t most = byteCount / 2 + 1;
        index->append(Starts{0}, 1);
        const auto first = index->snapshot();
        Starts starts;  // the records of "a\na\n...a", which has exactly `most`
        for (std::int64_t i = 1; i < most; ++i) starts.push_back(2 * i);
        index->append(starts, 1);
        const auto full = index->snapshot();
        EXPECT_EQ(full.storedCount(), most);
        EXPECT_EQ(full.narrow().data(), first.narrow().data());

        index->append(Starts{byteCount + 5, byteCount + 9}, 1);  // beyond any real text
        index->finish(byteCount + 12, std::nullopt, 1);
        EXPECT_EQ(index->count(), most + 2);
        EXPECT_EQ(index->range(most + 1), (ByteRange{byteCount + 9, byteCount + 12}));
        EXPECT_EQ(first.storedCount(), 1);
        EXPECT_EQ(full.storedCount(), most);
        EXPECT_EQ(full.offset(most - 1), index->snapshot().offset(most - 1));
    }

    // Texts too large to fill here: the first batches of either form stay where they began.
    for (const std::int64_t byteCount : {std::int64_t{4'294'967'295}, std::int64_t{40'000'000'000}}) {
        SCOPED_TRACE(byteCount);
        const auto index = RowIndex::make(byteCount);
        const auto wide = byteCount > 4'294'967'295;
        Starts starts;
        const void* first = nullptr;
        for (std::int64_t batch = 0; batch < 40; ++batch) {
            starts.clear();
            for (std::int64_t i = 0; i < 10'000; ++i) starts.push_back((batch * 10'000 + i) * 100);
            index->append(starts, 1);
            const auto offsets = index->snapshot();
            const void* data = wide ? static_cast<const void*>(offsets.wide().data()) : offsets.narrow().data();
            if (batch == 0) first = data;
            EXPECT_EQ(data, first);
        }
        EXPECT_EQ(index->range(399'998), (ByteRange{39'999'800, 39'999'900}));
    }
}

// A process that limits its address space keeps it: the index then takes none up front and grows
// by copying, with the same results.
TEST(RowIndex, GrowsByCopyingWhenTheAddressSpaceIsLimited) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the address space limit cannot be restored";
    rlimit limited = saved;
    limited.rlim_cur = RLIM_INFINITY - 1;  // finite, yet never reached
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    const auto index = RowIndex::make(4'294'967'295);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);

    Starts starts;
    for (std::int64_t i = 0; i < 5000; ++i) starts.push_back(i * 3);
    index->append(std::span(starts).first(10), 1);
    const auto early = index->snapshot();
    index->append(std::span(starts).subspan(10), 1);
    index->finish(15'000, std::nullopt, 1);
    EXPECT_NE(index->snapshot().narrow().data(), early.narrow().data());
    EXPECT_EQ(index->count(), 5000);
    EXPECT_EQ(index->range(4999), (ByteRange{14'997, 15'000}));
    EXPECT_EQ(early.storedCount(), 10);
    EXPECT_EQ(early.range(8), (ByteRange{24, 27}));
}

// Offsets saved in a file, taken as the first part of an index (mapped from the file, or copied
// when the address space is limited), with more filled after them and appended later: read back
// across the boundary as one run, and the file never written.
TEST(RowOffsets, FilledOverAFileReadAcrossTheBoundaryAndLeaveTheFileAlone) {
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "copied" : "mapped");
        // 3,000 offsets (more than a page of them) after 24 bytes of something else.
        std::vector<std::uint32_t> saved;
        for (std::uint32_t i = 0; i < 3000; ++i) saved.push_back(i * 5);
        std::vector<std::uint8_t> file(24, 0xEE);
        file.resize(24 + saved.size() * 4 + 8, 0xEE);
        std::memcpy(file.data() + 24, saved.data(), saved.size() * 4);
        const int descriptor = ::memfd_create("offsets", MFD_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, file.data(), file.size()), static_cast<ssize_t>(file.size()));

        rlimit kept{};
        ASSERT_EQ(::getrlimit(RLIMIT_AS, &kept), 0);
        if (limited) {
            if (kept.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the address space limit cannot be restored";
            rlimit finite = kept;
            finite.rlim_cur = RLIM_INFINITY - 1;
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &finite), 0);
            rlimit now{};
            ASSERT_EQ(::getrlimit(RLIMIT_AS, &now), 0);
            if (now.rlim_cur != finite.rlim_cur) {
                // An emulator such as qemu-user takes the call and keeps the address space to itself.
                ASSERT_EQ(::setrlimit(RLIMIT_AS, &kept), 0);
                ::close(descriptor);
                GTEST_SKIP() << "the address space limit does not take here";
            }
        }
        std::size_t mappedGiven = 0;
        auto offsets = RowOffsets::filledOver(false, descriptor, 24, 3000, 3010, 100'000,
                                              [&](std::span<std::uint8_t> into, std::size_t mapped) {
                                                  mappedGiven = mapped;
                                                  // The unmapped part is this one's to write.
                                                  std::memcpy(into.data() + mapped, reinterpret_cast<const std::uint8_t*>(saved.data()) + mapped,
                                                              3000 * 4 - mapped);
                                                  for (std::uint32_t i = 0; i < 10; ++i) {
                                                      const std::uint32_t value = 15'000 + i * 7;
                                                      std::memcpy(into.data() + (3000 + i) * 4, &value, 4);
                                                  }
                                                  return true;
                                              });
        if (limited) {
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &kept), 0);
        }
        ASSERT_TRUE(offsets);
        // The whole pages of the file's offsets, no more.
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        EXPECT_EQ(mappedGiven, limited ? 0u : (24 + 3000 * 4) / page * page - 24);

        // An index that takes them goes on appending after them.
        auto index = RowIndex::make(40'000);
        index->adopt(*offsets, 1);
        Starts more;
        for (std::int64_t i = 0; i < 5000; ++i) more.push_back(15'100 + i * 4);
        index->append(more, 1);
        index->finish(40'000, std::nullopt, 1);
        Starts expected;
        for (std::int64_t i = 0; i < 3000; ++i) expected.push_back(i * 5);
        for (std::int64_t i = 0; i < 10; ++i) expected.push_back(15'000 + i * 7);
        expected.insert(expected.end(), more.begin(), more.end());
        const auto all = index->snapshot();
        ASSERT_EQ(all.storedCount(), static_cast<std::int64_t>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(all.offset(static_cast<std::int64_t>(i)), expected[i]) << i;
        EXPECT_EQ(index->range(2999), (ByteRange{14'995, 15'000}));
        EXPECT_EQ(index->range(3009), (ByteRange{15'063, 15'100}));
        EXPECT_FALSE(all.mappedReadFailed());

        std::vector<std::uint8_t> after(file.size());
        ASSERT_EQ(::pread(descriptor, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
        EXPECT_EQ(after, file);
        // A fill that refuses gives nothing.
        EXPECT_FALSE(RowOffsets::filledOver(false, descriptor, 24, 3000, 3000, 0,
                                            [](std::span<std::uint8_t>, std::size_t) { return false; }));
        ::close(descriptor);
    }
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
