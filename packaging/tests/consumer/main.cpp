// A program outside the project that uses the installed library: opens the file it is given as a
// host would (isolated from later changes, watched on a queue of its own), indexes it and prints
// what it found.

#include <ruvel/file_safety.hpp>
#include <ruvel/table.hpp>
#include <ruvel/version.hpp>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer FILE\n";
        return 2;
    }
    try {
        auto watcher = ruvel::FileWatcher::make(argv[1], ruvel::dispatch::SerialQueue::make("consumer"), [] {});
        if (!watcher) return 1;
        const auto opened = ruvel::FileOpener::open(argv[1], true, ruvel::FileOpener::defaultCopyLimit);
        auto table = ruvel::CSVTable::make(ruvel::CSVSource::prepare(opened.buffer, "csv", {}));
        if (!table->buildIndex(std::nullopt, ruvel::defaultChunkSize, {}, {})) return 1;
        std::cout << "Ruvel " << RUVEL_VERSION_STRING << ": " << table->recordCount() << " records;";
        for (const auto& name : table->columnNames(true, table->columnCount())) std::cout << ' ' << name;
        std::cout << '\n';
        watcher->cancel();
    } catch (const std::exception& error) {
        std::cerr << "consumer: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
