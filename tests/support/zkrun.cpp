/*
 * Filters the test's own environment entry by entry into a list of NAME=value strings, which a
 * forked child can then pass to execve with no shell or PATH search.
 */
#include "support/zkrun.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

namespace zktest {

std::string ProgramTunables() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::string kept;
  std::istringstream in(tunables ? tunables : "");
  for (std::string entry; std::getline(in, entry, ':');) {
    // "a:glibc.malloc.hugetlb=1:b" becomes "a:b"; empty entries go too.
    if (entry.empty() || entry.rfind("glibc.malloc.hugetlb=", 0) == 0) continue;
    kept += (kept.empty() ? "" : ":") + entry;
  }
  return kept;
}

std::vector<std::string> ProgramEnvironment(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ZKPRINT_", 0) == 0 || entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
        entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // With nothing kept, the variable stays unset, not empty.
  if (const std::string tunables = ProgramTunables(); !tunables.empty()) env.push_back("GLIBC_TUNABLES=" + tunables);
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  return env;
}

void ExecProgram(std::vector<std::string> argv, std::vector<std::string> env) {
  // These pointers borrow the strings of argv and env, which must stay unchanged until execve.
  std::vector<char*> a, e;
  for (std::string& s : argv) a.push_back(s.data());
  for (std::string& s : env) e.push_back(s.data());
  a.push_back(nullptr);
  e.push_back(nullptr);
  if (!a.empty() && a[0]) execve(a[0], a.data(), e.data());
  // Reached only when nothing was started; unlike exit, it doesn't flush stdio buffers copied from
  // the parent.
  _exit(127);
}

}  // namespace zktest
