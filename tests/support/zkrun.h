// Starting the programs under test as a user would: an environment of the
// test's own, without the programs' variables, and the program run in place
// of a forked child.
#pragma once

#include <string>
#include <vector>

// Whether the tree is built with the address sanitizer, under which the
// programs run several times slower (gcc names it with a macro, clang
// through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define ZK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_TEST_ASAN 1
#endif
#endif

namespace zktest {

#ifdef ZK_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The test's environment without ZKPRINT_*, HOME and XDG_DATA_HOME, then
// HOME = home and XDG_DATA_HOME = home/data, so that no real store is touched;
// GLIBC_TUNABLES as ProgramTunables gives it.
std::vector<std::string> ProgramEnvironment(const std::string& home);

// The test's GLIBC_TUNABLES without the heap's page size
// (glibc.malloc.hugetlb): scripts/test gives every process huge pages, but
// zkprint chooses its own (starting again with them for a long job), and
// the tests run that choice as a user's run makes it. "" where none is left.
std::string ProgramTunables();

// Replaces the calling (forked) process with argv[0] run with argv and env;
// ends the process with 127 when it cannot.
[[noreturn]] void ExecProgram(std::vector<std::string> argv, std::vector<std::string> env);

}  // namespace zktest
