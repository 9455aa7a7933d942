// The print spooler's interface, over the printer store: printers, drivers,
// printer data, forms and jobs. Names, records and results follow the
// Windows functions the framework calls. Variable-length records (printer,
// driver and form information) are written into the caller's buffer with
// their texts after the fixed part; a buffer too short gets nothing, FALSE,
// ERROR_INSUFFICIENT_BUFFER and the size needed.
//
// Handles from OpenPrinterW are checked on every call: a closed or foreign
// handle gives ERROR_INVALID_HANDLE, never a crash.
#pragma once

#include <vector>

#include <string>

#include "platform/spooler/devquery.h"
#include "platform/win/winerror.h"
#include "platform/win/wingeom.h"
#include "platform/win/winreg.h"
#include "platform/win/wintypes.h"

// The device mode is opaque here: its size is its dmSize (offset 68) plus
// its dmDriverExtra (offset 70), both 16-bit little-endian.
struct DEVMODEW;

constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x4;
constexpr DWORD PRINTER_ACCESS_USE = 0x8;
constexpr DWORD PRINTER_ALL_ACCESS = 0xF000C;

constexpr DWORD FORM_USER = 0;
constexpr DWORD FORM_BUILTIN = 1;
constexpr DWORD FORM_PRINTER = 2;

constexpr DWORD DSPRINT_PUBLISH = 1;
constexpr DWORD DSPRINT_UPDATE = 2;
constexpr DWORD DSPRINT_UNPUBLISH = 4;

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  DEVMODEW* pDevMode;
  DWORD DesiredAccess;
};

struct PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  DEVMODEW* pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};

struct PRINTER_INFO_7W {
  LPWSTR pszObjectGUID;
  DWORD dwAction;
};

struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;  // the driver's module; its directory is the module directory
  LPWSTR pDataFile;    // the driver data file
  LPWSTR pConfigFile;
};

struct FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  SIZEL Size;           // thousandths of a millimetre
  RECTL ImageableArea;  // thousandths of a millimetre
};

struct DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
};

// A null or empty name opens the server (forms only).
BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW* defaults);
BOOL ClosePrinter(HANDLE printer);

// Level 2 installs a printer (driver installed before); answers an open
// handle on it, or null (ERROR_PRINTER_ALREADY_EXISTS,
// ERROR_UNKNOWN_PRINTER_DRIVER, ERROR_INVALID_PARAMETER).
HANDLE AddPrinterW(LPCWSTR server, DWORD level, LPBYTE info);
// Removes the printer and its data.
BOOL DeletePrinter(HANDLE printer);
// Levels 2 and 7.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// Level 2 changes everything but the name; level 7 publishes (1),
// unpublishes (4) or updates (2, keeps the state).
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);

// Level 2 installs (or replaces) a driver.
BOOL AddPrinterDriverW(LPCWSTR server, DWORD level, LPBYTE info);
// Level 2: the driver of the printer.
BOOL GetPrinterDriverW(HANDLE printer, LPCWSTR environment, DWORD level, LPBYTE buffer,
                       DWORD size, LPDWORD needed);

// Answer an error code. Get: ERROR_FILE_NOT_FOUND when absent;
// ERROR_MORE_DATA (with the type and the size needed) when the buffer is
// shorter than the value; the value with its type and size otherwise.
DWORD GetPrinterDataW(HANDLE printer, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed);
DWORD SetPrinterDataW(HANDLE printer, LPCWSTR name, DWORD type, const BYTE* data, DWORD size);
DWORD DeletePrinterDataW(HANDLE printer, LPCWSTR name);

// The pieces "NAME:0" to "NAME:<count - 1>" of the value NAME, joined in
// order into data, read with one query whatever their number; *needed gets
// their total size. With data null only the sizes are read. Answers
// ERROR_FILE_NOT_FOUND when a piece is missing, ERROR_INVALID_DATA when one
// is not REG_BINARY or is longer than pieceLimit, ERROR_MORE_DATA when size
// is less than count * pieceLimit (the room the pieces may take). Pieces
// past count and other names are not looked at; nothing is sized from the
// count.
DWORD GetPrinterDataPiecesW(HANDLE printer, LPCWSTR name, DWORD count, DWORD pieceLimit, LPBYTE data,
                            DWORD size, LPDWORD needed);

// Forms (level 1). Built-in forms cannot be changed or deleted.
BOOL EnumFormsW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                LPDWORD returned);
BOOL GetFormW(HANDLE printer, LPCWSTR name, DWORD level, LPBYTE buffer, DWORD size,
              LPDWORD needed);
BOOL AddFormW(HANDLE printer, DWORD level, LPBYTE form);
BOOL SetFormW(HANDLE printer, LPCWSTR name, DWORD level, LPBYTE form);
BOOL DeleteFormW(HANDLE printer, LPCWSTR name);

// Jobs: the bytes go into a job file in the store directory, or the output
// file the document names. A job row counts the bytes that reached the
// file; a job that fails or is aborted is marked failed (state 3), and the
// regular file of one whose output failed is removed. Write failures give ERROR_DISK_FULL,
// ERROR_BROKEN_PIPE, ERROR_FILE_TOO_LARGE or ERROR_WRITE_FAULT.
DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
BOOL StartPagePrinter(HANDLE printer);
BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD size, LPDWORD written);
BOOL EndPagePrinter(HANDLE printer);
BOOL EndDocPrinter(HANDLE printer);
BOOL AbortPrinter(HANDLE printer);

namespace zkspool {

// The job file of a job (empty when unknown) and its page count.
std::string JobFilePath(DWORD jobId);
DWORD JobPageCount(DWORD jobId);

// The file a job of an earlier version wrote beside its regular target
// file until it succeeded: ".<name>.zkjob-<process id>-<job id>" in the
// target's folder. Jobs now record theirs.
std::string PartialJobPath(const std::string& target, int64_t pid, DWORD jobId);

// What stopped the last job of this process that its driver could not
// spool (a folder or file and the system's reason); empty when none. The
// driver notes it, the program that printed tells the user.
// Plain text in and out: the kernel-mode library hands no owning string to
// the host.
void NoteJobFailure(const char* what);
std::string LastJobFailure();

// The system's reason (errno) for the last write failure of the handle's
// current or last job; 0 when its writes succeeded.
int JobWriteFailure(HANDLE printer);

// The file (device, inode) that the handle's last job, aborted, left at its
// path where no file stood; false when it left none.
bool JobFileLeft(HANDLE printer, uint64_t& device, uint64_t& inode);

// For a program a signal stops: ends every running job of this process as
// failed (its unfinished output and scratch folders go, its row says it
// failed) and true, the program then to end at once with nothing more
// made; or false when the program's job already ended done and none runs,
// the program to end as it would.
bool StopJobs();

// True when the handle is a live printer handle.
bool IsPrinterHandle(HANDLE printer);

// A spooler record of variable length: call (buffer, size, needed) is asked
// for the size, then to fill; empty when either step fails.
template <typename Call>
std::vector<uint8_t> SpoolerRecord(Call call) {
  DWORD needed = 0;
  call(nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<uint8_t> block(needed, 0);
  if (!call(block.data(), needed, &needed)) return {};
  return block;
}

}  // namespace zkspool

// The calls the spooler answers through the printer's user-interface
// module: the module the driver names (its file name, looked for in the
// module directory only) is loaded once, started, and kept.
struct HWND__;
LONG DocumentPropertiesW(HWND__* window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                         DEVMODEW* input, DWORD mode);
LONG AdvancedDocumentPropertiesW(HWND__* window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                 DEVMODEW* input);
BOOL PrinterProperties(HWND__* window, HANDLE printer);
// The driver's conversion of a device mode for the named printer.
BOOL ConvertDevMode(LPCWSTR printerName, const DEVMODEW* input, DEVMODEW* output, LONG* size, DWORD mode);

// What the printer named device can do, by capability index (DC_PAPERS
// 2, DC_BINNAMES 12, DC_NUP 33 ...), for devmode or the printer's own
// device mode; -1 when the printer or its driver cannot answer. port is
// not used.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* devmode);

// Whether a job's device mode prints on the printer as installed.
BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info);

namespace zkspool {
// Tells the printer's user-interface module of an event of the printer
// (3: installed); FALSE when there is no module to tell.
BOOL SendPrinterEvent(HANDLE printer, LPCWSTR printerName, int32_t event);
}  // namespace zkspool

// The driver's DrvDocumentEvent for a device context of the printer; 0
// when the module has none.
int DocumentEvent(HANDLE printer, void* dc, int escape, ULONG inputSize, PVOID input, ULONG outputSize,
                  PVOID output);
