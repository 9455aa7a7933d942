#include "platform/spooler/store.h"

#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/spooler/outfile.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/winerror.h"

namespace zkspool {

namespace {

struct Directory {
  std::mutex mutex;
  std::string chosen;
  std::atomic<uint32_t> generation{1};
};

Directory& TheDirectory() {
  static Directory* d = new Directory;
  return *d;
}

struct ThreadConnection {
  sqlite3* db = nullptr;
  int failure = 0;  // errno-style reason of the last failed open, 0 when none
  uint32_t generation = 0;
  int depth = 0;  // nesting of Transaction scopes
  uint64_t failedStatements = 0;
  std::string lastError;  // the last failure's reason, for the user
  // The last failure's error code: a full disk is told as one, so that a
  // caller that only has the code still names the cause.
  DWORD lastCode = ERROR_DATABASE_FAILURE;
  // Prepared statements of db that are not in use, by their text: a value
  // read chunk by chunk runs one statement thousands of times.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  void Close() {
    for (auto& [sql, statements] : idle) {
      for (sqlite3_stmt* q : statements) sqlite3_finalize(q);
    }
    idle.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
  ~ThreadConnection() { Close(); }
};

// Statements kept idle for one text: more are in use at once only when a
// caller nests them.
constexpr size_t kIdleStatements = 4;

thread_local ThreadConnection thread;

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A store that someone else could have written is not trusted: its folder
// must be this user's and writable by nobody else.
bool IsOwnFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// The home folder from the user database, not from a variable anyone sets.
std::string HomeFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

// The tables. Names compare without regard to ASCII case, as the spooler's
// and the registry's do.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS printers(
  name TEXT PRIMARY KEY COLLATE NOCASE, server TEXT, share TEXT, port TEXT,
  driver TEXT, comment TEXT, location TEXT, sepfile TEXT, processor TEXT,
  datatype TEXT, parameters TEXT, devmode BLOB, attributes INTEGER,
  priority INTEGER, status INTEGER, guid TEXT, action INTEGER);
CREATE TABLE IF NOT EXISTS drivers(
  name TEXT PRIMARY KEY COLLATE NOCASE, environment TEXT, version INTEGER,
  driverpath TEXT, datafile TEXT, configfile TEXT);
CREATE TABLE IF NOT EXISTS printer_data(
  printer TEXT COLLATE NOCASE, name TEXT COLLATE NOCASE, type INTEGER, data BLOB,
  PRIMARY KEY(printer, name));
CREATE TABLE IF NOT EXISTS forms(
  name TEXT PRIMARY KEY COLLATE NOCASE, ordinal INTEGER, flags INTEGER,
  cx INTEGER, cy INTEGER, left INTEGER, top INTEGER, right INTEGER, bottom INTEGER);
CREATE TABLE IF NOT EXISTS reg_keys(
  root INTEGER, path TEXT COLLATE NOCASE, PRIMARY KEY(root, path));
CREATE TABLE IF NOT EXISTS reg_values(
  root INTEGER, path TEXT COLLATE NOCASE, name TEXT COLLATE NOCASE, type INTEGER,
  data BLOB, PRIMARY KEY(root, path, name));
CREATE TABLE IF NOT EXISTS profile(
  section TEXT COLLATE NOCASE, key TEXT COLLATE NOCASE, value TEXT,
  PRIMARY KEY(section, key));
CREATE TABLE IF NOT EXISTS jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT, printer TEXT, document TEXT, datatype TEXT,
  path TEXT, pages INTEGER, bytes INTEGER, state INTEGER, pid INTEGER, started INTEGER,
  partial TEXT, partial_device INTEGER, partial_inode INTEGER);
CREATE INDEX IF NOT EXISTS jobs_running ON jobs(state) WHERE state = 1;
)";

// The standard forms, in paper-number order (the first is paper 1), sizes
// in thousandths of a millimetre.
struct StandardForm {
  const char* name;
  int32_t cx, cy;
};
constexpr StandardForm kStandardForms[] = {
    {"Letter", 215900, 279400},          {"Letter Small", 215900, 279400},
    {"Tabloid", 279400, 431800},         {"Ledger", 431800, 279400},
    {"Legal", 215900, 355600},           {"Statement", 139700, 215900},
    {"Executive", 184150, 266700},       {"A3", 297000, 420000},
    {"A4", 210000, 297000},              {"A4 Small", 210000, 297000},
    {"A5", 148000, 210000},              {"B4 (JIS)", 257000, 364000},
    {"B5 (JIS)", 182000, 257000},        {"Folio", 215900, 330200},
    {"Quarto", 215000, 275000},          {"10x14", 254000, 355600},
    {"11x17", 279400, 431800},           {"Note", 215900, 279400},
    {"Envelope #9", 98425, 225425},      {"Envelope #10", 104775, 241300},
    {"Envelope #11", 114300, 263525},    {"Envelope #12", 120650, 279400},
    {"Envelope #14", 127000, 292100},    {"C size sheet", 431800, 558800},
    {"D size sheet", 558800, 863600},    {"E size sheet", 863600, 1117600},
    {"Envelope DL", 110000, 220000},     {"Envelope C5", 162000, 229000},
    {"Envelope C3", 324000, 458000},     {"Envelope C4", 229000, 324000},
    {"Envelope C6", 114000, 162000},     {"Envelope C65", 114000, 229000},
    {"Envelope B4", 250000, 353000},     {"Envelope B5", 176000, 250000},
    {"Envelope B6", 176000, 125000},     {"Envelope", 110000, 230000},
    {"Envelope Monarch", 98425, 190500}, {"6 3/4 Envelope", 92075, 165100},
    {"US Std Fanfold", 377825, 279400},  {"German Std Fanfold", 215900, 304800},
    {"German Legal Fanfold", 215900, 330200},
};

constexpr const char* kProductOptions = R"(
INSERT OR IGNORE INTO reg_keys(root, path) VALUES
  (2147483650, 'SYSTEM'), (2147483650, 'SYSTEM\CurrentControlSet'),
  (2147483650, 'SYSTEM\CurrentControlSet\Control'),
  (2147483650, 'SYSTEM\CurrentControlSet\Control\ProductOptions');
INSERT OR IGNORE INTO reg_values(root, path, name, type, data) VALUES
  (2147483650, 'SYSTEM\CurrentControlSet\Control\ProductOptions', 'ProductType', 1,
   X'570069006E004E0054000000'),
  (2147483650, 'SYSTEM\CurrentControlSet\Control\ProductOptions', 'ProductSuite', 7,
   X'00000000');
)";

// Whether a failed transfer of the store (code, the system's errno) is
// the disk running out of room: a short write sets no errno, so the disk
// is asked for what is left.
bool OutOfRoom(int code, int system) {
  if (system == ENOSPC || system == EDQUOT) return true;
  if (code != SQLITE_IOERR && code != SQLITE_CANTOPEN) return false;
  return (system == 0 || system == EIO) && StoreDiskFull();
}

// The reason of db's last failure in the user's words: the system's for a
// full disk or a failed transfer, else the database's.
void NoteFailure(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db) & 0xFF;
  const int system = sqlite3_system_errno(db);
  if (code == SQLITE_FULL || OutOfRoom(code, system)) {
    thread.lastError = std::strerror(system == EDQUOT ? EDQUOT : ENOSPC);
    thread.lastCode = ERROR_DISK_FULL;
    return;
  }
  thread.lastCode = ERROR_DATABASE_FAILURE;
  if (code == SQLITE_IOERR && system != 0) {
    thread.lastError = std::strerror(system);
  } else {
    thread.lastError = sqlite3_errmsg(db);
  }
}

bool Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteFailure(db);
  return false;
}

// True while the process with that id and start time runs; a reused id
// has another start time.
bool IsProcessAlive(int64_t pid, int64_t started) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const int64_t now = zkspool::ProcessStartTime(pid);
  return now < 0 || started == 0 || now == started;
}

// The store's switch to the write-ahead log takes a lock that the busy
// timeout does not wait for while another process makes the same switch:
// try again until the mode says "wal".
bool UseWriteAheadLog(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (unsigned attempt = 0;; ++attempt) {
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &q, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(q);
    const auto* mode = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) : nullptr;
    const bool wal = mode && sqlite3_stricmp(mode, "wal") == 0;
    sqlite3_finalize(q);
    if (wal) return true;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + (getpid() + attempt) % 16));
  }
}

// A statement on db, or null.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) return q;
  sqlite3_finalize(q);
  return nullptr;
}

// True when the jobs table has the column.
bool HasJobColumn(sqlite3* db, const char* column, bool& has) {
  sqlite3_stmt* q = Prepare(db, "SELECT 1 FROM pragma_table_info('jobs') WHERE name = ?1");
  if (!q) return false;
  sqlite3_bind_text(q, 1, column, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(q);
  sqlite3_finalize(q);
  has = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Stores made before jobs recorded their process, their unfinished file and
// that file's device and inode get the columns (empty in the old rows).
bool AddJobOwnerColumns(sqlite3* db) {
  bool pid = false, partial = false, inode = false;
  if (!HasJobColumn(db, "pid", pid) || !HasJobColumn(db, "partial", partial) ||
      !HasJobColumn(db, "partial_inode", inode)) {
    return false;
  }
  if (!pid && !(Exec(db, "ALTER TABLE jobs ADD COLUMN pid INTEGER") &&
                Exec(db, "ALTER TABLE jobs ADD COLUMN started INTEGER"))) {
    return false;
  }
  if (!partial && !Exec(db, "ALTER TABLE jobs ADD COLUMN partial TEXT")) return false;
  return inode || (Exec(db, "ALTER TABLE jobs ADD COLUMN partial_device INTEGER") &&
                   Exec(db, "ALTER TABLE jobs ADD COLUMN partial_inode INTEGER"));
}

// True when name has the form of the file a job writes beside target until
// it ends: ".<target's name, maybe cut>.zkjob-<10 letters or digits>" in the
// target's folder.
bool IsJobTempName(const std::string& name, const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos || name.size() <= slash + 1 || name.compare(0, slash + 1, target, 0, slash + 1) != 0) {
    return false;
  }
  const std::string leaf = name.substr(slash + 1), base = target.substr(slash + 1);
  static constexpr char kMark[] = ".zkjob-";
  constexpr size_t kRandom = 10, kTail = sizeof kMark - 1 + kRandom;
  if (leaf.size() < 1 + kTail || leaf[0] != '.' || leaf.find('/') != std::string::npos) return false;
  const std::string cut = leaf.substr(1, leaf.size() - 1 - kTail);
  if (leaf.compare(leaf.size() - kTail, sizeof kMark - 1, kMark) != 0 || cut.empty() || base.rfind(cut, 0) != 0) {
    return false;
  }
  for (size_t i = leaf.size() - kRandom; i < leaf.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(leaf[i]))) return false;
  }
  return true;
}

// A job still "running" whose process is gone never ends: it failed, and
// the file it was writing beside its target goes. Only a file the job made
// goes: one of its temporary name beside its target and still the device
// and inode recorded when it was made (a damaged row names any file; older
// rows recorded none). A process in another process-id namespace may carry
// an id that names nothing here: a job whose unfinished file is still
// locked is alive wherever it runs.
bool FailJobsOfDeadProcesses(sqlite3* db) {
  sqlite3_stmt* q = Prepare(db, "SELECT id, pid, started, path, partial, partial_device, partial_inode FROM jobs "
                                "WHERE state = 1");
  if (!q) return false;
  struct Left {
    std::string path;
    uint64_t device, inode;
  };
  std::vector<int64_t> dead;
  std::vector<Left> partials;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    const bool known = sqlite3_column_type(q, 1) != SQLITE_NULL;
    const int64_t pid = sqlite3_column_int64(q, 1);
    const int64_t started = sqlite3_column_int64(q, 2);
    if (known && IsProcessAlive(pid, started)) continue;
    const int64_t id = sqlite3_column_int64(q, 0);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 3));
    const auto* recorded = reinterpret_cast<const char*>(sqlite3_column_text(q, 4));
    const std::string path = text ? text : "";
    std::string partial;
    if (recorded) {
      partial = recorded;
    } else if (known && !path.empty()) {
      partial = PartialJobPath(path, pid, static_cast<DWORD>(id));
    }
    const bool ours = !partial.empty() && (IsJobTempName(partial, path) ||
                                           (known && partial == PartialJobPath(path, pid, static_cast<DWORD>(id))));
    if (ours && !IsUnlocked(partial.c_str())) continue;
    dead.push_back(id);
    if (ours && sqlite3_column_type(q, 6) == SQLITE_INTEGER) {
      partials.push_back({partial, static_cast<uint64_t>(sqlite3_column_int64(q, 5)),
                          static_cast<uint64_t>(sqlite3_column_int64(q, 6))});
    }
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return false;
  for (int64_t id : dead) {
    const std::string sql = "UPDATE jobs SET state = 3 WHERE id = " + std::to_string(id);
    if (!Exec(db, sql.c_str())) return false;
  }
  for (const Left& left : partials) {
    struct stat st;
    if (lstat(left.path.c_str(), &st) == 0 && st.st_uid == geteuid()) RemoveIfSame(left.path, left.device, left.inode);
  }
  return true;
}

bool CreateTables(sqlite3* db) {
  if (!Exec(db, "BEGIN IMMEDIATE")) return false;
  bool ok = Exec(db, kSchema);
  sqlite3_stmt* insert = nullptr;
  if (ok) {
    ok = sqlite3_prepare_v2(db,
                            "INSERT OR IGNORE INTO forms(name, ordinal, flags, cx, cy, left, top, "
                            "right, bottom) VALUES(?1, ?2, 1, ?3, ?4, 0, 0, ?3, ?4)",
                            -1, &insert, nullptr) == SQLITE_OK;
  }
  int ordinal = 1;
  for (const StandardForm& form : kStandardForms) {
    if (!ok) break;
    sqlite3_bind_text(insert, 1, form.name, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, ordinal++);
    sqlite3_bind_int(insert, 3, form.cx);
    sqlite3_bind_int(insert, 4, form.cy);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The product options that the version query reads: an NT workstation.
  ok = ok && Exec(db, kProductOptions);
  ok = ok && AddJobOwnerColumns(db) && FailJobsOfDeadProcesses(db);
  if (ok) return Exec(db, "COMMIT");
  Exec(db, "ROLLBACK");
  return false;
}

// The reason a store could not be opened: the system's when it gave one.
void Refuse(int reason, DWORD error) {
  thread.failure = reason;
  SetLastError(error);
}

void RefuseDatabase(sqlite3* db) {
  const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_ERROR;
  const int system = db ? sqlite3_system_errno(db) : 0;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
    Refuse(kDamagedStore, ERROR_DATABASE_FAILURE);
  } else if (code == SQLITE_FULL || OutOfRoom(code, system)) {
    Refuse(ENOSPC, ERROR_DISK_FULL);
  } else {
    Refuse(system ? system : EIO, ERROR_DATABASE_FAILURE);
  }
}

sqlite3* Open() {
  const std::string directory = StoreDirectory();
  if (directory.empty()) {
    Refuse(ENOENT, ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  if (!MakeDirectories(directory)) {
    Refuse(errno ? errno : ENOTDIR, ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  if (!IsOwnFolder(directory)) {
    Refuse(EACCES, ERROR_ACCESS_DENIED);
    return nullptr;
  }
  sqlite3* db = nullptr;
  const std::string path = directory + "/store.db";
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    RefuseDatabase(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Another process may hold the write lock for a moment: wait for it.
  sqlite3_busy_timeout(db, 30000);
  if (!UseWriteAheadLog(db) || !Exec(db, "PRAGMA synchronous=NORMAL") || !CreateTables(db)) {
    RefuseDatabase(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  thread.failure = 0;
  return db;
}

}  // namespace

void SetStoreDirectory(const std::string& directory) {
  Directory& d = TheDirectory();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.chosen = directory;
  d.generation.fetch_add(1);
}

size_t StoreDirectoryText(char* buffer, size_t size) {
  const std::string directory = StoreDirectory();
  if (buffer && size > directory.size()) std::memcpy(buffer, directory.c_str(), directory.size() + 1);
  return directory.size();
}

std::string StoreDirectory() {
  {
    Directory& d = TheDirectory();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.chosen.empty()) return d.chosen;
  }
  if (const char* env = std::getenv(kStoreEnvironmentVariable); env && *env) return env;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/zkprint";
  }
  const char* home = std::getenv("HOME");
  const std::string folder = home && *home == '/' ? std::string(home) : HomeFolder();
  // No home: no default store (the caller names one).
  return folder.empty() ? std::string() : folder + "/.local/share/zkprint";
}

int StoreFailure() { return thread.failure; }

bool StoreDiskFull() {
  struct statvfs disk;
  const std::string directory = StoreDirectory();
  return !directory.empty() && statvfs(directory.c_str(), &disk) == 0 &&
         static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < 256 * 1024;
}

int64_t ProcessStartTime(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: count fields after its end.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return -1;
  }
  return std::strtoll(text.c_str() + at + 1, nullptr, 10);
}

std::string StorePath() {
  const std::string directory = StoreDirectory();
  return directory.empty() ? directory : directory + "/store.db";
}

bool IsStoreFile(uint64_t device, uint64_t inode) {
  const std::string directory = StoreDirectory();
  if (directory.empty()) return false;
  // The folder's own entries, not where its links lead; a handful of
  // files, so walked whole.
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(directory, std::filesystem::directory_options::skip_permission_denied, ec);
  for (int seen = 0; !ec && it != std::filesystem::recursive_directory_iterator() && seen < 100000; it.increment(ec), ++seen) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode) {
      return true;
    }
  }
  return false;
}

sqlite3* Connection() {
  const uint32_t generation = TheDirectory().generation.load();
  if (thread.db && thread.generation == generation) return thread.db;
  if (thread.depth > 0) return thread.db;  // never switch inside a transaction
  thread.Close();
  thread.db = Open();
  thread.generation = generation;
  return thread.db;
}

Transaction::Transaction(bool write) {
  sqlite3* db = Connection();
  if (!db) return;
  if (thread.depth == 0) {
    if (!Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN")) {
      SetLastError(thread.lastCode);
      return;
    }
    outermost_ = true;
  }
  ++thread.depth;
  open_ = true;
}

Transaction::~Transaction() {
  if (!open_) return;
  --thread.depth;
  if (outermost_ && !done_) {
    const std::string why = thread.lastError;
    Exec(thread.db, "ROLLBACK");
    thread.lastError = why;
  }
}

bool Transaction::Commit() {
  if (!open_ || done_) return false;
  done_ = true;
  if (!outermost_) return true;
  if (Exec(thread.db, "COMMIT")) return true;
  // (The commit's reason is the one to tell: a failed commit may have
  // rolled back already.)
  const std::string why = thread.lastError;
  const DWORD code = thread.lastCode;
  Exec(thread.db, "ROLLBACK");
  thread.lastError = why;
  thread.lastCode = code;
  SetLastError(code);
  return false;
}

Statement::Statement(const char* sql) {
  sqlite3* db = Connection();
  if (db && sql) {
    auto found = thread.idle.find(sql);
    if (found != thread.idle.end() && !found->second.empty()) {
      stmt_ = found->second.back();
      found->second.pop_back();
    } else if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  if (!stmt_) {
    ++thread.failedStatements;
    SetLastError(ERROR_DATABASE_FAILURE);
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  // Reset, the statement holds no lock and no values: it waits for the
  // next use of its text on this connection.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (sqlite3_db_handle(stmt_) == thread.db) {
    std::vector<sqlite3_stmt*>& statements = thread.idle[sqlite3_sql(stmt_)];
    if (statements.size() < kIdleStatements) {
      statements.push_back(stmt_);
      return;
    }
  }
  sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (stmt_) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
  if (stmt_) {
    // A zero-length blob is stored as an empty blob, not as null.
    static const uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
  }
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::Step() {
  if (!stmt_ || failed_) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    failed_ = true;
    NoteFailure(sqlite3_db_handle(stmt_));
    ++thread.failedStatements;
    SetLastError(thread.lastCode);
  }
  return false;
}

bool Statement::Run() {
  if (!stmt_) return false;
  while (Step()) {
  }
  return !failed_;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n))
              : std::string();
}

std::vector<uint8_t> Statement::Blob(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<uint8_t>(data, data + n) : std::vector<uint8_t>();
}

std::span<const uint8_t> Statement::BlobView(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return data && n > 0 ? std::span<const uint8_t>(data, static_cast<size_t>(n)) : std::span<const uint8_t>();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string StoreErrorText() { return thread.lastError.empty() ? std::string(std::strerror(EIO)) : thread.lastError; }

int64_t ChangedRows() { return thread.db ? sqlite3_changes64(thread.db) : 0; }

uint64_t FailedStatements() { return thread.failedStatements; }

std::vector<uint8_t> ReadBlobPart(const char* table, const char* column, int64_t rowid, size_t offset,
                                  size_t size) {
  sqlite3* db = Connection();
  sqlite3_blob* blob = nullptr;
  if (!db || sqlite3_blob_open(db, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return {};
  }
  const size_t whole = static_cast<size_t>(sqlite3_blob_bytes(blob));
  std::vector<uint8_t> bytes(offset < whole ? std::min(size, whole - offset) : 0);
  if (!bytes.empty() && sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()),
                                          static_cast<int>(offset)) != SQLITE_OK) {
    bytes.clear();
  }
  sqlite3_blob_close(blob);
  return bytes;
}

namespace {
struct CutNotes {
  std::mutex mutex;
  std::vector<std::string> said, waiting;
};
CutNotes& TheCutNotes() {
  static CutNotes* notes = new CutNotes;
  return *notes;
}
}  // namespace

void NoteStoreCut(const std::string& what) {
  CutNotes& notes = TheCutNotes();
  std::lock_guard<std::mutex> lock(notes.mutex);
  if (std::find(notes.said.begin(), notes.said.end(), what) != notes.said.end()) return;
  notes.said.push_back(what);
  notes.waiting.push_back(what);
}

std::vector<std::string> TakeStoreCuts() {
  CutNotes& notes = TheCutNotes();
  std::lock_guard<std::mutex> lock(notes.mutex);
  return std::exchange(notes.waiting, {});
}

std::string ToStore(LPCWSTR text) {
  if (!text) return {};
  return ToStore(std::u16string_view(text));
}

std::string ToStore(std::u16string_view text) { return zkwin::Utf16ToUtf8(text); }

std::u16string FromStore(std::string_view text) { return zkwin::Utf8ToUtf16(text); }

}  // namespace zkspool
