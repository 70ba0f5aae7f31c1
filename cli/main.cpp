// ruvel: opens, indexes and previews delimited text files from the command line.

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
    using namespace ruvel::cli;
    // A file truncated while it is mapped reads as zeros instead of killing the command, which
    // then drops what it read and says the file changed.
    ruvel::platform::guardMappedFileReads();
    CLI::App app{"Ruvel looks into comma-, tab-, semicolon- and pipe-separated files of any size."};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText(), "Print the version, the kernels in use and ICU's version, and exit");

    const std::string encodings = "utf8, utf16LittleEndian, utf16BigEndian, windows1252, isoLatin1, macRoman";

    // Counts are whole numbers from 0 to `most`, said plainly when they are not.
    const auto count = [](long long most) {
        return CLI::Validator(
            [most](std::string& text) -> std::string {
                long long value = -1;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
                    return "takes a whole number from 0 to " + std::to_string(most) + ", not \"" + text + "\"";
                return {};
            },
            "COUNT");
    };

    InfoOptions info;
    auto* infoCommand = app.add_subcommand("info", "Tell what opening a file finds: encoding, dialect, header, records, columns.");
    infoCommand->add_option("FILE", info.file, "The file to open (- for standard input)")->required();
    infoCommand->add_flag("--json", info.json, "Print one JSON object instead of text");
    infoCommand->add_option("--encoding", info.encoding, "Read the file in this encoding instead of detecting it (" + encodings + ")");
    infoCommand->add_option("--fallback-encoding", info.fallbackEncoding,
                            "Encoding for files that are neither UTF-8 nor UTF-16 (windows1252, isoLatin1, macRoman)")
        ->capture_default_str();
    infoCommand->add_option("--delimiter", info.delimiter, "Use this delimiter instead of sniffing it: , ; | or tab");

    PreviewOptions preview;
    auto* previewCommand = app.add_subcommand("preview", "Show the first rows of a file as a table, as the quick preview does.");
    previewCommand->add_option("FILE", preview.file, "The file to preview (- for standard input)")->required();
    previewCommand->add_option("--rows", preview.rows, "How many rows to print (default: what fits the terminal)")
        ->check(count(1LL << 40));
    previewCommand->add_option("--columns", preview.columns, "How many columns to print (default: what fits the terminal)")
        ->check(count(2048));
    previewCommand->add_flag("--watch", preview.watch, "Draw the preview again whenever the file changes, until Ctrl-C");
    previewCommand->add_option("--fallback-encoding", preview.fallbackEncoding,
                               "Encoding for files that are neither UTF-8 nor UTF-16 (windows1252, isoLatin1, macRoman)")
        ->capture_default_str();
    previewCommand->add_option("--delimiter", preview.delimiter, "Use this delimiter instead of sniffing it: , ; | or tab");

    if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "info" && std::string(argv[1]) != "preview") {
        std::cerr << "ruvel: \"" << argv[1] << "\" is not a command; the commands are info and preview (see ruvel --help)\n";
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    if (infoCommand->parsed()) return runInfo(info);
    return runPreview(preview);
}
