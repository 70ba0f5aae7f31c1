// The library's own failures in opening a file, and the texts they are told in.

#include "ruvel/table.hpp"

namespace ruvel {

namespace {
constexpr const char* notTextDescription = "This file doesn\u2019t look like text.";
constexpr const char* cancelledDescription = "Opening the file was cancelled.";
constexpr const char* notTextSuggestion =
    "Ruvel opens comma-, tab-, semicolon- and pipe-separated text files. Spreadsheets such as .xlsx and "
    ".numbers files need to be exported as CSV first.";
}  // namespace

std::string CSVError::errorDescription() const { return what(); }

std::optional<std::string> CSVError::recoverySuggestion() const {
    if (kind_ == Kind::notText) return std::string(notTextSuggestion);
    return std::nullopt;
}

const char* CSVError::what() const noexcept {
    return kind_ == Kind::notText ? notTextDescription : cancelledDescription;
}

}  // namespace ruvel
