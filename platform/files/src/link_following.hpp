#pragma once
// Whether a writer may follow a symbolic link on its way to the file it replaces, apart from the
// calls that find the facts, so that owners the test machine cannot make are shown to it.
//
// The rule is the kernel's protected-symlinks rule: in a folder that anyone may write to and
// whose sticky bit is set (/tmp, /var/tmp), another user could have planted the link to make a
// writer replace a file of the writer's elsewhere. Such a link is followed only when it belongs
// to the writer or to the folder's owner. The kernel applies the rule to open(); a writer that
// resolves links itself and renames over what they name must apply it too.

#include <sys/stat.h>
#include <sys/types.h>

namespace ruvel::platform::detail {

struct LinkFacts {
    uid_t linkOwner = 0;
    uid_t folderOwner = 0;
    mode_t folderMode = 0;  // the folder's st_mode
};

inline bool mayFollowLink(const LinkFacts& facts, uid_t follower) {
    const bool shared = (facts.folderMode & S_ISVTX) != 0 && (facts.folderMode & S_IWOTH) != 0;
    return !shared || facts.linkOwner == follower || facts.linkOwner == facts.folderOwner;
}

}  // namespace ruvel::platform::detail
