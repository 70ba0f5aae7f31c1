#pragma once
// A virtual X display for GUI tests: an Xvfb server of the test's own, started with -displayfd so
// that tests running in parallel never race for a display number, and stopped when the program
// ends. GTK is pointed at it and at the Cairo renderer, so pixels are the same on every machine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace ruvel::testing {

class VirtualDisplay {
public:
    // Starts the server; `display()` is empty when it could not be started.
    VirtualDisplay() {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return;
        const std::string fd = std::to_string(pipeEnds[1]);
        std::vector<std::string> arguments{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                           "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(pipeEnds[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipeEnds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GSK_RENDERER", "cairo", 1);
        ::setenv("GTK_A11Y", "none", 1);
        ::setenv("GTK_THEME", "Adwaita", 1);
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// For test programs that run windowed programs: a virtual display for the whole test program,
// which the programs it starts find through DISPLAY (display() names it).
class ProgramDisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->display().empty()) << "Xvfb could not be started";
    }
    void TearDown() override { display_.reset(); }
    static const std::string& display() { return current().display_->display(); }

    // The one registered with GoogleTest.
    static ProgramDisplayEnvironment& current() {
        static ProgramDisplayEnvironment* const registered = static_cast<ProgramDisplayEnvironment*>(
            ::testing::AddGlobalTestEnvironment(new ProgramDisplayEnvironment));
        return *registered;
    }

private:
    std::unique_ptr<VirtualDisplay> display_;
};

// For test programs that make widgets themselves: a virtual display for the whole program, with
// GTK initialised on it.
class GtkDisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->display().empty()) << "Xvfb could not be started";
        ASSERT_TRUE(gtk_init_check());
    }
    void TearDown() override { display_.reset(); }

private:
    std::unique_ptr<VirtualDisplay> display_;
};

// Runs the default main context until `done` holds, for at most five seconds.
inline bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace ruvel::testing
