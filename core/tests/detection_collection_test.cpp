// Detection over a labelled collection of realistic files (fixtures/detection, its labels in
// labels.tsv, the generated ones written by make_collection.py): old Mac exports, Excel's sep=
// files, commented files, semicolon files with stray commas, decimal commas, headerless number
// tables, UTF-16 in several scripts. A thorough opening with the user's choices of the labels
// (lines to skip, a comment prefix) must read every file as labelled; the accuracy of the usual
// opening, of the thorough one and of the thorough one with those choices is printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvel/document.hpp"
#include "ruvel/table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ruvel;

const fs::path collection = fs::path(RUVEL_SOURCE_DIR) / "core/tests/fixtures/detection";

struct Labels {
    std::string file;
    Delimiter delimiter;
    bool header;
    CSVEncoding encoding;
    NumberStyle numberStyle;
    std::int64_t dataLine;  // 1-based line of the table's first record
    std::int64_t skip = 0;
    std::string comment = {};
};

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::stringstream stream(line);
    std::string part;
    while (std::getline(stream, part, by)) parts.push_back(part);
    if (!line.empty() && line.back() == by) parts.emplace_back();
    return parts;
}

std::vector<Labels> readLabels() {
    std::ifstream in(collection / "labels.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    std::vector<Labels> all;
    while (std::getline(in, line)) {
        const auto f = split(line, '\t');
        if (f.size() < 6) {
            ADD_FAILURE() << "bad label line: " << line;
            continue;
        }
        Labels labels{f[0],
                      *fromRawValue<Delimiter>(f[1] == "comma" ? ',' : f[1] == "tab" ? '\t' : f[1] == "semicolon" ? ';' : '|'),
                      f[2] == "yes",
                      *fromRawValue<CSVEncoding>(std::string_view(f[3])),
                      *fromRawValue<NumberStyle>(std::string_view(f[4])),
                      std::stoll(f[5])};
        if (f.size() > 6 && f[6].starts_with("skip=")) labels.skip = std::stoll(f[6].substr(5));
        if (f.size() > 6 && f[6].starts_with("comment=")) labels.comment = f[6].substr(8);
        all.push_back(labels);
    }
    return all;
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ByteView bytesOf(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Line `n` (1-based) of the file's text read in its labelled encoding.
std::string lineOf(const std::string& file, const Labels& labels, std::int64_t n) {
    const ByteView bytes = bytesOf(file);
    const std::string text = decode(labels.encoding, bytes.subspan(static_cast<std::size_t>(
                                                         EncodingDetector::bomLength(labels.encoding, bytes))));
    std::int64_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
        if (line == n) return text.substr(start, i - start);
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
        ++line;
    }
    return {};
}

struct Verdict {
    bool delimiter, header, encoding, start, numberStyle;
    // How many columns the document reads as numbers in the file's number style.
    int numberColumns = 0;
};

Verdict judge(const std::string& file, const Labels& labels, const LoadOptions& options) {
    const auto buffer = ByteBuffer::make(bytesOf(file));
    try {
        CSVSource::checkLooksLikeText(*buffer, options);
    } catch (const CSVError&) {
        return {false, false, false, false, false};  // refused as not text
    }
    const auto extension = fs::path(labels.file).extension().string().substr(1);
    const auto source = CSVSource::prepare(buffer, extension, options);
    // Single-byte encodings that read this file alike are equally right.
    const bool encoding = source->fileEncoding() == labels.encoding ||
                          (!isUTF16(labels.encoding) && !isUTF16(source->fileEncoding()) &&
                           decode(source->fileEncoding(), bytesOf(file)) == decode(labels.encoding, bytesOf(file)));
    const auto table = CSVTable::make(source);
    table->buildIndex(1);
    // Where the table begins is judged apart from the encoding: the first record's bytes read in the
    // labelled encoding (or as the UTF-8 a UTF-16 file was converted to).
    const ByteView first = table->rawRecord(0);
    const CSVEncoding reading = isUTF16(source->fileEncoding()) || isUTF16(labels.encoding) ? source->decodeEncoding()
                                                                                          : labels.encoding;
    const bool start = decode(reading, first) == lineOf(file, labels, labels.dataLine);
    const auto document = Document::make(source);
    document->index();
    int numberColumns = 0;
    for (const ColumnKind& kind : document->columnKinds())
        numberColumns += kind.type == ColumnType::number && kind.numberStyle == source->numberStyle();
    return {source->dialect().delimiter == labels.delimiter, start && source->looksLikeHeader() == labels.header,
            encoding, start, source->numberStyle() == labels.numberStyle, numberColumns};
}

TEST(DetectionCollection, ThoroughOpeningWithTheUsersChoicesReadsEveryFileAsLabelled) {
    const auto all = readLabels();
    ASSERT_GE(all.size(), 30u);
    struct Tally {
        const char* name;
        int delimiter = 0, header = 0, encoding = 0, start = 0, numberStyle = 0;
        std::string misses = {};
    };
    Tally tallies[] = {{"usual"}, {"thorough"}, {"thorough with the file's choices"}};
    for (const Labels& labels : all) {
        SCOPED_TRACE(labels.file);
        const std::string file = contentsOf(collection / labels.file);
        ASSERT_FALSE(file.empty());
        LoadOptions thorough;
        thorough.thorough = true;
        LoadOptions chosen = thorough;
        chosen.skipLines = labels.skip;
        chosen.commentPrefix = labels.comment;
        const LoadOptions openings[] = {LoadOptions{}, thorough, chosen};
        for (std::size_t k = 0; k < 3; ++k) {
            const Verdict v = judge(file, labels, openings[k]);
            tallies[k].delimiter += v.delimiter;
            tallies[k].header += v.header;
            tallies[k].encoding += v.encoding;
            tallies[k].start += v.start;
            tallies[k].numberStyle += v.numberStyle;
            if (!(v.delimiter && v.header && v.encoding && v.start && v.numberStyle)) {
                tallies[k].misses += "    " + labels.file + ":" + (v.delimiter ? "" : " delimiter") +
                                     (v.header ? "" : " header") + (v.encoding ? "" : " encoding") +
                                     (v.start ? "" : " start") + (v.numberStyle ? "" : " numbers") + "\n";
            }
            if (k == 2) {
                EXPECT_TRUE(v.delimiter) << "delimiter";
                EXPECT_TRUE(v.header) << "header";
                EXPECT_TRUE(v.encoding) << "encoding";
                EXPECT_TRUE(v.start) << "where the table begins";
                EXPECT_TRUE(v.numberStyle) << "number style";
                // Amounts written 1.234,50 are numbers to the document, not text.
                if (labels.numberStyle == NumberStyle::decimalComma) {
                    EXPECT_GE(v.numberColumns, 1) << "number columns";
                }
            }
        }
    }
    const int n = static_cast<int>(all.size());
    std::cout << "Of " << n << " files (delimiter, header, encoding, table start, number style right):\n";
    for (const Tally& t : tallies) {
        std::cout << "  " << t.name << ": " << t.delimiter << ", " << t.header << ", " << t.encoding << ", " << t.start
                  << ", " << t.numberStyle << "\n"
                  << t.misses;
    }
}

}  // namespace
