#pragma once
// Runs a command body and turns the library's failures into a message on standard error and
// exit status 1.

#include <functional>
#include <stdexcept>

namespace ruvel::cli {

int reportingFailures(const std::function<int()>& body);

class ChangeCheck;
// Prints the failure being handled (call it inside a catch block) and returns 1. A failure after
// the file changed, such as the cancellation that the change caused, is reported as the change.
int reportCurrentFailure(const ChangeCheck& reading);

// Reads of a mapped file that shrank underneath the command (another program truncated or rewrote
// it) give zeros instead of killing the process. What was made from them must be dropped: a
// ChangeCheck taken before the work tells afterwards whether that happened.
class ChangeCheck {
public:
    ChangeCheck();
    bool changed() const;
    // Throws FileChangedError when changed(): call it before printing what was read.
    void check() const;

private:
    unsigned long start_;
};

// Reported as "The file changed while it was being read."
struct FileChangedError : std::runtime_error {
    FileChangedError() : std::runtime_error("The file changed while it was being read.") {}
};

}  // namespace ruvel::cli
