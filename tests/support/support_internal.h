// Between the test main and the child-process support.
#pragma once

namespace tstest::detail {

constexpr const char* kChildFlag = "--ts-child=";
constexpr const char* kChildFdFlag = "--ts-child-fd=";

// Runs the child function named on the command line; returns its exit code.
int RunChild(int argc, char** argv);

}  // namespace tstest::detail
