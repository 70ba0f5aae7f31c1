// The COLUMN argument: names before positions, exact before case-insensitive, and a usage
// message that lists the names for anything else.

#include <gtest/gtest.h>

#include "column_argument.hpp"

namespace {

using ruvel::cli::resolveColumn;
using ruvel::cli::unknownColumnMessage;

struct ColumnCase {
    const char* argument;
    std::optional<std::int64_t> column;
};

TEST(ColumnArgument, ResolvesNamesThenCaseThenPositions) {
    // "2" is also a header name: a name wins over a position. "Amount" and "amount" both exist:
    // the exact one wins, and case-insensitivity takes the first of the others.
    const std::vector<std::string> names{"id", "Amount", "2", "amount", "Straße", "Ärger"};
    const ColumnCase cases[] = {
        {"id", 0},       {"ID", 0},      {"amount", 3},     {"Amount", 1}, {"AMOUNT", 1},
        {"2", 2},        {"1", 0},       {"6", 5},          {"ärger", 5}, 
        {"7", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
        {"1.0", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"name", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveColumn(c.argument, names), c.column) << '"' << c.argument << '"';
}

TEST(ColumnArgument, UnknownColumnListsTheNames) {
    EXPECT_EQ(unknownColumnMessage("price", {"id", "name"}, "COLUMN"),
              "ruvel: COLUMN \"price\" is not a column name or a position from 1 to 2; the columns are: id, name");
    EXPECT_EQ(unknownColumnMessage("1", {}, "--column"), "ruvel: --column \"1\" is not a column; the file has no columns");

    std::vector<std::string> many;
    for (int i = 1; i <= 60; ++i) many.push_back("c" + std::to_string(i));
    const auto message = unknownColumnMessage("x", many, "COLUMN");
    EXPECT_NE(message.find("c50 and 10 more"), std::string::npos) << message;
    EXPECT_EQ(message.find("c51"), std::string::npos) << message;
}

}  // namespace
