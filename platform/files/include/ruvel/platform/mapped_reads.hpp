#pragma once
// Surviving a mapped file that shrinks underneath its reader.
//
// Reading a page of a file mapping that lies past the file's end (another process truncated the
// file after it was mapped) raises SIGBUS, whose default action kills the process. A program that
// installs this guard instead gets zero bytes for the lost pages and a count of such failures: the
// work runs on (its polls for cancellation can consult the count and stop early), and the program then drops
// what it made and reports that the file changed. Every other SIGBUS is passed on as before.

namespace ruvel::platform {

// Installs the SIGBUS handler, once per process; later calls do nothing.
void guardMappedFileReads();

// How many times a read of a file mapping has failed since the guard was installed. A program
// compares the count before and after a piece of work. Safe from any thread.
unsigned long mappedFileChanges();

// Counts a failed read of a mapped file made another way (a positioned read of the file that
// found it shorter than its mapping), so that the program learns of it as of a failed mapped read.
void countFailedMappedRead();

// One mapping's own count of failed reads, so that a program with several files open learns which
// of them changed: a failed read inside a watched range counts for that range as well as for the
// process. The table of ranges is fixed (the handler may not allocate): watchMappedRange answers
// -1 when it is full, and the owner then falls back on the process's count.
inline constexpr int mappedRangeSlots = 1024;
// Starts counting failed reads in [start, start + length); the slot to ask and to give back.
int watchMappedRange(const void* start, unsigned long length);
// Gives the slot back; its count is forgotten.
void unwatchMappedRange(int slot);
// Failed reads inside the slot's range since it was watched.
unsigned long mappedRangeFailures(int slot);
// Counts a failed read of the slot's file made another way, as countFailedMappedRead does.
void countFailedMappedRead(int slot);

}  // namespace ruvel::platform
