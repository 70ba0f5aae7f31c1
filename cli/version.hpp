#pragma once
// What `ruvel --version` prints.

#include <string>

namespace ruvel::cli {

// The version, the kernel implementations this processor runs, and ICU's version, one per line.
std::string versionText();

}  // namespace ruvel::cli
