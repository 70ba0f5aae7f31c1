// Which records of a file have another field count than its first, and whether a quote was left
// open. A count that scanned the text already knows when every record is as wide as the others
// (its scanner folds the narrowest record beside the widest) and no quote stayed open: then there
// is nothing to find. Otherwise one pass through the single-pass record reader, counting each record's fields with the
// field parser's rules (a record without quotes by its delimiters alone) and its line breaks,
// keeping nothing per record.

#include <algorithm>
#include <cstring>

#include "document/document_work.hpp"
#include "ruvel/document.hpp"
#include "scanning/record_reader.hpp"

namespace ruvel {
namespace {

// The line breaks in bytes[from, to): LF, CR LF, and a CR alone.
std::int64_t lineBreaks(const std::uint8_t* bytes, std::int64_t from, std::int64_t to) {
    std::int64_t breaks = 0;
    for (std::int64_t i = from; i < to; ++i) {
        if (bytes[i] == 0x0A) ++breaks;
        else if (bytes[i] == 0x0D && (i + 1 >= to || bytes[i + 1] != 0x0A)) ++breaks;
    }
    return breaks;
}

// The fields of a record by the field parser's rules (a quote opens a quoted field only at a
// field's start; a doubled quote stays in it), and the line breaks inside its quoted fields,
// found with memchr and copying nothing.
struct Shape {
    std::int64_t fields = 1;
    std::int64_t breaks = 0;
};

Shape shapeOf(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t delimiter) {
    Shape shape;
    while (p < end) {
        if (*p == quoteByte) {
            const auto* open = ++p;
            for (;;) {
                const auto* q = static_cast<const std::uint8_t*>(std::memchr(p, quoteByte, static_cast<std::size_t>(end - p)));
                if (q == nullptr) {  // never closed: the field runs to the end
                    shape.breaks += lineBreaks(open, 0, end - open);
                    return shape;
                }
                p = q + 1;
                if (p < end && *p == quoteByte) {
                    ++p;
                    continue;
                }
                break;
            }
            shape.breaks += lineBreaks(open, 0, p - open);
        }
        const auto* d = static_cast<const std::uint8_t*>(std::memchr(p, delimiter, static_cast<std::size_t>(end - p)));
        if (d == nullptr) return shape;
        ++shape.fields;
        p = d + 1;
    }
    return shape;
}

}  // namespace

std::optional<RecordShapes> Document::recordShapes(const LongWork& work) {
    return guarded([&]() -> std::optional<RecordShapes> {
        {
            std::lock_guard hold(lock_);
            if (countedShapes_) return countedShapes_;
        }
        const auto isCancelled = stopping(work);
        const auto progress = detail::phaseProgress(work, WorkPhase::counting);
        const auto& text = source_->buffer();
        const std::int64_t n = text && text->base() ? text->count() : 0;
        const std::uint8_t delimiter = source_->delimiterByte();
        detail::RecordReader reader(text.get(), source_->dataStart(), delimiter, false, 0);
        RecordShapes shapes;
        std::int64_t line = source_->preamble().lines + 1;  // where the next record begins
        std::int64_t lastLine = line;
        bool first = true;
        constexpr std::int64_t batch = 4096;
        while (!reader.finished()) {
            if (isCancelled()) return std::nullopt;
            if (progress && n > reader.start())
                progress(static_cast<double>(reader.scanned() - reader.start()) / static_cast<double>(n - reader.start()));
            const std::int64_t count = reader.next(batch);
            const std::uint8_t* base = reader.base();
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t lower = reader.lower()[i];
                const std::int64_t upper = reader.upper()[i];
                lastLine = line;
                // The breaks that end the record, blank lines after it too.
                std::int64_t end = upper;
                while (end < reader.windowLength() && (base[end] == 0x0A || base[end] == 0x0D)) ++end;
                line += lineBreaks(base, upper, end);
                if (upper <= lower) continue;  // a blank line
                const std::uint8_t* bytes = base + lower;
                const auto length = static_cast<std::size_t>(upper - lower);
                std::int64_t fields;
                if (std::memchr(bytes, quoteByte, length) == nullptr) {
                    fields = 1 + static_cast<std::int64_t>(std::count(bytes, bytes + length, delimiter));
                } else {
                    const auto shape = shapeOf(bytes, bytes + length, delimiter);
                    fields = shape.fields;
                    line += shape.breaks;
                }
                if (first) {
                    shapes.fields = fields;
                    first = false;
                } else if (fields < shapes.fields) {
                    if (shapes.shorter++ == 0) shapes.firstShorterLine = lastLine;
                } else if (fields > shapes.fields) {
                    if (shapes.longer++ == 0) shapes.firstLongerLine = lastLine;
                }
            }
        }
        if (reader.endedInQuotes()) shapes.unclosedQuoteLine = lastLine;
        if (progress) progress(1.0);
        return shapes;
    });
}

}  // namespace ruvel
