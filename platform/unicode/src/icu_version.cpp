/*
 * Asks the loaded ICU library for its version numbers and returns them as dotted text.
 */
#include <unicode/uversion.h>

#include "ruvel/platform/unicode.hpp"

namespace ruvel::unicode {

std::string icuVersion() {
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
}

}  // namespace ruvel::unicode
