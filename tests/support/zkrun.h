// Starting the programs under test as a user would: an environment of the
// test's own, without the programs' variables, and the program run in place
// of a forked child.
#pragma once

#include <string>
#include <vector>

namespace zktest {

// The test's environment without ZKPRINT_*, HOME and XDG_DATA_HOME, then
// HOME = home and XDG_DATA_HOME = home/data, so that no real store is touched.
std::vector<std::string> ProgramEnvironment(const std::string& home);

// Replaces the calling (forked) process with argv[0] run with argv and env;
// ends the process with 127 when it cannot.
[[noreturn]] void ExecProgram(std::vector<std::string> argv, std::vector<std::string> env);

}  // namespace zktest
