#include "platform/spooler/winspool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/spooler/outfile.h"
#include "platform/spooler/store.h"
#include "platform/win/winpath.h"

namespace {

using zkspool::FromStore;
using zkspool::Statement;
using zkspool::ToStore;
using zkspool::Transaction;

// ------------------------------------------------------------ handles

struct PrinterHandle {
  std::string name;  // empty for the server
  DWORD access = 0;
  // The job being written through this handle.
  DWORD job = 0;
  int fd = -1;
  std::string path;
  // The file the job writes: a regular one takes path's place only when the
  // job succeeds.
  zkspool::OutputFile out;
  // The file an aborted job left where none stood (0: none).
  uint64_t leftDevice = 0, leftInode = 0;
  bool inPage = false;
  DWORD pages = 0;
  uint64_t bytes = 0;             // bytes that reached the job file
  std::vector<uint8_t> pending;   // bytes accepted, not written yet
  int writeError = 0;             // errno of the job's first failed write, kept after its end
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_set<PrinterHandle*> live;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

PrinterHandle* Lookup(HANDLE handle) {
  auto* h = static_cast<PrinterHandle*>(handle);
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!table.live.count(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

// A handle on a printer, not the server.
PrinterHandle* LookupPrinter(HANDLE handle) {
  PrinterHandle* h = Lookup(handle);
  if (h && h->name.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

HANDLE NewHandle(const std::string& name, DWORD access) {
  auto* h = new PrinterHandle;
  h->name = name;
  h->access = access;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.live.insert(h);
  return h;
}

bool PrinterExists(const std::string& name) {
  Statement q("SELECT 1 FROM printers WHERE name = ?1");
  q.Bind(1, name);
  return q.Step();
}

// ------------------------------------------------------------ record packing

// Lays variable-length records out in the caller's buffer: the fixed parts
// first, then the texts and blocks. With no buffer it only measures.
class Packer {
 public:
  Packer(LPBYTE buffer, size_t fixed) : base_(buffer), tail_(fixed) {}

  LPWSTR String(const std::string& utf8) {
    const std::u16string text = FromStore(utf8);
    tail_ = (tail_ + 1) & ~size_t{1};
    auto* at = reinterpret_cast<LPWSTR>(base_ ? base_ + tail_ : nullptr);
    if (base_) {
      std::memcpy(base_ + tail_, text.data(), text.size() * 2);
      std::memset(base_ + tail_ + text.size() * 2, 0, 2);
    }
    tail_ += (text.size() + 1) * 2;
    return at;
  }

  // Null for an empty block.
  void* Block(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    tail_ = (tail_ + 7) & ~size_t{7};
    void* at = base_ ? base_ + tail_ : nullptr;
    if (base_) std::memcpy(base_ + tail_, bytes.data(), bytes.size());
    tail_ += bytes.size();
    return at;
  }

  size_t Size() const { return tail_; }

 private:
  LPBYTE base_;
  size_t tail_;
};

// Measures, then writes when the buffer holds it all. fill(packer, record)
// fills one fixed record (count of them starting at the buffer).
template <class Record, class Fill>
BOOL PackRecords(LPBYTE buffer, DWORD size, LPDWORD needed, size_t count, Fill fill) {
  std::vector<Record> scratch(count ? count : 1);
  Packer measure(nullptr, sizeof(Record) * count);
  for (size_t i = 0; i < count; ++i) fill(measure, scratch[i], i);
  if (measure.Size() > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (needed) *needed = static_cast<DWORD>(measure.Size());
  if (!buffer || size < measure.Size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Packer write(buffer, sizeof(Record) * count);
  for (size_t i = 0; i < count; ++i) {
    Record record{};
    fill(write, record, i);
    std::memcpy(buffer + i * sizeof(Record), &record, sizeof(Record));
  }
  return TRUE;
}

size_t DevModeSize(const DEVMODEW* devmode) {
  if (!devmode) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(devmode);
  const size_t size = p[68] | (p[69] << 8);
  const size_t extra = p[70] | (p[71] << 8);
  return size + extra;
}

std::vector<uint8_t> DevModeBytes(const DEVMODEW* devmode) {
  const auto* p = reinterpret_cast<const uint8_t*>(devmode);
  return devmode ? std::vector<uint8_t>(p, p + DevModeSize(devmode)) : std::vector<uint8_t>();
}

bool IsBlank(LPCWSTR text) { return !text || !*text; }

// The record's driver is installed (else ERROR_UNKNOWN_PRINTER_DRIVER).
bool DriverKnown(const PRINTER_INFO_2W& record) {
  Statement driver("SELECT 1 FROM drivers WHERE name = ?1");
  if (driver.Bind(1, ToStore(record.pDriverName)).Step()) return true;
  SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
  return false;
}

// Runs an insert or update of a printer whose parameters ?1 to ?14 are the
// name and the record's fields in table order.
bool StorePrinter(const char* sql, const std::string& name, const PRINTER_INFO_2W& record) {
  const std::vector<uint8_t> devmode = DevModeBytes(record.pDevMode);
  Statement store(sql);
  store.Bind(1, name)
      .Bind(2, ToStore(record.pServerName))
      .Bind(3, ToStore(record.pShareName))
      .Bind(4, ToStore(record.pPortName))
      .Bind(5, ToStore(record.pDriverName))
      .Bind(6, ToStore(record.pComment))
      .Bind(7, ToStore(record.pLocation))
      .Bind(8, ToStore(record.pSepFile))
      .Bind(9, ToStore(record.pPrintProcessor))
      .Bind(10, IsBlank(record.pDatatype) ? std::string("RAW") : ToStore(record.pDatatype))
      .Bind(11, ToStore(record.pParameters))
      .Bind(13, record.Attributes)
      .Bind(14, record.Priority);
  if (devmode.empty()) {
    store.BindNull(12);
  } else {
    store.BindBlob(12, devmode.data(), devmode.size());
  }
  return store.Run();
}

}  // namespace

// ------------------------------------------------------------ printers

BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW* defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  const std::string utf8 = ToStore(name);
  if (!utf8.empty() && !PrinterExists(utf8)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  if (!zkspool::Connection()) return FALSE;
  *printer = NewHandle(utf8, defaults ? defaults->DesiredAccess : PRINTER_ACCESS_USE);
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  PrinterHandle* h = Lookup(printer);
  if (!h) return FALSE;
  if (h->fd >= 0) AbortPrinter(printer);
  {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.live.erase(h);
  }
  delete h;
  return TRUE;
}

HANDLE AddPrinterW(LPCWSTR, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PRINTER_INFO_2W record;
  std::memcpy(&record, info, sizeof record);
  if (IsBlank(record.pPrinterName) || IsBlank(record.pDriverName) || IsBlank(record.pPortName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name = ToStore(record.pPrinterName);
  Transaction tx(true);
  if (!tx.IsOpen()) return nullptr;
  if (PrinterExists(name)) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return nullptr;
  }
  if (!DriverKnown(record) ||
      !StorePrinter("INSERT INTO printers(name, server, share, port, driver, comment, location, "
                    "sepfile, processor, datatype, parameters, devmode, attributes, priority, "
                    "status, guid, action) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                    "?12, ?13, ?14, 0, '', 4)",
                    name, record)) {
    return nullptr;
  }
  HANDLE added = NewHandle(name, PRINTER_ALL_ACCESS);
  if (!added) return nullptr;
  // The driver initialises the new printer (defaults, watermarks, forms,
  // settings) inside the same transaction: other processes see no printer
  // until it is whole, and one that wants it too waits for the write lock
  // and then finds it installed. A store write that fails on the way, or a
  // process stopped on the way, leaves no printer at all.
  const uint64_t failures = zkspool::FailedStatements();
  zkspool::SendPrinterEvent(added, record.pPrinterName, 3);
  if (zkspool::FailedStatements() != failures) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DATABASE_FAILURE);
    ClosePrinter(added);
    return nullptr;
  }
  if (!tx.Commit()) {
    ClosePrinter(added);
    return nullptr;
  }
  return added;
}

BOOL DeletePrinter(HANDLE printer) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return FALSE;
  Transaction tx(true);
  Statement data("DELETE FROM printer_data WHERE printer = ?1");
  Statement row("DELETE FROM printers WHERE name = ?1");
  return data.Bind(1, h->name).Run() && row.Bind(1, h->name).Run() && tx.Commit();
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return FALSE;
  if (level != 2 && level != 7) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  Statement q(
      "SELECT name, server, share, port, driver, comment, location, "
      "CASE typeof(devmode) WHEN 'blob' THEN length(devmode) ELSE 0 END, sepfile, processor, "
      "datatype, parameters, attributes, priority, status, guid, action, rowid FROM printers "
      "WHERE name = ?1");
  q.Bind(1, h->name);
  if (!q.Step()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);  // deleted while open
    return FALSE;
  }
  if (level == 7) {
    const std::string guid = q.Text(15);
    const DWORD action = static_cast<DWORD>(q.Int(16));
    return PackRecords<PRINTER_INFO_7W>(buffer, size, needed, 1,
                                        [&](Packer& p, PRINTER_INFO_7W& r, size_t) {
                                          r.pszObjectGUID = guid.empty() ? nullptr : p.String(guid);
                                          r.dwAction = action;
                                        });
  }
  std::string texts[12];
  for (int i = 0; i < 12; ++i) texts[i] = q.Text(i);
  // Only the device mode its sizes describe is read; stored bytes that do
  // not hold it are no device mode, and bytes beyond it are left.
  const size_t stored = static_cast<size_t>(q.Int(7));
  std::vector<uint8_t> devmode;
  if (stored >= 72) devmode = zkspool::ReadBlobPart("printers", "devmode", q.Int(17), 0, 72);
  const size_t whole = devmode.size() == 72 ? DevModeSize(reinterpret_cast<const DEVMODEW*>(devmode.data())) : 0;
  if (whole < 72 || whole > stored) {
    devmode.clear();
  } else {
    devmode = zkspool::ReadBlobPart("printers", "devmode", q.Int(17), 0, whole);
    if (devmode.size() != whole) devmode.clear();
    if (stored > whole) {
      zkspool::NoteStoreCut("the stored device mode of printer \"" + texts[0] + "\" holds " +
                            std::to_string(stored - whole) + " bytes more than its sizes say: they were left out");
    }
  }
  const int64_t rowid = q.Int(17);
  const DWORD attributes = static_cast<DWORD>(q.Int(12));
  const DWORD priority = static_cast<DWORD>(q.Int(13));
  const DWORD status = static_cast<DWORD>(q.Int(14));
  if (!devmode.empty() && stored > devmode.size()) {
    // Every read of the row would walk the bytes beyond the device mode
    // again: they go from the store.
    Statement cut("UPDATE printers SET devmode = substr(devmode, 1, ?2) WHERE rowid = ?1");
    cut.Bind(1, rowid).Bind(2, static_cast<int64_t>(devmode.size())).Run();
  }
  return PackRecords<PRINTER_INFO_2W>(
      buffer, size, needed, 1, [&](Packer& p, PRINTER_INFO_2W& r, size_t) {
        r.pPrinterName = p.String(texts[0]);
        r.pServerName = texts[1].empty() ? nullptr : p.String(texts[1]);
        r.pShareName = p.String(texts[2]);
        r.pPortName = p.String(texts[3]);
        r.pDriverName = p.String(texts[4]);
        r.pComment = p.String(texts[5]);
        r.pLocation = p.String(texts[6]);
        r.pDevMode = static_cast<DEVMODEW*>(p.Block(devmode));
        r.pSepFile = p.String(texts[8]);
        r.pPrintProcessor = p.String(texts[9]);
        r.pDatatype = p.String(texts[10]);
        r.pParameters = p.String(texts[11]);
        r.Attributes = attributes;
        r.Priority = priority;
        r.DefaultPriority = priority;
        r.Status = status;
      });
}

BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return FALSE;
  if ((level != 2 && level != 7) || !info) {
    SetLastError(info ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Transaction tx(true);
  if (!PrinterExists(h->name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  if (level == 7) {
    PRINTER_INFO_7W record;
    std::memcpy(&record, info, sizeof record);
    if (record.dwAction == DSPRINT_UPDATE) return tx.Commit();
    if (record.dwAction != DSPRINT_PUBLISH && record.dwAction != DSPRINT_UNPUBLISH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Statement u("UPDATE printers SET action = ?2 WHERE name = ?1");
    return u.Bind(1, h->name).Bind(2, record.dwAction).Run() && tx.Commit();
  }
  PRINTER_INFO_2W record;
  std::memcpy(&record, info, sizeof record);
  if (IsBlank(record.pDriverName) || IsBlank(record.pPortName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DriverKnown(record) &&
         StorePrinter("UPDATE printers SET server = ?2, share = ?3, port = ?4, driver = ?5, "
                      "comment = ?6, location = ?7, sepfile = ?8, processor = ?9, datatype = ?10, "
                      "parameters = ?11, devmode = ?12, attributes = ?13, priority = ?14 "
                      "WHERE name = ?1",
                      h->name, record) &&
         tx.Commit();
}

// ------------------------------------------------------------ drivers

BOOL AddPrinterDriverW(LPCWSTR, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DRIVER_INFO_2W record;
  std::memcpy(&record, info, sizeof record);
  if (IsBlank(record.pName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto bind = [&](Statement& statement) -> Statement& {
    return statement.Bind(1, ToStore(record.pName))
        .Bind(2, ToStore(record.pEnvironment))
        .Bind(3, record.cVersion)
        .Bind(4, ToStore(record.pDriverPath))
        .Bind(5, ToStore(record.pDataFile))
        .Bind(6, ToStore(record.pConfigFile));
  };
  // A driver added again as the store has it is left alone: zkprint adds
  // its reference driver at every job, and the write's two syncs of the
  // disk came before the job's first byte.
  Statement same(
      "SELECT 1 FROM drivers WHERE name = ?1 COLLATE BINARY AND environment IS ?2 AND version IS ?3 "
      "AND driverpath IS ?4 AND datafile IS ?5 AND configfile IS ?6");
  if (bind(same).Step()) return TRUE;
  Statement insert(
      "INSERT OR REPLACE INTO drivers(name, environment, version, driverpath, datafile, "
      "configfile) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  return bind(insert).Run();
}

BOOL GetPrinterDriverW(HANDLE printer, LPCWSTR, DWORD level, LPBYTE buffer, DWORD size,
                       LPDWORD needed) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return FALSE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  Statement q(
      "SELECT d.name, d.environment, d.driverpath, d.datafile, d.configfile, d.version "
      "FROM printers p JOIN drivers d ON d.name = p.driver WHERE p.name = ?1");
  if (!q.Bind(1, h->name).Step()) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  std::string texts[5];
  for (int i = 0; i < 5; ++i) texts[i] = q.Text(i);
  const DWORD version = static_cast<DWORD>(q.Int(5));
  return PackRecords<DRIVER_INFO_2W>(buffer, size, needed, 1,
                                     [&](Packer& p, DRIVER_INFO_2W& r, size_t) {
                                       r.cVersion = version;
                                       r.pName = p.String(texts[0]);
                                       r.pEnvironment = p.String(texts[1]);
                                       r.pDriverPath = p.String(texts[2]);
                                       r.pDataFile = p.String(texts[3]);
                                       r.pConfigFile = p.String(texts[4]);
                                     });
}

// ------------------------------------------------------------ printer data

DWORD GetPrinterDataW(HANDLE printer, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!name || !needed) return ERROR_INVALID_PARAMETER;
  Statement q("SELECT type, data FROM printer_data WHERE printer = ?1 AND name = ?2");
  if (!q.IsValid()) return ERROR_DATABASE_FAILURE;
  if (!q.Bind(1, h->name).Bind(2, ToStore(name)).Step()) return ERROR_FILE_NOT_FOUND;
  const std::vector<uint8_t> bytes = q.Blob(1);
  if (type) *type = static_cast<DWORD>(q.Int(0));
  *needed = static_cast<DWORD>(bytes.size());
  if (bytes.size() > size || (!data && !bytes.empty())) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

DWORD SetPrinterDataW(HANDLE printer, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!name || (size && !data)) return ERROR_INVALID_PARAMETER;
  Statement insert(
      "INSERT OR REPLACE INTO printer_data(printer, name, type, data) VALUES(?1, ?2, ?3, ?4)");
  insert.Bind(1, h->name).Bind(2, ToStore(name)).Bind(3, type).BindBlob(4, data, size);
  return insert.Run() ? ERROR_SUCCESS : ERROR_DATABASE_FAILURE;
}

DWORD GetPrinterDataPiecesW(HANDLE printer, LPCWSTR name, DWORD count, DWORD pieceLimit, LPBYTE data,
                            DWORD size, LPDWORD needed) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!name || !needed) return ERROR_INVALID_PARAMETER;
  *needed = 0;
  // "NAME:" up to (not with) "NAME;": the pieces and whatever else starts
  // so, in the order of their names ("N:10" before "N:2"); each piece is
  // put in its place by its number once all are known.
  const std::string prefix = ToStore(name) + ":";
  const std::string end = ToStore(name) + ";";
  Statement q(data ? "SELECT name, type, length(data), data FROM printer_data "
                     "WHERE printer = ?1 AND name >= ?2 AND name < ?3"
                   : "SELECT name, type, length(data) FROM printer_data "
                     "WHERE printer = ?1 AND name >= ?2 AND name < ?3");
  if (!q.IsValid()) return ERROR_DATABASE_FAILURE;
  q.Bind(1, h->name).Bind(2, prefix).Bind(3, end);
  struct Piece {
    uint32_t index;
    uint32_t length;
  };
  // Each piece goes first where a piece of the full length would go, then
  // moves down over the room the shorter ones before it left: the data are
  // copied once, with no memory beyond the caller's.
  const uint64_t room = static_cast<uint64_t>(count) * pieceLimit;
  const bool placing = data && room <= size;
  std::vector<Piece> pieces;
  uint64_t total = 0;
  bool invalid = false;
  while (q.Step()) {
    // Only the number exactly as the writer spells it names a piece.
    const std::string text = q.Text(0);
    const std::string_view digits = std::string_view(text).substr(std::min(text.size(), prefix.size()));
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      continue;
    }
    uint64_t index = 0;
    for (char c : digits) index = index * 10 + static_cast<uint64_t>(c - '0');
    if (index >= count) continue;
    const int64_t length = q.Int(2);
    if (q.Int(1) != REG_BINARY || length < 0 || static_cast<uint64_t>(length) > pieceLimit) {
      invalid = true;
      continue;
    }
    total += static_cast<uint64_t>(length);
    pieces.push_back(Piece{static_cast<uint32_t>(index), static_cast<uint32_t>(length)});
    if (placing && length) {
      const std::span<const uint8_t> bytes = q.BlobView(3);
      if (bytes.size() != static_cast<uint64_t>(length)) return ERROR_DATABASE_FAILURE;
      std::memcpy(data + index * pieceLimit, bytes.data(), bytes.size());
    }
  }
  if (invalid) return ERROR_INVALID_DATA;
  if (pieces.size() != count) return ERROR_FILE_NOT_FOUND;
  if (data && !placing) {
    // Shorter than the room the count asks for: the caller's size is too.
    *needed = static_cast<DWORD>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    return ERROR_MORE_DATA;
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.index < b.index; });
  uint64_t at = 0;
  for (const Piece& piece : pieces) {
    const uint64_t from = static_cast<uint64_t>(piece.index) * pieceLimit;
    if (placing && piece.length && from != at) std::memmove(data + at, data + from, piece.length);
    at += piece.length;
  }
  if (total > 0xFFFFFFFFu) return ERROR_INVALID_DATA;
  *needed = static_cast<DWORD>(total);
  return data && total > size ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

DWORD DeletePrinterDataW(HANDLE printer, LPCWSTR name) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!name) return ERROR_INVALID_PARAMETER;
  Statement del("DELETE FROM printer_data WHERE printer = ?1 AND name = ?2");
  if (!del.Bind(1, h->name).Bind(2, ToStore(name)).Run()) return ERROR_DATABASE_FAILURE;
  return zkspool::ChangedRows() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// ------------------------------------------------------------ forms

namespace {

struct FormRow {
  std::string name;
  DWORD flags;
  LONG values[6];
};

void FillForm(Packer& p, FORM_INFO_1W& r, const FormRow& row) {
  r.Flags = row.flags;
  r.pName = p.String(row.name);
  r.Size = {row.values[0], row.values[1]};
  r.ImageableArea = {row.values[2], row.values[3], row.values[4], row.values[5]};
}

// A form's name is read as far as the form name field holds it (64 wide
// characters with the terminator); a longer stored one is cut, and said
// once.
constexpr int kFormNameCharacters = 63;

FormRow ReadForm(const Statement& q, bool* cut = nullptr) {
  FormRow row{q.Text(0), static_cast<DWORD>(q.Int(1)), {}};
  for (int i = 0; i < 6; ++i) row.values[i] = static_cast<LONG>(q.Int(2 + i));
  if (q.Int(8)) {
    if (cut) *cut = true;
    zkspool::NoteStoreCut("a form name in the printer store is longer than " + std::to_string(kFormNameCharacters) +
                          " characters: only the first " + std::to_string(kFormNameCharacters) + " were read");
  }
  return row;
}

// (63: kFormNameCharacters.)
constexpr const char* kFormColumns =
    "SELECT substr(name, 1, 63), flags, cx, cy, left, top, right, bottom, length(name) > 63 FROM forms";

bool CheckForm(const FORM_INFO_1W& form) {
  if (IsBlank(form.pName)) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return false;
  }
  const RECTL& a = form.ImageableArea;
  if (form.Size.cx <= 0 || form.Size.cy <= 0 || a.left < 0 || a.top < 0 || a.right > form.Size.cx ||
      a.bottom > form.Size.cy || a.left >= a.right || a.top >= a.bottom) {
    SetLastError(ERROR_INVALID_FORM_SIZE);
    return false;
  }
  return true;
}

// The flags of a form, -1 when there is none.
int64_t FormFlags(const std::string& name) {
  Statement q("SELECT flags FROM forms WHERE name = ?1");
  return q.Bind(1, name).Step() ? q.Int(0) : -1;
}

}  // namespace

BOOL EnumFormsW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                LPDWORD returned) {
  if (!Lookup(printer)) return FALSE;
  if (level != 1 || !needed || !returned) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *returned = 0;
  std::vector<FormRow> rows;
  bool cut = false;
  {
    Statement q((std::string(kFormColumns) + " ORDER BY ordinal").c_str());
    while (q.Step()) rows.push_back(ReadForm(q, &cut));
    if (!q.IsValid()) return FALSE;
  }
  if (cut) {
    // Every read would load the long names again: the store keeps them
    // cut, where the cut name names no other form.
    Statement("UPDATE OR IGNORE forms SET name = substr(name, 1, 63) WHERE length(name) > 63").Run();
  }
  const BOOL ok = PackRecords<FORM_INFO_1W>(
      buffer, size, needed, rows.size(),
      [&](Packer& p, FORM_INFO_1W& r, size_t i) { FillForm(p, r, rows[i]); });
  if (ok) *returned = static_cast<DWORD>(rows.size());
  return ok;
}

BOOL GetFormW(HANDLE printer, LPCWSTR name, DWORD level, LPBYTE buffer, DWORD size,
              LPDWORD needed) {
  if (!Lookup(printer)) return FALSE;
  if (level != 1 || !name) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Statement q((std::string(kFormColumns) + " WHERE name = ?1").c_str());
  if (!q.Bind(1, ToStore(name)).Step()) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  const FormRow row = ReadForm(q);
  return PackRecords<FORM_INFO_1W>(buffer, size, needed, 1,
                                   [&](Packer& p, FORM_INFO_1W& r, size_t) { FillForm(p, r, row); });
}

BOOL AddFormW(HANDLE printer, DWORD level, LPBYTE info) {
  if (!Lookup(printer)) return FALSE;
  if (level != 1 || !info) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FORM_INFO_1W form;
  std::memcpy(&form, info, sizeof form);
  if (!CheckForm(form)) return FALSE;
  Transaction tx(true);
  const std::string name = ToStore(form.pName);
  if (FormFlags(name) >= 0) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  Statement insert(
      "INSERT INTO forms(name, ordinal, flags, cx, cy, left, top, right, bottom) "
      "VALUES(?1, (SELECT COALESCE(MAX(ordinal), 0) + 1 FROM forms), ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.Bind(1, name)
      .Bind(2, form.Flags == FORM_PRINTER ? FORM_PRINTER : FORM_USER)
      .Bind(3, form.Size.cx)
      .Bind(4, form.Size.cy)
      .Bind(5, form.ImageableArea.left)
      .Bind(6, form.ImageableArea.top)
      .Bind(7, form.ImageableArea.right)
      .Bind(8, form.ImageableArea.bottom);
  return insert.Run() && tx.Commit();
}

BOOL SetFormW(HANDLE printer, LPCWSTR name, DWORD level, LPBYTE info) {
  if (!Lookup(printer)) return FALSE;
  if (level != 1 || !info || !name) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FORM_INFO_1W form;
  std::memcpy(&form, info, sizeof form);
  if (!CheckForm(form)) return FALSE;
  Transaction tx(true);
  const int64_t flags = FormFlags(ToStore(name));
  if (flags < 0 || flags == FORM_BUILTIN) {
    SetLastError(flags < 0 ? ERROR_INVALID_FORM_NAME : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Statement u(
      "UPDATE forms SET cx = ?2, cy = ?3, left = ?4, top = ?5, right = ?6, bottom = ?7 "
      "WHERE name = ?1");
  u.Bind(1, ToStore(name))
      .Bind(2, form.Size.cx)
      .Bind(3, form.Size.cy)
      .Bind(4, form.ImageableArea.left)
      .Bind(5, form.ImageableArea.top)
      .Bind(6, form.ImageableArea.right)
      .Bind(7, form.ImageableArea.bottom);
  return u.Run() && tx.Commit();
}

BOOL DeleteFormW(HANDLE printer, LPCWSTR name) {
  if (!Lookup(printer)) return FALSE;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Transaction tx(true);
  const int64_t flags = FormFlags(ToStore(name));
  if (flags < 0 || flags == FORM_BUILTIN) {
    SetLastError(flags < 0 ? ERROR_INVALID_FORM_NAME : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Statement del("DELETE FROM forms WHERE name = ?1");
  return del.Bind(1, ToStore(name)).Run() && tx.Commit();
}

// ------------------------------------------------------------ jobs

namespace {

constexpr size_t kJobBuffer = 64 * 1024;

DWORD ErrorOfWrite(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// Writes the accepted bytes; counts only what reached the file.
bool FlushJob(PrinterHandle* h) {
  size_t at = 0;
  while (h->writeError == 0 && at < h->pending.size()) {
    const ssize_t n = write(h->fd, h->pending.data() + at, h->pending.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      h->bytes += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd wait{h->fd, POLLOUT, 0};
      poll(&wait, 1, -1);
    } else {
      h->writeError = n < 0 ? errno : EIO;
    }
  }
  h->pending.clear();
  if (h->writeError == 0) return true;
  SetLastError(ErrorOfWrite(h->writeError));
  return false;
}

// The jobs this process runs, for a program stopped by a signal, and
// whether one ended done.
struct RunningJobs {
  std::mutex mutex;
  std::vector<DWORD> ids;
  bool done = false;
};
RunningJobs& TheRunningJobs() {
  static RunningJobs* jobs = new RunningJobs;
  return *jobs;
}

void NoteRunning(DWORD job, bool running, bool done = false) {
  RunningJobs& jobs = TheRunningJobs();
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (running) {
    jobs.ids.push_back(job);
  } else {
    std::erase(jobs.ids, job);
    jobs.done = jobs.done || done;
  }
}

}  // namespace

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE info) {
  PrinterHandle* h = LookupPrinter(printer);
  if (!h) return 0;
  if (level != 1 || !info || h->fd >= 0) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return 0;
  }
  DOC_INFO_1W doc;
  std::memcpy(&doc, info, sizeof doc);
  // The row, its file and the note that it runs come together, or a
  // signal's stop finds none of them.
  const zkspool::StopGuard starting;
  Transaction tx(true);
  Statement insert(
      "INSERT INTO jobs(printer, document, datatype, path, pages, bytes, state, pid, started) "
      "VALUES(?1, ?2, ?3, '', 0, 0, 1, ?4, ?5)");
  const int64_t pid = getpid();
  insert.Bind(1, h->name).Bind(2, ToStore(doc.pDocName)).Bind(3, ToStore(doc.pDatatype));
  insert.Bind(4, pid).Bind(5, zkspool::ProcessStartTime(pid));
  if (!insert.Run()) return 0;
  Statement id("SELECT last_insert_rowid()");
  if (!id.Step()) return 0;
  const DWORD job = static_cast<DWORD>(id.Int(0));
  // The table keeps the recent jobs and the running ones, not every job
  // ever printed.
  Statement prune("DELETE FROM jobs WHERE state <> 1 AND id <= ?1");
  if (!prune.Bind(1, static_cast<int64_t>(job) - zkspool::kKeptJobs).Run()) return 0;
  std::string path;
  if (!IsBlank(doc.pOutputFile)) {
    path = zkwin::NativePath(std::u16string_view(doc.pOutputFile));
  } else {
    const std::string directory = zkspool::StoreDirectory() + "/jobs";
    mkdir(directory.c_str(), 0700);
    path = directory + "/job-" + std::to_string(job) + ".prn";
  }
  // A regular file (or none yet) is written beside itself and renamed over
  // the target when the job succeeds: a failed job leaves an existing file
  // as it was. Devices and pipes are written as they are. The row keeps
  // the absolute path, which a later job elsewhere still finds.
  std::string target = path;
  struct stat existing {}, link {};
  // The program's own streams are written where they stand, never
  // replaced through the link that names them.
  const bool stream = zkspool::StandardStreamOf(zkspool::AbsolutePath(path)) >= 0;
  if (!stream && stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && lstat(path.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode)) {
    // The file the link names is replaced, not the link.
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  target = zkspool::AbsolutePath(target);
  zkspool::OutputFile out;
  const int reason = zkspool::OpenOutputFile(target, out);
  // The unfinished file by name, device and inode: a later program removes
  // it only while it is still that file.
  struct stat made {};
  const bool madeKnown = !out.temp.empty() && fstat(out.fd, &made) == 0;
  Statement setPath("UPDATE jobs SET path = ?2, partial = ?3, partial_device = ?4, partial_inode = ?5 WHERE id = ?1");
  setPath.Bind(1, job).Bind(2, target).Bind(3, out.temp);
  if (madeKnown) {
    setPath.Bind(4, static_cast<int64_t>(made.st_dev)).Bind(5, static_cast<int64_t>(made.st_ino));
  } else {
    setPath.BindNull(4).BindNull(5);
  }
  if (!setPath.Run()) {
    zkspool::DiscardOutputFile(out);
    return 0;
  }
  if (reason != 0) {
    // A job that cannot have its file is a failed job of its own, with the
    // system's reason kept for the caller.
    Statement failed("UPDATE jobs SET state = 3 WHERE id = ?1");
    if (failed.Bind(1, job).Run()) tx.Commit();
    h->writeError = reason;
    SetLastError(reason == ENOENT || reason == ENOTDIR ? ERROR_PATH_NOT_FOUND
                 : reason == EACCES || reason == EPERM || reason == EROFS ? ERROR_ACCESS_DENIED
                                                                           : ErrorOfWrite(reason));
    return 0;
  }
  if (!tx.Commit()) {
    zkspool::DiscardOutputFile(out);
    return 0;
  }
  NoteRunning(job, true);
  zkspool::NoteJobFailure(nullptr);
  h->job = job;
  h->fd = out.fd;
  h->path = target;
  h->out = out;
  h->leftDevice = h->leftInode = 0;
  h->pages = 0;
  h->bytes = 0;
  h->pending.clear();
  h->writeError = 0;
  h->inPage = false;
  return job;
}

namespace {

// A printer handle with a job started on it.
PrinterHandle* LookupJob(HANDLE printer) {
  PrinterHandle* h = LookupPrinter(printer);
  if (h && h->fd < 0) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return h;
}

}  // namespace

BOOL StartPagePrinter(HANDLE printer) {
  PrinterHandle* h = LookupJob(printer);
  if (!h) return FALSE;
  h->inPage = true;
  return TRUE;
}

BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD size, LPDWORD written) {
  if (written) *written = 0;
  PrinterHandle* h = LookupJob(printer);
  if (!h) return FALSE;
  if (size && !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (h->writeError != 0) {
    SetLastError(ErrorOfWrite(h->writeError));
    return FALSE;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t before = h->bytes + h->pending.size();
  h->pending.insert(h->pending.end(), bytes, bytes + size);
  if (h->pending.size() >= kJobBuffer && !FlushJob(h)) {
    // A short write: the part of these bytes that reached the file.
    if (written) *written = static_cast<DWORD>(h->bytes > before ? h->bytes - before : 0);
    return FALSE;
  }
  if (written) *written = size;
  return TRUE;
}

BOOL EndPagePrinter(HANDLE printer) {
  PrinterHandle* h = LookupJob(printer);
  if (!h) return FALSE;
  h->inPage = false;
  ++h->pages;
  // The row counts what reached the file. Only a count: a store that
  // cannot take it now (full, busy) fails the job at its end, when the
  // row must say done, and not the page here.
  const bool flushed = FlushJob(h);
  Statement u("UPDATE jobs SET pages = ?2, bytes = ?3 WHERE id = ?1");
  u.Bind(1, h->job).Bind(2, h->pages).Bind(3, static_cast<int64_t>(h->bytes)).Run();
  if (!flushed) SetLastError(ErrorOfWrite(h->writeError));
  return flushed;
}

namespace {

// The row of a job that ends failed: says so, a moment later once more
// should the store be busy (what a failed job let go may be the room the
// store needed).
bool RecordFailedJob(const PrinterHandle* h) {
  const auto record = [h] {
    Statement u("UPDATE jobs SET pages = ?2, bytes = ?3, state = 3 WHERE id = ?1");
    return u.Bind(1, h->job).Bind(2, h->pages).Bind(3, static_cast<int64_t>(h->bytes)).Run();
  };
  return record() || record();
}

// Ends the job: done (2) when every byte was written and the row says so,
// else failed (3). The row is written before the file takes its target's
// place and kept only once it has: a store that cannot record the job
// leaves the target as it was.
BOOL FinishJob(PrinterHandle* h, bool abort) {
  // What the caller was told is written goes to the file, aborted or not.
  bool written = FlushJob(h);
  h->fd = -1;
  // From here the job ends as a whole: a signal's stop waits for it, so
  // that the job is done or stopped, never half of each.
  const zkspool::StopGuard ending;
  bool stored = false, recordFailed = false;
  if (!written) {
    zkspool::DiscardOutputFile(h->out);
  } else if (abort) {
    // An aborted job keeps what it wrote where no file was.
    zkspool::FinishOutputFile(h->out, true);
    if (h->out.device) {
      h->leftDevice = h->out.device;
      h->leftInode = h->out.inode;
    }
  } else {
    Transaction tx(true);
    Statement u("UPDATE jobs SET pages = ?2, bytes = ?3, state = 2 WHERE id = ?1");
    u.Bind(1, h->job).Bind(2, h->pages).Bind(3, static_cast<int64_t>(h->bytes));
    if (!tx.IsOpen() || !u.Run() || zkspool::ChangedRows() != 1) {
      zkspool::DiscardOutputFile(h->out);
      written = false;
      recordFailed = true;
    } else if (const int reason = zkspool::PlaceOutputFile(h->out)) {
      h->writeError = reason;
      written = false;
    } else if (!tx.Commit()) {
      zkspool::UndoPlacedOutput(h->out);
      written = false;
      recordFailed = true;
    } else {
      zkspool::KeepPlacedOutput(h->out);
      stored = true;
    }
  }
  const bool done = written && !abort;
  if (!done) stored = RecordFailedJob(h);
  if (recordFailed) {
    const std::string why = "the printer store " + zkspool::StoreDirectory() + " could not record the job: " +
                            zkspool::StoreErrorText();
    zkspool::NoteJobFailure(why.c_str());
  }
  NoteRunning(h->job, false, done);
  h->job = 0;
  if (abort) return stored;
  if (!written) SetLastError(recordFailed ? ERROR_DATABASE_FAILURE : ErrorOfWrite(h->writeError));
  return written && stored;
}

}  // namespace

BOOL EndDocPrinter(HANDLE printer) {
  PrinterHandle* h = LookupJob(printer);
  return h ? FinishJob(h, false) : FALSE;
}

BOOL AbortPrinter(HANDLE printer) {
  PrinterHandle* h = LookupJob(printer);
  return h ? FinishJob(h, true) : FALSE;
}

namespace zkspool {

std::string JobFilePath(DWORD jobId) {
  Statement q("SELECT path FROM jobs WHERE id = ?1");
  return q.Bind(1, jobId).Step() ? q.Text(0) : std::string();
}

DWORD JobPageCount(DWORD jobId) {
  Statement q("SELECT pages FROM jobs WHERE id = ?1");
  return q.Bind(1, jobId).Step() ? static_cast<DWORD>(q.Int(0)) : 0;
}

std::string PartialJobPath(const std::string& target, int64_t pid, DWORD jobId) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + ".zkjob-" + std::to_string(pid) + "-" + std::to_string(jobId);
}

namespace {
struct FailureNote {
  std::mutex mutex;
  std::string text;
};
FailureNote& TheFailureNote() {
  static FailureNote* note = new FailureNote;
  return *note;
}
}  // namespace

void NoteJobFailure(const char* what) {
  FailureNote& note = TheFailureNote();
  std::lock_guard<std::mutex> lock(note.mutex);
  // The first cause is the one worth telling.
  if (!what || !*what) {
    note.text.clear();
  } else if (note.text.empty()) {
    note.text = what;
  }
}

std::string LastJobFailure() {
  FailureNote& note = TheFailureNote();
  std::lock_guard<std::mutex> lock(note.mutex);
  return note.text;
}

int JobWriteFailure(HANDLE printer) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto* h = static_cast<PrinterHandle*>(printer);
  return table.live.count(h) ? h->writeError : 0;
}

bool JobFileLeft(HANDLE printer, uint64_t& device, uint64_t& inode) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto* h = static_cast<PrinterHandle*>(printer);
  if (!table.live.count(h) || h->leftInode == 0) return false;
  device = h->leftDevice;
  inode = h->leftInode;
  return true;
}

bool StopJobs() {
  BeginStop();
  std::vector<DWORD> ids;
  bool done = false;
  {
    RunningJobs& jobs = TheRunningJobs();
    std::lock_guard<std::mutex> lock(jobs.mutex);
    ids = jobs.ids;
    done = jobs.done;
  }
  if (ids.empty() && done) {
    EndStop();
    return false;
  }
  RemoveHeldFiles();
  for (const DWORD job : ids) Statement("UPDATE jobs SET state = 3 WHERE id = ?1").Bind(1, job).Run();
  return true;
}

bool IsPrinterHandle(HANDLE printer) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.live.count(static_cast<PrinterHandle*>(printer)) != 0;
}

}  // namespace zkspool
