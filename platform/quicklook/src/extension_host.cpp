/*
 * Keeps one process-wide table of extension classes, bundle information and request servers, and
 * uses it to start the program's extension. extensionMain passes the command line and the
 * registered bundle information to runExtension, which picks the server for the extension point.
 * Registrations have to be in place before that. One mutex guards the table; lookups copy what
 * they need under it and call factories and servers after releasing it.
 */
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
    // The transparent comparison lets makeInstance search by string_view without building a
    // string.
    std::map<std::string, ExtensionFactory, std::less<>> classes;
    std::optional<BundleInfo> bundle;
    std::map<ExtensionPoint, RequestServer> servers;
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
    // Copied out so that the factory runs unlocked: the mutex is not recursive, and a factory that
    // itself registers or creates a class would otherwise deadlock.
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

void registerRequestServer(ExtensionPoint point, RequestServer server) {
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    r.servers[point] = server;
}

int runExtension(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors) {
    RequestServer server = nullptr;
    {
        Runtime& r = runtime();
        std::lock_guard guard(r.lock);
        if (auto found = r.servers.find(info.extensionPoint); found != r.servers.end()) server = found->second;
    }
    // A registered server comes first, even for thumbnails, where it replaces the built-in host.
    if (server != nullptr) return server(info, arguments, errors);
    // The thumbnail host is part of every program; the preview host only of those that link it.
    if (info.extensionPoint == ExtensionPoint::thumbnail) return serveThumbnailRequest(info, arguments, errors);
    errors << info.executable << ": this program was built without the preview host\n";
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
