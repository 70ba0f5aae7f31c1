#pragma once
// Removal of temporary files when a stop signal ends the process while they exist.

#include <string_view>

namespace ruvel::platform {

// Registers one file, named inside an open folder, for removal from a signal handler: while
// armed, SIGTERM, SIGINT, SIGHUP or SIGQUIT arriving with the default action (that is, about to
// end the process) first unlinks every armed file and then ends the process as the signal would
// have. Signals the program ignores or handles itself are left alone: such a program goes on
// running and removes its files the ordinary way.
//
// The handler reads a fixed table of slots, so it neither allocates nor locks; when every slot
// is taken (more than 64 files at once) a registration silently does nothing, and only the
// owner's ordinary removal remains.
class PendingRemoval {
public:
    PendingRemoval() = default;
    ~PendingRemoval() { disarm(); }
    PendingRemoval(const PendingRemoval&) = delete;
    PendingRemoval& operator=(const PendingRemoval&) = delete;

    // Arms removal of `name` in the folder open as `directory` (a descriptor the caller keeps open
    // until it disarms). Replaces any earlier registration of this object. Names longer than a
    // file name can be are not registered.
    void arm(int directory, std::string_view name);
    // Takes the file off the list; call it once the file has been removed or renamed away.
    void disarm() noexcept;
    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

}  // namespace ruvel::platform
