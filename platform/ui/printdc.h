// Printer device contexts: an application's way of printing. A printer
// context draws on a device (the engine host driving the printer's
// rendering library, or any other PrinterDevice) and tells the printer's
// user-interface library about its life through DrvDocumentEvent (the
// spooler's DocumentEvent), as the system does:
//
//   CreateDCW   1 (the library may hand back a device-mode copy, which then
//               enables the device), 2 with that copy
//   ResetDCW    3, the device reset, 4
//   StartDocW   5 (a result of -1 refuses the document), the document, 13
//   StartPage   6, the page;  EndPage  7, the page sent
//   EndDoc      8, the document ended, 12;  AbortDoc  9, the job aborted
//   DeleteDC    10
//
// The drawing calls of the window system (wingdi.h) work on a printer
// context: its capabilities are the device's, ExtEscape reaches the
// device's escape, and ExtTextOutW becomes the device's text with the
// selected font, its colour, escapement and the context's clip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/ui/wingdi.h"

struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;  // null: the printer's port
  LPCWSTR lpszDatatype;
  DWORD fwType;
};

// The document events and their records.
constexpr int DOCUMENTEVENT_CREATEDCPRE = 1, DOCUMENTEVENT_CREATEDCPOST = 2, DOCUMENTEVENT_RESETDCPRE = 3,
              DOCUMENTEVENT_RESETDCPOST = 4, DOCUMENTEVENT_STARTDOCPRE = 5, DOCUMENTEVENT_STARTPAGE = 6,
              DOCUMENTEVENT_ENDPAGE = 7, DOCUMENTEVENT_ENDDOCPRE = 8, DOCUMENTEVENT_ABORTDOC = 9,
              DOCUMENTEVENT_DELETEDC = 10, DOCUMENTEVENT_ESCAPE = 11, DOCUMENTEVENT_ENDDOCPOST = 12,
              DOCUMENTEVENT_STARTDOCPOST = 13;
// Code 1's input; its output is the device-mode copy's address (null: none).
struct DOCEVENT_CREATEDCPRE {
  LPCWSTR pszDriver;
  LPCWSTR pszDevice;
  const DEVMODEW* pdm;
  BOOL bIC;
};
// Codes 2 and 4 take the address of the copy handed out before; code 3
// takes the address of the new device mode and answers a copy as code 1
// does; code 5 takes the address of the DOCINFOW.

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devmode);
// A printer context's new device mode, between pages; the context, or null.
HDC ResetDCW(HDC dc, const DEVMODEW* devmode);
// The job's id (> 0), or SP_ERROR (-1).
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
constexpr int SP_ERROR = -1;

constexpr int GM_COMPATIBLE = 1, GM_ADVANCED = 2;
int SetGraphicsMode(HDC dc, int mode);
constexpr UINT TA_TOP = 0, TA_LEFT = 0, TA_BASELINE = 24;
UINT SetTextAlign(HDC dc, UINT align);

namespace zkui {

// What a printer context draws on.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  // GetDeviceCaps of the device.
  virtual int Caps(int index) = 0;
  virtual bool Reset(const std::vector<uint8_t>& devmode) = 0;
  virtual bool StartDoc(const std::u16string& name, const std::u16string& output) = 0;
  virtual bool StartPage() = 0;
  virtual bool EndPage() = 0;
  virtual bool EndDoc(bool abort) = 0;
  virtual int Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) = 0;
  // One run of text: the family the window system realises for the font,
  // the font record, the text from a point on its baseline (device
  // pixels), its colour and the clip when there is one.
  struct Text {
    std::u16string family;
    LOGFONTW font{};
    std::u16string text;
    POINT origin{};
    COLORREF color = 0;
    bool clipped = false;
    RECT clip{};
  };
  virtual bool DrawText(const Text& text) = 0;
  // The engine host behind the device, when there is one: the application
  // draws the rest of its pages through it.
  virtual zkeng::Host* Host() { return nullptr; }
  // Why the last step failed.
  virtual std::string Failure() const { return {}; }
};

// How CreateDCW makes its device: by default the rendering library the
// printer's driver names; a program may name another (the kernel-mode
// one) and the engine's device binder.
struct PrinterDCOptions {
  std::string driverLibrary;
  zkeng::Host::DeviceBinder binder = nullptr;
  // Told of every escape the device answers (the program's own account of
  // what the driver did).
  using EscapeWatch = void (*)(ULONG code, int answer);
  EscapeWatch watch = nullptr;
};
void SetPrinterDCOptions(const PrinterDCOptions& options);

// The engine host as a printer device: the rendering library loaded and
// the device enabled with the printer's device mode.
std::unique_ptr<PrinterDevice> MakeHostDevice(const std::string& driverLibrary, zkeng::Host::DeviceBinder binder,
                                              const zkeng::DeviceSpec& device, std::string* failure,
                                              PrinterDCOptions::EscapeWatch watch = nullptr);

// A printer context over a device of the caller's (no rendering library,
// no document events): what the user-interface library's drawing is tested
// on. The device belongs to the context.
HDC CreateDeviceDC(std::unique_ptr<PrinterDevice> device);
// The device of a printer context, or null.
PrinterDevice* DeviceOf(HDC dc);
// The spooler handle a printer context made by CreateDCW prints its jobs
// on, or null.
HANDLE PrinterHandleOf(HDC dc);
// The engine host of a printer context made by CreateDCW, or null.
zkeng::Host* PrinterHostOf(HDC dc);
// Why the last failed step of a printer context failed ("" when nothing did).
std::string PrinterFailure(HDC dc);

// Called by DeleteDC for a printer context before it goes.
void EndPrinterDC(HDC dc);

namespace detail {
// What a printer context holds beside the drawing state.
struct PrinterContext {
  std::unique_ptr<PrinterDevice> device;
  HANDLE printer = nullptr;  // opened by CreateDCW and closed with the context
  bool events = false;       // the user-interface library hears of its life
  bool inDoc = false;
  bool inPage = false;
  std::u16string port;
  std::string failure;
};
// A context of the window system over the printer context; its state.
HDC AddPrinterContext(std::unique_ptr<PrinterContext> context);
PrinterContext* PrinterContextOf(HDC dc);
}  // namespace detail

}  // namespace zkui
