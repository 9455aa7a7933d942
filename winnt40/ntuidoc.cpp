// The document events: what the user-interface library does in the
// application's process while it prints through a printer device context.
#include "winnt40/ntuidoc.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "config/valattr.h"
#include "jobstream/pjl.h"
#include "persist/pstreams.h"
#include "platform/spooler/registry.h"
#include "platform/ui/printdc.h"
#include "platform/ui/uires.h"
#include "platform/ui/winuser.h"
#include "platform/win/module.h"
#include "platform/win/winver.h"
#include "services/devmode.h"
#include "services/osfactry.h"
#include "services/svctree.h"
#include "winnt40/cpsosui.h"
#include "winnt40/ntuidrv.h"

namespace zkui {

// Builds a semicolon-ended text. Platform NT, version 4.0, build 1381 gives "OS Info: WinNT
// Kernel;4.0;1381;", and a major version above 4 leaves the kernel part out. Only the low word of
// the build is printed, because Windows 9x packs the version into the high word.
std::string OperatingSystemText(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build) {
  std::string text = "OS Info: ";
  if (platform == VER_PLATFORM_WIN32_NT && major <= 4) text += "WinNT Kernel;";
  text += std::to_string(major) + "." + std::to_string(minor) + ";" + std::to_string(build & 0xFFFF) + ";";
  return text;
}

// Describes the program from its version resource. Each failure, even a missing name after others
// were added, returns the one fixed text, so a caller never gets half a description.
std::string ApplicationText(const char16_t* path) {
  static const std::string kNone = "Application Context not Available";
  if (!path || !path[0]) return kNone;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return kNone;
  std::vector<uint8_t> block(size, 0);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return kNone;
  void* value = nullptr;
  UINT length = 0;
  // Each translation takes four bytes. The length test keeps length / 4 - 1 below from wrapping
  // round on an empty table.
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4) return kNone;
  // The last translation's language and code page.
  const auto* words = static_cast<const uint8_t*>(value) + (length / 4 - 1) * 4;
  // Both words are stored low byte first. Bytes 09 04 B0 04 give language 0409 and code page 04b0,
  // so the key becomes "040904b0", the name of the string block to query.
  const unsigned language = words[0] | (words[1] << 8);
  const unsigned codePage = words[2] | (words[3] << 8);
  char key[16];
  std::snprintf(key, sizeof key, "%04x%04x", language, codePage);
  std::string text = "Application Info: ";
  for (const char* name : {"FileDescription", "ProductName", "ProductVersion"}) {
    const std::string query = std::string("\\StringFileInfo\\") + key + "\\" + name;
    const std::u16string wide(query.begin(), query.end());
    // The returned pointer lies inside block, so block must outlive each use of value.
    if (!VerQueryValueW(block.data(), wide.c_str(), &value, &length) || !value) return kNone;
    const auto* chars = static_cast<const char16_t*>(value);
    RWCString narrow;
    ConvertToNarrow(RWWString(chars), narrow);
    text += std::string(narrow.Data(), narrow.Length()) + ";";
  }
  return text;
}

// Cuts after the last separator of either kind: "C:\Apps\write.exe" gives "write.exe". A path
// without a separator comes back whole, and one that ends in a separator gives an empty text.
std::u16string FileNameOfPath(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Minutes east of UTC with daylight saving included: an offset of 19800 seconds gives 330, and
// zones west of Greenwich are negative. A failed conversion gives 0, the same value as UTC.
int16_t LocalTimeZoneMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return static_cast<int16_t>(local.tm_gmtoff / 60);
}

// Starts from a grey of the given shade and raises the chosen channels to 255, so the shade sets
// how pale the colour is. Red with shade 128 gives 255, 128, 128. With shadeOnly, or with none or
// all three flags set, the grey stays.
uint32_t WatermarkColour(bool shadeOnly, bool red, bool green, bool blue, uint16_t shade) {
  const uint32_t s = shade;
  uint32_t r = s, g = s, b = s;
  if (!shadeOnly) {
    if (red && !green && !blue) {
      // Shade 255 would turn red into plain white, so 232 is used to keep a visible tint.
      const uint32_t t = s == 255 ? 232 : s;
      r = 255;
      g = b = t;
    } else if (red && green && !blue) {
      r = g = 255;
    } else if (!red && green && !blue) {
      g = 255;
    } else if (!red && green && blue) {
      g = b = 255;
    } else if (!red && !green && blue) {
      b = 255;
    } else if (red && !green && blue) {
      r = b = 255;
    }
  }
  // Packed as a COLORREF, with red in the lowest byte: 255, 128, 128 becomes 0x008080FF.
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

}  // namespace zkui

namespace {

using zksvc::ChildOf;
using zksvc::ValueOr;

HDC AsDC(void* dc) { return static_cast<HDC>(dc); }

// Appends the value low byte first whatever the host's byte order: 0x01020304 goes in as 04 03 02
// 01.
void PutWord(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sends input only, with no buffer for a reply. The return value is ExtEscape's own, and of the
// callers here only the manual duplex escape looks at it.
int SendEscape(HDC dc, uint32_t code, const std::vector<uint8_t>& input) {
  return ExtEscape(dc, static_cast<int>(code), static_cast<int>(input.size()),
                   reinterpret_cast<LPCSTR>(input.data()), 0, nullptr);
}

// A text escape: the narrow text and its terminator.
void SendText(HDC dc, uint32_t code, const std::string& text) {
  std::vector<uint8_t> input(text.begin(), text.end());
  input.push_back(0);
  SendEscape(dc, code, input);
}

// Converts with ConvertToNarrow and not with the escaping that SendName uses. The port name goes
// this way.
void SendWide(HDC dc, uint32_t code, const std::u16string& text) {
  RWCString narrow;
  ConvertToNarrow(RWWString(text.c_str()), narrow);
  SendText(dc, code, std::string(narrow.Data(), narrow.Length()));
}

// A name of the job's user, computer, domain or program: what the code
// page cannot hold goes escaped (\uXXXX), never dropped whole.
void SendName(HDC dc, uint32_t code, const std::u16string& text) {
  const RWCString narrow = EscapedNarrowName(RWWString(text.c_str()), true);
  SendText(dc, code, std::string(narrow.Data(), narrow.Length()));
}

// A registry text of at most 32 bytes under HKEY_LOCAL_MACHINE.
bool ReadMachineText(const char16_t* key, const char16_t* name, std::u16string& text) {
  HKEY open = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &open) != ERROR_SUCCESS) return false;
  // One unit more than the 32 bytes the query may fill, so the text stays terminated even if the
  // registry value has no terminator. A longer value makes the query fail, and text is then left
  // untouched.
  char16_t buffer[17] = {};
  DWORD size = 32;
  DWORD type = 0;
  const LONG status = RegQueryValueExW(open, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(open);
  if (status != ERROR_SUCCESS) return false;
  // The size comes back in bytes and may count the terminator. "PC7" stored with its terminator
  // has size 8, so four units are copied and the next line cuts them to three.
  text.assign(buffer, std::min<size_t>(size / 2, 16));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return true;
}

}  // namespace

// ------------------------------------------------------------ the events

int32_t GNTUIDriver::DocumentEvent(HANDLE, void* dc, int32_t code, uint32_t inputSize, void* input,
                                   uint32_t outputSize, void* output) {
  // Only the low word selects the event. The PRE context events hand out a DEVMODE copy that the
  // POST events take back. STARTDOCPRE identifies the job and starts the hook, STARTDOCPOST
  // readies the watermark, and each ENDPAGE draws it if due. A result of 1 means success, 0 not
  // handled and -1 failure.
  switch (code & 0xFFFF) {
    case DOCUMENTEVENT_CREATEDCPRE:
    case DOCUMENTEVENT_RESETDCPRE: return CopyContextDevMode(code & 0xFFFF, inputSize, input, outputSize, output);
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPOST: return TakeContextDevMode(inputSize, input);
    case DOCUMENTEVENT_STARTDOCPRE: return StartDocumentEvent(dc, inputSize, input);
    case DOCUMENTEVENT_STARTPAGE: ++pageCounter_; return 1;
    case DOCUMENTEVENT_ENDPAGE: {
      // Drawn at the end of the page, so the mark follows the application's own output, and before
      // the job hook is told that the page is over.
      const int32_t drawn = DrawWatermarkIfDue(dc);
      if (jobHookLink_) jobHookLink_->EndPage();
      return drawn ? 1 : -1;
    }
    case DOCUMENTEVENT_ENDDOCPRE: SendManualDuplexEscape(dc, 1); return 0;
    case DOCUMENTEVENT_ABORTDOC:
      if (jobHookLink_) jobHookLink_->Abort();
      return 0;
    case DOCUMENTEVENT_ENDDOCPOST: {
      if (jobHookLink_) jobHookLink_->End();
      // Child 1010 decides when the instructions appear: here, after the document has ended, if it
      // is present; otherwise from SendManualDuplexEscape at ENDDOCPRE.
      if (ChildOf<GValueAttribute>(GetCurrentSettings(), 1010)) ShowManualDuplexInstructions();
      return 0;
    }
    case DOCUMENTEVENT_STARTDOCPOST:
      PrepareWatermark();
      // Must be zero before the first STARTPAGE, because a first-page watermark is drawn only
      // while the counter is 1.
      pageCounter_ = 0;
      return 0;
    default: return 0;
  }
}

int32_t GNTUIDriver::CopyContextDevMode(int32_t code, uint32_t inputSize, void* input, uint32_t outputSize,
                                        void* output) {
  // The output buffer receives a pointer, not the DEVMODE itself. It is nulled before the other
  // checks, so each later failure leaves the caller with null.
  if (!output || outputSize < sizeof(void*)) return -1;
  auto** out = static_cast<uint8_t**>(output);
  *out = nullptr;
  const uint8_t* dm = nullptr;
  bool information = false;
  // The input differs by event: CREATEDCPRE passes a record that holds the DEVMODE pointer, while
  // RESETDCPRE passes the address of the pointer itself.
  if (code == DOCUMENTEVENT_CREATEDCPRE) {
    if (!input || inputSize < sizeof(DOCEVENT_CREATEDCPRE)) return -1;
    const auto* record = static_cast<const DOCEVENT_CREATEDCPRE*>(input);
    dm = reinterpret_cast<const uint8_t*>(record->pdm);
    information = record->bIC != 0;
  } else {
    if (!input || inputSize < sizeof(void*)) return -1;
    dm = *static_cast<const uint8_t* const*>(input);
  }
  // Having no DEVMODE is not an error: the event succeeds and the output stays null.
  if (!dm) return 1;
  // The declared sizes are checked before a byte is read past the header.
  const uint32_t publicSize = zkdm::Get16(dm, zkdm::kSizeAt);
  const uint32_t extra = zkdm::Get16(dm, zkdm::kDriverExtraAt);
  const uint32_t total = publicSize + extra;
  if (publicSize < zkui::kDevModeMinimumPublic || total > zkui::kDevModeTotalBound) return -1;
  // A total of up to 261 bytes gets a block of the fixed minimum size. The block is zeroed on
  // allocation, so bytes beyond the copied total read as zero.
  const uint32_t size = total <= 261 ? zkui::kDevModeCopyMinimum : total;
  auto* copy = new (std::nothrow) uint8_t[size]();
  if (!copy) return -1;
  std::memcpy(copy, dm, total);
  // The application flags and time zone are stamped into the copy, not the caller's DEVMODE. An
  // information context prints nothing, so its copy goes without them.
  if (code == DOCUMENTEVENT_RESETDCPRE || !information) {
    zkdm::Put32(copy, zkui::kCopyAppFlagsAt, GetAppFlags());
    zkdm::Put16(copy, zkui::kCopyTimeZoneAt, static_cast<uint16_t>(zkui::LocalTimeZoneMinutes()));
  }
  // A copy never taken back is let go when the next is made.
  delete[] devModeCopy_;
  // The caller gets the same pointer, but ownership stays here. At most one copy is outstanding,
  // and TakeContextDevMode or ReleaseDocumentState frees it.
  devModeCopy_ = copy;
  *out = copy;
  return 1;
}

int32_t GNTUIDriver::TakeContextDevMode(uint32_t inputSize, void* input) {
  uint8_t* copy = input && inputSize >= sizeof(void*) ? *static_cast<uint8_t* const*>(input) : nullptr;
  int32_t result = -1;
  // The settings are loaded before the copy is freed below, because copy may be that same block.
  // Missing or short input still reaches LoadSettings, as null.
  if (LoadSettings(copy)) result = GetCurrentSettings() ? 1 : -1;
  // Only the copy this object handed out is freed.
  if (copy && copy == devModeCopy_) {
    delete[] devModeCopy_;
    devModeCopy_ = nullptr;
  }
  return result;
}

// Sends the job's user, computer, domain, system, program and port as separate escapes, then
// starts the job hook. An item that cannot be read is left out, and the event still returns 1.
int32_t GNTUIDriver::StartDocumentEvent(void* context, uint32_t inputSize, void* input) {
  HDC dc = AsDC(context);
  if (!IsServerPrinter()) EnsurePrinterDataAccess();
  zksvc::Drop(reinterpret_cast<MPersistentObject*>(RefreshAddedFonts()));
  char16_t user[22] = {};
  // Counted in characters with the terminator, unlike the registry sizes, which are in bytes.
  DWORD userSize = 22;
  if (GetUserNameW(user, &userSize)) SendName(dc, zkui::kEscapeUser, user);
  std::u16string text;
  if (ReadMachineText(u"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName", text)) {
    SendName(dc, zkui::kEscapeComputer, text);
  }
  if (ReadMachineText(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", u"CachePrimaryDomain", text)) {
    SendName(dc, zkui::kEscapeDomain, text);
  }
  OSVERSIONINFOW version{};
  // GetVersionExW fails unless the structure's size is filled in first.
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    SendText(dc, zkui::kEscapeOS,
             zkui::OperatingSystemText(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion,
                                       version.dwBuildNumber));
  }
  UpdateAppFlags();
  SendText(dc, zkui::kEscapeApplication, zkui::ApplicationText(processPath_));
  SendName(dc, zkui::kEscapeModule, zkui::FileNameOfPath(processPath_));
  SendWide(dc, zkui::kEscapePort, std::u16string(GetPortName().Data(), GetPortName().Length()));
  if (adminHandle_) {
    UseAdminHandle(0);
    CloseAdminHandle();
  }
  // The input holds a pointer to the DOCINFOW. If it is missing or too short, the hook begins with
  // null.
  const DOCINFOW* info = input && inputSize >= sizeof(void*) ? *static_cast<const DOCINFOW* const*>(input) : nullptr;
  // The hook is kept and reused for later documents. If allocation fails, printing goes on without
  // it, which is why the page and end events test the pointer.
  if (!jobHookLink_) jobHookLink_ = new (std::nothrow) GJobHookLink;
  if (jobHookLink_) jobHookLink_->Begin(this, GetCurrentSettings(), info);
  return 1;
}

// Nulling each pointer makes a second call harmless and lets the next document allocate afresh.
void GNTUIDriver::ReleaseDocumentState() {
  delete jobHookLink_;
  jobHookLink_ = nullptr;
  delete watermarkRecord_;
  watermarkRecord_ = nullptr;
  delete[] devModeCopy_;
  devModeCopy_ = nullptr;
}

// ------------------------------------------------------------ the watermark

void GNTUIDriver::PrepareWatermark() {
  // Mode 0 means no mark, 1 the first page only and 2 every page. Clearing it first keeps an
  // earlier document's choice from surviving the early return below.
  watermarkMode_ = 0;
  watermarkColourRule_ = 0;
  MPersistentObject* settings = GetCurrentSettings();
  MPersistentObject* job = settings ? settings->FindByKey(364) : nullptr;
  MPersistentObject* selection = job ? job->FindByKey(379) : nullptr;
  if (!selection) return;
  if (auto* firstOnly = ChildOf<GValueAttribute>(selection, 382)) {
    const int16_t v = firstOnly->GetValue();
    // The stored value is not the mode: 0 becomes 2, 1 stays 1, and others switch the mark off.
    watermarkMode_ = v == 0 ? 2 : v == 1 ? 1 : 0;
    watermarkColourRule_ = ValueOr(job, 585, 0) == 1 ? 1 : 0;
  }
  if (watermarkMode_ == 0) return;
  auto* off = ChildOf<GValueAttribute>(selection, 381);
  auto* name = ChildOf<GStringAttribute>(selection, 383);
  // The mark needs child 381 present with value 0 and a name that is not empty.
  if (!off || off->GetValue() != 0 || !name || name->GetValue().Length() == 0) {
    watermarkMode_ = 0;
    return;
  }
  MPersistentObject* definitions = settings->FindByKey(366);
  if (!definitions) return;
  MPersistentObject* found = nullptr;
  zksvc::ForEachChild(definitions->FindByKey(378), [&](MPersistentObject* definition) {
    auto* own = ChildOf<GStringAttribute>(definition, 384);
    const RWCString& wanted = name->GetValue();
    // Lengths are compared first so that memcmp never runs past the shorter name. The match is
    // byte for byte, so case counts.
    if (own && own->GetValue().Length() == wanted.Length() &&
        std::memcmp(own->GetValue().Data(), wanted.Data(), wanted.Length()) == 0) {
      found = definition;
      return false;
    }
    return true;
  });
  if (found) {
    LoadWatermark(found);
  } else {
    watermarkMode_ = 0;
  }
}

void GNTUIDriver::LoadWatermark(MPersistentObject* definition) {
  if (!watermarkRecord_) watermarkRecord_ = new (std::nothrow) GWatermarkRecord;
  if (!watermarkRecord_) return;
  GWatermarkRecord& r = *watermarkRecord_;
  const auto text = [definition](uint32_t key) {
    auto* s = ChildOf<GStringAttribute>(definition, key);
    return s ? RWWString::FromMultibyte(s->GetValue().Data()) : RWWString();
  };
  // The record is reused between documents, so it is reset here to keep values of the previous
  // definition out.
  r = GWatermarkRecord{};
  r.positioned = 0;
  r.text = text(385);
  r.length = r.text.Length();
  r.font.lfOutPrecision = OUT_TT_PRECIS;
  const RWWString face = text(386);
  // Leaves the last element of lfFaceName for the terminator; a longer face name is cut.
  const size_t n = std::min<size_t>(face.Length(), LF_FACESIZE - 1);
  std::memcpy(r.font.lfFaceName, face.Data(), n * sizeof(char16_t));
  // The fallback 1 is DEFAULT_CHARSET.
  r.font.lfCharSet = static_cast<BYTE>(ValueOr(definition, 387, 1));
  // A bit set: 1 bold, 2 italic, 4 underline, 8 strikeout. A value of 5 gives bold and underlined.
  const int16_t style = ValueOr(definition, 388, 0);
  r.font.lfWeight = (style & 1) ? FW_BOLD : 0;
  r.font.lfItalic = (style >> 1) & 1;
  r.font.lfUnderline = (style >> 2) & 1;
  r.font.lfStrikeOut = (style >> 3) & 1;
  r.font.lfWidth = ValueOr(definition, 392, 0);
  r.size = ValueOr(definition, 390, 0);
  r.value396 = ValueOr(definition, 396, 0);
  r.value397 = ValueOr(definition, 397, 0);
  r.shade = ValueOr(definition, 403, 0);
  // Needs r.shade, so it must follow that assignment. With the colour rule set, the three channel
  // flags are ignored and the mark is grey.
  r.colour = zkui::WatermarkColour(watermarkColourRule_ != 0, ValueOr(definition, 398, 0) != 0,
                                   ValueOr(definition, 399, 0) != 0, ValueOr(definition, 400, 0) != 0,
                                   static_cast<uint16_t>(r.shade));
  r.angleMode = ValueOr(definition, 393, 0);
  r.customAngle = ValueOr(definition, 394, 0);
}

int32_t GNTUIDriver::DrawWatermarkIfDue(void* context) {
  // Pages without a mark return 1, so that ENDPAGE reports success for them.
  if (!(watermarkMode_ == 2 || (watermarkMode_ == 1 && pageCounter_ == 1))) return 1;
  HDC dc = AsDC(context);
  const int saved = SaveDC(dc);
  // Without a saved state the changes below could not be undone for the application, so the mark
  // is skipped.
  if (!saved) return 1;
  SetGraphicsMode(dc, GM_COMPATIBLE);
  // Zero origins and top-left text alignment are what the position computed in DrawWatermark
  // relies on.
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetTextAlign(dc, 0);
  const int32_t drawn = DrawWatermark(dc);
  RestoreDC(dc, saved);
  return drawn;
}

int32_t GNTUIDriver::DrawWatermark(void* context) {
  if (!watermarkRecord_) return 0;
  GWatermarkRecord& r = *watermarkRecord_;
  HDC dc = AsDC(context);
  const int width = GetDeviceCaps(dc, HORZRES);
  const int height = GetDeviceCaps(dc, VERTRES);
  // A device without a page has nowhere to put the mark.
  if (width <= 0 || height <= 0) return 1;
  constexpr double kPi = 3.14159265358979323846;
  double degrees = 0;
  // The angle of the page's rising diagonal. A page 3000 wide and 4000 high gives about 53.13
  // degrees; mode 3 uses the falling one, about 306.87.
  const double diagonal = std::atan(static_cast<double>(height) / width) * 180.0 / kPi;
  switch (r.angleMode) {
    case 1: degrees = diagonal; break;
    case 2: degrees = 90; break;
    case 3: degrees = -diagonal < 0 ? 360 - diagonal : -diagonal; break;
    case 4: degrees = r.customAngle; break;
    default: degrees = 0; break;
  }
  // GDI wants tenths of a degree. The cast drops the fraction first, so 53.13 becomes 530, not
  // 531.
  const int32_t escapement = static_cast<int32_t>(degrees) * 10;
  LOGFONTW font = r.font;
  font.lfEscapement = font.lfOrientation = escapement;
  // A negative height asks for character height without internal leading. 48 points at 600 dots
  // per inch gives -400.
  font.lfHeight = -MulDiv(r.size, GetDeviceCaps(dc, LOGPIXELSY), 72);

  const int extra = GetTextCharacterExtra(dc);
  const int mapMode = GetMapMode(dc);
  const COLORREF textColour = GetTextColor(dc);
  const int background = GetBkMode(dc);
  // One unit per device pixel, to match HORZRES, VERTRES and the font height. It must be set
  // before the text is measured.
  SetMapMode(dc, MM_TEXT);
  HFONT made = CreateFontIndirectW(&font);
  HGDIOBJ old = made ? SelectObject(dc, made) : nullptr;
  SetTextColor(dc, r.colour);
  SetBkMode(dc, TRANSPARENT);
  // Extra spacing left by the application would widen the measured extent and shift the mark off
  // centre.
  SetTextCharacterExtra(dc, 0);

  std::u16string text(r.text.Data(), r.text.Length());
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  const double w = extent.cx / 2.0, h = extent.cy / 2.0;
  // Taken from the escapement, so the position uses the same whole degrees as the font.
  const double a = (escapement / 10) * kPi / 180.0;
  // Steps back from the page centre by half the text box, turned by the angle, to reach the text's
  // top-left corner. On a 3000 by 4000 page, a text of 1000 by 200 starts at 1000, 1900 when level
  // and at 1400, 2500 when turned 90 degrees.
  r.x = static_cast<int32_t>(width / 2 - std::sin(a) * h - std::cos(a) * w);
  r.y = static_cast<int32_t>(std::sin(a) * w - std::cos(a) * h + height / 2);

  const int inner = SaveDC(dc);
  if (HRGN clip = CreateRectRgn(0, 0, width, height)) {
    // SelectClipRgn works on a copy of the region, so the handle can be deleted at once.
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
  }
  std::vector<uint8_t> mark;
  // Two escapes enclose the text output. Both carry the tag and the colour, with 1 in the middle
  // word before the text and 0 after it.
  PutWord(mark, zkui::kWatermarkTag);
  PutWord(mark, 1);
  PutWord(mark, r.colour);
  SendEscape(dc, zkui::kEscapeWatermark, mark);
  ExtTextOutW(dc, r.x, r.y, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
  if (old) SelectObject(dc, old);
  if (made) DeleteObject(made);
  SetTextColor(dc, textColour);
  SetMapMode(dc, mapMode);
  SetTextCharacterExtra(dc, extra);
  SetBkMode(dc, background);
  mark.clear();
  PutWord(mark, zkui::kWatermarkTag);
  PutWord(mark, 0);
  PutWord(mark, r.colour);
  SendEscape(dc, zkui::kEscapeWatermark, mark);
  if (inner) RestoreDC(dc, inner);
  return 1;
}

// ------------------------------------------------------------ manual duplex

int32_t GNTUIDriver::SendManualDuplexEscape(void* context, int32_t pass) {
  MPersistentObject* settings = GetCurrentSettings();
  // Values 253 and 245 must both be nonzero; otherwise nothing is sent and the call still counts
  // as success.
  if (ValueOr(settings, 253, 0) == 0 || ValueOr(settings, 245, 0) == 0) return 1;
  std::vector<uint8_t> input;
  PutWord(input, zkui::kManualDuplexTag);
  PutWord(input, static_cast<uint32_t>(pass));
  PutWord(input, 0);
  const int answer = SendEscape(AsDC(context), zkui::kEscapeManualDuplex, input);
  // The instructions appear now only if the driver answered 1 and child 1010 is absent. When it is
  // present, ENDDOCPOST shows them, so they do not come up twice.
  if (pass == 1 && answer == 1 && !ChildOf<GValueAttribute>(settings, 1010)) ShowManualDuplexInstructions();
  return 1;
}

int32_t GNTUIDriver::ShowManualDuplexInstructions() {
  MPersistentObject* settings = GetCurrentSettings();
  // Checked again because ENDDOCPOST calls this method directly, without going through
  // SendManualDuplexEscape.
  if (ValueOr(settings, 253, 0) == 0 || ValueOr(settings, 245, 0) == 0) return 1;
  GUISheetRequest* request = CreateSheetRequest();
  if (request) {
    GOSFactory* factory = GetOSFactory();
    request->sheet = factory ? factory->GetModuleHandle() : nullptr;
    request->pageAdder = &zkui::NonPropPageSheet;
    request->pageKinds = 3;
    request->access = 0;
    {
      // The inner block destroys the host before the request it worked on is deleted.
      GCPSOSUI host;
      host.RunSheet(request, GCPSOSUI::kSinglePageCode);
      host.EndSheet(request);
    }
    DeleteSheetRequest(request);
  }
  // Runs even when no request could be created, so an open administration handle does not stay
  // open.
  if (adminHandle_) {
    UseAdminHandle(0);
    CloseAdminHandle();
  }
  return 1;
}

namespace zkui {
// Has the signature of the callback that adds pages to a property sheet, but adds nothing: it
// returns its first parameter unchanged, so the caller gets back the page data it passed in.
LONG_PTR NonPropPageSheet(HANDLE, UINT, LPARAM first, LPARAM) { return first; }
}  // namespace zkui
