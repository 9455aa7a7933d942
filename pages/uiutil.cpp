/*
 * Shared helpers for the property pages: texts and bitmaps from one resource module, typed
 * numbers, drawing, and questions about papers. The module is a counted global that the text and
 * bitmap loaders read, so they give empty text or no bitmap until LoadResourceModule has
 * succeeded. Drawing turns a bitmap id into a temporary bitmap, works on it in memory contexts and
 * copies the result to the caller's context. The paper functions translate between stored custom
 * sizes and standard ids by name, and match a paper against the installed trays of the session's
 * configuration.
 */
#include "pages/uiutil.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cctype>
#include <string>
#include <vector>

#include "config/custmed.h"
#include "config/optmedia.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "pages/uisessn.h"
#include "pages/verinfo.h"
#include "platform/win/module.h"
#include "services/svctree.h"

using zksvc::ForEachChild;

namespace {
HMODULE ownModule = nullptr;
HMODULE resourceModule = nullptr;
uint16_t resourceNesting = 0;
constexpr int kStringLimit = 256;
}  // namespace

void SetOwnModule(HMODULE module) { ownModule = module; }
HMODULE GetOwnModule() { return ownModule; }

int32_t LoadResourceModule(const RWWString& path) {
  // While a module is held the path is ignored and the call only counts up, so the first path
  // stays in force until as many frees have followed.
  if (!resourceModule) {
    resourceModule = LoadLibraryW(path.Data());
    // A load that failed is not counted: no free will be paired with it,
    // and a count left raised would keep every later sheet from loading.
    if (!resourceModule) return 0;
  }
  ++resourceNesting;
  return 1;
}

void FreeResourceModule() {
  // A free without a load is ignored; otherwise the unsigned count would wrap from 0 to 65535 and
  // the next module would never be released.
  if (resourceNesting == 0) return;
  if (--resourceNesting == 0 && resourceModule) {
    FreeLibrary(resourceModule);
    resourceModule = nullptr;
  }
}

HMODULE GetResourceModule() { return resourceModule; }
uint16_t GetResourceModuleNesting() { return resourceNesting; }

int32_t LoadResourceString(uint16_t id, RWWString& out) {
  WCHAR buffer[kStringLimit] = {};
  // The limit includes the terminator, so a text longer than 255 characters arrives cut off.
  const int n = resourceModule ? LoadStringW(resourceModule, id, buffer, kStringLimit) : 0;
  out = n > 0 ? RWWString(buffer) : RWWString();
  return n > 0 ? n : 0;
}

RWWString ResourceText(uint16_t id) {
  RWWString text;
  LoadResourceString(id, text);
  return text;
}

int32_t ResourceStringNumber(uint16_t id) {
  RWWString text;
  LoadResourceString(id, text);
  int32_t number = 0;
  for (char16_t c : text.View()) {
    // Reading ends at the first character that is no digit, so "12 mm" gives 12 and a missing text
    // 0. The size test runs before each digit and keeps the product within 32 bits: "1234567"
    // stops at 123456.
    if (c < u'0' || c > u'9' || number > 100000) break;
    number = number * 10 + (c - u'0');
  }
  return number;
}

int32_t ParseTypedNumber(std::u16string_view text, int32_t& value) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // A sign alone is no number. On failure value keeps what the caller put in it.
  if (text.empty()) return 0;
  int64_t magnitude = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    // Past 32 bits the number only needs to stay past them.
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (c - u'0');
  }
  const int64_t number = negative ? -magnitude : magnitude;
  // Text out of range gives the nearest limit, not a failure: eleven nines stop growing at
  // 9999999999 and become 2147483647, or -2147483648 after a minus sign.
  value = static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
  return 1;
}

// Writing to an edit control raises EN_CHANGE and resets the caret, even for the same text.
// Comparing first lets a change handler call this without setting itself off again.
void SetDlgItemTextIfChanged(HWND dialog, int32_t controlId, const RWWString& text) {
  HWND control = GetDlgItem(dialog, controlId);
  if (!control) return;
  const int length = GetWindowTextLengthW(control);
  // One character more than the length, because GetWindowTextW counts the terminator in the size
  // it is given; the resize below drops it again.
  std::u16string current(static_cast<size_t>(length > 0 ? length : 0) + 1, u'\0');
  const int n = GetWindowTextW(control, current.data(), static_cast<int>(current.size()));
  current.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (current != std::u16string(text.Data())) SetWindowTextW(control, text.Data());
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

UINT ReadingDirectionFlags(uint16_t language, uint16_t codePage) {
  const uint32_t translation = language + static_cast<uint32_t>(codePage) * 65536u;
  // With the code page in the high half, the bounds admit 0x4E7 and 0x4E8 there, the Windows code
  // pages 1255 (Hebrew) and 1256 (Arabic), whatever the language.
  return translation > 0x4E6FFFFu && translation < 0x4E90000u ? MB_RTLREADING | MB_RIGHT : 0;
}

int32_t ShowMessageBox(HWND owner, const RWWString& text, const RWWString& caption, UINT style) {
  GVersionInfo version(resourceModule);
  uint16_t language = 0, codePage = 0;
  // The direction follows the translation the resource module declares, not the system's language.
  // If it can't be read, the box appears with the caller's style alone.
  if (version.Load() && version.GetTranslation(language, codePage)) style |= ReadingDirectionFlags(language, codePage);
  return MessageBoxW(owner, text.Data(), caption.Data(), style);
}

// ------------------------------------------------------------ bitmaps

namespace {
HBITMAP LoadResourceBitmap(uint16_t id) {
  // Id 0 means no bitmap. The caller owns the handle and must delete it.
  return resourceModule && id ? LoadBitmapW(resourceModule, MAKEINTRESOURCEW(id)) : nullptr;
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

// A mask of the bitmap's background: the area flood-filled from its
// top-left pixel with the mask colour is white (transparent), the rest
// black. source holds the bitmap (a bitmap is selected into one context
// at a time).
HBITMAP BuildMask(HDC reference, HDC source, SIZE size) {
  HDC work = CreateCompatibleDC(reference);
  HBITMAP copy = CreateCompatibleBitmap(reference, size.cx, size.cy);
  HBITMAP mask = CreateCompatibleBitmap(reference, size.cx, size.cy);
  HGDIOBJ oldWork = SelectObject(work, copy);
  // The flood fill paints over pixels, so it works on a copy; the caller still draws from source
  // afterwards.
  BitBlt(work, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
  FillBackground(work, kMaskBuildColour);
  HDC maskDc = CreateCompatibleDC(reference);
  HGDIOBJ oldMask = SelectObject(maskDc, mask);
  for (int y = 0; y < size.cy; ++y) {
    for (int x = 0; x < size.cx; ++x) {
      SetPixel(maskDc, x, y, GetPixel(work, x, y) == kMaskBuildColour ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
  }
  // The mask must leave this context before it is returned, since the caller selects it into one
  // of its own.
  SelectObject(maskDc, oldMask);
  DeleteDC(maskDc);
  SelectObject(work, oldWork);
  DeleteDC(work);
  DeleteObject(copy);
  return mask;
}
}  // namespace

int32_t DrawBitmapInRect(HDC dc, const RECT& client, uint16_t bitmapId, uint16_t maskId, int32_t placement,
                         int32_t style) {
  HBITMAP bitmap = LoadResourceBitmap(bitmapId);
  if (!bitmap || !dc) {
    if (bitmap) DeleteObject(bitmap);
    return 0;
  }
  const SIZE size = BitmapSize(bitmap);
  const LONG width = client.right - client.left, height = client.bottom - client.top;
  // Centres by halving the spare room: a 32-pixel bitmap in a width of 100 starts 34 in. A larger
  // one gets a negative offset and overhangs both sides. The placements below replace one axis and
  // leave the other centred.
  LONG x = client.left + (width - size.cx) / 2, y = client.top + (height - size.cy) / 2;
  if (placement == kPlaceLeft) x = client.left;
  if (placement == kPlaceTop) y = client.top;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ oldSource = SelectObject(source, bitmap);
  if (style == kStyleButtonFace) {
    FillButtonFace(dc, client);
    // This recolours the loaded bitmap itself, which is deleted at the end, so the next draw
    // starts from the resource again.
    FillBackground(source, GetSysColor(COLOR_BTNFACE));
    BitBlt(dc, x, y, size.cx, size.cy, source, 0, 0, SRCCOPY);
  } else if (style == kStyleMasked) {
    HBITMAP mask = maskId ? LoadResourceBitmap(maskId) : BuildMask(dc, source, size);
    if (mask) {
      // Screen XOR bitmap, AND mask, XOR bitmap: the screen where the mask
      // is white, the bitmap where it is black.
      HDC screen = CreateCompatibleDC(dc);
      // Made compatible with dc, not with the new memory context, whose initial bitmap is
      // monochrome and would lose the colours.
      HBITMAP copy = CreateCompatibleBitmap(dc, size.cx, size.cy);
      HGDIOBJ oldCopy = SelectObject(screen, copy);
      BitBlt(screen, 0, 0, size.cx, size.cy, dc, x, y, SRCCOPY);
      HDC maskDc = CreateCompatibleDC(dc);
      HGDIOBJ oldMask = SelectObject(maskDc, mask);
      // Example for one channel, screen 0x50 and bitmap 0x3C: the XOR gives 0x6C. A white mask
      // keeps that and the last XOR restores 0x50; a black mask makes it 0 and the last XOR leaves
      // 0x3C.
      BitBlt(screen, 0, 0, size.cx, size.cy, source, 0, 0, SRCINVERT);
      BitBlt(screen, 0, 0, size.cx, size.cy, maskDc, 0, 0, SRCAND);
      BitBlt(screen, 0, 0, size.cx, size.cy, source, 0, 0, SRCINVERT);
      BitBlt(dc, x, y, size.cx, size.cy, screen, 0, 0, SRCCOPY);
      SelectObject(maskDc, oldMask);
      DeleteDC(maskDc);
      SelectObject(screen, oldCopy);
      DeleteDC(screen);
      DeleteObject(copy);
      DeleteObject(mask);
    }
  } else {
    BitBlt(dc, x, y, size.cx, size.cy, source, 0, 0, SRCCOPY);
  }
  // A bitmap can't be deleted while it is selected into a context, so the old one goes back first.
  SelectObject(source, oldSource);
  DeleteDC(source);
  DeleteObject(bitmap);
  return 1;
}

int32_t DrawControlBitmap(HWND control, uint16_t bitmapId, uint16_t maskId, int32_t placement, int32_t style) {
  RECT client{};
  if (!GetClientRect(control, &client)) return 0;
  HDC dc = GetDC(control);
  if (!dc) return 0;
  // Drawn through GetDC, outside BeginPaint, so the control's next repaint may wipe the picture
  // and the caller has to draw it again.
  const int32_t drawn = DrawBitmapInRect(dc, client, bitmapId, maskId, placement, style);
  ReleaseDC(control, dc);
  return drawn;
}

RECT GetBitmapSize(uint16_t bitmapId) {
  HBITMAP bitmap = LoadResourceBitmap(bitmapId);
  const SIZE size = BitmapSize(bitmap);
  if (bitmap) DeleteObject(bitmap);
  // The rectangle starts at the origin, so right and bottom are width and height; both are 0 when
  // the bitmap can't be loaded.
  return RECT{0, 0, size.cx, size.cy};
}

// The brush belongs to the system and must not be deleted.
void FillButtonFace(HDC dc, const RECT& rect) { FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE)); }

void FillBackground(HDC dc, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // Fills the connected area that has the colour of the top-left pixel. Spots of that colour
  // enclosed by the picture stay as they are.
  ExtFloodFill(dc, 0, 0, GetPixel(dc, 0, 0), FLOODFILLSURFACE);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

// ------------------------------------------------------------ papers

int32_t IsEnvelopePaper(int16_t paperId) {
  // Tests standard ids only; a custom id, 0x4000 or above, has to go through
  // MapCustomPaperToStandardId first.
  return (paperId >= 8 && paperId <= 16) || paperId == 50 || paperId == 52 || paperId == 59 ? 1 : 0;
}

namespace {
struct PaperName {
  const char* name;
  int16_t id;
  // False where the name leads to the id but not back: MapStandardIdToCustomPaper answers 0 for
  // 59, 50, 52 and 63.
  bool reverse;
};
// Names exactly as the custom sizes carry them, trailing blanks included.
constexpr std::array<PaperName, 13> kPaperNames{{
    {"Executive (JIS)", 42, true},
    {"8K", 44, true},
    {"16K", 43, true},
    {"Double Post Card", 41, true},
    {"B5 (ISO)", 56, true},
    {"A6", 57, true},
    {"A3+", 65, true},
    {"A3 Nobi", 66, true},
    {"Super B", 62, true},
    {"Envelope Japan #3 ", 59, false},
    {"Envelope A2 ", 50, false},
    {"Envelope C6 ", 52, false},
    {"4.25x6", 63, false},
}};

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a letter outside ASCII can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Calls visit with each stored custom size until it answers true.
template <class Visit>
const GCustomMediaSize* FindCustomSize(GUISession& session, Visit visit) {
  MPersistentObject* sizes = session.GetCustomSizes();
  const GCustomMediaSize* found = nullptr;
  ForEachChild(sizes, [&](MPersistentObject* child) {
    if (child->ClassId() != GCustomMediaSize::kClassId) return true;
    auto* size = static_cast<const GCustomMediaSize*>(child);
    if (!visit(*size)) return true;
    // Points into the session's stored sizes and is not the caller's to delete. Returning false
    // ends the walk, so visit and this callback use true in opposite senses.
    found = size;
    return false;
  });
  return found;
}
}  // namespace

void MapCustomPaperToStandardId(int16_t& paperId, GUISession& session) {
  if (paperId < 0x4000) return;
  const int16_t id = paperId;
  const GCustomMediaSize* size = FindCustomSize(session, [id](const GCustomMediaSize& s) { return s.GetId() == id; });
  if (!size) return;
  const std::string name(size->GetName()->Data());
  for (const PaperName& paper : kPaperNames) {
    // Case and trailing blanks count here: "Envelope A2 " becomes 50, while the name without the
    // blank keeps its custom id.
    if (name == paper.name) {
      paperId = paper.id;
      return;
    }
  }
}

void MapStandardIdToCustomPaper(int16_t& paperId, GUISession& session) {
  const PaperName* entry = nullptr;
  for (const PaperName& paper : kPaperNames) {
    if (paper.reverse && paper.id == paperId) entry = &paper;
  }
  if (!entry) {
    // Unlike the mapping above, a miss overwrites the id with 0, so a caller that still needs the
    // standard id must keep a copy.
    paperId = 0;
    return;
  }
  const GCustomMediaSize* size = FindCustomSize(session, [entry](const GCustomMediaSize& s) {
    return SameIgnoringCase(s.GetName()->Data(), entry->name);
  });
  paperId = size ? size->GetId() : 0;
}

GTrayPaperGroups FindTrayPaperGroups(GUISession& session) {
  GSettingsAccessor configuration = session.GetConfigurationAccessor();
  // Looking the groups up once lets a caller test many papers through the overload that takes
  // them. The pointers remain the configuration's.
  return {configuration.FindGroup(978), configuration.FindGroup(90)};
}

int32_t IsPaperFromInstalledTray(GUISession& session, int16_t paperId) {
  return IsPaperFromInstalledTray(FindTrayPaperGroups(session), paperId);
}

int32_t IsPaperFromInstalledTray(const GTrayPaperGroups& groups, int16_t paperId) {
  MPersistentObject* papers = groups.papers;
  // Without a paper list nothing restricts the choice, so the answer is yes; with a list but no
  // units no tray can supply it.
  if (!papers) return 1;
  MPersistentObject* units = groups.units;
  if (!units) return 0;
  int32_t answer = 0;
  ForEachChild(papers, [&](MPersistentObject* child) {
    if (!child->IsKindOf(GOptMediaComposite::kClassId)) return true;
    auto* entry = static_cast<GOptMediaComposite*>(child);
    bool listed = false;
    for (uint16_t i = 0; i < entry->GetKeyCount(); ++i) listed = listed || entry->GetKeyAt(i) == static_cast<uint16_t>(paperId);
    // A standard paper must be among the entry's keys, and a custom id fits any entry. With keys 1
    // and 9, papers 9 and 0x4001 fit and 5 does not.
    const bool fits = (entry->GetKeyCount() > 0 && listed) || paperId > 0x3FFF;
    ForEachChild(units, [&](MPersistentObject* unitObject) {
      if (!unitObject->IsKindOf(GPaperHandlingDevice::kClassId)) return true;
      auto* unit = static_cast<GPaperHandlingDevice*>(unitObject);
      if (!unit->IsInstalled() || unit->GetKind() != GPaperHandlingDevice::kPaperSource) return true;
      ForEachChild(unit, [&](MPersistentObject* member) {
        // The entry and the installed source meet in the tray id: an entry that fits counts only
        // if a tray with its key sits in such a unit.
        if (member->IsKindOf(GTray::kClassId) && static_cast<uint16_t>(static_cast<GTray*>(member)->GetTrayId()) == entry->GetTrayKey() && fits) {
          answer = 1;
        }
        // The same test closes all three nested walks, so the first match ends the whole search.
        return answer == 0;
      });
      return answer == 0;
    });
    return answer == 0;
  });
  return answer;
}
