#include "preview_table.hpp"

#include <algorithm>

#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

const std::string gap(columnGap, ' ');
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view plain = "\x1b[0m";

// The longest start of `text` (whole user-perceived characters) that fits `width` columns,
// with "…" in the last column when anything was cut.
std::string fitted(const std::string& text, std::size_t width) {
    if (unicode::displayWidth(text) <= width) return text;
    // Returning here also keeps `width - 1` below from wrapping around.
    if (width == 0) return {};
    std::string_view kept;
    for (std::size_t n = 1;; ++n) {
        auto candidate = unicode::firstCharacters(text, n);
        // An unchanged size means the text has run out. One column is held back for the "…": at
        // width 5, "abcdefg" becomes "abcd…". With characters two columns wide, width 4 keeps just
        // one, and padded fills the column left over.
        if (candidate.size() == kept.size() || unicode::displayWidth(candidate) > width - 1) break;
        kept = candidate;
    }
    return std::string(kept) + "…";
}

std::string padded(const std::string& text, std::size_t width, bool trailing) {
    const auto used = unicode::displayWidth(text);
    // The comparison keeps the unsigned subtraction from wrapping when the text is wider than the
    // column.
    const std::string fill(width > used ? width - used : 0, ' ');
    return trailing ? fill + text : text + fill;
}

std::string styledText(std::string text, std::string_view style, bool on) {
    if (!on || text.empty()) return text;
    return std::string(style) + text + std::string(plain);
}

}  // namespace

std::string fittedLine(const std::vector<std::string>& forms, std::optional<std::int64_t> width) {
    if (forms.empty()) return {};
    if (!width) return forms.front();
    const auto columns = static_cast<std::size_t>(std::max<std::int64_t>(*width, 1));
    for (const auto& form : forms) {
        if (unicode::displayWidth(form) <= columns) return form;
    }
    return fitted(forms.back(), columns);
}

std::string tableCell(const std::string& text, std::size_t width, bool trailing) {
    return padded(fitted(text, width), width, trailing);
}

std::vector<std::string> previewLines(const PreviewSnapshot& snapshot, const PreviewLayout& layout,
                                      std::size_t* hiddenColumns) {
    const auto shownRows = static_cast<std::size_t>(
        std::clamp<std::int64_t>(layout.rows, 0, static_cast<std::int64_t>(snapshot.rows.size())));
    std::size_t columnLimit = snapshot.columnNames.size();
    if (layout.columns) columnLimit = std::min<std::size_t>(columnLimit, static_cast<std::size_t>(*layout.columns));

    const auto rowNumber = [&](std::size_t r) {
        return r < layout.rowNumbers.size() ? layout.rowNumbers[r] : static_cast<std::int64_t>(r + 1);
    };
    // The row-number column is as wide as the largest number shown.
    std::int64_t largestNumber = 1;
    for (std::size_t r = 0; r < shownRows; ++r) largestNumber = std::max(largestNumber, rowNumber(r));
    const std::size_t numberWidth = std::to_string(largestNumber).size();

    // Cell texts as the preview shows them, and each column's natural width up to the cap.
    std::vector<std::vector<std::string>> cells(columnLimit);
    std::vector<std::string> names(columnLimit);
    std::vector<std::size_t> widths(columnLimit);
    std::vector<bool> trailing(columnLimit);
    for (std::size_t c = 0; c < columnLimit; ++c) {
        names[c] = terminalCell(snapshot.columnNames[c]);
        std::size_t width = unicode::displayWidth(names[c]);
        cells[c].reserve(shownRows);
        for (std::size_t r = 0; r < shownRows; ++r) {
            const auto& row = snapshot.rows[r];
            cells[c].push_back(c < row.size() ? terminalCell(row[c]) : std::string());
            if (width < columnWidthCap) width = std::max(width, unicode::displayWidth(cells[c].back()));
        }
        widths[c] = std::clamp<std::size_t>(width, 1, columnWidthCap);
        trailing[c] = c < snapshot.kinds.size() && snapshot.kinds[c].prefersTrailingAlignment();
    }

    // Keep the columns that fit the width; the last one that only partly fits is narrowed when
    // at least a few of its columns remain.
    std::size_t drawn = columnLimit;
    if (layout.width) {
        std::int64_t room = *layout.width - static_cast<std::int64_t>(numberWidth);
        drawn = 0;
        for (std::size_t c = 0; c < columnLimit; ++c) {
            const auto need = static_cast<std::int64_t>(gap.size() + widths[c]);
            if (need <= room) {
                room -= need;
                ++drawn;
                continue;
            }
            const auto left = room - static_cast<std::int64_t>(gap.size());
            if (left >= 4) {
                widths[c] = static_cast<std::size_t>(left);
                ++drawn;
            }
            break;
        }
    }

    if (hiddenColumns) *hiddenColumns = snapshot.columnNames.size() - drawn;
    std::vector<std::string> lines;
    std::string header = std::string(numberWidth, ' ');
    std::string rule = std::string(numberWidth, ' ');
    for (std::size_t c = 0; c < drawn; ++c) {
        header += gap;
        header += tableCell(names[c], widths[c], trailing[c]);
        rule += gap;
        for (std::size_t i = 0; i < widths[c]; ++i) rule += "─";
    }
    while (!header.empty() && header.back() == ' ') header.pop_back();
    // A file without columns has nothing to head: only its summary and detail lines are printed.
    if (drawn > 0) {
        lines.push_back(styledText(header, bold, layout.styled));
        lines.push_back(styledText(rule, dim, layout.styled));
    }
    for (std::size_t r = 0; r < shownRows; ++r) {
        std::string line = styledText(padded(std::to_string(rowNumber(r)), numberWidth, true), dim, layout.styled);
        for (std::size_t c = 0; c < drawn; ++c) {
            line += gap;
            line += tableCell(cells[c][r], widths[c], trailing[c]);
        }
        // Padding of the last column would only leave trailing blanks.
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
    }

    // The lines below the table each take one line of the terminal, however narrow, so that the
    // header does not scroll off: a note's short form when the long one does not fit, cut last.
    lines.push_back(fittedLine({snapshot.summary()}, layout.width));
    lines.push_back(fittedLine({snapshot.detail()}, layout.width));

    if (shownRows < snapshot.rows.size()) {
        const auto shown = std::to_string(shownRows);
        const auto previewed = std::to_string(snapshot.rows.size());
        lines.push_back(styledText(fittedLine({"(printed " + shown + " of the " + previewed + " previewed rows; --rows N prints more)",
                                               "(" + shown + " of " + previewed + " rows; --rows N)"},
                                              layout.width),
                                   dim, layout.styled));
    }
    if (drawn < snapshot.columnNames.size()) {
        const auto hidden = snapshot.columnNames.size() - drawn;
        const auto columns = std::to_string(hidden) + (hidden == 1 ? " column" : " columns");
        lines.push_back(styledText(fittedLine({"(" + columns + " not shown; --columns N or a wider terminal shows more)",
                                               "(" + columns + " hidden; --columns N)"},
                                              layout.width),
                                   dim, layout.styled));
    }
    return lines;
}

}  // namespace ruvel::cli
