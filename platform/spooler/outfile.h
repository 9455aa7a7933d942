// Files a job writes for its user. A regular target is written through a
// file of its own and takes the target's place only when complete; an
// existing target is opened as a shell redirect opens it (the kernel's
// rules for files others made in shared folders apply), a pipe only while
// a program reads it, and a replaced one keeps its owner, mode, access list
// and other extended attributes. What a job keeps while it runs (those
// files, its scratch folders) is held here, so that a program stopped by a
// signal can remove it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zkspool {

// The reason a target that is a file of the printer store is refused with.
constexpr int kStoreFileReason = EBUSY;

struct OutputFile {
  int fd = -1;         // where the job writes
  std::string target;  // absolute
  // Beside the target, renamed over it at the end; empty when the target is
  // written in place (the bytes then wait in a nameless file).
  std::string temp;
  int targetFd = -1;  // the existing target, opened to be written in place
  uint64_t device = 0, inode = 0;  // of the file written, once at the target
  // Placed: the file the job's replaced, under the job's temporary name
  // (empty when none stood there), and whether the place can be undone.
  std::string old;
  bool undoable = false;
};

// Opens a file for a job to write target (a regular file, or none yet)
// through: 0, or the system's reason (EACCES for a target its user may not
// write or the kernel keeps from it, ENXIO for a pipe nobody reads,
// kStoreFileReason for a file of the printer store). The
// temporary file is locked for the job's life. /dev/stdout and /dev/stderr
// are the program's own streams, written as they are.
int OpenOutputFile(const std::string& target, OutputFile& file);
// The standard stream (1, 2) that path names, -1 when it names none.
int StandardStreamOf(const std::string& path);
// Puts what was written in the target's place and closes: 0, or the
// system's reason (the temporary file is then gone; a target written in
// place keeps its old bytes unless the copy failed after the space for it
// was reserved). With onlyWhereNone the
// file takes the target's place only where no file stands (else it goes).
int FinishOutputFile(OutputFile& file, bool onlyWhereNone = false);
// FinishOutputFile for a job whose end must be undone should its record
// fail: what was written takes the target's place, the file it replaced
// kept aside (file.old) until KeepPlacedOutput lets it go or
// UndoPlacedOutput puts it back and removes the job's. A target written
// in place, a pipe or a stream cannot be undone (the bytes are out).
int PlaceOutputFile(OutputFile& file);
void KeepPlacedOutput(OutputFile& file);
// False when the target could not be put back.
bool UndoPlacedOutput(OutputFile& file);
// Closes and removes what the job wrote.
void DiscardOutputFile(OutputFile& file);
// Writes size bytes to target as a job's output is written (through
// OpenOutputFile, taking its place only when whole), waiting on a stream
// or pipe left non-blocking: 0, or the system's reason.
int WriteWholeOutput(const std::string& target, const void* data, size_t size);
// All size bytes to fd, waiting while a non-blocking one is full: 0, or
// the system's reason.
int WriteAll(int fd, const void* data, size_t size);

// An unpredictable name beside target, created and opened for writing:
// ".<name>.zkjob-<random>", the name shortened to fit a file name. The
// descriptor, or -1 with errno set.
int MakeTempBeside(const std::string& target, int mode, std::string& temp);
// The path made absolute against the working folder.
std::string AbsolutePath(const std::string& path);
// Removes the regular file at path only while it is the file (device,
// inode) named.
void RemoveIfSame(const std::string& path, uint64_t device, uint64_t inode);

// A scratch folder (fd, reached as name in parentFd) a job uses while it
// runs: locked (flock) while its holder lives, so that a cleaner in any
// process can tell it is in use. Held folders are removed by
// RemoveHeldFiles.
bool LockScratchFolder(int fd);
// True when nobody holds the lock of the folder (or file) at path.
bool IsUnlocked(const char* path);
void HoldScratchFolder(int parentFd, const char* name, int fd);
void ReleaseScratchFolder(int fd);
// Empties the folder through fd and removes it from parentFd while name
// still names it.
void RemoveScratchFolder(int parentFd, const char* name, int fd);

// Removes every held temporary output file and scratch folder: what a
// program stopped by a signal leaves of its jobs.
void RemoveHeldFiles();

// Work a program stopped by a signal must not leave half done (a file made
// and held, a job's row and its file, a job's end) runs while one of these
// lives on its thread; they nest.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
};
// Waits for the guarded work under way and keeps more from starting (it
// waits until the program ends), for a program about to end on a signal.
// Never called inside a StopGuard.
void BeginStop();
// Lets guarded work start again: the program goes on.
void EndStop();

}  // namespace zkspool
