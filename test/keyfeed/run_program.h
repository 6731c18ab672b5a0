// Runs a program with a chosen environment and collects its standard output.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace keyfeed_test {

struct RunResult {
    std::string out;  // everything written to standard output
    int status = -1;  // exit status, or -1 when the program did not exit normally
};

// Environment changes for one run: a name mapped to a value sets it, a name
// mapped to nullopt removes it. Other variables are inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs program without arguments. Standard output goes to a pipe, or to
// stdout_path when one is given (then out stays empty).
RunResult run_program(const std::string &program, const EnvChanges &env,
                      const char *stdout_path = nullptr);

}  // namespace keyfeed_test
