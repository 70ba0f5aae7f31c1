// What a host is given as INPUT: a local path, or a file:// URI (percent-escapes decoded, local
// hosts only), as GNOME's thumbnail factory passes it.

#include <glib.h>

#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {

namespace fs = std::filesystem;

std::optional<fs::path> pathFromInput(std::string_view input) {
    if (input.empty()) return std::nullopt;
    const std::string text(input);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    const std::size_t colon = text.find(':');
    const bool fileScheme = colon == 4 && g_ascii_strncasecmp(text.c_str(), "file", 4) == 0;
    if (!fileScheme) {
        // Any other "scheme://" names something that is not a local path.
        const std::size_t separator = text.find("://");
        if (separator != std::string::npos && separator > 0 && g_ascii_isalpha(text[0]) &&
            text.find('/') > separator) {
            return std::nullopt;
        }
        return fs::path(text);
    }
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
    const bool local = host == nullptr || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
    std::optional<fs::path> result;
    if (path != nullptr && local) result = fs::path(path);
    g_free(path);
    g_free(host);
    return result;
}

}  // namespace ruvel::quicklook
