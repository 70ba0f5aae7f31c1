#pragma once
// The quantiles of a column's numbers in bounded memory: every number kept, and the quantiles
// exact, up to a limit; beyond it a KLL sketch (Karnin, Lang and Liberty's compactor stack), whose
// rank error stays within about 1 % of the count with a few thousand numbers held whatever the
// count. Sketches are mergeable: two columns' halves give the sketch of the whole.

#include <cstdint>
#include <vector>

namespace ruvel {

class QuantileSketch {
public:
    // Exact up to `exactLimit` numbers; `k` sets the sketch's accuracy beyond (its top level's
    // capacity).
    explicit QuantileSketch(std::int64_t exactLimit, std::int64_t k = 200);

    void add(double x);
    // Takes in every number `other` has seen, as if they had been added here.
    void merge(const QuantileSketch& other);

    std::int64_t count() const { return count_; }
    // Whether quantiles are those of every number (false once the sketch took over).
    bool isExact() const { return levels_.empty(); }
    // The q-quantile (0 <= q <= 1) of the numbers: exact, interpolated between the two nearest
    // ranks as spreadsheets compute it; estimated by the sketch's weighted ranks otherwise. 0
    // without numbers.
    double quantile(double q) const;

private:
    void startSketch();
    void addLevel();
    void insert(double x);
    std::int64_t capacity(std::size_t level) const;
    void compress();

    std::int64_t exactLimit_;
    std::int64_t k_;
    std::int64_t count_ = 0;
    std::vector<double> exact_;
    // Level h holds numbers that stand for 2^h each.
    std::vector<std::vector<double>> levels_;
    std::vector<std::int64_t> capacities_;  // each level's, for the levels there are
    std::int64_t held_ = 0;
    std::int64_t room_ = 0;  // the levels' capacities together
    // Which half a compaction keeps, alternated so that its errors cancel (and results repeat).
    std::uint64_t coin_ = 0;
};

}  // namespace ruvel
