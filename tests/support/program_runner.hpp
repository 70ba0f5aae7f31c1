#pragma once
// Running the project's programs from tests: with arguments and no shell, standard input from a
// text or /dev/null, a few variables set, and what they print on standard output and standard
// error collected apart (or together). A program may be left running while the test changes its
// file or signals it, then waited for.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace ruvel::test {

struct ProgramOptions {
    // Standard input: this text, else /dev/null.
    std::optional<std::string> input;
    // NAME=VALUE entries set (or replaced) in the program's environment.
    std::vector<std::string> environment;
    // Standard error goes where standard output goes (into `output`).
    bool errorsWithOutput = false;

    // Options that set `variables` in the environment.
    static ProgramOptions withEnvironment(std::vector<std::string> variables, bool errorsWithOutput = false) {
        ProgramOptions options;
        options.environment = std::move(variables);
        options.errorsWithOutput = errorsWithOutput;
        return options;
    }
};

struct ProgramRun {
    // The exit status; 128 plus the signal's number when a signal ended the program; -1 when it
    // could not be started.
    int status = -1;
    // The signal that ended the program, if one did.
    std::optional<int> signal;
    std::string output;
    std::string errors;
    // The program's peak resident memory (its own, not its children's), in KiB.
    long peakResidentKiB = 0;
};

// A program started and running until wait() (or, left running, killed when this goes).
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& arguments, const ProgramOptions& options = {}) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        if (options.input && ::pipe2(in, O_CLOEXEC) != 0) return;

        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const auto name = variable.substr(0, variable.find('=') + 1);
            bool replaced = false;
            for (const auto& set : options.environment) replaced = replaced || set.rfind(name, 0) == 0;
            if (!replaced) variables.push_back(variable);
        }
        for (const auto& set : options.environment) variables.push_back(set);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.input) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, options.errorsWithOutput ? out[1] : err[1], 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (in[0] >= 0) ::close(in[0]);
        output_ = out[0];
        errors_ = err[0];
        input_ = in[1];
        ::fcntl(output_, F_SETFL, O_NONBLOCK);
        ::fcntl(errors_, F_SETFL, O_NONBLOCK);
        if (input_ >= 0) {
            ::fcntl(input_, F_SETFL, O_NONBLOCK);
            pending_ = *options.input;
            if (pending_.empty()) closeInput();
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {output_, errors_, input_})
            if (fd >= 0) ::close(fd);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Whether the program has not ended yet.
    bool running() const {
        siginfo_t info{};
        return pid_ > 0 && !waited_ &&
               ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    void signal(int number) const {
        if (pid_ > 0 && !waited_) ::kill(pid_, number);
    }

    // What the program has written so far on standard output (and standard error).
    const std::string& output() {
        pump(0);
        return run_.output;
    }
    const std::string& errors() {
        pump(0);
        return run_.errors;
    }

    // Waits for the program to end, collecting all it writes.
    ProgramRun wait() {
        if (pid_ <= 0 || waited_) return run_;
        while (pump(-1)) {
        }
        int status = 0;
        rusage usage{};
        while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        waited_ = true;
        run_.peakResidentKiB = usage.ru_maxrss;
        if (WIFSIGNALED(status)) {
            run_.signal = WTERMSIG(status);
            run_.status = 128 + WTERMSIG(status);
        } else {
            run_.status = WEXITSTATUS(status);
        }
        return run_;
    }

private:
    // Moves what is ready between the pipes and the strings, waiting up to `timeout` ms (-1: until
    // something is ready). False once both output pipes are at their end.
    bool pump(int timeout) {
        for (;;) {
            pollfd fds[3];
            int count = 0;
            if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
            if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
            if (input_ >= 0) fds[count++] = {input_, POLLOUT, 0};
            if (count == 0) return false;
            const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return true;
            for (int i = 0; i < count; ++i) {
                if (fds[i].revents == 0) continue;
                if (fds[i].fd == input_) {
                    const ssize_t put = ::write(input_, pending_.data(), pending_.size());
                    if (put > 0) pending_.erase(0, static_cast<std::size_t>(put));
                    if (put < 0 && errno != EAGAIN && errno != EINTR) pending_.clear();
                    if (pending_.empty()) closeInput();
                    continue;
                }
                char buffer[65536];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (fds[i].fd == output_ ? run_.output : run_.errors).append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    int& end = fds[i].fd == output_ ? output_ : errors_;
                    ::close(end);
                    end = -1;
                }
            }
            if (timeout == 0) continue;
            return true;
        }
    }
    void closeInput() {
        ::close(input_);
        input_ = -1;
    }

    pid_t pid_ = -1;
    bool waited_ = false;
    int output_ = -1;
    int errors_ = -1;
    int input_ = -1;
    std::string pending_;
    ProgramRun run_;
};

// Runs a program to its end.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, const ProgramOptions& options = {}) {
    RunningProgram program(arguments, options);
    return program.wait();
}

}  // namespace ruvel::test
