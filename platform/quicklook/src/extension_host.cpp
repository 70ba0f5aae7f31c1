#include "ruvel/quicklook/extension.hpp"

#include <map>
#include <mutex>
#include <ostream>
#include <iostream>

#include "thumbnail_host.hpp"

namespace ruvel::quicklook {
namespace {

struct Runtime {
    std::mutex lock;
    std::map<std::string, ExtensionFactory, std::less<>> classes;
    std::optional<BundleInfo> bundle;
};

// Registrations run during static initialisation, in any order, so the runtime is made on first use.
Runtime& runtime() {
    static Runtime shared;
    return shared;
}

}  // namespace

void registerClass(std::string runtimeName, ExtensionFactory factory) {
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    r.classes[std::move(runtimeName)] = std::move(factory);
}

std::unique_ptr<Extension> makeInstance(std::string_view runtimeName) {
    ExtensionFactory factory;
    {
        Runtime& r = runtime();
        std::lock_guard guard(r.lock);
        auto found = r.classes.find(runtimeName);
        if (found == r.classes.end()) return nullptr;
        factory = found->second;
    }
    return factory ? factory() : nullptr;
}

void registerBundleInfo(BundleInfo info) {
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    r.bundle = std::move(info);
}

std::optional<BundleInfo> registeredBundleInfo() {
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    return r.bundle;
}

int runExtension(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors) {
    switch (info.extensionPoint) {
        case ExtensionPoint::thumbnail: return serveThumbnailRequest(info, arguments, errors);
        case ExtensionPoint::preview: break;
    }
    errors << info.executable << ": this host does not serve previews yet\n";
    return exitFailure;
}

int extensionMain(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::optional<BundleInfo> info = registeredBundleInfo();
    if (!info) {
        std::cerr << (argc > 0 ? argv[0] : "extension") << ": no bundle information was built into this program\n";
        return exitFailure;
    }
    return runExtension(*info, arguments, std::cerr);
}

}  // namespace ruvel::quicklook
