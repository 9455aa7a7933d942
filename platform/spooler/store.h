// The printer store: one SQLite database in the store directory that every
// process of the driver shares (user interface and rendering at the same
// time). Each thread talks to it through its own connection; an update of
// several values is one transaction, so a reader in any process sees all of
// it or none of it. The database does the locking and the journal (write-
// ahead log); nothing here locks files by hand.
//
// Store directory: the one a program or test set, else $ZKPRINT_STORE, else
// $XDG_DATA_HOME/zkprint, else $HOME/.local/share/zkprint, with the home
// folder of the user database when HOME is not set; none without a home.
// A store folder that another user owns or may write to is refused.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/wintypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zkspool {

constexpr const char* kStoreEnvironmentVariable = "ZKPRINT_STORE";

// Sets the store directory for every thread of the process (empty: back to
// the environment's). Connections opened on the old one are reopened on
// their next use.
void SetStoreDirectory(const std::string& directory);
std::string StoreDirectory();
// The same as text in buffer (size bytes with its end); the length it
// needs, 0 when there is none. The kernel-mode library takes it this way.
size_t StoreDirectoryText(char* buffer, size_t size);
// The database file inside the store directory.
std::string StorePath();
// True when the file (device, inode) is one of the store's own (its
// database and journal, its driver data files, anything in its folder):
// a job written over it would destroy the store.
bool IsStoreFile(uint64_t device, uint64_t inode);

// The jobs table keeps the newest this many ended jobs, and every running
// one: a job's start lets the older ones go.
constexpr int64_t kKeptJobs = 1000;

// The calling thread's connection, opened (directory and tables made) on
// first use; null when the store cannot be opened (last error set). Opening
// marks the running jobs of processes that are gone as failed.
sqlite3* Connection();
// Why the calling thread's last open failed, as an errno value (ENOSPC for
// a full disk, EACCES for a folder not the user's own, ENOENT without a
// store folder, kDamagedStore); 0 after a successful open.
int StoreFailure();
// Whether the store's disk has (next to) no room left: a failure that
// names no reason is then for want of room.
bool StoreDiskFull();
// StoreFailure's reason for a database that is not one or is damaged.
constexpr int kDamagedStore = EBADMSG;
// The start time of a process in clock ticks since boot, -1 when unknown:
// with the id it names one process even after the id is reused.
int64_t ProcessStartTime(int64_t pid);

// A transaction on the calling thread's connection: every store call the
// thread makes while it lives belongs to it. A write transaction takes the
// write lock at once (other writers wait, readers go on seeing the old
// state); a read transaction reads one consistent state. Nested scopes join
// the outermost one. Without Commit the work is rolled back.
class Transaction {
 public:
  explicit Transaction(bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // False when the transaction could not be begun (the calls inside then
  // run on their own and Commit fails).
  bool IsOpen() const { return open_; }
  // True when the work is stored (or, nested, joined to the outer scope).
  bool Commit();

 private:
  bool open_ = false;
  bool outermost_ = false;
  bool done_ = false;
};

// One prepared statement on the thread's connection.
class Statement {
 public:
  explicit Statement(const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool IsValid() const { return stmt_ != nullptr; }
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, size_t size);
  Statement& BindNull(int index);
  // True while a row is available.
  bool Step();
  // True when the statement ran to its end without error.
  bool Run();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  // The bytes of a blob column where the database keeps them: valid until
  // the next Step.
  std::span<const uint8_t> BlobView(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// The database's message for the thread's last failure, for the user.
std::string StoreErrorText();
// Rows changed by the thread's last statement.
int64_t ChangedRows();
// Statements of the thread that failed so far: a caller sees whether a
// step of several failed.
uint64_t FailedStatements();

// At most size bytes from offset of the blob in column of the row rowid of
// table, read without the rest of the blob; empty when there are none.
std::vector<uint8_t> ReadBlobPart(const char* table, const char* column, int64_t rowid, size_t offset,
                                  size_t size);

// What was cut from a stored value that held more than its format can:
// noted once per process, taken once to be said.
void NoteStoreCut(const std::string& what);
std::vector<std::string> TakeStoreCuts();

// UTF-16 from the Windows interfaces to the UTF-8 kept in the store, and
// back. A null text is empty.
std::string ToStore(LPCWSTR text);
std::string ToStore(std::u16string_view text);
std::u16string FromStore(std::string_view text);

}  // namespace zkspool
