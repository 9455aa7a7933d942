// Where spool folders are made and what becomes of those a process left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filters/spool.h"
#include "platform/spooler/store.h"
#include "support/tempdir.h"

namespace {
namespace spooldir_test {

// Sets an environment variable for a scope.
class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// A folder anybody may write to (no sticky bit) and a private runtime
// folder beside it.
struct OpenAndRuntimeFolders {
  OpenAndRuntimeFolders() {
    std::filesystem::create_directory(open);
    std::filesystem::create_directory(runtime);
    chmod(open.c_str(), 0777);
    chmod(runtime.c_str(), 0700);
  }
  const zktest::TempDir root;
  const std::string open = root.File("open");
  const std::string runtime = root.File("runtime");
};

// A folder others may write to (no sticky bit) could have its spool folder
// renamed and replaced under the job: it is not used, the user's runtime
// folder holds the spool folder instead. A private folder is used as given.
TEST(SpoolFolder, OnlyAFolderNobodyElseMayWriteToHoldsIt) {
  const OpenAndRuntimeFolders folders;
  const std::string& open = folders.open;
  const std::string& runtime = folders.runtime;
  const EnvScope scope("XDG_RUNTIME_DIR", runtime);
  {
    const GSpoolDirectory spool(open);
    ASSERT_TRUE(spool.IsValid()) << spool.Failure();
    EXPECT_EQ(spool.Path().rfind(runtime + "/zkspool-", 0), 0u) << spool.Path();
    EXPECT_TRUE(std::filesystem::is_empty(open));
    struct stat st;
    ASSERT_EQ(stat(spool.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    const GSpoolDirectory spool(runtime);
    EXPECT_EQ(spool.Path().rfind(runtime + "/zkspool-", 0), 0u) << spool.Path();
  }
  // No safe folder to stand in: no spool folder, and the reason says which.
  const EnvScope none("XDG_RUNTIME_DIR", open);
  const std::string store = zkspool::StoreDirectory();
  zkspool::SetStoreDirectory(open);
  const GSpoolDirectory refused(open);
  zkspool::SetStoreDirectory(store);
  EXPECT_FALSE(refused.IsValid());
  EXPECT_EQ(refused.Failure(), "cannot make a spool folder in " + open +
                                   ": it is another user's or others may write to it, and no private folder stands in for it");
  const GSpoolDirectory missing(folders.root.File("missing"));
  EXPECT_EQ(missing.Failure(), "cannot make a spool folder in " + folders.root.File("missing") + ": No such file or directory");
}

// Spool folders carry their process's id and start time: a new one, and a
// job that spools nothing, clear those of processes that are gone and of
// an id now used by another process, and keep those of processes that
// run. A folder others may write to is left alone; the runtime folder that
// would stand in for it is cleared.
TEST(SpoolFolder, FoldersOfProcessesThatAreGoneAreCleared) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string self = std::to_string(getpid());
  const std::string started = std::to_string(zkspool::ProcessStartTime(getpid()));
  for (const bool make : {true, false}) {
    SCOPED_TRACE(make ? "a new spool folder" : "a job that spools nothing");
    const zktest::TempDir root;
    const std::string gone = root.File("zkspool-" + std::to_string(child) + "-1-abcdef");
    const std::string reused = root.File("zkspool-" + self + "-" + started + "1-abcdef");
    const std::string running = root.File("zkspool-" + self + "-" + started + "-abcdef");
    const std::string other = root.File("keep-me");
    for (const std::string& folder : {gone, reused, running, other}) {
      std::filesystem::create_directory(folder);
      std::ofstream(folder + "/page.rpg") << "page";
    }
    if (make) {
      const GSpoolDirectory spool(root.Path());
      ASSERT_TRUE(spool.IsValid()) << spool.Failure();
      EXPECT_EQ(spool.Path().rfind(root.File("zkspool-" + self + "-" + started + "-"), 0), 0u) << spool.Path();
    } else {
      GSpoolDirectory::ClearAbandoned(root.Path());
    }
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_FALSE(std::filesystem::exists(reused));
    EXPECT_TRUE(std::filesystem::exists(running + "/page.rpg"));
    EXPECT_TRUE(std::filesystem::exists(other + "/page.rpg"));
    if (!make) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path()), {}), 2);
    }
  }
  const OpenAndRuntimeFolders folders;
  const std::string& open = folders.open;
  const std::string& runtime = folders.runtime;
  const std::string inOpen = open + "/zkspool-" + std::to_string(child) + "-1-abcdef";
  const std::string inRuntime = runtime + "/zkspool-" + std::to_string(child) + "-1-abcdef";
  std::filesystem::create_directory(inOpen);
  std::filesystem::create_directory(inRuntime);
  const EnvScope scope("XDG_RUNTIME_DIR", runtime);
  GSpoolDirectory::ClearAbandoned(open);
  EXPECT_TRUE(std::filesystem::exists(inOpen));
  EXPECT_FALSE(std::filesystem::exists(inRuntime));
}

// A spool folder in use is locked for its life: a cleaner keeps it whatever
// its name says, as it must for a job in another process-id namespace, whose
// process id names another process here or none.
TEST(SpoolFolder, ALockedFolderIsKeptWhateverItsNameSays) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const zktest::TempDir root;
  const std::string gone = root.File("zkspool-" + std::to_string(child) + "-1-locked");
  std::filesystem::create_directory(gone);
  std::ofstream(gone + "/page.rpg") << "page";
  const int held = open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  GSpoolDirectory::ClearAbandoned(root.Path());
  EXPECT_TRUE(std::filesystem::exists(gone + "/page.rpg"));
  close(held);
  GSpoolDirectory::ClearAbandoned(root.Path());
  EXPECT_FALSE(std::filesystem::exists(gone));

  // A job in a process-id namespace of its own (possible for root).
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t outer = fork();
  if (outer == 0) {
    close(ready[0]);
    close(done[1]);
    if (unshare(CLONE_NEWPID) != 0) _exit(3);
    const pid_t inner = fork();
    if (inner == 0) {
      // Process 1 of its namespace.
      bool told = false;
      {
        const GSpoolDirectory spool(root.Path());
        char byte = spool.IsValid() ? 'y' : 'n';
        told = write(ready[1], &byte, 1) == 1 && read(done[0], &byte, 1) >= 0;
      }
      _exit(told ? 0 : 1);
    }
    int status = 0;
    _exit(inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  ASSERT_GT(outer, 0);
  close(ready[1]);
  close(done[0]);
  char made = 0;
  const bool started = read(ready[0], &made, 1) == 1;
  if (started) {
    EXPECT_EQ(made, 'y');
    GSpoolDirectory::ClearAbandoned(root.Path());
    // Its folder is there still.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path()), {}), 1);
  }
  close(done[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  if (!started) GTEST_SKIP() << "no process-id namespace of its own here (needs root)";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // It removed its folder as it ended.
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

}  // namespace spooldir_test
}  // namespace
