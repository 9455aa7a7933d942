/*
 * Serves the registry and profile calls from tables of the printer store. A key handle is the
 * address of a heap record holding a root and a joined path, valid while one process-wide table
 * lists it; the calls turn the handle back into that pair and run their SQL on it. Under the local
 * machine root, printer keys follow the printers table and driver data goes to the printer's own
 * data, while the computer name falls back to the host's name. The profile calls use a table of
 * their own and need no handle.
 */
#include "platform/spooler/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "platform/spooler/store.h"
#include "platform/win/codepage.h"

namespace {

using zkspool::Statement;
using zkspool::ToStore;
using zkspool::Transaction;

// What a handle from NewKey points at. It holds a name only: the key's existence is checked when
// it is opened, not each time the handle is used.
struct OpenKey {
  uint32_t root;
  std::string path;
};

// The mutex guards the set. A record belongs to the set from NewKey until RegCloseKey erases and
// deletes it.
struct KeyTable {
  std::mutex mutex;
  std::unordered_set<OpenKey*> live;
};

KeyTable& Keys() {
  // Allocated once and never freed, so a call made while the program's static objects are being
  // destroyed still finds the table.
  static KeyTable* table = new KeyTable;
  return *table;
}

// The stored root is the low 32 bits of the predefined handle's value. A handle that is none of
// these three must be in the key table, or Resolve refuses it.
bool RootOf(HKEY key, uint32_t& root) {
  const auto value = reinterpret_cast<uintptr_t>(key);
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) {
    root = static_cast<uint32_t>(value);
    return true;
  }
  return false;
}

// The root and path of a predefined or open key.
bool Resolve(HKEY key, OpenKey& out) {
  if (RootOf(key, out.root)) {
    out.path.clear();
    return true;
  }
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto* open = reinterpret_cast<OpenKey*>(key);
  // The address is looked up before it is read, so a closed or made-up handle is refused without
  // being dereferenced. The record is copied under the lock, as another thread may close the key
  // right afterwards.
  if (!table.live.count(open)) return false;
  out = *open;
  return true;
}

// "a\\b" under "x": "x\\a\\b"; separators made '\', empty parts dropped.
std::string Join(const std::string& base, LPCWSTR sub) {
  std::string path = base;
  std::string part;
  const std::string text = ToStore(sub);
  // Runs one step past the end so that the last part is added by the same branch as the others:
  // "a//b\" under "x" gives "x\a\b".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (!part.empty()) path += (path.empty() ? "" : "\\") + part;
      part.clear();
    } else {
      part += text[i];
    }
  }
  return path;
}

// The local printers' keys are the printers of the store: "<name>" exists
// while the printer does, and its "PrinterDriverData" holds the printer's
// data, so a value written with SetPrinterDataW reads back here.
constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

// kPrinter is the printer's own key, kDriverData the one key below it with data of its own.
// Anything else, deeper keys under a printer included, is kNone and is treated as an ordinary key.
enum class PrinterPath { kNone, kPrinter, kDriverData };

// Compares only the length of b, ignoring ASCII case, so it is a prefix test; callers that want
// equality check the length too. at must not exceed a.size(), or the unsigned subtraction wraps.
bool SameAscii(const std::string& a, size_t at, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[at + i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Whether a joined path is a printer's key or its driver-data key, and which
// printer's.
PrinterPath PrinterPathOf(uint32_t root, const std::string& path, std::string& printer) {
  if (root != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE))) return PrinterPath::kNone;
  if (!SameAscii(path, 0, kPrintersKey)) return PrinterPath::kNone;
  // sizeof counts the closing zero, hence the 1 taken off. With "Laser\PrinterDriverData" after
  // the prefix, printer becomes "Laser" and the rest selects kDriverData; with "Laser" alone there
  // is no slash and the result is kPrinter.
  const size_t start = sizeof kPrintersKey - 1;
  const size_t slash = path.find('\\', start);
  printer = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  if (printer.empty()) return PrinterPath::kNone;
  if (slash == std::string::npos) return PrinterPath::kPrinter;
  const std::string rest = path.substr(slash + 1);
  if (rest.size() == std::strlen("PrinterDriverData") && SameAscii(rest, 0, "PrinterDriverData"))
    return PrinterPath::kDriverData;
  return PrinterPath::kNone;
}

// The computer's name is the host's: its key always exists and its value,
// unless one was stored, is the host name.
constexpr char kComputerNameKey[] = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

bool IsComputerNameKey(uint32_t root, const std::string& path) {
  return root == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE)) &&
         path.size() == sizeof kComputerNameKey - 1 && SameAscii(path, 0, kComputerNameKey);
}

// The host name as a computer name: at most 15 characters, as the
// system's computer names are.
std::vector<uint8_t> HostNameValue() {
  // Zero-filled, and both ways of filling it stop one byte short, so the name stays terminated
  // even when it is cut.
  char name[256] = {};
  // ZKPRINT_HOST stands in for the host name, for jobs that must be the
  // same bytes on every machine.
  if (const char* fixed = std::getenv("ZKPRINT_HOST"); fixed && *fixed) {
    std::strncpy(name, fixed, sizeof name - 1);
  } else if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  // The name is UTF-8, as file names are (bytes that are not stand for
  // themselves); cut after 15 characters, never inside one.
  std::u16string units = zkwin::Utf8ToUtf16(name);
  if (units.empty()) {
    for (const char* c = name; *c; ++c) units += static_cast<char16_t>(static_cast<unsigned char>(*c));
  }
  // The count is in UTF-16 units. When the 15th is a high surrogate its other half would be cut
  // off, so 14 are kept.
  if (units.size() > 15) units.resize(units[14] >= 0xD800 && units[14] < 0xDC00 ? 14 : 15);
  std::vector<uint8_t> bytes;
  // Stored as a REG_SZ is laid out: low byte first, then a two-byte zero. "AB" becomes 41 00 42 00
  // 00 00, and a full 15 units take 32 bytes.
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

bool PrinterInStore(const std::string& name) {
  Statement q("SELECT 1 FROM printers WHERE name = ?1");
  return q.Bind(1, name).Step();
}

bool KeyExists(uint32_t root, const std::string& path) {
  // A root itself and the computer name key exist without a row in reg_keys.
  if (path.empty() || IsComputerNameKey(root, path)) return true;
  std::string printer;
  if (PrinterPathOf(root, path, printer) != PrinterPath::kNone) return PrinterInStore(printer);
  Statement q("SELECT 1 FROM reg_keys WHERE root = ?1 AND path = ?2");
  return q.Bind(1, root).Bind(2, path).Step();
}

// Every call makes a new record, even for a key already open, so each handle needs its own
// RegCloseKey.
HKEY NewKey(uint32_t root, const std::string& path) {
  auto* open = new OpenKey{root, path};
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.live.insert(open);
  return reinterpret_cast<HKEY>(open);
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  if (!Resolve(key, base)) return ERROR_INVALID_HANDLE;
  const std::string path = Join(base.path, subKey);
  // Checked first so that a store that cannot be reached is not reported as a missing key.
  if (!zkspool::Connection()) return ERROR_DATABASE_FAILURE;
  if (!KeyExists(base.root, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewKey(base.root, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  if (!Resolve(key, base)) return ERROR_INVALID_HANDLE;
  const std::string path = Join(base.path, subKey);
  std::string printer;
  if (PrinterPathOf(base.root, path, printer) != PrinterPath::kNone) {
    // A printer's keys come and go with the printer only.
    if (!zkspool::Connection()) return ERROR_DATABASE_FAILURE;
    if (!PrinterInStore(printer)) return ERROR_ACCESS_DENIED;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewKey(base.root, path);
    return ERROR_SUCCESS;
  }
  // The existence check and the inserts share one transaction, so the disposition reported matches
  // what was written.
  Transaction tx(true);
  if (!tx.IsOpen()) return ERROR_DATABASE_FAILURE;
  const bool existed = KeyExists(base.root, path);
  // Every key on the way down exists afterwards.
  for (size_t at = 0; !existed && at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '\\') continue;
    Statement insert("INSERT OR IGNORE INTO reg_keys(root, path) VALUES(?1, ?2)");
    if (!insert.Bind(1, base.root).Bind(2, path.substr(0, at)).Run()) return ERROR_DATABASE_FAILURE;
  }
  // The handle is made only after the commit, so a failed call leaves result null and nothing to
  // close.
  if (!tx.Commit()) return ERROR_DATABASE_FAILURE;
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewKey(base.root, path);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  uint32_t root;
  // Predefined roots are never in the table; closing one succeeds and does nothing.
  if (RootOf(key, root)) return ERROR_SUCCESS;
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto* open = reinterpret_cast<OpenKey*>(key);
  if (!table.live.erase(open)) return ERROR_INVALID_HANDLE;
  delete open;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  OpenKey k;
  if (!Resolve(key, k)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::string printer;
  const bool driverData = PrinterPathOf(k.root, k.path, printer) == PrinterPath::kDriverData;
  // Both statements number the value's name ?3, so one Bind below serves either.
  Statement q(driverData ? "SELECT type, data FROM printer_data WHERE printer = ?1 AND name = ?3"
                   : "SELECT type, data FROM reg_values WHERE root = ?1 AND path = ?2 AND name = ?3");
  if (!q.IsValid()) return ERROR_DATABASE_FAILURE;
  if (driverData) {
    q.Bind(1, printer);
  } else {
    q.Bind(1, k.root).Bind(2, k.path);
  }
  std::vector<uint8_t> bytes;
  if (q.Bind(3, ToStore(name)).Step()) {
    bytes = q.Blob(1);
    if (type) *type = static_cast<DWORD>(q.Int(0));
  } else if (IsComputerNameKey(k.root, k.path) && name && ToStore(name) == "ComputerName") {
    bytes = HostNameValue();
    if (type) *type = REG_SZ;
  } else {
    return ERROR_FILE_NOT_FOUND;
  }
  // The caller's room is read before size is overwritten with the length needed. With 10 bytes
  // stored and room for 4, size becomes 10, nothing is copied and ERROR_MORE_DATA is returned;
  // with null data the same length comes back with success.
  const DWORD room = size ? *size : 0;
  if (size) *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (bytes.size() > room) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  OpenKey k;
  if (!Resolve(key, k)) return ERROR_INVALID_HANDLE;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::string printer;
  // Only the driver-data key is redirected; values set on the printer's own key go to reg_values.
  if (PrinterPathOf(k.root, k.path, printer) == PrinterPath::kDriverData) {
    Statement insert("INSERT OR REPLACE INTO printer_data(printer, name, type, data) VALUES(?1, ?2, ?3, ?4)");
    insert.Bind(1, printer).Bind(2, ToStore(name)).Bind(3, type).BindBlob(4, data, size);
    return insert.Run() ? ERROR_SUCCESS : ERROR_DATABASE_FAILURE;
  }
  Statement insert(
      "INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, k.root).Bind(2, k.path).Bind(3, ToStore(name)).Bind(4, type).BindBlob(5, data, size);
  return insert.Run() ? ERROR_SUCCESS : ERROR_DATABASE_FAILURE;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  OpenKey k;
  if (!Resolve(key, k)) return ERROR_INVALID_HANDLE;
  std::string printer;
  const bool driverData = PrinterPathOf(k.root, k.path, printer) == PrinterPath::kDriverData;
  Statement del(driverData ? "DELETE FROM printer_data WHERE printer = ?1 AND name = ?3"
                           : "DELETE FROM reg_values WHERE root = ?1 AND path = ?2 AND name = ?3");
  if (driverData) {
    del.Bind(1, printer);
  } else {
    del.Bind(1, k.root).Bind(2, k.path);
  }
  if (!del.Bind(3, ToStore(name)).Run()) return ERROR_DATABASE_FAILURE;
  // Tells a deletion from a name that matched nothing, and has to be read before another statement
  // changes rows. Deleting a stored computer name brings the host's back.
  return zkspool::ChangedRows() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  OpenKey base;
  if (!Resolve(key, base)) return ERROR_INVALID_HANDLE;
  const std::string path = Join(base.path, subKey);
  std::string printer;
  if (path.empty() || PrinterPathOf(base.root, path, printer) != PrinterPath::kNone) return ERROR_ACCESS_DENIED;
  Transaction tx(true);
  if (!KeyExists(base.root, path)) return ERROR_FILE_NOT_FOUND;
  Statement children("SELECT 1 FROM reg_keys WHERE root = ?1 AND path LIKE ?2 ESCAPE '!'");
  std::string pattern;
  // Escapes the LIKE wildcards so that they match themselves: "A_B" becomes "A!_B\%". Unescaped, a
  // key "AxB\C" would count as a child of "A_B" and block its removal.
  for (char c : path) {
    if (c == '%' || c == '_' || c == '!') pattern += '!';
    pattern += c;
  }
  if (children.Bind(1, base.root).Bind(2, pattern + "\\%").Step()) return ERROR_ACCESS_DENIED;
  Statement values("DELETE FROM reg_values WHERE root = ?1 AND path = ?2");
  Statement row("DELETE FROM reg_keys WHERE root = ?1 AND path = ?2");
  if (!values.Bind(1, base.root).Bind(2, path).Run() || !row.Bind(1, base.root).Bind(2, path).Run() ||
      !tx.Commit()) {
    return ERROR_DATABASE_FAILURE;
  }
  return ERROR_SUCCESS;
}

// ------------------------------------------------------------ profile

namespace {

// False leaves value untouched, and the callers then use their default.
bool ProfileValue(LPCWSTR section, LPCWSTR key, std::string& value) {
  if (!section || !key) return false;
  Statement q("SELECT value FROM profile WHERE section = ?1 AND key = ?2");
  if (!q.Bind(1, ToStore(section)).Bind(2, ToStore(key)).Step()) return false;
  value = q.Text(0);
  return true;
}

}  // namespace

UINT GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue) {
  std::string value;
  if (!ProfileValue(section, key, value)) return static_cast<UINT>(defaultValue);
  // Leading decimal digits, as the profile reader takes them.
  const char* text = value.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  const bool negative = *text == '-';
  if (negative) ++text;
  if (*text < '0' || *text > '9') return static_cast<UINT>(defaultValue);
  uint32_t n = 0;
  // Stops at the first other character, so "12abc" gives 12, and wraps modulo 2^32 on overflow.
  // "-12" returns 4294967284, which is -12 when read as an INT.
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + static_cast<uint32_t>(*text - '0');
  return negative ? 0u - n : n;
}

DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                        DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string stored;
  std::u16string text;
  if (ProfileValue(section, key, stored)) {
    text = zkspool::FromStore(stored);
  } else if (defaultValue) {
    text = defaultValue;
  }
  // size counts the closing zero and the result does not: "Laser" with size 4 stores "Las" and
  // returns 3. The check for size 0 above keeps the subtraction from wrapping.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  if (!section || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null value removes the entry, while an empty one is stored and then hides the reader's
  // default.
  if (!value) {
    Statement del("DELETE FROM profile WHERE section = ?1 AND key = ?2");
    return del.Bind(1, ToStore(section)).Bind(2, ToStore(key)).Run();
  }
  Statement insert("INSERT OR REPLACE INTO profile(section, key, value) VALUES(?1, ?2, ?3)");
  return insert.Bind(1, ToStore(section)).Bind(2, ToStore(key)).Bind(3, ToStore(value)).Run();
}
