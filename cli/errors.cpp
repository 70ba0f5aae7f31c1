/*
 * Turns exceptions from a command body into text on standard error and exit status 1.
 * reportingFailures takes its ChangeCheck before the body runs, so a change at any later moment
 * shows as a difference from the remembered count. Its catch hands that check to
 * reportCurrentFailure, which rethrows the exception to sort it by type.
 */
#include "errors.hpp"

#include <iostream>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/table.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

ChangeCheck::ChangeCheck() : start_(platform::mappedFileChanges()) {}

bool ChangeCheck::changed() const { return platform::mappedFileChanges() != start_; }

void ChangeCheck::check() const {
    if (changed()) throw FileChangedError();
}

int reportCurrentFailure(const ChangeCheck& reading) {
    try {
        // Needs an exception in flight: outside a catch block this ends the process through
        // std::terminate.
        throw;
    } catch (const std::exception& error) {
        // Has to stay the first branch, since zeros read from a shrunken file can surface as some
        // other error that would mislead the user.
        if (reading.changed() || dynamic_cast<const FileChangedError*>(&error) != nullptr) {
            std::cerr << "ruvel: " << FileChangedError().what() << '\n'
                      << "Try again once the program writing it has finished.\n";
        } else if (const auto* file = dynamic_cast<const FileError*>(&error)) {
            // The message names the file: as every text from outside, it is shown, not obeyed.
            std::cerr << "ruvel: " << terminalSafe(file->description()) << '\n';
            const std::string suggestion = file->recoverySuggestion();
            if (!suggestion.empty()) std::cerr << terminalSafe(suggestion) << '\n';
        } else if (const auto* csv = dynamic_cast<const CSVError*>(&error)) {
            std::cerr << "ruvel: " << terminalSafe(csv->errorDescription()) << '\n';
            if (const auto suggestion = csv->recoverySuggestion()) std::cerr << terminalSafe(*suggestion) << '\n';
        } else {
            std::cerr << "ruvel: " << terminalSafe(error.what()) << '\n';
        }
    }
    return 1;
}

int reportingFailures(const std::function<int()>& body) {
    const ChangeCheck reading;
    try {
        return body();
    } catch (const std::exception&) {
        return reportCurrentFailure(reading);
    }
}

}  // namespace ruvel::cli
