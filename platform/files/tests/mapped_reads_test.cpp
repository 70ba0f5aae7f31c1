/*
 * Checks that guardMappedFileReads lets a process go on after reading mapped pages its file has
 * lost, and that a SIGBUS of another origin still ends it. Each test works in a forked child and
 * the parent judges the wait status, so a signal can't take the test run down.
 */
#include "ruvel/platform/mapped_reads.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ruvel::platform {
namespace {

// Runs `body` in a child process (the guard is process-wide) and returns its wait status.
template <typename Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the stdio flush that the child inherits from the test
    // program.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(MappedReads, ATruncatedMappingReadsAsZerosAndIsCounted) {
    const std::string path = std::filesystem::temp_directory_path() / ("ruvel-mapped-" + std::to_string(::getpid()));
    // Every step returns its own code from 10 to 16, because a gtest failure recorded in the child
    // would never reach the parent.
    const int status = inChild([&] {
        guardMappedFileReads();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const std::size_t size = 64 * 4096;
        if (fd < 0 || ::ftruncate(fd, size) != 0) return 10;
        if (::pwrite(fd, "kept", 4, 0) != 4) return 11;
        auto* bytes = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
        if (bytes == MAP_FAILED) return 12;
        if (::ftruncate(fd, 4096) != 0) return 13;  // the other 63 pages are gone
        if (mappedFileChanges() != 0) return 14;
        unsigned long sum = 0;
        for (std::size_t i = 4096; i < size; ++i) sum += static_cast<unsigned char>(bytes[i]);
        if (sum != 0 || mappedFileChanges() != 1) return 15;  // one fault for all 63 pages
        if (std::string(bytes, 4) != "kept") return 16;  // the page still in the file is the file's
        ::munmap(const_cast<char*>(bytes), size);
        ::close(fd);
        return 0;
    });
    ::unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "child died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MappedReads, OtherBusErrorsKeepTheirDefaultCourse) {
    const int status = inChild([] {
        guardMappedFileReads();
        ::kill(::getpid(), SIGBUS);
        // Reached only if the signal did not end the child, and WIFSIGNALED is then false.
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

}  // namespace
}  // namespace ruvel::platform
