/*
 * Spawns a child, drains its standard output through a pipe to end of file, and only then waits
 * for it, so a child that fills the pipe can't block against a waiting parent.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zkapp {

int RunProgram(std::vector<std::string> words, std::string* output) {
  int out[2] = {-1, -1};
  if (output && pipe2(out, O_CLOEXEC)) return -1;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    // The duplicate loses close-on-exec, so it alone reaches the new program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // While the parent holds this write end open, read never returns 0 and the loop would hang.
    close(out[1]);
    char buffer[4096];
    for (ssize_t got; !failed && (got = read(out[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      output->append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
  }
  if (failed) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zkapp
