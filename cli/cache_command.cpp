// ruvel cache: the saved indexes, one line each (when last used, size, records, the file), their
// total size, or all of them removed.

#include <time.h>

#include <iostream>
#include <string>

#include "commands.hpp"
#include "ruvel/index_store.hpp"
#include "ruvel/platform/byte_count_format.hpp"
#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

std::string localTime(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm parts{};
    char text[32] = "";
    if (::localtime_r(&when, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string indexes(std::size_t count) { return std::to_string(count) + (count == 1 ? " saved index" : " saved indexes"); }

}  // namespace

int runCache(const CacheOptions& options) {
    const auto settings = IndexStoreSettings::fromEnvironment();
    if (settings.folder.empty()) {
        std::cerr << "ruvel: There is no cache folder: neither XDG_CACHE_HOME nor HOME names one.\n";
        return 1;
    }
    const std::string folder = terminalSafe(settings.folder.string());
    if (options.clear) {
        const auto count = IndexStore::list(settings).size();
        const auto freed = IndexStore::clear(settings);
        std::cout << "Removed " << indexes(count) << " (" << platform::formatByteCount(std::uint64_t(freed))
                  << ") from " << folder << ".\n";
        return 0;
    }
    const auto entries = IndexStore::list(settings);
    const auto total = IndexStore::size(settings);
    if (options.size) {
        std::cout << platform::formatByteCount(std::uint64_t(total)) << " in " << indexes(entries.size()) << " ("
                  << unicode::formattedWithGrouping(total) << " bytes)\n";
        return 0;
    }
    std::int64_t listed = 0;
    for (const auto& entry : entries) listed += entry.bytes;
    if (entries.empty()) {
        std::cout << "No saved indexes in " << folder << ".\n";
    } else {
        std::cout << indexes(entries.size()) << " in " << folder << ", "
                  << platform::formatByteCount(std::uint64_t(total)) << " of at most "
                  << platform::formatByteCount(std::uint64_t(settings.capacity)) << ":\n";
        std::cout << padded("Last used", 18) << padded("Size", 11) << padded("Records", 14) << "File\n";
        for (const auto& entry : entries) {
            std::cout << padded(localTime(entry.lastUsed), 18)
                      << padded(platform::formatByteCount(std::uint64_t(entry.bytes)), 11)
                      << padded(unicode::formattedWithGrouping(entry.records), 14)
                      << terminalSafe(entry.indexed.string()) << (entry.current ? "" : " (changed since)") << '\n';
        }
    }
    // Files of another version of the store, or saves cut short, are not listed but take room.
    if (total > listed) {
        std::cout << platform::formatByteCount(std::uint64_t(total - listed))
                  << " more are in files that do not read as saved indexes (ruvel cache --clear removes them).\n";
    }
    if (!settings.enabled) std::cout << "Saved indexes are neither used nor made now (RUVEL_NO_CACHE is set).\n";
    return 0;
}

}  // namespace ruvel::cli
