// The one mapping from the library's failures to the texts every host shows.

#include <exception>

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
