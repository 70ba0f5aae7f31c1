#pragma once
// The extension of a file's name, as the desktop reads it.

#include <filesystem>
#include <string>

namespace ruvel::platform {

// The last component's extension without its dot, as written ("csv" for "a/Data.csv", "gz" for
// "x.tar.gz"); empty when the name has none, including hidden names such as ".profile".
std::string pathExtension(const std::filesystem::path& path);

}  // namespace ruvel::platform
