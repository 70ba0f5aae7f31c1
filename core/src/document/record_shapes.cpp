// Which records of a file have another field count than its first, and whether a quote was left
// open: one pass through the single-pass record reader, counting each record's fields with the
// field parser's rules and its line breaks, keeping nothing per record.

#include <algorithm>
#include <vector>

#include "document/document_work.hpp"
#include "ruvel/document.hpp"
#include "scanning/field_splitter.hpp"
#include "scanning/record_reader.hpp"

namespace ruvel {
namespace {

// The line breaks in `bytes`: LF, CR LF, and a CR alone.
std::int64_t lineBreaks(const std::uint8_t* bytes, std::int64_t from, std::int64_t to) {
    std::int64_t breaks = 0;
    for (std::int64_t i = from; i < to; ++i) {
        if (bytes[i] == 0x0A) ++breaks;
        else if (bytes[i] == 0x0D && (i + 1 >= to || bytes[i + 1] != 0x0A)) ++breaks;
    }
    return breaks;
}

}  // namespace

std::optional<RecordShapes> Document::recordShapes(const LongWork& work) {
    return guarded([&]() -> std::optional<RecordShapes> {
        const auto isCancelled = stopping(work);
        const auto progress = detail::phaseProgress(work, WorkPhase::counting);
        const auto& text = source_->buffer();
        const std::int64_t n = text && text->base() ? text->count() : 0;
        const std::uint8_t delimiter = source_->delimiterByte();
        detail::RecordReader reader(text.get(), source_->dataStart(), delimiter, false, 0);
        RecordShapes shapes;
        std::vector<std::uint8_t> scratch;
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
                // The record's own breaks (inside quotes) and those that end it, blank lines too.
                std::int64_t end = upper;
                while (end < reader.windowLength() && (base[end] == 0x0A || base[end] == 0x0D)) ++end;
                line += lineBreaks(base, lower, end);
                if (upper <= lower) continue;  // a blank line
                std::int64_t fields = 0;
                RecordParser::splitFields(ByteView(base + lower, static_cast<std::size_t>(upper - lower)), delimiter,
                                          scratch, 0, [&fields](ByteView) {
                                              ++fields;
                                              return true;
                                          });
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
