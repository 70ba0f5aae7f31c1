#include "scanning/field_splitter.hpp"

namespace ruvel::RecordParser {

namespace {

std::string decodeField(CSVEncoding encoding, ByteView bytes) {
    if (bytes.empty()) return {};
    return decode(encoding, bytes);
}
}  // namespace

void forEachField(ByteView record, std::uint8_t delimiter, std::vector<std::uint8_t>& scratch,
                  std::int64_t skipUntil, const std::function<bool(ByteView)>& body) {
    splitFields(record, delimiter, scratch, skipUntil, body);
}

std::string field(ByteView record, std::int64_t column, std::uint8_t delimiter, CSVEncoding encoding) {
    // A negative column would skip nothing in the loop and so return the first field.
    if (column < 0) return {};
    std::string text;
    std::vector<std::uint8_t> scratch;
    forEachField(record, delimiter, scratch, column, [&](ByteView bytes) {
        text = decodeField(encoding, bytes);
        // Stops after the wanted field. A column past the last never reaches this body, and the
        // text stays empty.
        return false;
    });
    return text;
}

// An empty record gives one empty string, not an empty vector.
std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding) {
    std::vector<std::string> texts;
    std::vector<std::uint8_t> scratch;
    forEachField(record, delimiter, scratch, 0, [&](ByteView bytes) {
        texts.push_back(decodeField(encoding, bytes));
        return true;
    });
    return texts;
}

std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding,
                                std::int64_t maxFields) {
    return fields(record, delimiter, encoding, 0, maxFields);
}

std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding,
                                std::int64_t firstField, std::int64_t count) {
    std::vector<std::string> texts;
    if (count <= 0 || firstField < 0) return texts;
    std::vector<std::uint8_t> scratch;
    splitFields(record, delimiter, scratch, firstField, [&](ByteView bytes) {
        texts.push_back(decodeField(encoding, bytes));
        return static_cast<std::int64_t>(texts.size()) < count;
    });
    return texts;
}

std::int64_t fieldCount(ByteView record, std::uint8_t delimiter) {
    // Every field is stepped over: the loop only finds where each ends.
    std::int64_t count = 0;
    std::vector<std::uint8_t> scratch;
    splitFields(record, delimiter, scratch, 0, [&count](ByteView) {
        ++count;
        return true;
    });
    return count;
}

}  // namespace ruvel::RecordParser
