/*
 * Assembles the version report afresh on each call.
 */
#include "version.hpp"

#include "ruvel/kernels.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/version.hpp"

namespace ruvel::cli {

std::string versionText() {
    std::string text = "ruvel " RUVEL_VERSION_STRING "\n";
    text += "kernels " + Kernels::summary() + "\n";
    // No line feed is added after this last part.
    text += "ICU " + unicode::icuVersion();
    return text;
}

}  // namespace ruvel::cli
