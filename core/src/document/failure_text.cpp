// The one mapping from the library's failures to the texts every host shows.

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "ruvel/document.hpp"

namespace ruvel {

FailureText failureText(const std::exception& error, bool fileChanged) {
    if (fileChanged || dynamic_cast<const FileChangedError*>(&error) != nullptr) {
        return {FileChangedError().what(), "Try again once the program writing it has finished."};
    }
    if (const auto* file = dynamic_cast<const FileError*>(&error)) {
        const std::string suggestion = file->recoverySuggestion();
        return {file->description(), suggestion.empty() ? std::nullopt : std::optional(suggestion)};
    }
    if (const auto* csv = dynamic_cast<const CSVError*>(&error)) return {csv->errorDescription(), csv->recoverySuggestion()};
    // Memory (or room for another thread) ran out: say so, and what needs less of it, rather than
    // the exception's own name.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr || dynamic_cast<const std::length_error*>(&error) ||
        (system != nullptr && system->code() == std::errc::resource_unavailable_try_again)) {
        return {"There wasn\u2019t enough memory to finish.",
                "Close other programs and try again, or ask for less at once: counting rows, or the statistics "
                "of a few columns, keeps far less than sorting, searching or exporting every row."};
    }
    return {error.what(), std::nullopt};
}

FailureText currentFailureText(bool fileChanged) {
    try {
        throw;
    } catch (const std::exception& error) {
        return failureText(error, fileChanged);
    } catch (...) {
        return {"Something went wrong.", std::nullopt};
    }
}

}  // namespace ruvel
