/*
 * Checks a distinct-value sketch from its hash up to its estimate: known texts must set known
 * registers, repeats must leave them alone, and the estimate must stay close to the true count as
 * the sketch grows. setRegisters reduces the register array to its nonzero entries, so a test can
 * compare the whole state at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "operations/hyper_log_log.hpp"

namespace {

using ruvel::HyperLogLog;

// The registers that are not zero, as (bucket, rank) pairs.
std::vector<std::pair<std::size_t, int>> setRegisters(const HyperLogLog& h) {
    std::vector<std::pair<std::size_t, int>> set;
    for (std::size_t j = 0; j < h.registers().size(); ++j) {
        if (h.registers()[j] != 0) set.emplace_back(j, h.registers()[j]);
    }
    return set;
}

TEST(HyperLogLog, WorkedExampleAbc) {
    EXPECT_EQ(HyperLogLog::mix(0xE71FA2190541574BULL), 0x0DD490490804B508ULL);
    EXPECT_EQ(HyperLogLog::hash("abc"), 0x0DD490490804B508ULL);
    HyperLogLog h;
    EXPECT_EQ(h.estimate(), 0);
    h.insert("abc");
    // The top 14 bits of the hash 0x0DD490490804B508 choose the bucket: 0x0DD4 >> 2 = 885. The
    // bits after them start 001, so the first 1 is in third place, which is the rank.
    EXPECT_EQ(setRegisters(h), (std::vector<std::pair<std::size_t, int>>{{885, 3}}));
    EXPECT_EQ(h.estimate(), 1);
    for (int i = 0; i < 100; ++i) h.insert("abc");
    EXPECT_EQ(setRegisters(h).size(), 1u);
    EXPECT_EQ(h.estimate(), 1);
}

TEST(HyperLogLog, EmptyTextAndLetterCaseAreValuesOfTheirOwn) {
    HyperLogLog empty;
    empty.insert("");
    EXPECT_EQ(setRegisters(empty), (std::vector<std::pair<std::size_t, int>>{{15690, 1}}));

    HyperLogLog two;
    two.insert("abc");
    two.insert("ABC");
    ASSERT_EQ(setRegisters(two).size(), 2u);  // different buckets
    EXPECT_EQ(two.estimate(), 2);
}

TEST(HyperLogLog, EstimateWithinTwoPercentFromAThousandToTenMillion) {
    HyperLogLog h;
    std::int64_t inserted = 0;
    std::string text;
    // The sketch and the inserted counter carry over from one target to the next, so each round
    // adds just the values still missing.
    for (std::int64_t target = 1000; target <= 10'000'000; target *= 10) {
        for (; inserted < target; ++inserted) {
            text = "value-";
            text += std::to_string(inserted);
            h.insert(text);
        }
        const double error = std::abs(static_cast<double>(h.estimate() - target)) / static_cast<double>(target);
        EXPECT_LT(error, 0.02) << target << " estimated as " << h.estimate();
    }
    // Inserting everything again changes nothing.
    const auto before = h.estimate();
    for (std::int64_t i = 0; i < 1000; ++i) h.insert("value-" + std::to_string(i));
    EXPECT_EQ(h.estimate(), before);
}

}  // namespace
