// Every vector kernel against its plain loop, on the same bytes: the record scanner with random
// chunk splits, pauses and delimiters, in both offset widths; UTF-8 validation and repair; UTF-16
// conversion in random chunks against one call of the plain loop; and the row search's event scan.
// Each implementation the processor runs is pinned through the kernel registry.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "kernels/kernel_registry.hpp"
#include "operations/search_kernels.hpp"
#include "text_encoding/kernels.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;

namespace {

// Given as the limit on record starts, this is a count that no text reaches, so a scan never
// pauses.
constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

// Sorted cut positions in [0, n] that split the text into chunks.
std::vector<std::int64_t> cuts(FuzzInput& input, std::int64_t n) {
    // Up to seven random cuts, then n itself, which sorts last. Repeats stay in, so a chunk can be
    // empty: with n = 10, the draws 7, 0, 7 give 0, 7, 7, 10.
    std::vector<std::int64_t> points;
    const std::size_t count = input.below(8);
    for (std::size_t i = 0; i < count; ++i) {
        points.push_back(static_cast<std::int64_t>(input.below(static_cast<std::size_t>(n) + 1)));
    }
    points.push_back(n);
    std::sort(points.begin(), points.end());
    return points;
}

// Feeds the text to one implementation chunk by chunk, with a single scanner carrying the state
// across chunks and pauses, then compares the starts and the final state with the plain scan. The
// chunk ends must be sorted and finish with the text's size, or the tail is never scanned.
template <class Offset>
void checkScanner(const kernels::ScannerImplementation& implementation, const std::vector<std::uint8_t>& text,
                  std::uint8_t delimiter, const std::vector<std::int64_t>& chunkEnds, std::int64_t pauseEvery,
                  const std::vector<std::int64_t>& expectedStarts, const RecordScanner& expectedScanner) {
    const auto n = static_cast<std::int64_t>(text.size());
    RecordScanner scanner;
    scanner.delimiter = delimiter;
    std::vector<Offset> starts;
    std::int64_t pos = 0;
    for (const std::int64_t chunkEnd : chunkEnds) {
        // One call may stop short of the chunk's end when it reaches maxStarts, so the scan
        // resumes from there. A repeated cut finds pos already at chunkEnd and makes no call.
        while (pos < chunkEnd) {
            // The limit applies to the whole length of starts, not to what this call adds: with 5
            // starts found and pauseEvery 2, it is 7.
            const std::int64_t maxStarts =
                pauseEvery == 0 ? unlimited : static_cast<std::int64_t>(starts.size()) + pauseEvery;
            const std::int64_t stop =
                kernels::scanInto(implementation.into<Offset>(), scanner, text.data(), pos, chunkEnd, starts, maxStarts);
            // Each call must advance, or this loop would spin forever, and it must not run beyond
            // the chunk it was given.
            RUVEL_FUZZ_CHECK(stop > pos && stop <= chunkEnd);
            pos = stop;
        }
    }
    RUVEL_FUZZ_CHECK(pos == n || n == 0);
    // With both end iterators given, a missing or extra start fails as well. The narrow offsets
    // are widened before they are compared.
    RUVEL_FUZZ_CHECK(std::equal(starts.begin(), starts.end(), expectedStarts.begin(), expectedStarts.end(),
                                [](Offset a, std::int64_t b) { return static_cast<std::int64_t>(a) == b; }));
    // Right starts are not enough: a wrong state left at the end would only show in a chunk
    // scanned after it.
    RUVEL_FUZZ_CHECK(scanner == expectedScanner);
}

void checkScanners(FuzzInput& input, const std::vector<std::uint8_t>& text) {
    const std::uint8_t delimiter = rawValue(allCases<Delimiter>()[input.below(4)]);
    const auto n = static_cast<std::int64_t>(text.size());
    RecordScanner plain;
    plain.delimiter = delimiter;
    std::vector<std::int64_t> expected;
    // The reference is the first registry entry, run over the whole text in one call without
    // pauses. The loop below includes that entry again, so the plain loop also has to give the
    // same answer in chunks and with 32-bit offsets.
    kernels::scanInto(kernels::scannerImplementations()[0].wide, plain, text.data(), 0, n, expected, unlimited);

    const auto chunkEnds = cuts(input, n);
    // 0 means no pauses; 1 to 3 pause after that many new starts.
    const auto pauseEvery = static_cast<std::int64_t>(input.below(4));
    for (const auto& implementation : kernels::scannerImplementations()) {
        // An implementation built for instructions the processor lacks would crash here instead of
        // giving an answer to compare.
        if (!implementation.runsOn(kernels::cpu())) continue;
        checkScanner<std::uint32_t>(implementation, text, delimiter, chunkEnds, pauseEvery, expected, plain);
        checkScanner<std::int64_t>(implementation, text, delimiter, chunkEnds, pauseEvery, expected, plain);
    }
}

void checkUTF8(const std::vector<std::uint8_t>& text) {
    const auto& plain = kernels::utf8Implementations()[0];
    const bool valid = plain.isValid(text.data(), text.size(), false);
    const bool validTruncated = plain.isValid(text.data(), text.size(), true);
    // Whatever passes with false must also pass with true: the third argument may only loosen the
    // check.
    RUVEL_FUZZ_CHECK(!valid || validTruncated);
    std::string repaired;
    plain.appendRepaired(text.data(), text.size(), repaired);
    // Repaired text must pass the strict check. That alone would also accept a repair that dropped
    // everything, so the next check demands that valid text comes back unchanged.
    RUVEL_FUZZ_CHECK(plain.isValid(reinterpret_cast<const std::uint8_t*>(repaired.data()), repaired.size(), false));
    if (valid) RUVEL_FUZZ_CHECK(repaired == std::string(text.begin(), text.end()));
    for (const auto& implementation : kernels::utf8Implementations()) {
        if (!implementation.runsOn(kernels::cpu())) continue;
        RUVEL_FUZZ_CHECK(implementation.isValid(text.data(), text.size(), false) == valid);
        RUVEL_FUZZ_CHECK(implementation.isValid(text.data(), text.size(), true) == validTruncated);
        std::string theirs = "x";  // appends: what is there already stays
        implementation.appendRepaired(text.data(), text.size(), theirs);
        RUVEL_FUZZ_CHECK(theirs == "x" + repaired);
    }
}

void checkUTF16(FuzzInput& input, const std::vector<std::uint8_t>& text) {
    const bool bigEndian = input.flag();
    const bool startPending = input.flag();
    // The kernels take whole 16-bit units, so an odd last byte is left out here: 7 bytes make 3
    // units. The transcoder further down gets that byte too.
    const std::size_t units = text.size() / 2;
    const auto run = [&](const kernels::UTF16Implementation& implementation, const std::vector<std::int64_t>& ends,
                         std::optional<std::uint32_t>& pending) {
        // 0xD83D is a high surrogate, so the run begins as if an earlier chunk had ended in the
        // middle of a pair. The plain run and the tested runs start alike.
        if (startPending) pending = 0xD83D;
        // convert gets a bare pointer and no capacity, so the buffer must have room for the output
        // of all units before the first call. It is cut to the bytes written at the end.
        std::vector<std::uint8_t> out(detail::utf8CapacityForUnits(units));
        std::uint8_t* at = out.data();
        std::size_t unit = 0;
        for (const std::int64_t end : ends) {
            // Cuts are in bytes and are rounded down to units. For 9 bytes cut at 4, 5 and 9, the
            // unit ends are 2, 2 and 4: two units, a skipped empty chunk, two units.
            const auto endUnit = static_cast<std::size_t>(end) / 2;
            if (endUnit <= unit) continue;
            at = implementation.convert(text.data() + 2 * unit, endUnit - unit, bigEndian, pending, at);
            unit = endUnit;
        }
        out.resize(static_cast<std::size_t>(at - out.data()));
        return out;
    };
    const auto whole = std::vector<std::int64_t>{static_cast<std::int64_t>(text.size())};
    std::optional<std::uint32_t> plainPending;
    const auto expected = run(kernels::utf16Implementations()[0], whole, plainPending);
    RUVEL_FUZZ_CHECK(EncodingDetector::isValidUTF8(expected, false));
    const auto ends = cuts(input, static_cast<std::int64_t>(text.size()));
    for (const auto& implementation : kernels::utf16Implementations()) {
        if (!implementation.runsOn(kernels::cpu())) continue;
        std::optional<std::uint32_t> pending;
        RUVEL_FUZZ_CHECK(run(implementation, ends, pending) == expected);
        // The half pair left over must agree as well, because the next call would continue from
        // it.
        RUVEL_FUZZ_CHECK(pending == plainPending);
    }

    // The public transcoder, split at any byte, against one call over the whole input.
    UTF16Transcoder once(bigEndian);
    std::vector<std::uint8_t> onceOut;
    once.convert(text, onceOut, true);
    UTF16Transcoder chunked(bigEndian);
    std::vector<std::uint8_t> chunkedOut;
    std::int64_t from = 0;
    // The same byte cuts are used without rounding, so a chunk can end inside a unit, and a
    // repeated cut passes an empty chunk.
    for (const std::int64_t end : ends) {
        chunked.convert(ByteView(text).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from)),
                        chunkedOut, false);
        from = end;
    }
    // No chunk was marked as the last, so this empty call ends the input, as the flag did in the
    // single call above.
    chunked.convert({}, chunkedOut, true);
    RUVEL_FUZZ_CHECK(chunkedOut == onceOut);
    RUVEL_FUZZ_CHECK(EncodingDetector::isValidUTF8(onceOut, false));
}

void checkSearch(FuzzInput& input, const std::vector<std::uint8_t>& text) {
    // A needle of one to four small ASCII characters, neither capitals nor a double quote.
    std::vector<std::uint8_t> needle(1 + input.below(4));
    for (auto& b : needle) {
        static constexpr std::string_view pool = "abck,;|\t\r\n 0s-.e";
        b = static_cast<std::uint8_t>(pool[input.below(pool.size())]);
    }
    const std::uint8_t delimiter = rawValue(allCases<Delimiter>()[input.below(4)]);
    const CSVEncoding encoding = input.flag() ? CSVEncoding::utf8 : fallbackChoices()[input.below(3)];
    const auto pattern = operations::SearchPattern::make(needle, delimiter, encoding);
    const auto n = static_cast<std::int64_t>(text.size());
    const std::int64_t rangeStart = static_cast<std::int64_t>(input.below(static_cast<std::size_t>(n) + 1));
    const auto events = [&](operations::SearchFunction search) {
        std::vector<std::pair<std::int64_t, operations::SearchEvent>> found;
        for (std::int64_t from = rangeStart;;) {
            operations::SearchEvent event = operations::SearchEvent::none;
            const std::int64_t at = search(pattern, text.data(), rangeStart, from, n, event);
            found.emplace_back(at, event);
            if (event == operations::SearchEvent::none || at + 1 > n) break;
            from = at + 1;
        }
        return found;
    };
    const auto expected = events(kernels::searchImplementations()[0].firstEvent);
    for (const auto& implementation : kernels::searchImplementations()) {
        if (!implementation.runsOn(kernels::cpu())) continue;
        RUVEL_FUZZ_CHECK(events(implementation.firstEvent) == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // The low four bits each switch on one family of checks, and 0 switches on all of them: 5 runs
    // the scanners and UTF-16.
    std::uint8_t families = input.byte() & 15;
    if (families == 0) families = 15;
    // The text gets an exact-size heap block, so reading past its end is caught.
    const auto rest = input.rest();
    const std::vector<std::uint8_t> text(rest.begin(), rest.end());
    // The checks draw their choices from the same input in turn, so skipping one changes what the
    // later ones draw. Reordering them changes what a kept input tests.
    if (families & 1) checkScanners(input, text);
    if (families & 2) checkUTF8(text);
    if (families & 4) checkUTF16(input, text);
    if (families & 8) checkSearch(input, text);
    return 0;
}
