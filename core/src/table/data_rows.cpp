#include <algorithm>

#include "ruvel/table.hpp"

namespace ruvel {

DataRows::DataRows(std::shared_ptr<CSVTable> table, bool hasHeader, std::optional<std::int64_t> limit)
    : table_(std::move(table)), offsets_(table_->index()->snapshot()), firstRecord_(hasHeader ? 1 : 0) {
    // With a header expected but no records, 0 - 1 would give -1, so the count stops at 0.
    count_ = std::max<std::int64_t>(offsets_.count() - firstRecord_, 0);
    if (limit) count_ = std::min(count_, std::max<std::int64_t>(*limit, 0));
}

ByteView DataRows::raw(std::int64_t r) const {
    // A row out of range yields an empty view, which field and fields then parse like any record.
    if (r < 0 || r >= count_) return {};
    return table_->trimmed(offsets_.range(firstRecord_ + r));
}

std::string DataRows::field(std::int64_t r, std::int64_t column) const {
    if (column < 0) return {};
    const auto& source = *table_->source();
    return RecordParser::field(raw(r), column, source.delimiterByte(), source.decodeEncoding());
}

std::vector<std::string> DataRows::fields(std::int64_t r) const {
    const auto& source = *table_->source();
    return RecordParser::fields(raw(r), source.delimiterByte(), source.decodeEncoding());
}

std::vector<std::string> DataRows::fields(std::int64_t r, std::int64_t firstColumn, std::int64_t count) const {
    const auto& source = *table_->source();
    return RecordParser::fields(raw(r), source.delimiterByte(), source.decodeEncoding(), firstColumn, count);
}

}  // namespace ruvel
