// Runs a fuzz target over kept inputs without libFuzzer, so that builds with any compiler check
// the corpus and every input that once made a target fail. Arguments are files or folders (every
// regular file inside, in name order); the exit status is 0 when every input ran through.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    std::size_t ran = 0;
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path argument(argv[a]);
        if (!std::filesystem::is_directory(argument)) {
            failures += runFile(argument);
            ++ran;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argument)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) failures += runFile(file);
        ran += files.size();
    }
    std::printf("ran %zu inputs\n", ran);
    return failures == 0 ? 0 : 1;
}
