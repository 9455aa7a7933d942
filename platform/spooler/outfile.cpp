#include "platform/spooler/outfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/spooler/store.h"

namespace zkspool {

namespace {

struct HeldFile {
  std::string path;
  uint64_t device, inode;
};
struct HeldFolder {
  int parentFd;
  std::string name;
  int fd;
};
struct Held {
  std::mutex mutex;
  std::vector<HeldFile> files;
  std::vector<HeldFolder> folders;
};
Held& TheHeld() {
  static Held* held = new Held;
  return *held;
}

void HoldFileAs(const std::string& path, uint64_t device, uint64_t inode) {
  Held& held = TheHeld();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.files.push_back({path, device, inode});
}

void HoldFile(const std::string& path, int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) HoldFileAs(path, st.st_dev, st.st_ino);
}

void ReleaseFile(const std::string& path) {
  Held& held = TheHeld();
  std::lock_guard<std::mutex> lock(held.mutex);
  std::erase_if(held.files, [&](const HeldFile& f) { return f.path == path; });
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file nobody can name, for bytes that wait: in the first of folders
// that takes one.
int NamelessFile(const std::vector<std::string>& folders) {
  int reason = ENOENT;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    reason = errno;
    // No nameless files on this file system: a named one, gone at once.
    std::string temp;
    const int named = MakeTempBeside(folder + "/job", 0600, temp);
    if (named >= 0) {
      unlink(temp.c_str());
      return named;
    }
  }
  errno = reason;
  return -1;
}

// Copies size bytes at offset from one file to the other, at the same place.
int CopyRange(int from, int to, off_t offset, off_t size) {
  std::vector<char> buffer(64 * 1024);
  for (off_t at = offset; at < offset + size;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(offset + size - at, static_cast<off_t>(buffer.size())));
    const ssize_t got = pread(from, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return put < 0 ? errno : EIO;
      done += put;
    }
    at += got;
  }
  return 0;
}

// Whether the file system of fd writes every change to new blocks
// (btrfs, ZFS, bcachefs).
bool CopiesOnWrite(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<uint64_t>(fs.f_type);
  return type == 0x9123683EU || type == 0x2FC12FC1U || type == 0xCA451A4EU;
}

// On a file system that copies on write, the job's blocks (their room
// already taken) are shared into the target instead of written again: the
// overwrite needs no new room, so a full disk cannot leave it half done. A
// clone may end in a partial block only at the target's end, so a job
// shorter than the target is first lengthened to the target's size by a
// hole (no room), which the target then loses. -1 where the blocks cannot
// be shared.
int CloneInto(int from, int to, off_t size, off_t old) {
  if (size < old && ftruncate(from, old) != 0) return -1;
  if (ioctl(to, FICLONE, from) != 0) {
    const int reason = errno;
    if (size < old) (void)!ftruncate(from, size);
    const bool unsupported = reason == EXDEV || reason == EOPNOTSUPP || reason == ENOTTY || reason == EINVAL ||
                             reason == ENOSYS || reason == EPERM;
    return unsupported ? -1 : reason;
  }
  if (size < old && ftruncate(to, size) != 0) return errno;
  return 0;
}

// Puts the whole of from in place of to's bytes. The space comes first
// (reserved, then the part past the old end written), so that a full disk,
// a quota or a size limit leaves the old bytes as they were; only then are
// they overwritten.
int CopyInto(int from, int to) {
  struct stat source, target;
  if (fstat(from, &source) != 0 || fstat(to, &target) != 0) return errno;
  const off_t size = source.st_size, old = target.st_size;
  const bool copiesOnWrite = size > 0 && CopiesOnWrite(to);
  if (copiesOnWrite) {
    if (const int reason = CloneInto(from, to, size, old); reason >= 0) return reason;
  }
  if (size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    const int reason = errno;
    // File systems without reservations still get the part past the old end
    // first.
    if (reason != EOPNOTSUPP && reason != ENOSYS && reason != EINVAL && reason != ENODEV) {
      (void)!ftruncate(to, old);  // gives back what was reserved past the end
      return reason;
    }
  }
  // Where it cannot share blocks, a file system that copies on write puts
  // every overwritten block in new space, and a reservation over written
  // blocks holds none of it: the room must be there, with some to spare
  // for its own records.
  if (copiesOnWrite) {
    struct statvfs disk;
    const uint64_t spare = std::max<uint64_t>(static_cast<uint64_t>(size) / 8, 4u << 20);
    if (fstatvfs(to, &disk) != 0) return errno;
    if (static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < static_cast<uint64_t>(size) + spare) {
      (void)!ftruncate(to, old);
      return ENOSPC;
    }
  }
  if (size > old) {
    if (const int reason = CopyRange(from, to, old, size - old)) {
      (void)!ftruncate(to, old);
      return reason;
    }
  }
  if (const int reason = CopyRange(from, to, 0, std::min(size, old))) return reason;
  if (size < old && ftruncate(to, size) != 0) return errno;
  return 0;
}

// The extended attribute names of the file, or false when they cannot be
// read.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      const std::string name(list.data() + at);
      if (!name.empty()) names.push_back(name);
      at += name.size() + 1;
    }
    return true;
  }
  return false;
}

// Gives to the extended attributes of from, the access list among them,
// and takes away any others (a folder's default access list): false when
// one cannot be carried over.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> names, had;
  if (!AttributeNames(from, names) || !AttributeNames(to, had)) return false;
  for (const std::string& name : had) {
    if (std::find(names.begin(), names.end(), name) == names.end() && fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : names) {
    std::vector<char> value;
    ssize_t got = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<size_t>(size));
      got = size == 0 ? 0 : fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0 || fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) return false;
  }
  return true;
}

// Blocking writes again, once a descriptor is open.
void Blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  bool stopping = false;
};
Gate& TheGate() {
  static Gate* gate = new Gate;
  return *gate;
}
thread_local int t_guards = 0;

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder)) return path;
  const std::string base = folder;
  return (base == "/" ? base : base + "/") + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

int MakeTempBeside(const std::string& target, int mode, std::string& temp) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static constexpr char kMark[] = ".zkjob-";
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t kRandom = 10;
  // "." + base + mark + random fits a file name: a long base is cut, not
  // inside a character.
  const size_t room = NAME_MAX - 1 - (sizeof kMark - 1) - kRandom;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kRandom];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = folder + "." + base + kMark;
    for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      temp = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void RemoveIfSame(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat now;
  if (lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device && now.st_ino == inode) {
    unlink(path.c_str());
  }
}

int StandardStreamOf(const std::string& path) {
  if (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1") return STDOUT_FILENO;
  if (path == "/dev/stderr" || path == "/dev/fd/2" || path == "/proc/self/fd/2") return STDERR_FILENO;
  return -1;
}

int OpenOutputFile(const std::string& path, OutputFile& file) {
  const StopGuard guard;
  file = OutputFile();
  file.target = AbsolutePath(path);
  const std::string& target = file.target;
  if (const int stream = StandardStreamOf(target); stream >= 0) {
    // Where the program's stream goes, from where it stands: reopened by
    // name, a file would be written over from its start or replaced.
    file.fd = fcntl(stream, F_DUPFD_CLOEXEC, 3);
    file.targetFd = file.fd;
    return file.fd < 0 ? errno : 0;
  }
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    // A new file: the user's umask sets its mode.
    file.fd = MakeTempBeside(target, 0666, file.temp);
    if (file.fd < 0) return errno;
  } else if (S_ISDIR(st.st_mode)) {
    return EISDIR;
  } else if (S_ISREG(st.st_mode) && IsStoreFile(st.st_dev, st.st_ino)) {
    // By any name: the store's database replaced by a job is every
    // printer and setting gone.
    return kStoreFileReason;
  } else {
    // An existing file is opened as a shell redirect opens it: only when
    // its user may write it, and with O_CREAT, so that the kernel's rules
    // for files and pipes that others made in a shared sticky folder
    // (fs.protected_regular, fs.protected_fifos) apply. Without blocking:
    // a pipe that nobody reads is refused (ENXIO), never waited for.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    if (fstat(fd, &st) != 0) {
      const int reason = errno;
      close(fd);
      return reason;
    }
    Blocking(fd);
    file.targetFd = fd;
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe is written as it is.
      file.fd = fd;
      return 0;
    }
    // Replaced when the new file can take its owner, group, mode,
    // attributes and only name; otherwise written in place.
    if ((st.st_uid == geteuid() || geteuid() == 0) && st.st_nlink == 1) {
      file.fd = MakeTempBeside(target, 0600, file.temp);
      struct stat made;
      bool kept = file.fd >= 0 && fstat(file.fd, &made) == 0;
      if (kept && (made.st_uid != st.st_uid || made.st_gid != st.st_gid)) {
        kept = fchown(file.fd, st.st_uid, st.st_gid) == 0;
      }
      kept = kept && fchmod(file.fd, st.st_mode & 07777) == 0 && CopyAttributes(file.targetFd, file.fd);
      if (!kept && file.fd >= 0) {
        close(file.fd);
        unlink(file.temp.c_str());
        file.fd = -1;
        file.temp.clear();
      }
    }
    if (file.fd >= 0) {
      close(file.targetFd);
      file.targetFd = -1;
    } else {
      file.fd = NamelessFile({FolderOf(target), StoreDirectory(), P_tmpdir});
      if (file.fd < 0) {
        const int reason = errno;
        close(file.targetFd);
        file.targetFd = -1;
        return reason;
      }
      return 0;
    }
  }
  // Locked while the job lives: a cleaner in any process leaves it.
  (void)flock(file.fd, LOCK_EX | LOCK_NB);
  HoldFile(file.temp, file.fd);
  return 0;
}

int FinishOutputFile(OutputFile& file, bool onlyWhereNone) {
  const StopGuard guard;
  int reason = 0;
  struct stat written {};
  const bool known = fstat(file.fd, &written) == 0;
  if (!file.temp.empty()) {
    if (close(file.fd) != 0) reason = errno == EINTR ? EIO : errno;
    bool moved = false;
    if (reason == 0) {
      moved = onlyWhereNone
                  ? renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.target.c_str(), RENAME_NOREPLACE) == 0
                  : rename(file.temp.c_str(), file.target.c_str()) == 0;
      if (!moved && !onlyWhereNone) reason = errno;
    }
    ReleaseFile(file.temp);
    if (moved) {
      file.device = written.st_dev;
      file.inode = written.st_ino;
      // Kept only where none stood: still the job's until its program
      // decides, and gone with it should a signal stop it first.
      if (onlyWhereNone) HoldFileAs(file.target, file.device, file.inode);
    } else if (known) {
      RemoveIfSame(file.temp, written.st_dev, written.st_ino);
    }
  } else if (file.targetFd >= 0 && file.targetFd != file.fd) {
    // Written in place: what waited goes into the target, except for a job
    // that keeps nothing where a file stands.
    if (!onlyWhereNone) reason = CopyInto(file.fd, file.targetFd);
    close(file.fd);
    if (close(file.targetFd) != 0 && reason == 0) reason = errno == EINTR ? EIO : errno;
  } else if (close(file.fd) != 0) {
    reason = errno == EINTR ? EIO : errno;
  }
  file.fd = file.targetFd = -1;
  file.temp.clear();
  return reason;
}

int PlaceOutputFile(OutputFile& file) {
  const StopGuard guard;
  file.old.clear();
  file.undoable = false;
  if (file.temp.empty()) return FinishOutputFile(file);
  struct stat written {};
  if (fstat(file.fd, &written) != 0) {
    const int reason = errno;
    DiscardOutputFile(file);
    return reason;
  }
  const int closed = close(file.fd) != 0 ? (errno == EINTR ? EIO : errno) : 0;
  file.fd = -1;
  if (closed != 0) {
    RemoveIfSame(file.temp, written.st_dev, written.st_ino);
    ReleaseFile(file.temp);
    file.temp.clear();
    return closed;
  }
  // Swapped with the target, the old file waits under the job's name; a
  // file system that cannot swap gets a plain replace.
  int reason = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE) == 0) {
      file.old = file.temp;
      file.undoable = true;
      break;
    }
    if (errno == ENOENT) {
      if (renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.target.c_str(), RENAME_NOREPLACE) == 0) {
        file.undoable = true;
        ReleaseFile(file.temp);
        break;
      }
      if (errno == EEXIST) continue;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
      reason = errno;
    } else if (rename(file.temp.c_str(), file.target.c_str()) != 0) {
      reason = errno;
    } else {
      ReleaseFile(file.temp);
    }
    break;
  }
  if (reason != 0) {
    RemoveIfSame(file.temp, written.st_dev, written.st_ino);
    ReleaseFile(file.temp);
    file.temp.clear();
    return reason;
  }
  file.device = written.st_dev;
  file.inode = written.st_ino;
  if (file.undoable && file.old.empty()) HoldFileAs(file.target, file.device, file.inode);
  file.temp.clear();
  return 0;
}

void KeepPlacedOutput(OutputFile& file) {
  const StopGuard guard;
  if (!file.old.empty()) {
    unlink(file.old.c_str());
    ReleaseFile(file.old);
  } else if (file.undoable) {
    ReleaseFile(file.target);
  }
  file.old.clear();
  file.undoable = false;
}

bool UndoPlacedOutput(OutputFile& file) {
  const StopGuard guard;
  bool undone = file.undoable;
  if (!file.old.empty()) {
    // Swapped back only while the target is still the job's file.
    struct stat now;
    undone = lstat(file.target.c_str(), &now) == 0 && now.st_dev == file.device && now.st_ino == file.inode &&
             renameat2(AT_FDCWD, file.old.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE) == 0;
    if (undone) RemoveIfSame(file.old, file.device, file.inode);
    ReleaseFile(file.old);
  } else if (file.undoable) {
    RemoveIfSame(file.target, file.device, file.inode);
    ReleaseFile(file.target);
  }
  file.old.clear();
  file.undoable = false;
  return undone;
}

void DiscardOutputFile(OutputFile& file) {
  if (file.fd < 0) return;
  struct stat written {};
  const bool known = fstat(file.fd, &written) == 0;
  close(file.fd);
  if (file.targetFd >= 0 && file.targetFd != file.fd) close(file.targetFd);
  if (!file.temp.empty()) {
    if (known) RemoveIfSame(file.temp, written.st_dev, written.st_ino);
    ReleaseFile(file.temp);
  }
  file.fd = file.targetFd = -1;
  file.temp.clear();
}

int WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t at = 0; at < size;) {
    const ssize_t put = write(fd, bytes + at, size - at);
    if (put > 0) {
      at += static_cast<size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      // A stream handed over non-blocking: wait for room, as a blocking
      // one would.
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
    } else if (put < 0 && errno != EINTR) {
      return errno;
    } else if (put == 0) {
      return EIO;
    }
  }
  return 0;
}

int WriteWholeOutput(const std::string& target, const void* data, size_t size) {
  OutputFile file;
  int reason = OpenOutputFile(target, file);
  if (reason == 0) reason = WriteAll(file.fd, data, size);
  if (reason == 0) return FinishOutputFile(file);
  DiscardOutputFile(file);
  return reason;
}

bool LockScratchFolder(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool IsUnlocked(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return !locked;
}

void HoldScratchFolder(int parentFd, const char* name, int fd) {
  Held& held = TheHeld();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.folders.push_back({parentFd, name, fd});
}

void ReleaseScratchFolder(int fd) {
  Held& held = TheHeld();
  std::lock_guard<std::mutex> lock(held.mutex);
  std::erase_if(held.folders, [&](const HeldFolder& f) { return f.fd == fd; });
}

void RemoveScratchFolder(int parentFd, const char* name, int fd) {
  const int listing = dup(fd);
  if (DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr) {
    rewinddir(folder);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
      const std::string leaf = entry->d_name;
      if (leaf != "." && leaf != "..") names.push_back(leaf);
    }
    closedir(folder);
    for (const std::string& leaf : names) {
      if (unlinkat(fd, leaf.c_str(), 0) != 0 && errno == EISDIR) unlinkat(fd, leaf.c_str(), AT_REMOVEDIR);
    }
  } else if (listing >= 0) {
    close(listing);
  }
  struct stat held, named;
  if (fstat(fd, &held) == 0 && fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    unlinkat(parentFd, name, AT_REMOVEDIR);
  }
}

StopGuard::StopGuard() {
  if (t_guards++ > 0) return;
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.changed.wait(lock, [&] { return !gate.stopping; });
  ++gate.active;
}

StopGuard::~StopGuard() {
  if (--t_guards > 0) return;
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  if (--gate.active == 0) gate.changed.notify_all();
}

void BeginStop() {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.stopping = true;
  gate.changed.wait(lock, [&] { return gate.active == 0; });
}

void EndStop() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.stopping = false;
  gate.changed.notify_all();
}

void RemoveHeldFiles() {
  Held& held = TheHeld();
  std::lock_guard<std::mutex> lock(held.mutex);
  for (const HeldFile& f : held.files) RemoveIfSame(f.path, f.device, f.inode);
  for (const HeldFolder& f : held.folders) RemoveScratchFolder(f.parentFd, f.name.c_str(), f.fd);
}

}  // namespace zkspool
