/*
 * Gives each export format its label and its file extension, the latter without a dot.
 */
#include "ruvel/export.hpp"

namespace ruvel {

std::string_view displayName(ExportFormat format) {
    switch (format) {
        case ExportFormat::csv: return "CSV";
        case ExportFormat::tsv: return "TSV (tab-separated)";
        case ExportFormat::json: return "JSON";
        case ExportFormat::markdown: return "Markdown Table";
    }
    // Reached only by a value matching no case above; it counts as CSV, as in fileExtension.
    return "CSV";
}

std::string_view fileExtension(ExportFormat format) {
    switch (format) {
        case ExportFormat::csv: return "csv";
        case ExportFormat::tsv: return "tsv";
        case ExportFormat::json: return "json";
        case ExportFormat::markdown: return "md";
    }
    return "csv";
}

}  // namespace ruvel
