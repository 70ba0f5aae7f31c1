#pragma once
// The extension host: what an extension executable's main hands its arguments to. It reads the
// bundle information compiled into the executable, creates the principal class by its runtime
// name and serves the one request the arguments name.
//
//   int main(int argc, char** argv) { return ruvel::quicklook::extensionMain(argc, argv); }

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvel::quicklook {

enum class ExtensionPoint { thumbnail, preview };

// An extension's bundle information: its name, executable, the extension point it serves, the
// runtime name of its principal class and the MIME types it accepts.
struct BundleInfo {
    std::string bundleName;
    std::string executable;
    ExtensionPoint extensionPoint = ExtensionPoint::thumbnail;
    std::string principalClass;
    std::vector<std::string> mimeTypes;
    bool operator==(const BundleInfo&) const = default;
};

// The base of every principal class.
class Extension {
public:
    virtual ~Extension() = default;
};

// An error as an extension reports it to the host: what went wrong and what the user may do.
struct ExtensionError {
    std::string description;
    std::optional<std::string> recoverySuggestion;
    bool operator==(const ExtensionError&) const = default;
};

using ExtensionFactory = std::function<std::unique_ptr<Extension>()>;

// Registers a class under its runtime name; a later registration of the same name replaces it.
void registerClass(std::string runtimeName, ExtensionFactory factory);
// A new instance of the class registered under `runtimeName`, or null when there is none.
std::unique_ptr<Extension> makeInstance(std::string_view runtimeName);

// Registers the executable's bundle information (one per executable).
void registerBundleInfo(BundleInfo info);
// The registered bundle information, if any.
std::optional<BundleInfo> registeredBundleInfo();

// Static registrations, placed at namespace scope in the executable's own sources.
template <class T>
struct ClassRegistration {
    explicit ClassRegistration(std::string runtimeName) {
        registerClass(std::move(runtimeName), [] { return std::unique_ptr<Extension>(new T()); });
    }
};
struct BundleRegistration {
    explicit BundleRegistration(BundleInfo info) { registerBundleInfo(std::move(info)); }
};

// Exit statuses of a request.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;  // the request could not be served
inline constexpr int exitUsage = 2;    // the arguments do not name a request

// Serves the request named by `arguments` (without the program name) for the extension described
// by `info`, printing errors on `errors`. Returns an exit status.
int runExtension(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors);

// A host of one extension point: serves a request named by the arguments, as runExtension does.
using RequestServer = int (*)(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors);
// Installs the host of an extension point that is linked into the program only where it is used.
void registerRequestServer(ExtensionPoint point, RequestServer server);
struct RequestServerRegistration {
    RequestServerRegistration(ExtensionPoint point, RequestServer server) { registerRequestServer(point, server); }
};

// The process entry: runs the registered bundle with the command-line arguments.
int extensionMain(int argc, char** argv);

}  // namespace ruvel::quicklook
