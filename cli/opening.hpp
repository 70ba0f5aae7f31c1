#pragma once
// How a command works on a document: Ctrl-C cancels its work, a progress line on a terminal shows
// each phase of a large file's work ("Indexing… 45%, 1,234,567 records"), and failures are said
// on standard error.

#include <filesystem>
#include <functional>
#include <memory>

#include "ruvel/document.hpp"

namespace ruvel::cli {

// Opens `path` ("-": standard input) for `purpose` with Ctrl-C cancelling and progress shown, and
// returns what `body` returns, the command's exit status, given the document and the work contract
// to hand on to its requests. Failures, thrown by the opening or by `body`, are said on standard
// error (as the file's change when it changed) with status 1; an opening cancelled by Ctrl-C
// (reading standard input, converting) with status 130.
int withDocument(const std::filesystem::path& path, DocumentPurpose purpose, const DocumentChoices& choices,
                 const std::function<int(Document& document, const LongWork& work)>& body);

// Opens `path` for `purpose` as withDocument does (Ctrl-C cancels, a large conversion shows its
// progress) for a command that goes on with the document itself; throws what Document::open throws.
std::shared_ptr<Document> openDocument(const std::filesystem::path& path, DocumentPurpose purpose,
                                       const DocumentChoices& choices);
// Makes every later withDocument and openDocument open its file without the saved index
// (--no-cache), as DocumentChoices::savedIndex false does.
void declineSavedIndexes();

// Says `failure` on standard error: "ruvel: " and its description, then its suggestion.
void printFailure(const FailureText& failure);

// Runs `body` and says a failure it throws as printFailure does, returning 1.
int reportingFailures(const std::function<int()>& body);

// The exit status for how a selection or a consumer ended: 0 done; 130 cancelled, saying on
// standard error that nothing was written; 1 for more rows than can be sorted or searched, said.
int exitStatus(WorkOutcome outcome);

}  // namespace ruvel::cli
