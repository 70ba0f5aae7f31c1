// The processor probe, the tables of implementations and the one rule that chooses from them.

#include "kernels/kernel_registry.hpp"

#include <array>
#include <cstdlib>

#include "operations/search_kernels.hpp"
#include "scanning/scan_kernels.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {

// Probes the processor once and settles, for each family of inner loops, on one entry of a
// constant table. The first call to an accessor such as scanner() runs chooseFrom, which asks
// cpu() what can run, reads the environment and leaves the decision to choose. The accessor keeps
// a reference to the winning entry in a function-local static, so later changes to the environment
// have no effect on it. The functions in Kernels report on the same tables, and asking for a
// selected name makes that family's choice if it is still open.
std::string_view displayName(KernelFamily family) {
    switch (family) {
        case KernelFamily::recordScanner: return "Record scanner";
        case KernelFamily::utf8Validation: return "UTF-8 validation";
        case KernelFamily::utf16Conversion: return "UTF-16 conversion";
        case KernelFamily::rowSearch: return "Row search";
    }
    return "Record scanner";
}

namespace kernels {

namespace {

CPUFeatures probe() {
    CPUFeatures features;
#if RUVEL_X86
    // These builtins also ask the operating system whether it saves the wide registers.
    __builtin_cpu_init();
    features.sse2 = __builtin_cpu_supports("sse2");
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.pclmul = __builtin_cpu_supports("pclmul");
    features.bmi = __builtin_cpu_supports("bmi");
    features.popcnt = __builtin_cpu_supports("popcnt");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.avx512bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    // On other architectures every field is still false here, so only entries marked everywhere
    // can run.
    return features;
}

bool everywhere(const CPUFeatures&) { return true; }

#if RUVEL_X86
// AVX2 alone is not enough: a processor that lacks PCLMUL, say under a virtual machine that hides
// it, gets the plain scanner.
bool hasAVX2Scan(const CPUFeatures& cpu) { return cpu.avx2 && cpu.pclmul && cpu.bmi && cpu.popcnt; }
bool hasAVX512Scan(const CPUFeatures& cpu) { return cpu.avx512bw && cpu.pclmul && cpu.bmi && cpu.popcnt; }
bool hasSSE2(const CPUFeatures& cpu) { return cpu.sse2; }
bool hasSSSE3(const CPUFeatures& cpu) { return cpu.sse2 && cpu.ssse3; }
bool hasAVX2Search(const CPUFeatures& cpu) { return cpu.avx2 && cpu.bmi; }
bool hasAVX512Search(const CPUFeatures& cpu) { return cpu.avx512bw && cpu.bmi; }
#endif

// The order carries meaning: choose falls back to position 0 without testing it, so that entry
// must run everywhere, and it prefers later entries to earlier ones.
constexpr std::array scanners{
    ScannerImplementation{"plain", everywhere, scanning::scanPlain<std::uint32_t>, scanning::scanPlain<std::int64_t>},
#if RUVEL_X86
    ScannerImplementation{"avx2", hasAVX2Scan, scanning::scanAVX2<std::uint32_t>, scanning::scanAVX2<std::int64_t>},
    ScannerImplementation{"avx512", hasAVX512Scan, scanning::scanAVX512<std::uint32_t>,
                          scanning::scanAVX512<std::int64_t>},
#endif
};

// Both entries run everywhere, so "words" is the default and "plain" is used only when the
// environment asks for it.
constexpr std::array utf8s{
    UTF8Implementation{"plain", everywhere, detail::isValidUTF8Plain, detail::appendRepairedUTF8Plain},
    UTF8Implementation{"words", everywhere, detail::isValidUTF8Words, detail::appendRepairedUTF8Words},
};

constexpr std::array utf16s{
    UTF16Implementation{"plain", everywhere, detail::utf16ToUTF8Plain},
    UTF16Implementation{"words", everywhere, detail::utf16ToUTF8Words},
#if RUVEL_X86
    UTF16Implementation{"sse2", hasSSE2, detail::utf16ToUTF8SSE2},
    UTF16Implementation{"ssse3", hasSSSE3, detail::utf16ToUTF8SSSE3},
#endif
};

constexpr std::array searches{
    SearchImplementation{"plain", everywhere, operations::searchPlain},
#if RUVEL_X86
    SearchImplementation{"sse2", hasSSE2, operations::searchSSE2},
    SearchImplementation{"avx2", hasAVX2Search, operations::searchAVX2},
    SearchImplementation{"avx512", hasAVX512Search, operations::searchAVX512},
#endif
};

// Set and neither empty nor "0".
bool isSet(const char* value) { return value != nullptr && *value != '\0' && std::string_view(value) != "0"; }

// The table's length is a template parameter, so the two arrays built here match it and the
// position that comes back is valid for it.
template <class Implementation, std::size_t count>
const Implementation& chooseFrom(const std::array<Implementation, count>& table) {
    std::array<std::string_view, count> names;
    std::array<bool, count> runs;
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = table[i].name;
        runs[i] = table[i].runsOn(cpu());
    }
    const char* forced = std::getenv("RUVEL_KERNELS");
    // getenv gives null for an unset variable, which a string_view must not be built from; an
    // empty list makes choose go straight to its default.
    return table[choose(names, runs, isSet(std::getenv("RUVEL_PLAIN_KERNELS")), forced ? forced : "")];
}

template <class Implementation, std::size_t count>
std::vector<std::string_view> runnable(const std::array<Implementation, count>& table) {
    std::vector<std::string_view> names;
    for (const auto& implementation : table) {
        if (implementation.runsOn(cpu())) names.push_back(implementation.name);
    }
    return names;
}

}  // namespace

// A local static is initialised on first use, by one thread only, so this also works when called
// while other globals are being set up.
const CPUFeatures& cpu() {
    static const CPUFeatures features = probe();
    return features;
}

// Both spans must have the same length. Names are compared exactly, spaces included, and those a
// family lacks or cannot run are skipped, so one list serves all families: "avx2,words" picks
// "words" for UTF-16 even where "ssse3" would run.
std::size_t choose(std::span<const std::string_view> implementationNames, std::span<const bool> runs,
                   bool plainOnly, std::string_view names) {
    if (plainOnly) return 0;
    // The first listed name this family has and the processor runs.
    while (!names.empty()) {
        const auto comma = names.find(',');
        // Without a comma the count is npos, which takes the whole rest of the list.
        const std::string_view name = names.substr(0, comma);
        for (std::size_t i = 0; i < implementationNames.size(); ++i) {
            if (implementationNames[i] == name && runs[i]) return i;
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    // Otherwise the last, and so fastest, that runs.
    for (std::size_t i = implementationNames.size(); i-- > 1;) {
        // With four entries this tests 3, 2 and 1; with one entry the loop body never runs.
        if (runs[i]) return i;
    }
    return 0;
}

std::span<const ScannerImplementation> scannerImplementations() { return scanners; }
std::span<const UTF8Implementation> utf8Implementations() { return utf8s; }
std::span<const UTF16Implementation> utf16Implementations() { return utf16s; }
std::span<const SearchImplementation> searchImplementations() { return searches; }

const ScannerImplementation& scanner() {
    static const ScannerImplementation& chosen = chooseFrom(scanners);
    return chosen;
}

const UTF8Implementation& utf8() {
    static const UTF8Implementation& chosen = chooseFrom(utf8s);
    return chosen;
}

const UTF16Implementation& utf16() {
    static const UTF16Implementation& chosen = chooseFrom(utf16s);
    return chosen;
}

const SearchImplementation& search() {
    static const SearchImplementation& chosen = chooseFrom(searches);
    return chosen;
}

}  // namespace kernels

namespace Kernels {

std::string_view selected(KernelFamily family) {
    switch (family) {
        case KernelFamily::recordScanner: return kernels::scanner().name;
        case KernelFamily::utf8Validation: return kernels::utf8().name;
        case KernelFamily::utf16Conversion: return kernels::utf16().name;
        case KernelFamily::rowSearch: return kernels::search().name;
    }
    return "plain";
}

// Lists names in table order by processor support alone; the environment variables do not shorten
// it.
std::vector<std::string_view> available(KernelFamily family) {
    switch (family) {
        case KernelFamily::recordScanner: return kernels::runnable(kernels::scanners);
        case KernelFamily::utf8Validation: return kernels::runnable(kernels::utf8s);
        case KernelFamily::utf16Conversion: return kernels::runnable(kernels::utf16s);
        case KernelFamily::rowSearch: return kernels::runnable(kernels::searches);
    }
    return {};
}

std::string summary() {
    std::string line;
    for (const auto family : allCases<KernelFamily>()) {
        if (!line.empty()) line += ' ';
        line += rawValue(family);
        line += '=';
        line += selected(family);
    }
    return line;
}

}  // namespace Kernels
}  // namespace ruvel
