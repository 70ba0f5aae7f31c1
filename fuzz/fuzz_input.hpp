#pragma once
// What every fuzz target shares: reading choices from the fuzzer's bytes, and checks that end the
// run with a message when an invariant fails.
//
// Choices are taken from the end of the input, so the front stays the file text that the seed
// corpus and the dictionary shape: a seed CSV file runs as itself with the choices its last bytes
// happen to give.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/table.hpp"
#include "ruvel/values.hpp"

namespace ruvel::fuzzing {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // One byte from the end; 0 once the input is used up.
    std::uint8_t byte() {
        if (size_ == 0) return 0;
        return data_[--size_];
    }
    bool flag() { return (byte() & 1) != 0; }
    // A number in [0, count) from one or two bytes (count at most 65,536).
    std::size_t below(std::size_t count) {
        if (count <= 1) return 0;
        std::size_t value = byte();
        if (count > 256) value = value << 8 | byte();
        return value % count;
    }
    // The bytes not taken yet, from the front.
    std::span<const std::uint8_t> rest() const { return {data_, size_}; }
    std::string_view restText() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // Up to `count` bytes from the front, taken.
    std::span<const std::uint8_t> front(std::size_t count) {
        if (count > size_) count = size_;
        const auto part = std::span<const std::uint8_t>(data_, count);
        data_ += count;
        size_ -= count;
        return part;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Stops the run (libFuzzer keeps the input as a crash) when `condition` does not hold.
#define RUVEL_FUZZ_CHECK(condition)                                                                      \
    do {                                                                                                  \
        if (!(condition)) {                                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                                 \
        }                                                                                                 \
    } while (false)

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Blank after trimming spaces and tabs, or a null token: the texts type inference and the
// statistics leave out.
inline bool isBlankOrNull(std::string_view text) {
    const std::string_view trimmed = unicode::trimmingSpaces(text);
    return trimmed.empty() || ValueParser::isNullToken(trimmed);
}

// The data rows of the rest of the input opened as a file: encoding detected, delimiter sniffed
// or forced, header or not, all indexed.
inline DataRows openRows(FuzzInput& input) {
    LoadOptions options;
    options.fallbackEncoding = fallbackChoices()[input.below(3)];
    if (const auto d = input.below(5); d > 0) options.delimiter = allCases<Delimiter>()[d - 1];
    const bool hasHeader = input.flag();
    const auto table = CSVTable::make(CSVSource::make(input.rest(), "csv", options));
    table->buildIndex();
    return DataRows::make(table, hasHeader);
}

// A column kind chosen by the input: inferred from the column's texts, or any kind.
inline ColumnKind chosenKind(FuzzInput& input, const DataRows& rows, std::int64_t column) {
    const std::size_t choice = input.below(7);
    if (choice < 5) {
        const ColumnType type = allCases<ColumnType>()[choice];
        return {type, input.flag() ? DateOrder::dayFirst : DateOrder::monthFirst};
    }
    TypeInference::Accumulator accumulator;
    for (std::int64_t r = 0; r < rows.count(); ++r) accumulator.add(rows.field(r, column));
    return accumulator.result();
}

}  // namespace ruvel::fuzzing
