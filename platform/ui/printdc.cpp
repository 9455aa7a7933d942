// Printer device contexts: the device behind them and the document events
// the printer's user-interface library hears at each step of their life.
#include "platform/ui/printdc.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/winerror.h"

namespace zkui {
namespace {

// Runs the life of a printer device context, from creation through documents and pages to its end.
// CreateDCW opens the printer, settles the rendering library and device mode, and builds a
// HostDevice around a zkeng::Host. Later calls find the context by handle, check inDoc and inPage,
// tell the user-interface library through Event and pass the work to the device. Pages must lie
// inside a document, and a reset is refused while a page is open. Device failures are kept as text
// on the context, creation failures per thread.
std::mutex& OptionsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Created on first use and not deleted, so it stays usable while other statics are destroyed. Hold
// OptionsLock while touching it.
PrinterDCOptions& Options() {
  static auto* options = new PrinterDCOptions;
  return *options;
}

// The bytes of a device mode as its header declares them; none past the
// bound a device mode can have.
std::vector<uint8_t> DevModeBytes(const DEVMODEW* devmode) {
  if (!devmode) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(devmode);
  // dmSize and dmDriverExtra are read byte by byte, low byte first, from offsets 68 and 70. Bytes
  // DC 00 and 10 00 give 220 and 16, so 236 bytes are copied.
  const size_t publicSize = static_cast<size_t>(b[68] | (b[69] << 8));
  const size_t extra = static_cast<size_t>(b[70] | (b[71] << 8));
  // A public part under 72 bytes would not even cover the two sizes just read, so it counts as no
  // device mode.
  if (publicSize < 72) return {};
  return std::vector<uint8_t>(b, b + publicSize + extra);
}


// Adapts one zkeng::Host to the PrinterDevice interface. The spec is kept so that a reset can
// enable the device again with the same printer, name and port. Open must succeed before the other
// calls are of use.
class HostDevice : public PrinterDevice {
 public:
  HostDevice(zkeng::DeviceSpec spec, PrinterDCOptions::EscapeWatch watch) : spec_(std::move(spec)), watch_(watch) {}
  // The binder is set before the library loads. Enable is skipped if Load fails, and Failure then
  // tells why.
  bool Open(const std::string& library, zkeng::Host::DeviceBinder binder) {
    if (binder) host_.SetDeviceBinder(binder);
    return host_.Load(library) && host_.Enable(spec_);
  }
  // Answers come from the GDIINFO the host holds, except TECHNOLOGY, which is fixed. An index not
  // listed gives 0.
  int Caps(int index) override {
    const GDIINFO& info = host_.GdiInfo();
    switch (index) {
      case HORZRES: return static_cast<int>(info.ulHorzRes);
      case VERTRES: return static_cast<int>(info.ulVertRes);
      case HORZSIZE: return static_cast<int>(info.ulHorzSize);
      case VERTSIZE: return static_cast<int>(info.ulVertSize);
      case LOGPIXELSX: return static_cast<int>(info.ulLogPixelsX);
      case LOGPIXELSY: return static_cast<int>(info.ulLogPixelsY);
      case BITSPIXEL: return static_cast<int>(info.cBitsPixel);
      case PLANES: return static_cast<int>(info.cPlanes);
      case NUMCOLORS: return static_cast<int>(info.ulNumColors);
      case TECHNOLOGY: return static_cast<int>(DT_RASPRINTER);
      default: return 0;
    }
  }
  bool Reset(const std::vector<uint8_t>& devmode) override {
    // Only the device mode is replaced; the rest of the spec stays as it was at creation.
    spec_.devmode = devmode;
    return host_.ResetDevice(spec_);
  }
  bool StartDoc(const std::u16string& name, const std::u16string& output) override {
    return host_.StartDoc(name, output);
  }
  bool StartPage() override { return host_.StartPage(); }
  bool EndPage() override { return host_.EndPage(); }
  bool EndDoc(bool abort) override { return host_.EndDoc(abort); }
  int Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override {
    const int answer = static_cast<int>(host_.Escape(code, in, out));
    // The watch hears the escape after the host has answered, so it sees the result but cannot
    // change it.
    if (watch_) watch_(code, answer);
    return answer;
  }
  bool DrawText(const Text& text) override {
    zkeng::FontSpec font;
    font.family = text.family;
    // A negative lfHeight names the character height, so -100 becomes an em height of 100.
    font.emHeight = std::abs(text.font.lfHeight);
    font.escapement = text.font.lfEscapement;
    // Weight 0 means the caller does not care, and is taken as normal, 400.
    font.weight = text.font.lfWeight ? text.font.lfWeight : 400;
    font.italic = text.font.lfItalic != 0;
    font.charSet = text.font.lfCharSet;
    zkeng::Host::TextOptions options;
    options.underline = text.font.lfUnderline != 0;
    options.strikeOut = text.font.lfStrikeOut != 0;
    if (text.clipped) {
      options.clipped = true;
      options.clip = RECTL{text.clip.left, text.clip.top, text.clip.right, text.clip.bottom};
    }
    // COLORREF keeps red in the low byte while the brush wants it high, so the outer bytes swap:
    // 0x332211 becomes 0x112233.
    const ULONG rgb = (text.color & 0xFF) << 16 | (text.color & 0xFF00) | (text.color >> 16 & 0xFF);
    return host_.TextOut(font, text.text, POINTL{text.origin.x, text.origin.y}, zkeng::BrushSpec::Solid(rgb),
                         options);
  }
  // The pointer is to a member, so it is good only as long as this device lives.
  zkeng::Host* Host() override { return &host_; }
  std::string Failure() const override { return host_.Failure(); }

 private:
  zkeng::DeviceSpec spec_;
  PrinterDCOptions::EscapeWatch watch_;
  zkeng::Host host_;
};

// Without events the answer is 0, which passes the callers' tests for -1, so a context with no
// library behind it is never refused.
int Event(HDC dc, detail::PrinterContext& context, int code, ULONG inputSize, void* input, ULONG outputSize,
          void* output) {
  if (!context.events) return 0;
  return DocumentEvent(context.printer, dc, code, inputSize, input, outputSize, output);
}

// Why the calling thread's last CreateDCW failed.
std::string& CreationFailure() {
  thread_local std::string failure;
  return failure;
}

detail::PrinterContext* PrinterContextOrError(HDC dc) {
  detail::PrinterContext* context = detail::PrinterContextOf(dc);
  if (!context) SetLastError(ERROR_INVALID_HANDLE);
  return context;
}

}  // namespace

// Returns null if the library cannot be loaded or enabled. The reason is copied out first, because
// the host that holds it is destroyed on return.
std::unique_ptr<PrinterDevice> MakeHostDevice(const std::string& driverLibrary, zkeng::Host::DeviceBinder binder,
                                              const zkeng::DeviceSpec& device, std::string* failure,
                                              PrinterDCOptions::EscapeWatch watch) {
  auto host = std::make_unique<HostDevice>(device, watch);
  if (!host->Open(driverLibrary, binder)) {
    if (failure) *failure = host->Failure();
    return nullptr;
  }
  return host;
}

// Affects only contexts created afterwards, since CreateDCW copies what it needs.
void SetPrinterDCOptions(const PrinterDCOptions& options) {
  std::lock_guard<std::mutex> lock(OptionsLock());
  Options() = options;
}

// Takes ownership of a ready-made device. No printer is opened and no creation events are sent.
HDC CreateDeviceDC(std::unique_ptr<PrinterDevice> device) {
  auto context = std::make_unique<detail::PrinterContext>();
  context->device = std::move(device);
  return detail::AddPrinterContext(std::move(context));
}

PrinterDevice* DeviceOf(HDC dc) {
  detail::PrinterContext* context = detail::PrinterContextOf(dc);
  return context ? context->device.get() : nullptr;
}

// The handle still belongs to the context; EndPrinterDC closes it, so callers must not.
HANDLE PrinterHandleOf(HDC dc) {
  detail::PrinterContext* context = detail::PrinterContextOf(dc);
  return context ? context->printer : nullptr;
}

zkeng::Host* PrinterHostOf(HDC dc) {
  PrinterDevice* device = DeviceOf(dc);
  return device ? device->Host() : nullptr;
}

// With no context for dc, the answer is this thread's creation failure, as a failed CreateDCW
// leaves no context to ask.
std::string PrinterFailure(HDC dc) {
  detail::PrinterContext* context = detail::PrinterContextOf(dc);
  if (!context) return CreationFailure();
  return context->failure;
}

// The order matters: an open document is aborted while the device and printer are still there, the
// library hears of the deletion, and only then is the handle closed. Clearing the handle and
// events leaves a second call nothing to do.
void EndPrinterDC(HDC dc) {
  detail::PrinterContext* context = detail::PrinterContextOf(dc);
  if (!context) return;
  if (context->inDoc) AbortDoc(dc);
  Event(dc, *context, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  if (context->printer) ClosePrinter(context->printer);
  context->printer = nullptr;
  context->events = false;
}

}  // namespace zkui

using zkui::detail::PrinterContext;

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* devmode) {
  if (!device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto context = std::make_unique<PrinterContext>();
  std::u16string name(device);
  // Set in advance, this text covers the early returns below; later failures replace it and
  // success clears it.
  zkui::CreationFailure() = "no printer '" + zkwin::Utf16ToUtf8(name) + "'";
  if (!OpenPrinterW(name.data(), &context->printer, nullptr)) return nullptr;
  const HANDLE printer = context->printer;
  const std::vector<uint8_t> info = zkspool::SpoolerRecord([printer](uint8_t* b, DWORD size, DWORD* needed) {
    return GetPrinterW(printer, 2, b, size, needed);
  });
  const std::vector<uint8_t> driverInfo = zkspool::SpoolerRecord([printer](uint8_t* b, DWORD size, DWORD* needed) {
    return GetPrinterDriverW(printer, nullptr, 2, b, size, needed);
  });
  // A record too short for its fixed part means the spooler gave no usable answer, and its
  // pointers must not be read.
  if (info.size() < sizeof(PRINTER_INFO_2W) || driverInfo.size() < sizeof(DRIVER_INFO_2W)) {
    ClosePrinter(printer);
    return nullptr;
  }
  // The strings of this record lie in the info buffer, so the port is copied into the context.
  const auto* printerInfo = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  if (printerInfo->pPortName) context->port = printerInfo->pPortName;
  std::string library;
  zkeng::Host::DeviceBinder binder = nullptr;
  zkui::PrinterDCOptions::EscapeWatch watch = nullptr;
  {
    // The options are copied under the lock and the lock released, so it is not held while
    // libraries load and run.
    std::lock_guard<std::mutex> lock(zkui::OptionsLock());
    library = zkui::Options().driverLibrary;
    binder = zkui::Options().binder;
    watch = zkui::Options().watch;
  }
  const auto* drv = reinterpret_cast<const DRIVER_INFO_2W*>(driverInfo.data());
  // A library named in the options wins over the path the printer's driver gives.
  if (library.empty() && drv->pDriverPath) library = zkwin::Utf16ToUtf8(drv->pDriverPath);

  // The library may hand back a copy of the device mode to make the
  // device with.
  context->events = true;
  DOCEVENT_CREATEDCPRE pre{driver, device, devmode, FALSE};
  DEVMODEW* copy = nullptr;
  // There is no device context yet, hence the null handle. Only -1 refuses; if the library leaves
  // copy null, the caller's device mode is used.
  if (DocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof copy, &copy) == -1) {
    zkui::CreationFailure() = "the printer's user-interface library refused the device mode";
    ClosePrinter(printer);
    return nullptr;
  }
  zkeng::DeviceSpec spec;
  spec.printer = printer;
  spec.deviceName = name;
  spec.logicalAddress = context->port;
  spec.devmode = zkui::DevModeBytes(copy ? copy : devmode);
  std::string failure;
  context->device = zkui::MakeHostDevice(library, binder, spec, &failure, watch);
  if (!context->device) {
    zkui::CreationFailure() = "the rendering library " + library + " refused the device: " + failure;
    // The library frees its copy and lets the context go.
    DocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPOST, sizeof copy, &copy, 0, nullptr);
    DocumentEvent(printer, nullptr, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
    ClosePrinter(printer);
    // Set last, so that closing the printer cannot overwrite it.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Moving the unique_ptr leaves the object where it is, so this pointer serves for the event
  // after ownership has passed on.
  PrinterContext* kept = context.get();
  HDC dc = zkui::detail::AddPrinterContext(std::move(context));
  zkui::Event(dc, *kept, DOCUMENTEVENT_CREATEDCPOST, sizeof copy, &copy, 0, nullptr);
  zkui::CreationFailure().clear();
  return dc;
}

// Allowed between the pages of a document, but not inside one. Success returns the same handle,
// failure null.
HDC ResetDCW(HDC dc, const DEVMODEW* devmode) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || context->inPage) return nullptr;
  const DEVMODEW* in = devmode;
  DEVMODEW* copy = nullptr;
  if (zkui::Event(dc, *context, DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof copy, &copy) == -1) return nullptr;
  const bool reset = context->device->Reset(zkui::DevModeBytes(copy ? copy : devmode));
  // Sent whether or not the reset worked, so the library gets its copy back either way.
  zkui::Event(dc, *context, DOCUMENTEVENT_RESETDCPOST, sizeof copy, &copy, 0, nullptr);
  if (!reset) {
    context->failure = context->device->Failure();
    return nullptr;
  }
  return dc;
}

int StartDocW(HDC dc, const DOCINFOW* info) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || context->inDoc) return SP_ERROR;
  DOCINFOW docInfo{};
  // A null info leaves the structure zeroed, which gives an empty name and output.
  if (info) docInfo = *info;
  docInfo.cbSize = sizeof docInfo;
  const DOCINFOW* given = &docInfo;
  // The event takes the address of a pointer to the structure, so the size passed is that of the
  // pointer.
  if (zkui::Event(dc, *context, DOCUMENTEVENT_STARTDOCPRE, sizeof given, &given, 0, nullptr) == -1) {
    context->failure = "the printer's driver refused the document";
    return SP_ERROR;
  }
  const std::u16string name = docInfo.lpszDocName ? docInfo.lpszDocName : u"";
  const std::u16string output = docInfo.lpszOutput ? docInfo.lpszOutput : u"";
  if (!context->device->StartDoc(name, output)) {
    context->failure = context->device->Failure();
    return SP_ERROR;
  }
  context->inDoc = true;
  zkui::Event(dc, *context, DOCUMENTEVENT_STARTDOCPOST, sizeof given, &given, 0, nullptr);
  zkeng::Host* host = context->device->Host();
  // Success must be positive, so a device with no host or no job number answers 1.
  return host && host->JobId() > 0 ? static_cast<int>(host->JobId()) : 1;
}

int StartPage(HDC dc) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || !context->inDoc || context->inPage) return SP_ERROR;
  zkui::Event(dc, *context, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr);
  if (!context->device->StartPage()) {
    context->failure = context->device->Failure();
    return SP_ERROR;
  }
  // Set only once the device has begun the page, so a failed start can be tried again.
  context->inPage = true;
  return 1;
}

int EndPage(HDC dc) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || !context->inPage) return SP_ERROR;
  // The page is still open: the library marks it before it is sent.
  zkui::Event(dc, *context, DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr);
  // Cleared before the device answers, so a page that fails to end does not stay open and block
  // the next.
  context->inPage = false;
  if (!context->device->EndPage()) {
    context->failure = context->device->Failure();
    return SP_ERROR;
  }
  return 1;
}

int EndDoc(HDC dc) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || !context->inDoc) return SP_ERROR;
  // A page left open is ended first, with its own event; its result does not stop the document
  // from ending.
  if (context->inPage) EndPage(dc);
  zkui::Event(dc, *context, DOCUMENTEVENT_ENDDOCPRE, 0, nullptr, 0, nullptr);
  const bool ended = context->device->EndDoc(false);
  // The document is over even if the device failed to end it, and the library still hears the
  // closing event.
  context->inDoc = false;
  if (!ended) context->failure = context->device->Failure();
  zkui::Event(dc, *context, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  return ended ? 1 : SP_ERROR;
}

// Drops the document with any open page, which gets no end-of-page event. The device's answer is
// not consulted, so the result is 1 whenever a document was open.
int AbortDoc(HDC dc) {
  PrinterContext* context = zkui::PrinterContextOrError(dc);
  if (!context || !context->inDoc) return SP_ERROR;
  zkui::Event(dc, *context, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
  context->device->EndDoc(true);
  context->inDoc = false;
  context->inPage = false;
  return 1;
}
