#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "kernels/kernel_registry.hpp"
#include "ruvel/kernels.hpp"

namespace ruvel {
namespace {

TEST(KernelRegistry, ChoiceRule) {
    const std::array<std::string_view, 4> names{"plain", "words", "sse2", "ssse3"};
    struct Case {
        std::array<bool, 4> runs;
        bool plainOnly;
        std::string_view forced;
        std::size_t chosen;
    };
    const Case cases[] = {
        {{true, true, true, true}, false, "", 3},             // the fastest that runs
        {{true, true, true, false}, false, "", 2},
        {{true, false, false, false}, false, "", 0},
        {{true, true, true, true}, true, "", 0},              // every plain loop forced
        {{true, true, true, true}, true, "ssse3", 0},         // ... over a named one
        {{true, true, true, true}, false, "sse2", 2},         // one named implementation
        {{true, true, true, true}, false, "plain", 0},
        {{true, true, true, false}, false, "ssse3", 2},       // not run by this processor: the default
        {{true, true, true, true}, false, "avx2", 3},         // not one of this family's: the default
        {{true, true, true, true}, false, "avx2,words", 1},   // the first listed that this family has
        {{true, true, false, true}, false, "sse2,plain", 0},  // ... and that runs
        {{true, true, true, true}, false, ",,words,", 1},     // empty names are skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kernels::choose(names, c.runs, c.plainOnly, c.forced), c.chosen)
            << "forced \"" << c.forced << "\" plainOnly " << c.plainOnly;
    }
}

// Every family lists plain first; the processor runs it and every name is distinct.
TEST(KernelRegistry, TablesStartWithThePlainLoop) {
    const auto check = [](auto implementations) {
        ASSERT_FALSE(implementations.empty());
        EXPECT_EQ(implementations[0].name, "plain");
        EXPECT_TRUE(implementations[0].runsOn(kernels::CPUFeatures{}));
        for (std::size_t i = 0; i < implementations.size(); ++i) {
            for (std::size_t j = i + 1; j < implementations.size(); ++j) {
                EXPECT_NE(implementations[i].name, implementations[j].name);
            }
        }
    };
    check(kernels::scannerImplementations());
    check(kernels::utf8Implementations());
    check(kernels::utf16Implementations());
    check(kernels::searchImplementations());
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// What this process runs follows its environment; CTest runs the core tests with every plain
// loop forced as well as without.
TEST(KernelRegistry, SelectionFollowsTheEnvironment) {
    for (const auto family : allCases<KernelFamily>()) {
        const auto available = Kernels::available(family);
        ASSERT_FALSE(available.empty());
        EXPECT_EQ(available.front(), "plain");
        const std::string_view selected = Kernels::selected(family);
        SCOPED_TRACE(std::string(rawValue(family)) + " runs " + std::string(selected));
        if (isSet("RUVEL_PLAIN_KERNELS")) {
            EXPECT_EQ(selected, "plain");
        } else if (!isSet("RUVEL_KERNELS")) {
            EXPECT_EQ(selected, available.back());
        } else {
            EXPECT_NE(std::find(available.begin(), available.end(), selected), available.end());
        }
    }
    EXPECT_EQ(Kernels::summary().find("recordScanner=" + std::string(Kernels::selected(KernelFamily::recordScanner))),
              0u);
}

}  // namespace
}  // namespace ruvel
