// The slot table is read by a signal handler, so a slot becomes visible only once its folder and
// name are complete (state armed, stored with release order) and is cleared before it is reused.
// Installing and restoring the handlers happens under a mutex, never in the handler.

#include "ruvel/platform/pending_removal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace ruvel::platform {
namespace {

enum SlotState : int { slotFree = 0, slotFilling = 1, slotArmed = 2 };

struct Slot {
    std::atomic<int> state{slotFree};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

constexpr std::size_t slotCount = 64;
constexpr std::array<int, 4> stopSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

std::array<Slot, slotCount> slots;
std::mutex registryLock;
int armedCount = 0;
std::array<bool, stopSignals.size()> installed{};

extern "C" void removePendingFiles(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == slotArmed) ::unlinkat(slot.directory, slot.name, 0);
    }
    // The signal stays blocked until this handler returns, and is then delivered with its
    // default action: the process ends as it would have without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

// Called with registryLock held when the first file is armed.
void installHandlers() {
    struct sigaction action {};
    action.sa_handler = removePendingFiles;
    sigemptyset(&action.sa_mask);
    for (int signal : stopSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(stopSignals[i], nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        installed[i] = ::sigaction(stopSignals[i], &action, nullptr) == 0;
    }
}

// Called with registryLock held when the last file is disarmed. A handler the program set up
// since then is left in place.
void restoreHandlers() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        if (!installed[i]) continue;
        installed[i] = false;
        struct sigaction current {};
        if (::sigaction(stopSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == removePendingFiles) {
            ::sigaction(stopSignals[i], &fallback, nullptr);
        }
    }
}

}  // namespace

void PendingRemoval::arm(int directory, std::string_view name) {
    disarm();
    if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos) return;
    std::lock_guard<std::mutex> guard(registryLock);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.state.load(std::memory_order_relaxed) != slotFree) continue;
        slot.state.store(slotFilling, std::memory_order_relaxed);
        slot.directory = directory;
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        slot.state.store(slotArmed, std::memory_order_release);
        slot_ = static_cast<int>(i);
        if (++armedCount == 1) installHandlers();
        return;
    }
}

void PendingRemoval::disarm() noexcept {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> guard(registryLock);
    slots[static_cast<std::size_t>(slot_)].state.store(slotFree, std::memory_order_release);
    slot_ = -1;
    if (--armedCount == 0) restoreHandlers();
}

}  // namespace ruvel::platform
