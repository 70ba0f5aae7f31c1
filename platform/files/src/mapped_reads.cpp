// The SIGBUS handler behind guardMappedFileReads. It runs in signal context, so it uses system
// calls only (open, read, mmap): it finds the mapping holding the faulting address in
// /proc/self/maps, and when that is a read-only mapping of a file, maps anonymous zero pages over
// it from the faulting page to its end, counts the failure and returns, which retries the read. The
// mapping's owner later unmaps the whole range as usual. When the address is not in such a
// mapping, the previous disposition is put back and the fault, retried, takes its old course.

#include "ruvel/platform/mapped_reads.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace ruvel::platform {
namespace {

std::atomic<unsigned long> changes{0};
struct sigaction previous {};

// The watched ranges. A slot is taken by setting `used`; its range is set after and cleared
// before `used` changes, so the handler, which only adds to `failures`, never needs a lock.
struct WatchedRange {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<unsigned long> failures{0};
};
WatchedRange watched[mappedRangeSlots];

// Counts a failure for every watched range that meets [start, end).
void markRanges(std::uintptr_t start, std::uintptr_t end) {
    for (auto& range : watched) {
        if (!range.used.load(std::memory_order_acquire)) continue;
        if (range.start.load() < end && start < range.end.load()) range.failures.fetch_add(1);
    }
}

struct Region {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

std::uintptr_t parseHex(const char*& at, const char* end) {
    std::uintptr_t value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        } else {
            break;
        }
    }
    return value;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path". True when it holds
// `address` and is a read-only, non-executable mapping of a file (inode not 0).
bool fileMappingHolding(const char* line, const char* end, std::uintptr_t address, Region& region) {
    const char* at = line;
    region.start = parseHex(at, end);
    if (at >= end || *at != '-') return false;
    ++at;
    region.end = parseHex(at, end);
    if (address < region.start || address >= region.end) return false;
    if (end - at < 5 || at[1] != 'r' || at[2] != '-' || at[3] != '-') return false;  // " r--p"
    // Skip perms, offset and device; the inode follows.
    for (int field = 0; field < 3; ++field) {
        while (at < end && *at == ' ') ++at;
        while (at < end && *at != ' ') ++at;
    }
    while (at < end && *at == ' ') ++at;
    bool nonZero = false;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) nonZero = nonZero || *at != '0';
    return nonZero;
}

// 0: not found; 1: found a file mapping; -1: the table could not be read.
int findFileMapping(std::uintptr_t address, Region& region) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[4096];
    std::size_t held = 0;
    int found = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + held, sizeof buffer - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (buffer[i] != '\n') continue;
            if (fileMappingHolding(buffer + lineStart, buffer + i, address, region)) {
                found = 1;
                break;
            }
            lineStart = i + 1;
        }
        if (found) break;
        // Keep the unfinished line; a line longer than the buffer (a very long path) is dropped.
        held = lineStart == 0 && held == sizeof buffer ? 0 : held - lineStart;
        std::memmove(buffer, buffer + lineStart, held);
    }
    ::close(fd);
    return found;
}

// Puts the previous disposition back. A fault retried faults again and takes that course; a
// SIGBUS sent by a process is sent again.
void passOn(int signal, const siginfo_t* info) {
    ::sigaction(signal, &previous, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

extern "C" void onBusError(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (info == nullptr || info->si_code != BUS_ADRERR) {
        passOn(signal, info);
        errno = savedErrno;
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t page = address & ~(pageSize - 1);
    Region region;
    const int found = findFileMapping(address, region);
    std::uintptr_t end = page + pageSize;  // without the table, the faulting page alone
    if (found == 0) {
        passOn(signal, info);
        errno = savedErrno;
        return;
    }
    if (found == 1) end = region.end;
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        passOn(signal, info);
    } else {
        changes.fetch_add(1);
        markRanges(page, end);
    }
    errno = savedErrno;
}

}  // namespace

void guardMappedFileReads() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous);
    });
}

unsigned long mappedFileChanges() { return changes.load(); }

void countFailedMappedRead() { changes.fetch_add(1); }

int watchMappedRange(const void* start, unsigned long length) {
    for (int slot = 0; slot < mappedRangeSlots; ++slot) {
        auto& range = watched[slot];
        bool free = false;
        if (!range.used.compare_exchange_strong(free, true)) continue;
        range.failures.store(0);
        range.start.store(reinterpret_cast<std::uintptr_t>(start));
        range.end.store(reinterpret_cast<std::uintptr_t>(start) + length);
        return slot;
    }
    return -1;
}

void unwatchMappedRange(int slot) {
    if (slot < 0 || slot >= mappedRangeSlots) return;
    auto& range = watched[slot];
    range.end.store(0);
    range.start.store(0);
    range.used.store(false, std::memory_order_release);
}

unsigned long mappedRangeFailures(int slot) {
    if (slot < 0 || slot >= mappedRangeSlots) return 0;
    return watched[slot].failures.load();
}

void countFailedMappedRead(int slot) {
    changes.fetch_add(1);
    if (slot >= 0 && slot < mappedRangeSlots) watched[slot].failures.fetch_add(1);
}

}  // namespace ruvel::platform
