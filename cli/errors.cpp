#include "errors.hpp"

#include <iostream>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/table.hpp"

namespace ruvel::cli {

int reportingFailures(const std::function<int()>& body) {
    try {
        return body();
    } catch (const FileError& error) {
        std::cerr << "ruvel: " << error.description() << '\n';
        const std::string suggestion = error.recoverySuggestion();
        if (!suggestion.empty()) std::cerr << suggestion << '\n';
    } catch (const CSVError& error) {
        std::cerr << "ruvel: " << error.errorDescription() << '\n';
        if (const auto suggestion = error.recoverySuggestion()) std::cerr << *suggestion << '\n';
    } catch (const std::exception& error) {
        std::cerr << "ruvel: " << error.what() << '\n';
    }
    return 1;
}

}  // namespace ruvel::cli
