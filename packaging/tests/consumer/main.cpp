// A program outside the project that uses the installed library: opens the file it is given,
// indexes it and prints what it found.

#include <ruvel/table.hpp>
#include <ruvel/version.hpp>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer FILE\n";
        return 2;
    }
    try {
        auto table = ruvel::CSVTable::make(ruvel::CSVSource::open(argv[1]));
        if (!table->buildIndex(std::nullopt, 4194304, {}, {})) return 1;
        std::cout << "Ruvel " << RUVEL_VERSION_STRING << ": " << table->recordCount() << " records;";
        for (const auto& name : table->columnNames(true, table->columnCount())) std::cout << ' ' << name;
        std::cout << '\n';
    } catch (const std::exception& error) {
        std::cerr << "consumer: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
