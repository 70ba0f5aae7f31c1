#pragma once
// The one place where the library's interchangeable inner loops are listed and chosen.
//
// Each family has a table of implementations: the plain one first (it defines the family's
// results and builds everywhere), then faster ones in rising order of preference. The processor
// is probed once; each family's choice is made once, at its first use, from that probe and the
// two environment variables described in ruvel/kernels.hpp. Callers hold on to nothing but the
// chosen entry, so a hot loop pays one indirect call per chunk or per field, never a test of the
// environment. Vector implementations exist only where the target architecture has them: on any
// other processor the tables hold the portable entries alone.
//
// Adding an implementation: write it beside its family's plain one (in its own file when it needs
// target-specific instructions, see target.hpp), add it to the family's table in
// kernel_registry.cpp with the features it needs, and the agreement tests run it at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/target.hpp"
#include "ruvel/kernels.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel::operations {
struct SearchPattern;
enum class SearchEvent;
}  // namespace ruvel::operations

namespace ruvel::kernels {

// What the processor (and the operating system, for the wide registers) supports.
struct CPUFeatures {
    bool sse2 = false;
    bool ssse3 = false;
    bool pclmul = false;
    bool bmi = false;
    bool popcnt = false;
    bool avx2 = false;
    bool avx512bw = false;  // AVX-512 F and BW together
};

// The probe, run once.
const CPUFeatures& cpu();

// Where a record scanner kernel writes record starts: `data` has room for `room` offsets (at
// least 1), `count` of them written so far.
template <class Offset>
struct StartsOut {
    Offset* data;
    std::int64_t room;
    std::int64_t count = 0;

    // Appends one start; true when that filled the room, so the scan must pause.
    bool push(std::int64_t start) {
        data[count++] = static_cast<Offset>(start);
        return count >= room;
    }
};

// A record scanner kernel: scans base[from, to) exactly as RecordScanner::scan does, appending
// to `starts` and pausing, in the same way as at `maxStarts`, just past the first byte of the
// record whose start fills the room. 4-byte offsets serve texts of at most 4,294,967,295 bytes.
template <class Offset>
using ScanFunction = std::int64_t (*)(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                      std::int64_t to, StartsOut<Offset>& starts);

struct ScannerImplementation {
    std::string_view name;
    bool (*runsOn)(const CPUFeatures&);
    ScanFunction<std::uint32_t> narrow;
    ScanFunction<std::int64_t> wide;

    template <class Offset>
    ScanFunction<Offset> into() const {
        if constexpr (sizeof(Offset) == 4) {
            return narrow;
        } else {
            return wide;
        }
    }
};

struct UTF8Implementation {
    std::string_view name;
    bool (*runsOn)(const CPUFeatures&);
    // Well-formed UTF-8 as the Unicode Standard defines it; with `truncated`, a sequence cut by
    // the end of the view counts as long as the bytes present are in range.
    bool (*isValid)(const std::uint8_t* bytes, std::size_t count, bool truncated);
    // Appends `bytes` as UTF-8 with every maximal ill-formed subpart replaced by one U+FFFD.
    void (*appendRepaired)(const std::uint8_t* bytes, std::size_t count, std::string& into);
};

struct UTF16Implementation {
    std::string_view name;
    bool (*runsOn)(const CPUFeatures&);
    // Converts `units` whole code units at `input` to UTF-8 at `output`, which has room for
    // 3 * units + 3 bytes, carrying an unpaired high surrogate in `pendingHighSurrogate`.
    // Returns the end of what was written.
    std::uint8_t* (*convert)(const std::uint8_t* input, std::size_t units, bool bigEndian,
                             std::optional<std::uint32_t>& pendingHighSurrogate, std::uint8_t* output);
};

// A row search kernel: the first event of `pattern` at a position in [from, to) of base, or `to`
// with none, as operations/search_kernels.hpp defines the events. Bytes outside [rangeStart, to)
// are never read. Requires rangeStart <= from <= to.
using SearchFunction = std::int64_t (*)(const operations::SearchPattern& pattern, const std::uint8_t* base,
                                        std::int64_t rangeStart, std::int64_t from, std::int64_t to,
                                        operations::SearchEvent& event);

struct SearchImplementation {
    std::string_view name;
    bool (*runsOn)(const CPUFeatures&);
    SearchFunction firstEvent;
};

// Every implementation built into the library, plain first, whether or not this processor runs it.
std::span<const ScannerImplementation> scannerImplementations();
std::span<const UTF8Implementation> utf8Implementations();
std::span<const UTF16Implementation> utf16Implementations();
std::span<const SearchImplementation> searchImplementations();

// The implementations chosen for this process.
const ScannerImplementation& scanner();
const UTF8Implementation& utf8();
const UTF16Implementation& utf16();
const SearchImplementation& search();

// The choice rule, apart from the process's environment and processor, for tests: `plainOnly`
// stands for RUVEL_PLAIN_KERNELS, `names` for RUVEL_KERNELS. `runs` tells which entries this
// processor can run. Returns the position of the chosen entry.
std::size_t choose(std::span<const std::string_view> implementationNames, std::span<const bool> runs,
                   bool plainOnly, std::string_view names);

// Scans with `kernel` into a growable array, as RecordScanner::scan does: appends every start
// found and pauses once `starts` holds `maxStarts` entries.
template <class Offset>
std::int64_t scanInto(ScanFunction<Offset> kernel, RecordScanner& scanner, const std::uint8_t* base,
                      std::int64_t from, std::int64_t to, std::vector<Offset>& starts, std::int64_t maxStarts) {
    // Through a small block on the stack: the array is appended to without being zero-filled
    // first, and a block that fills up is simply a pause that the next round resumes.
    constexpr std::int64_t blockRoom = 1024;
    Offset block[blockRoom];
    for (;;) {
        const auto stored = static_cast<std::int64_t>(starts.size());
        // At least one: a scan called with `starts` already full still takes one more start.
        const std::int64_t wanted = maxStarts > stored ? maxStarts - stored : 1;
        StartsOut<Offset> out{block, wanted < blockRoom ? wanted : blockRoom};
        const std::int64_t stop = kernel(scanner, base, from, to, out);
        starts.insert(starts.end(), block, block + out.count);
        if (out.count < out.room || out.room == wanted || stop >= to) return stop;
        from = stop;
    }
}

}  // namespace ruvel::kernels
