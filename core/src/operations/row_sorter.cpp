// RowSorter::sort. Keys are read once per row and turned into unsigned integers whose order is
// the comparator's order, so the rows can be ordered by a stable radix sort instead of a
// comparison sort:
//   - numbers, dates and booleans: the double's bits made monotonic (negative values flipped,
//     -0 taken as +0), inverted for a descending sort, a missing value the largest of all;
//   - texts: the lower-cased text in its natural-order byte form (see appendNaturalKey), sorted
//     eight bytes at a time; rows still tied on their first bytes are finished by comparing whole
//     forms. Empty texts are set apart first and appended in position order.
// A stable sort that starts from position order leaves equal keys in position order, which is the
// tie rule in both directions. stableSortReference (row_sorter_reference.cpp) is the definition
// this must match; the tests compare the two on generated columns.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "ruvel/operations.hpp"
#include "ruvel/platform/unicode.hpp"
#include "operations/operations_internal.hpp"
#include "scanning/field_splitter.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

using operations::pollInterval;
constexpr double keyShare = 0.85;

struct Item {
    std::uint64_t key;
    std::int32_t position;
};

bool isASCII(ByteView bytes) { return detail::isASCII(bytes.data(), bytes.size()); }

std::string_view textOf(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t numericKey(std::optional<double> value, bool ascending) {
    if (!value || std::isnan(*value)) return ~std::uint64_t{0};
    const double canonical = *value == 0 ? 0.0 : *value;
    const auto bits = std::bit_cast<std::uint64_t>(canonical);
    const std::uint64_t key = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ascending ? key : ~key;
}

// Stable LSD radix sort of items[0, n) by key, one byte per pass, skipping the passes in which
// every key has the same byte. `scratch` holds n items.
void radixSort(Item* items, Item* scratch, std::size_t n) {
    if (n < 256) {
        std::stable_sort(items, items + n, [](const Item& a, const Item& b) { return a.key < b.key; });
        return;
    }
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (auto& c : counts) c.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = items[i].key;
        for (int pass = 0; pass < 8; ++pass) ++counts[pass][(key >> (8 * pass)) & 0xFF];
    }
    Item* from = items;
    Item* to = scratch;
    for (int pass = 0; pass < 8; ++pass) {
        auto& count = counts[pass];
        if (count[(from[0].key >> (8 * pass)) & 0xFF] == n) continue;
        std::array<std::size_t, 256> next{};
        std::size_t sum = 0;
        for (int b = 0; b < 256; ++b) next[b] = sum, sum += count[b];
        for (std::size_t i = 0; i < n; ++i) to[next[(from[i].key >> (8 * pass)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

// The text keys: each row's natural-order form, one after another in `bytes`.
struct TextKeys {
    std::string bytes;
    std::vector<std::uint64_t> starts;  // count + 1 entries

    std::string_view key(std::int32_t position) const {
        return std::string_view(bytes).substr(starts[position], starts[position + 1] - starts[position]);
    }
    // Eight bytes of a key from `depth` on, big-endian, zero past its end.
    std::uint64_t prefix(std::int32_t position, std::size_t depth) const {
        const auto text = key(position);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t at = depth + i;
            value = (value << 8) | (at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0);
        }
        return value;
    }
};

bool sameLength(const TextKeys& keys, const Item* begin, const Item* end) {
    const auto length = keys.key(begin->position).size();
    for (const Item* item = begin; item != end; ++item) {
        if (keys.key(item->position).size() != length) return false;
    }
    return true;
}

// Orders items[0, n), whose keys agree in their first `depth` bytes and are in position order
// among equals, by whole text keys.
void sortTexts(const TextKeys& keys, Item* items, Item* scratch, std::size_t n, std::size_t depth, bool ascending) {
    if (n < 2) return;
    if (n < 64) {
        std::stable_sort(items, items + n, [&](const Item& a, const Item& b) {
            return ascending ? keys.key(a.position) < keys.key(b.position)
                             : keys.key(b.position) < keys.key(a.position);
        });
        return;
    }
    bool anyLonger = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = keys.prefix(items[i].position, depth);
        items[i].key = ascending ? p : ~p;
        anyLonger = anyLonger || keys.key(items[i].position).size() > depth + 8;
    }
    radixSort(items, scratch, n);
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && items[end].key == items[start].key) ++end;
        if (end - start > 1) {
            if (anyLonger) {
                sortTexts(keys, items + start, scratch, end - start, depth + 8, ascending);
            } else if (!sameLength(keys, items + start, items + end)) {
                // Equal eight bytes and nothing beyond: only the lengths (zero bytes at the end)
                // can still differ.
                std::stable_sort(items + start, items + end, [&](const Item& a, const Item& b) {
                    const auto la = keys.key(a.position).size();
                    const auto lb = keys.key(b.position).size();
                    return ascending ? la < lb : lb < la;
                });
            }
        }
        start = end;
    }
}

}  // namespace

std::optional<std::vector<std::int32_t>> RowSorter::sort(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                                         bool ascending, std::int64_t maxRows,
                                                         const std::function<bool()>& isCancelled,
                                                         const std::function<void(double)>& progress) {
    const std::int64_t n = rows.count();
    if (n > std::min(maxRows, RowOrder::maxRows)) return std::nullopt;
    const auto& source = *rows.table()->source();
    const auto delimiter = source.delimiterByte();
    const auto encoding = source.decodeEncoding();
    const bool numeric = kind.type == ColumnType::number || kind.type == ColumnType::date ||
                         kind.type == ColumnType::boolean;

    std::vector<Item> items(static_cast<std::size_t>(n));
    TextKeys texts;
    if (!numeric) texts.starts.reserve(static_cast<std::size_t>(n) + 1);
    std::vector<std::uint8_t> scratch;
    std::string lowered;

    const auto numericValue = [&](ByteView bytes) -> std::optional<double> {
        const bool ascii = isASCII(bytes);
        std::string decoded;
        if (!ascii) decoded = decode(encoding, bytes);
        const std::string_view text = ascii ? textOf(bytes) : std::string_view(decoded);
        switch (kind.type) {
        case ColumnType::number: return ValueParser::number(text, kind.numberStyle);
        case ColumnType::date: return ValueParser::date(text, kind.dateOrder);
        default: {
            const auto value = ValueParser::boolean(unicode::trimmingSpaces(text));
            if (!value) return std::nullopt;
            return *value ? 1.0 : 0.0;
        }
        }
    };
    const auto appendText = [&](ByteView bytes) {
        if (isASCII(bytes)) {
            lowered.assign(textOf(bytes));
            for (auto& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        } else {
            lowered = unicode::lowercased(decode(encoding, bytes));
        }
        operations::appendNaturalKey(
            std::span(reinterpret_cast<const std::uint8_t*>(lowered.data()), lowered.size()), texts.bytes);
    };

    for (std::int64_t k = 0; k < n; ++k) {
        if ((k & (pollInterval - 1)) == 0) {
            if (isCancelled && isCancelled()) return std::nullopt;
            if (progress) progress(keyShare * static_cast<double>(k) / static_cast<double>(n));
        }
        items[k].position = static_cast<std::int32_t>(k);
        if (numeric) {
            std::optional<double> value;
            bool seen = false;
            if (column >= 0) {
                RecordParser::splitFields(rows.raw(k), delimiter, scratch, column, [&](ByteView bytes) {
                    value = numericValue(bytes);
                    seen = true;
                    return false;
                });
            }
            if (!seen) value = numericValue({});
            items[k].key = numericKey(value, ascending);
        } else {
            texts.starts.push_back(texts.bytes.size());
            if (column >= 0) {
                RecordParser::splitFields(rows.raw(k), delimiter, scratch, column, [&](ByteView bytes) {
                    appendText(bytes);
                    return false;
                });
            }
        }
    }

    std::vector<Item> spare(static_cast<std::size_t>(n));
    if (numeric) {
        radixSort(items.data(), spare.data(), items.size());
    } else {
        texts.starts.push_back(texts.bytes.size());
        // Empty keys go last in position order; the others are sorted among themselves.
        const auto firstEmpty = std::stable_partition(items.begin(), items.end(), [&](const Item& item) {
            return texts.starts[item.position + 1] != texts.starts[item.position];
        });
        sortTexts(texts, items.data(), spare.data(), static_cast<std::size_t>(firstEmpty - items.begin()), 0,
                  ascending);
    }
    spare = {};

    if (isCancelled && isCancelled()) return std::nullopt;
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = items[i].position;
    if (progress) progress(1.0);
    return order;
}

}  // namespace ruvel
