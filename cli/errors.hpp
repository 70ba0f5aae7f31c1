#pragma once
// Runs a command body and turns the library's failures into a message on standard error and
// exit status 1.

#include <functional>

namespace ruvel::cli {

int reportingFailures(const std::function<int()>& body);

}  // namespace ruvel::cli
