/*
 * Checks pathExtension on bare names, full paths and names without an extension.
 */
#include "ruvel/platform/path_extension.hpp"

#include <gtest/gtest.h>

namespace ruvel::platform {
namespace {

TEST(PathExtension, IsTheLastNamesExtensionWithoutItsDot) {
    // Only the last name's last dot counts, so dir.d/file has no extension, and neither has
    // .profile, whose dot starts the name.
    const std::pair<const char*, const char*> cases[] = {
        {"data.csv", "csv"},      {"/a/b/Data.TSV", "TSV"}, {"x.tar.gz", "gz"}, {"dir.d/file", ""},
        {".profile", ""},         {"data.", ""},            {"", ""},           {"/", ""},
        {"donn\u00E9es.\u00E9t\u00E9", "\u00E9t\u00E9"},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(pathExtension(path), extension) << path;
}

}  // namespace
}  // namespace ruvel::platform
