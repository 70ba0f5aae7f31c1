/*
 * Gives the extension of a path's last component without its dot, or an empty string when there is
 * none.
 */
#include "ruvel/platform/path_extension.hpp"

namespace ruvel::platform {

std::string pathExtension(const std::filesystem::path& path) {
    std::string extension = path.filename().extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

}  // namespace ruvel::platform
