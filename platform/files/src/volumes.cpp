// Volume facts from the kernel's own tables: fstat and fstatfs on a path descriptor, the mount
// table (/proc/self/mountinfo) for the file system's type and source device, and sysfs
// (/sys/dev/block) for the disk behind it.

#include "ruvel/platform/volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ruvel::platform {
namespace {

namespace fs = std::filesystem;

// statfs f_type values of network and remote file systems.
constexpr std::array<std::uint32_t, 16> networkMagics{
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x19830326,  // OrangeFS
    0x013111A8,  // IBRIX
    0x7461636F,  // OCFS2 is a cluster file system on shared storage
    0x01161970,  // GFS2, likewise
};
constexpr std::uint32_t fuseMagic = 0x65735546;

// Mount-table types of network file systems, for when f_type cannot say (FUSE) or was not read.
bool isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 12> kernel{"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p",
                                                              "ceph", "afs", "coda", "lustre", "gfs2", "virtiofs"};
    static constexpr std::array<std::string_view, 12> fuse{"sshfs", "rclone", "s3fs", "gcsfuse", "curlftpfs",
                                                            "davfs", "gvfsd-fuse", "glusterfs", "ceph-fuse",
                                                            "smbnetfs", "httpfs", "goofys"};
    for (auto name : kernel)
        if (type == name) return true;
    if (type.substr(0, 5) == "fuse.") {
        type.remove_prefix(5);
        for (auto name : fuse)
            if (type == name) return true;
    }
    return false;
}

// One line of /proc/self/mountinfo, the fields used here.
struct Mount {
    unsigned long id = 0;
    dev_t device = 0;
    std::string type;
    std::string source;
};

// Undoes the mount table's octal escapes (\040 for a space, ...).
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<Mount> parseMount(const std::string& line) {
    std::istringstream in(line);
    Mount mount;
    std::string parent, device, root, point, options, field;
    if (!(in >> mount.id >> parent >> device >> root >> point >> options)) return std::nullopt;
    while (in >> field && field != "-") {
    }
    std::string source;
    if (field != "-" || !(in >> mount.type >> source)) return std::nullopt;
    mount.source = unescaped(source);
    unsigned major = 0, minor = 0;
    if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    mount.device = makedev(major, minor);
    return mount;
}

// The mount the descriptor is on: by mount id where statx gives one, else the last mount of its
// device (the one mounted on top).
std::optional<Mount> mountOf(int descriptor, dev_t device) {
    std::optional<unsigned long> mountId;
#ifdef STATX_MNT_ID
    struct statx extended {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 && (extended.stx_mask & STATX_MNT_ID))
        mountId = extended.stx_mnt_id;
#endif
    std::ifstream table("/proc/self/mountinfo");
    std::optional<Mount> found;
    std::string line;
    while (std::getline(table, line)) {
        auto mount = parseMount(line);
        if (!mount) continue;
        if (mountId ? mount->id == *mountId : mount->device == device) {
            found = std::move(mount);
            if (mountId) break;
        }
    }
    return found;
}

std::optional<std::string> readLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

struct DiskFacts {
    bool removable = false;
    bool ejectable = false;
};

// Removable and ejectable for the block device `device` as sysfs describes it; a partition
// answers for its whole disk, a device-mapper volume for the disks beneath it.
std::optional<DiskFacts> diskFacts(dev_t device, int depth = 0) {
    std::error_code error;
    const fs::path link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    fs::path node = fs::canonical(link, error);
    if (error) return std::nullopt;
    if (fs::exists(node / "partition", error)) node = node.parent_path();

    DiskFacts facts;
    bool known = false;
    if (const auto removable = readLine(node / "removable")) {
        facts.removable = *removable == "1";
        known = true;
    }
    const std::string where = node.string();
    facts.ejectable = where.find("/usb") != std::string::npos || where.find("/mmc_host/") != std::string::npos ||
                      where.find("/memstick") != std::string::npos;
    if (depth < 4) {
        for (const auto& slave : fs::directory_iterator(node / "slaves", error)) {
            const auto text = readLine(slave.path() / "dev");
            unsigned major = 0, minor = 0;
            if (!text || std::sscanf(text->c_str(), "%u:%u", &major, &minor) != 2) continue;
            if (const auto below = diskFacts(makedev(major, minor), depth + 1)) {
                facts.removable = facts.removable || below->removable;
                facts.ejectable = facts.ejectable || below->ejectable;
                known = true;
            }
        }
    }
    if (!known) return std::nullopt;
    return facts;
}

}  // namespace

std::optional<VolumeFacts> volumeFacts(const std::filesystem::path& path) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::nullopt;

    VolumeFacts facts;
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    if (S_ISREG(status.st_mode)) facts.fileSize = static_cast<std::int64_t>(status.st_size);

    struct statfs system;
    const bool haveType = ::fstatfs(descriptor, &system) == 0;
    const auto mount = mountOf(descriptor, status.st_dev);
    ::close(descriptor);

    const auto type = haveType ? static_cast<std::uint32_t>(system.f_type) : 0;
    if (haveType && type != fuseMagic) {
        bool network = false;
        for (auto magic : networkMagics) network = network || magic == type;
        facts.isLocal = !network && !(mount && isNetworkType(mount->type));
    } else if (mount) {
        // FUSE, or no statfs: the mount table's type decides where it can.
        if (isNetworkType(mount->type)) {
            facts.isLocal = false;
        } else if (mount->type == "fuseblk" || (!haveType && mount->type.substr(0, 4) != "fuse")) {
            facts.isLocal = true;
        }
    }

    // The disk: the file's own device when it is a block device's, else the mount's source.
    std::optional<dev_t> disk;
    if (major(status.st_dev) != 0) {
        disk = status.st_dev;
    } else if (mount && mount->source.rfind("/dev/", 0) == 0) {
        struct stat source;
        if (::stat(mount->source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) disk = source.st_rdev;
    }
    if (disk) {
        if (const auto about = diskFacts(*disk)) {
            facts.isRemovable = about->removable;
            facts.isEjectable = about->ejectable;
        }
    }
    return facts;
}

}  // namespace ruvel::platform
