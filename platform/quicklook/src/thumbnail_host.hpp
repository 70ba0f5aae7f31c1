#pragma once
// Serving a thumbnail request from the command line.

#include <iosfwd>
#include <span>
#include <string>

#include "ruvel/quicklook/extension.hpp"

namespace ruvel::quicklook {

// Largest SIZE the command accepts: a 4096 by 4096 picture is 64 MiB of pixels.
inline constexpr long maximumThumbnailSize = 4096;

// Parses `-s SIZE INPUT OUTPUT`, asks the principal class for a reply, draws it with the badge
// and writes the PNG atomically. Returns an exit status; errors go to `errors`.
int serveThumbnailRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors);

}  // namespace ruvel::quicklook
