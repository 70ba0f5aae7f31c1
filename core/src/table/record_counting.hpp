#pragma once
// CSVTable::countRecords with the way it reads the text chosen by the caller, for tests that must
// reach the block reading with blocks small enough for records to cross their edges.

#include <cstdint>
#include <functional>
#include <optional>

#include "ruvel/table.hpp"

namespace ruvel::detail {

// Counts as CSVTable::countRecords does. A positive `blockBytes` reads the text through one block
// of that size, reused for the whole count (by positioned reads of the text's file when
// ByteBuffer::reads can read it, from the text's memory otherwise); a negative one scans the text's
// own memory (a file's through its mapping); 0 chooses as countRecords does: a block of
// passBlockBytes for a file that ByteBuffer::reads can read, the text's own memory otherwise.
// A file that became shorter ends the text where its reads stop (the failure is counted as a
// failed read of a mapping, as ByteBuffer::FileReads does).
// With `shapes`, a finished count also says there how the records' field counts differ, found in
// the same scan.
struct CountedShapes {
    std::int64_t shortest = 0;  // the narrowest and widest record's field counts (0 without records)
    std::int64_t widest = 0;
    bool endedInQuotes = false;  // the text ended inside a quoted field
    bool operator==(const CountedShapes&) const = default;
};
std::optional<RecordTally> countRecordsWith(CSVTable& table, std::int64_t chunkSize,
                                            const std::function<bool()>& isCancelled,
                                            const std::function<void(const IndexProgress&)>& progress,
                                            std::int64_t blockBytes, CountedShapes* shapes = nullptr);

}  // namespace ruvel::detail
