// The kernel's native file routines and the string helpers of "ntdll.dll",
// over POSIX files below the file root, and the image that offers them.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kfiles.h"
#include "platform/spooler/outfile.h"
#include "platform/win/codepage.h"

namespace zkkernel {
namespace {

// Emulates a small set of native kernel file and string routines on top of POSIX files, and hands
// out their addresses through a pretend loadable image. A caller loads the image, looks a routine
// up by name and calls it. File names then pass through RelativePath and OpenKernelFile, which
// keep them below one configurable root. An open file lives in a table keyed by numeric handle,
// and reads, writes, queries and closes find it there again. The root, the handle table, the image
// state and the last create request each have their own mutex, so calls may come from several
// threads.
struct Root {
  std::mutex lock;
  std::string directory = "/";
};

// Allocated once and never destroyed, so a call made while statics are torn down at exit still
// finds a live mutex and string. The file table and the image state are kept the same way.
Root& TheRoot() {
  static Root* root = new Root;
  return *root;
}

// openat2 below the root: no part of the path, links included, leaves it.
int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2, unlike open, rejects a call that gives a mode without O_CREAT, so the mode has to be
  // zero for a plain open.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace

void SetFileRoot(const std::string& directory) {
  std::lock_guard<std::mutex> guard(TheRoot().lock);
  // The stored root is never empty, and HostPathTo and KernelName rely on that when they call
  // back() on it.
  TheRoot().directory = directory.empty() ? "/" : directory;
}

std::string FileRoot() {
  std::lock_guard<std::mutex> guard(TheRoot().lock);
  return TheRoot().directory;
}

std::optional<std::string> RelativePath(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  // A zero inside the counted name would cut the path short at c_str(), so that a different file
  // would be opened than the one named.
  for (char16_t c : name)
    if (c == 0) return std::nullopt;
  const std::string text = zkwin::Utf16ToUtf8(name);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs one step past the end, so that the last part is stored without a separator after
  // it.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    if (i > start) parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (!parts.empty() && (parts[0] == "??" || parts[0] == "DosDevices" || parts[0] == "GLOBAL??"))
    parts.erase(parts.begin());
  // A name made only of separators or of the prefix alone ends here, so callers never get an empty
  // path that would mean the root itself.
  if (parts.empty()) return std::nullopt;
  std::string relative;
  for (const std::string& part : parts) {
    // Dot parts are refused rather than resolved: a\..\b is no name here, even though it would
    // stay below the root.
    if (part == "." || part == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return relative;
}

size_t HostPathTo(std::u16string_view name, char* out, size_t room) {
  std::optional<std::string> relative = RelativePath(name);
  if (!relative) return zkwin::kNoText;
  std::string path = FileRoot();
  if (path.back() != '/') path += '/';
  path += *relative;
  if (path.size() <= room) std::memcpy(out, path.data(), path.size());
  return path.size();
}

std::u16string KernelName(const std::string& hostPath) {
  std::string root = FileRoot();
  // The slash belongs to the prefix compared below. Without it, /srvx/a would pass as a file under
  // /srv.
  if (root.back() != '/') root += '/';
  if (hostPath.size() <= root.size() || hostPath.compare(0, root.size(), root) != 0) return {};
  std::string relative = hostPath.substr(root.size());
  for (char& c : relative)
    if (c == '/') c = '\\';
  return zkwin::Utf8ToUtf16("\\??\\" + relative);
}

// Follows the same length rule as HostPathTo, but in UTF-8 bytes of the native name. A null path
// or one outside the root gives kNoText.
size_t KernelNameTo(const char* hostPath, char* out, size_t room) {
  if (!hostPath) return zkwin::kNoText;
  const std::u16string name = KernelName(hostPath);
  if (name.empty()) return zkwin::kNoText;
  const std::string text = zkwin::Utf16ToUtf8(name);
  if (text.size() <= room) std::memcpy(out, text.data(), text.size());
  return text.size();
}

// Returns a descriptor that the caller must close, or -1 with errno set for StatusOfErrno. The
// root is opened anew on each call, so a change by SetFileRoot takes effect from the next open.
int OpenKernelFile(std::u16string_view name, int flags, mode_t mode) {
  std::optional<std::string> relative = RelativePath(name);
  if (!relative) {
    // No system call has failed at this point, so errno is set by hand; StatusOfErrno turns EINVAL
    // into an invalid name.
    errno = EINVAL;
    return -1;
  }
  const std::string root = FileRoot();
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  const int fd = OpenBeneath(rootFd, *relative, flags, mode);
  // close may overwrite errno, and callers tell a missing file from other failures by it.
  const int saved = errno;
  ::close(rootFd);
  errno = saved;
  return fd;
}

bool UnlinkKernelFile(std::u16string_view name, dev_t device, ino_t inode) {
  std::optional<std::string> relative = RelativePath(name);
  if (!relative) return false;
  const size_t slash = relative->rfind('/');
  const std::string parent = slash == std::string::npos ? "." : relative->substr(0, slash);
  const std::string base = slash == std::string::npos ? *relative : relative->substr(slash + 1);
  const int dirFd = parent == "." ? OpenKernelRoot() : OpenKernelFile(
      zkwin::Utf8ToUtf16(parent), O_PATH | O_DIRECTORY, 0);
  if (dirFd < 0) return false;
  struct stat st {};
  // Only the file that was open: another one made under the name since
  // stays.
  bool done = ::fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              st.st_dev == device && st.st_ino == inode && ::unlinkat(dirFd, base.c_str(), 0) == 0;
  ::close(dirFd);
  return done;
}

// The descriptor belongs to the caller. Being O_PATH it serves only as a base for the *at calls
// and cannot list or read the folder.
int OpenKernelRoot() {
  const std::string root = FileRoot();
  return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

NTSTATUS StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return STATUS_ACCESS_DENIED;
    case EEXIST:
      return STATUS_OBJECT_NAME_COLLISION;
    case EISDIR:
      return STATUS_FILE_IS_A_DIRECTORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STATUS_DISK_FULL;
    // EXDEV is what openat2 reports for a path or link that would leave the root, and ELOOP covers
    // a refused magic link, so both count as bad names.
    case EXDEV:
    case ELOOP:
    case EINVAL:
    case ENAMETOOLONG:
      return STATUS_OBJECT_NAME_INVALID;
    case ENOMEM:
      return STATUS_NO_MEMORY;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

namespace {

// ---- open files ---------------------------------------------------------------------

struct OpenFile {
  // Runs when the last shared_ptr goes. A transfer still under way on another thread therefore
  // keeps the descriptor valid after ZwClose has taken the handle out of the table.
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool read = false;
  bool write = false;
  bool remove = false;  // delete access
  ULONG share = 0;
  // Device and inode identify the file whatever name it was opened by. Sharing checks and deletion
  // on close compare these, not names.
  dev_t device = 0;
  ino_t inode = 0;
  // Set by the open that asked for it, or passed on by ZwClose from another handle to the same
  // file.
  bool deleteOnClose = false;
  std::u16string name;
  // Held for a whole transfer, so that two calls on one handle cannot use the same position.
  std::mutex positionLock;
  int64_t position = 0;
};

struct FileTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<OpenFile>> open;
  // Handles start at 0x1000 and grow by 4. A closed number is not handed out again, so a stale
  // handle fails the lookup instead of reaching a later file.
  uintptr_t next = 0x1000;
};

FileTable& Files() {
  static FileTable* table = new FileTable;
  return *table;
}

// The table lock is held only for the search; the returned reference keeps the file alive
// afterwards. Null means an unknown or closed handle.
std::shared_ptr<OpenFile> Lookup(HANDLE handle) {
  std::lock_guard<std::mutex> guard(Files().lock);
  auto it = Files().open.find(reinterpret_cast<uintptr_t>(handle));
  return it == Files().open.end() ? nullptr : it->second;
}

// Whether an open of the same file with this access and sharing may stand
// beside every one already open (table locked).
bool SharingAllows(const OpenFile& added) {
  for (const auto& [handle, file] : Files().open) {
    if (file->device != added.device || file->inode != added.inode) continue;
    // The test goes both ways: the new access must be shared by each earlier open, and each
    // earlier access by the new one. A reader that shares reading still blocks a second reader
    // that shares nothing, because file->read meets an added.share of 0.
    if ((added.read && !(file->share & FILE_SHARE_READ)) ||
        (added.write && !(file->share & FILE_SHARE_WRITE)) ||
        (added.remove && !(file->share & FILE_SHARE_DELETE)) ||
        (file->read && !(added.share & FILE_SHARE_READ)) ||
        (file->write && !(added.share & FILE_SHARE_WRITE)) ||
        (file->remove && !(added.share & FILE_SHARE_DELETE)))
      return false;
  }
  return true;
}

// ---- the image's routines ------------------------------------------------------------------

enum Routine : size_t {
  // The order must match kExports, since RoutineCalls uses one index for both the name and the
  // counter. A row out of place would report another routine's count.
  kZwCreateFile,
  kZwClose,
  kZwReadFile,
  kZwWriteFile,
  kZwQueryInformationFile,
  kZwSetInformationFile,
  kRtlAnsiStringToUnicodeString,
  kRtlFreeUnicodeString,
  kRtlInitAnsiString,
  kRtlInitUnicodeString,
  kRtlConvertLongToLargeInteger,
  kRtlLargeIntegerAdd,
  kRtlLargeIntegerSubtract,
  kRoutineCount
};

std::array<std::atomic<uint64_t>, kRoutineCount> gCalls{};

// Relaxed order is enough because the counters guard no other data.
void Count(Routine routine) { gCalls[routine].fetch_add(1, std::memory_order_relaxed); }

std::mutex gLastCreateLock;
CreateRequest gLastCreate;

constexpr ULONG kStringTag = 0x72747355;  // "Ustr"

// Accepts a null status block, so the routines can use it even to reject a call that came without
// one.
NTSTATUS Finish(IO_STATUS_BLOCK* status, NTSTATUS result, ULONG_PTR information) {
  if (status) {
    status->Status = result;
    status->Information = information;
  }
  return result;
}

// Opens in two steps, first as an existing file and then, if there is none and the disposition
// allows it, as a new one; that is how it knows which result to report. For FILE_OPEN_IF with
// GENERIC_WRITE on a missing name, the O_WRONLY open gives ENOENT, the second adds O_CREAT and
// O_EXCL, and the answer is FILE_CREATED. The size hint is ignored.
NTSTATUS ZwCreateFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                      IO_STATUS_BLOCK* status, LARGE_INTEGER*, ULONG attributes, ULONG share,
                      ULONG disposition, ULONG options, PVOID eaBuffer, ULONG eaLength) {
  Count(kZwCreateFile);
  if (!handle || !object || !status || object->Length != sizeof(OBJECT_ATTRIBUTES) ||
      object->RootDirectory || !object->ObjectName || !object->ObjectName->Buffer ||
      eaBuffer || eaLength || disposition > FILE_OVERWRITE_IF ||
      (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) ||
      ((options & FILE_DELETE_ON_CLOSE) && !(access & DELETE)))
    return Finish(status, STATUS_INVALID_PARAMETER, 0);
  *handle = nullptr;
  const UNICODE_STRING& text = *object->ObjectName;
  // Length counts bytes and the buffer need not end in a zero, so the view is built from half of
  // it.
  const std::u16string_view name(text.Buffer, text.Length / 2);
  {
    // Recorded before the open is tried, so LastCreateRequest also shows requests that failed
    // later, but not those refused above for bad parameters.
    std::lock_guard<std::mutex> guard(gLastCreateLock);
    gLastCreate = CreateRequest{access, attributes, share, disposition, options,
                                object->Attributes, std::u16string(name)};
  }

  auto file = std::make_shared<OpenFile>();
  // Only the generic bits and DELETE are looked at. A mask of specific rights alone gives a handle
  // that Transfer refuses for both reading and writing.
  file->read = (access & GENERIC_READ) != 0;
  file->write = (access & GENERIC_WRITE) != 0;
  file->remove = (access & DELETE) != 0;
  file->share = share;
  file->deleteOnClose = (options & FILE_DELETE_ON_CLOSE) != 0;
  file->name = name;
  const bool truncates = disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE ||
                         disposition == FILE_OVERWRITE_IF;
  const bool creates = disposition != FILE_OPEN && disposition != FILE_OVERWRITE;
  // ftruncate needs a writable descriptor, so a truncating disposition opens for writing even
  // without write access; file->write stays false and ZwWriteFile still refuses. With neither
  // read, write nor truncation, O_PATH is enough for fstat and the sharing check.
  int flags = file->read && (file->write || truncates) ? O_RDWR
              : file->write || truncates               ? O_WRONLY
              : file->read                             ? O_RDONLY
                                                       : O_PATH;
  ULONG_PTR what = FILE_OPENED;
  int fd = OpenKernelFile(name, flags, 0);
  if (fd < 0 && errno == ENOENT && creates) {
    // The mode, less the umask, binds later opens only: the handle that creates a read-only file
    // can still write to it.
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // O_PATH cannot create a file, so an open for DELETE alone creates with O_RDONLY.
    if (flags == O_PATH) flags = O_RDONLY;
    // No file is made once a signal's stop has begun emptying the folders.
    const zkspool::StopGuard making;
    // O_EXCL keeps FILE_CREATED true: a file that appeared since the first try makes this open
    // fail instead of passing for a new one.
    fd = OpenKernelFile(name, flags | O_CREAT | O_EXCL, mode);
    what = FILE_CREATED;
  } else if (fd >= 0 && disposition == FILE_CREATE) {
    ::close(fd);
    return Finish(status, STATUS_OBJECT_NAME_COLLISION, 0);
  }
  if (fd < 0) return Finish(status, StatusOfErrno(errno), 0);
  // From here each early return leaves closing the descriptor to the OpenFile destructor.
  file->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Finish(status, StatusOfErrno(errno), 0);
  // A read-only or O_PATH open of a folder succeeds, so folders have to be turned away here.
  if (S_ISDIR(st.st_mode)) return Finish(status, STATUS_FILE_IS_A_DIRECTORY, 0);
  file->device = st.st_dev;
  file->inode = st.st_ino;

  // The lock covers the sharing check, the truncation and the insertion together. Otherwise two
  // conflicting opens could both pass before either was in the table.
  std::lock_guard<std::mutex> guard(Files().lock);
  if (what == FILE_OPENED && !SharingAllows(*file))
    return Finish(status, STATUS_SHARING_VIOLATION, 0);
  if (what == FILE_OPENED && truncates) {
    // Truncating only now, rather than with O_TRUNC in the open, leaves the contents alone when
    // sharing is refused.
    if (::ftruncate(fd, 0) != 0) return Finish(status, StatusOfErrno(errno), 0);
    what = disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
  }
  const uintptr_t id = Files().next;
  Files().next += 4;
  Files().open.emplace(id, std::move(file));
  *handle = reinterpret_cast<HANDLE>(id);
  return Finish(status, STATUS_SUCCESS, what);
}

NTSTATUS ZwClose(HANDLE handle) {
  Count(kZwClose);
  std::shared_ptr<OpenFile> file;
  std::shared_ptr<OpenFile> heir;
  {
    std::lock_guard<std::mutex> guard(Files().lock);
    auto it = Files().open.find(reinterpret_cast<uintptr_t>(handle));
    if (it == Files().open.end()) return STATUS_INVALID_HANDLE;
    file = std::move(it->second);
    // The entry must be gone before the search for an heir, or the closing handle would find
    // itself.
    Files().open.erase(it);
    // A file to be deleted goes when its last handle closes.
    if (file->deleteOnClose) {
      // With 0x1000 marked for deletion and 0x1004 on the same file, closing 0x1000 marks 0x1004
      // and removes nothing; closing 0x1004 then finds no heir and unlinks.
      for (auto& [id, other] : Files().open)
        if (other->device == file->device && other->inode == file->inode) heir = other;
      if (heir) heir->deleteOnClose = true;
    }
  }
  // The descriptor in file is still open here, so the file system cannot give its inode number to
  // another file before UnlinkKernelFile compares it.
  if (file->deleteOnClose && !heir) UnlinkKernelFile(file->name, file->device, file->inode);
  return STATUS_SUCCESS;
}

// Serves both reading and writing, always synchronously: events, completion routines and lock keys
// are refused. An explicit offset also moves the handle's position: with the position at 100, 20
// bytes read at offset 10 leave it at 30.
NTSTATUS Transfer(bool writing, HANDLE handle, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                  IO_STATUS_BLOCK* status, PVOID buffer, ULONG length, LARGE_INTEGER* offset,
                  ULONG* key) {
  if (event || apcRoutine || apcContext || key || !status || (!buffer && length))
    return Finish(status, STATUS_INVALID_PARAMETER, 0);
  std::shared_ptr<OpenFile> file = Lookup(handle);
  if (!file) return Finish(status, STATUS_INVALID_HANDLE, 0);
  if (writing ? !file->write : !file->read) return Finish(status, STATUS_ACCESS_DENIED, 0);
  std::lock_guard<std::mutex> guard(file->positionLock);
  int64_t at = file->position;
  if (offset) {
    // Negative values are the native way to ask for the end of the file or the current position;
    // they are refused here.
    if (offset->QuadPart < 0) return Finish(status, STATUS_INVALID_PARAMETER, 0);
    at = offset->QuadPart;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n =
        writing ? ::pwrite(file->fd, static_cast<const char*>(buffer) + done, length - done,
                           static_cast<off_t>(at + static_cast<int64_t>(done)))
                : ::pread(file->fd, static_cast<char*>(buffer) + done, length - done,
                          static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes already written are reported as a success with a smaller count, and an error shows
      // only when nothing was transferred.
      if (done) break;
      return Finish(status, StatusOfErrno(errno), 0);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (!writing) break;  // a read answers what one call gave
  }
  file->position = at + static_cast<int64_t>(done);
  // Reading zero bytes from a non-empty request means the end of the file; a request for zero
  // bytes succeeds.
  if (!writing && length && !done) return Finish(status, STATUS_END_OF_FILE, 0);
  return Finish(status, STATUS_SUCCESS, done);
}

NTSTATUS ZwReadFile(HANDLE handle, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                    IO_STATUS_BLOCK* status, PVOID buffer, ULONG length, LARGE_INTEGER* offset,
                    ULONG* key) {
  Count(kZwReadFile);
  return Transfer(false, handle, event, apcRoutine, apcContext, status, buffer, length, offset,
                  key);
}

NTSTATUS ZwWriteFile(HANDLE handle, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                     IO_STATUS_BLOCK* status, PVOID buffer, ULONG length, LARGE_INTEGER* offset,
                     ULONG* key) {
  Count(kZwWriteFile);
  return Transfer(true, handle, event, apcRoutine, apcContext, status, buffer, length, offset,
                  key);
}

NTSTATUS ZwQueryInformationFile(HANDLE handle, IO_STATUS_BLOCK* status, PVOID info, ULONG length,
                                ULONG infoClass) {
  Count(kZwQueryInformationFile);
  if (!status || !info) return Finish(status, STATUS_INVALID_PARAMETER, 0);
  std::shared_ptr<OpenFile> file = Lookup(handle);
  if (!file) return Finish(status, STATUS_INVALID_HANDLE, 0);
  if (infoClass == FileStandardInformation) {
    if (length < sizeof(FILE_STANDARD_INFORMATION))
      return Finish(status, STATUS_INFO_LENGTH_MISMATCH, 0);
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return Finish(status, StatusOfErrno(errno), 0);
    FILE_STANDARD_INFORMATION out{};
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 means
    // 4096. For a sparse file this can be less than EndOfFile.
    out.AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
    out.EndOfFile.QuadPart = st.st_size;
    out.NumberOfLinks = static_cast<ULONG>(st.st_nlink);
    out.DeletePending = file->deleteOnClose;
    out.Directory = S_ISDIR(st.st_mode);
    // The answer is built in a zeroed local and copied, so the caller's buffer needs no particular
    // alignment.
    std::memcpy(info, &out, sizeof out);
    return Finish(status, STATUS_SUCCESS, sizeof out);
  }
  if (infoClass == FilePositionInformation) {
    if (length < sizeof(FILE_POSITION_INFORMATION))
      return Finish(status, STATUS_INFO_LENGTH_MISMATCH, 0);
    FILE_POSITION_INFORMATION out{};
    {
      std::lock_guard<std::mutex> guard(file->positionLock);
      out.CurrentByteOffset.QuadPart = file->position;
    }
    std::memcpy(info, &out, sizeof out);
    return Finish(status, STATUS_SUCCESS, sizeof out);
  }
  return Finish(status, STATUS_INVALID_INFO_CLASS, 0);
}

// Only the position can be set. It may lie past the end of the file: a read there answers end of
// file, and a write leaves a hole before it.
NTSTATUS ZwSetInformationFile(HANDLE handle, IO_STATUS_BLOCK* status, PVOID info, ULONG length,
                              ULONG infoClass) {
  Count(kZwSetInformationFile);
  if (!status || !info) return Finish(status, STATUS_INVALID_PARAMETER, 0);
  std::shared_ptr<OpenFile> file = Lookup(handle);
  if (!file) return Finish(status, STATUS_INVALID_HANDLE, 0);
  if (infoClass != FilePositionInformation) return Finish(status, STATUS_INVALID_INFO_CLASS, 0);
  if (length < sizeof(FILE_POSITION_INFORMATION))
    return Finish(status, STATUS_INFO_LENGTH_MISMATCH, 0);
  FILE_POSITION_INFORMATION in{};
  std::memcpy(&in, info, sizeof in);
  if (in.CurrentByteOffset.QuadPart < 0) return Finish(status, STATUS_INVALID_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(file->positionLock);
  file->position = in.CurrentByteOffset.QuadPart;
  return Finish(status, STATUS_SUCCESS, 0);
}

// The result points at the caller's text, which must outlive it and must not go to
// RtlFreeUnicodeString.
void RtlInitAnsiString(ANSI_STRING* out, const char* text) {
  Count(kRtlInitAnsiString);
  if (!out) return;
  // The cap of 0xFFFE leaves room for the terminator: MaximumLength becomes at most 0xFFFF, the
  // largest value a USHORT holds. Longer text is cut.
  const size_t n = text ? std::min<size_t>(std::strlen(text), 0xFFFE) : 0;
  out->Length = static_cast<USHORT>(n);
  out->MaximumLength = static_cast<USHORT>(text ? n + 1 : 0);
  out->Buffer = const_cast<char*>(text);
}

void RtlInitUnicodeString(UNICODE_STRING* out, const WCHAR* text) {
  Count(kRtlInitUnicodeString);
  if (!out) return;
  size_t n = 0;
  while (text && text[n] && n < 0x7FFE) ++n;
  // Both lengths are in bytes. The longest text is 0x7FFE units, which gives a Length of 0xFFFC
  // and a MaximumLength of 0xFFFE.
  out->Length = static_cast<USHORT>(n * 2);
  out->MaximumLength = static_cast<USHORT>(text ? n * 2 + 2 : 0);
  out->Buffer = const_cast<WCHAR*>(text);
}

// Converts into a scratch buffer first, so the size is known before anything is allocated or the
// caller's buffer is touched.
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* out, const ANSI_STRING* in,
                                      BOOLEAN allocate) {
  Count(kRtlAnsiStringToUnicodeString);
  if (!out || !in || (in->Length && !in->Buffer)) return STATUS_INVALID_PARAMETER;
  // At most one unit a byte in the code pages the engine offers.
  std::vector<WCHAR> units(static_cast<size_t>(in->Length) + 1);
  ULONG bytes = 0;
  EngMultiByteToUnicodeN(units.data(), static_cast<ULONG>(units.size() * 2), &bytes, in->Buffer,
                         in->Length);
  // 0xFFFC bytes plus a two-byte terminator still fit a USHORT. So 32766 units pass and 32767 are
  // refused.
  if (bytes > 0xFFFC) return STATUS_INVALID_PARAMETER;
  if (allocate) {
    auto* buffer = static_cast<WCHAR*>(EngAllocMem(0, bytes + 2, kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    // The new buffer belongs to the caller, who gives it back through RtlFreeUnicodeString.
    out->Buffer = buffer;
    out->MaximumLength = static_cast<USHORT>(bytes + 2);
  } else if (!out->Buffer || out->MaximumLength < bytes) {
    return static_cast<NTSTATUS>(0x80000005);  // buffer overflow
  }
  std::memcpy(out->Buffer, units.data(), bytes);
  out->Length = static_cast<USHORT>(bytes);
  // The terminator is optional in a caller's buffer: "abc" takes 6 bytes, so a MaximumLength of 6
  // is accepted without one and 8 gets it.
  if (out->MaximumLength >= bytes + 2) out->Buffer[bytes / 2] = 0;
  return STATUS_SUCCESS;
}

// Takes only strings whose buffer came from the allocating form of RtlAnsiStringToUnicodeString.
// The struct is cleared afterwards, so no dangling pointer stays in it.
void RtlFreeUnicodeString(UNICODE_STRING* text) {
  Count(kRtlFreeUnicodeString);
  if (!text) return;
  EngFreeMem(text->Buffer);
  *text = UNICODE_STRING{};
}

LARGE_INTEGER RtlConvertLongToLargeInteger(LONG value) {
  Count(kRtlConvertLongToLargeInteger);
  return LARGE_INTEGER{value};
}

LARGE_INTEGER RtlLargeIntegerAdd(LARGE_INTEGER a, LARGE_INTEGER b) {
  Count(kRtlLargeIntegerAdd);
  // The sum is taken unsigned because signed overflow is undefined in C++. This way the largest
  // value plus 1 wraps to the smallest, and the subtraction below wraps likewise.
  return LARGE_INTEGER{static_cast<LONGLONG>(static_cast<uint64_t>(a.QuadPart) +
                                             static_cast<uint64_t>(b.QuadPart))};
}

LARGE_INTEGER RtlLargeIntegerSubtract(LARGE_INTEGER a, LARGE_INTEGER b) {
  Count(kRtlLargeIntegerSubtract);
  return LARGE_INTEGER{static_cast<LONGLONG>(static_cast<uint64_t>(a.QuadPart) -
                                             static_cast<uint64_t>(b.QuadPart))};
}

struct Export {
  const char* name;
  PVOID address;
};

template <class F>
PVOID AddressOf(F f) {
  return reinterpret_cast<PVOID>(f);
}

// An enum entry without a row here would leave a null name at the end of the array, and the strcmp
// in EngFindImageProcAddress would crash on it.
const Export kExports[kRoutineCount] = {
    {"ZwCreateFile", AddressOf(&ZwCreateFile)},
    {"ZwClose", AddressOf(&ZwClose)},
    {"ZwReadFile", AddressOf(&ZwReadFile)},
    {"ZwWriteFile", AddressOf(&ZwWriteFile)},
    {"ZwQueryInformationFile", AddressOf(&ZwQueryInformationFile)},
    {"ZwSetInformationFile", AddressOf(&ZwSetInformationFile)},
    {"RtlAnsiStringToUnicodeString", AddressOf(&RtlAnsiStringToUnicodeString)},
    {"RtlFreeUnicodeString", AddressOf(&RtlFreeUnicodeString)},
    {"RtlInitAnsiString", AddressOf(&RtlInitAnsiString)},
    {"RtlInitUnicodeString", AddressOf(&RtlInitUnicodeString)},
    {"RtlConvertLongToLargeInteger", AddressOf(&RtlConvertLongToLargeInteger)},
    {"RtlLargeIntegerAdd", AddressOf(&RtlLargeIntegerAdd)},
    {"RtlLargeIntegerSubtract", AddressOf(&RtlLargeIntegerSubtract)},
};

struct Image {
  std::mutex lock;
  bool available = true;
  std::set<std::string> hidden;
  int loads = 0;
};

Image& TheImage() {
  static Image* image = new Image;
  return *image;
}

// The one image's handle.
char gNtdll;

}  // namespace

// Affects later loads only; an image already loaded goes on answering lookups.
void SetImageAvailable(bool available) {
  std::lock_guard<std::mutex> guard(TheImage().lock);
  TheImage().available = available;
}

// A hidden routine is just not found by name. Addresses looked up earlier keep working.
void HideImageRoutine(const std::string& name, bool hidden) {
  std::lock_guard<std::mutex> guard(TheImage().lock);
  if (hidden)
    TheImage().hidden.insert(name);
  else
    TheImage().hidden.erase(name);
}

uint64_t RoutineCalls(const std::string& name) {
  for (size_t i = 0; i < kRoutineCount; ++i)
    if (name == kExports[i].name) return gCalls[i].load();
  return 0;
}

CreateRequest LastCreateRequest() {
  std::lock_guard<std::mutex> guard(gLastCreateLock);
  return gLastCreate;
}

// Counts handles, so a file opened twice counts as two.
size_t OpenFiles() {
  std::lock_guard<std::mutex> guard(Files().lock);
  return Files().open.size();
}

}  // namespace zkkernel

// Each successful load returns the same handle, the address of gNtdll, and raises a count that
// EngUnloadImage lowers. Only the bare file name matches, in any ASCII case: NTDLL.DLL is
// accepted, a name with a folder in front is not.
HANDLE EngLoadImage(LPWSTR name) {
  if (!name) return nullptr;
  std::u16string lower;
  for (const WCHAR* p = name; *p; ++p)
    lower += (*p >= u'A' && *p <= u'Z') ? static_cast<char16_t>(*p + 32) : *p;
  auto& image = zkkernel::TheImage();
  std::lock_guard<std::mutex> guard(image.lock);
  if (lower != u"ntdll.dll" || !image.available) return nullptr;
  ++image.loads;
  return &zkkernel::gNtdll;
}

PVOID EngFindImageProcAddress(HANDLE image, LPSTR name) {
  if (image != &zkkernel::gNtdll || !name) return nullptr;
  std::lock_guard<std::mutex> guard(zkkernel::TheImage().lock);
  // Lookups need at least one load still outstanding, so the handle stops working after the last
  // unload although its value never changes.
  if (zkkernel::TheImage().loads == 0 || zkkernel::TheImage().hidden.count(name)) return nullptr;
  for (const zkkernel::Export& e : zkkernel::kExports)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

void EngUnloadImage(HANDLE image) {
  if (image != &zkkernel::gNtdll) return;
  std::lock_guard<std::mutex> guard(zkkernel::TheImage().lock);
  // Surplus unloads are ignored; a negative count would make a later load look like none.
  if (zkkernel::TheImage().loads > 0) --zkkernel::TheImage().loads;
}
