#include <gtest/gtest.h>

#include <string>

#include "ruvel/preview.hpp"

namespace ruvel {
namespace {

TEST(CellText, ShowsLineBreaksAndTabsOnOneLine) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\r\nb", "a⏎b"},
        {"a\nb\rc", "a⏎b⏎c"},
        {"\n\r", "⏎⏎"},          // LF then CR is two breaks, not one pair
        {"\r\r\n\n", "⏎⏎⏎"},      // lone CR, CR LF pair, lone LF
        {"x\r", "x⏎"},
        {"a\tb\t\tc", "a b  c"},
        {"\t\r\n", " ⏎"},
        {"é\r\n日本", "é⏎日本"},
        {"a\vb\fc", "a\vb\fc"},   // other controls are left as they are
        {"\u202Etxt.exe\n", "<U+202E>txt.exe⏎"},  // controls that reorder or hide text show
        {"x\u200By", "x<U+200B>y"},
    };
    for (const Case& c : cases) EXPECT_EQ(CellText::display(c.text), c.shown) << c.text;
}

TEST(CellText, CutsTextsOverTwoThousandBytesToAThousandCharacters) {
    struct Case {
        std::string name;
        std::string text;
        std::string shown;
    };
    const std::string e = "e\u0301";  // one character of 3 bytes: e and a combining acute accent
    std::string accents;
    for (int i = 0; i < 700; ++i) accents += e;  // 2,100 bytes, 700 characters
    std::string manyAccents;
    for (int i = 0; i < 1200; ++i) manyAccents += e;
    std::string thousandAccents;
    for (int i = 0; i < 1000; ++i) thousandAccents += e;
    // 700 accented letters take 2,100 bytes, over the limit, yet stay whole because they are fewer
    // than 1,000 characters. 1,200 of them are cut to 1,000, which still leaves 3,000 bytes before
    // the ellipsis. 1,100 CR LF pairs are 2,200 bytes and lose 100 pairs.
    const Case cases[] = {
        {"exactly 2,000 bytes", std::string(2000, 'a'), std::string(2000, 'a')},
        {"3,000 ASCII bytes", std::string(3000, 'a'), std::string(1000, 'a') + "…"},
        {"over the byte limit with fewer characters than kept", accents, accents},
        {"clusters are never split", manyAccents, thousandAccents + "…"},
        {"breaks are replaced after the cut", std::string(1500, '\t') + std::string(1000, 'b'),
         std::string(1000, ' ') + "…"},
        {"a CR LF pair counts as one character",
         [] { std::string s; for (int i = 0; i < 1100; ++i) s += "\r\n"; return s; }(),
         [] { std::string s; for (int i = 0; i < 1000; ++i) s += "⏎"; return s + "…"; }()},
    };
    // The name labels a failure here, since the texts run to thousands of bytes.
    for (const Case& c : cases) EXPECT_EQ(CellText::display(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace ruvel
