// Small pieces every page uses: the library's own module and the UI
// resource module (with a nesting count, so that the sheets of one process
// share one load), strings and bitmaps from it, the message box that reads
// right to left when the resource module's language does, the drawing of
// resource bitmaps into controls, and the paper tests and name mappings.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "rw/wstring.h"

class GUISession;
class MPersistentObject;

// The library's own module (help-file path, version of the library).
void SetOwnModule(HMODULE module);
HMODULE GetOwnModule();

// The UI resource module. The first load loads the library; every load
// that leaves a module loaded counts, and is paired with one free. 1 when
// a module is loaded after the call.
int32_t LoadResourceModule(const RWWString& path);
void FreeResourceModule();
HMODULE GetResourceModule();
uint16_t GetResourceModuleNesting();

// The string from the UI resource module, at most 255 characters; the
// length, 0 (and an empty text) when it is missing.
int32_t LoadResourceString(uint16_t id, RWWString& out);
// The same as a value: empty when it is missing.
RWWString ResourceText(uint16_t id);
// The decimal number at the start of a string resource; 0 when it has none.
int32_t ResourceStringNumber(uint16_t id);
// A number typed into a field: blanks around it, an optional sign, then
// decimal digits and nothing else; beyond 32 bits it clamps. 0 when the
// text is no number (value unchanged).
int32_t ParseTypedNumber(std::u16string_view text, int32_t& value);
// Sets the control's text only when it differs from what it shows.
void SetDlgItemTextIfChanged(HWND dialog, int32_t controlId, const RWWString& text);
// The dialog's button is checked.
bool IsChecked(HWND dialog, int id);
// MessageBoxW with the reading-direction flags that the resource module's
// language asks for (Hebrew and Arabic code pages read right to left).
int32_t ShowMessageBox(HWND owner, const RWWString& text, const RWWString& caption, UINT style);
// The right-to-left flags for a (language, code page) translation.
UINT ReadingDirectionFlags(uint16_t language, uint16_t codePage);

// Bitmap placement in a control: centred, centred at the left edge, or
// centred at the top edge.
enum GBitmapPlacement : int32_t { kPlaceCentre = 0, kPlaceLeft = 1, kPlaceTop = 2 };
// Bitmap styles: the background becomes the button face; drawn through a
// mask; anything else is copied as it is.
enum GBitmapStyle : int32_t { kStyleButtonFace = 1, kStyleMasked = 2 };
// The colour a mask is built from when no mask bitmap is given.
constexpr COLORREF kMaskBuildColour = RGB(128, 128, 0);

// Draws bitmap id of the resource module into the control's client area.
// maskId 0: no mask bitmap. 1 when drawn.
int32_t DrawControlBitmap(HWND control, uint16_t bitmapId, uint16_t maskId, int32_t placement,
                          int32_t style);
// The same into a rectangle of a device context.
int32_t DrawBitmapInRect(HDC dc, const RECT& client, uint16_t bitmapId, uint16_t maskId, int32_t placement,
                         int32_t style);
// The bitmap's size as a rectangle from 0, 0; empty when it cannot be loaded.
RECT GetBitmapSize(uint16_t bitmapId);
void FillButtonFace(HDC dc, const RECT& rect);
// Fills the region of the bitmap selected into dc that has the colour of
// its pixel (0, 0) and is connected to it: a picture's background.
void FillBackground(HDC dc, COLORREF colour);

// 1 for the envelope papers.
int32_t IsEnvelopePaper(int16_t paperId);
// Custom sizes named as a standard paper stand for it: an id of 0x4000 and
// above whose stored custom size has one of the names (exactly) becomes the
// paper's id; other ids stay.
void MapCustomPaperToStandardId(int16_t& paperId, GUISession& session);
// The reverse for the nine papers that have it: the id of the stored custom
// size of that name (case ignored), or 0; any other id becomes 0.
void MapStandardIdToCustomPaper(int16_t& paperId, GUISession& session);
// 1 when an installed tray can feed the paper (every paper when the
// configuration says nothing of the trays' papers).
int32_t IsPaperFromInstalledTray(GUISession& session, int16_t paperId);
// The same over the configuration's groups 978 (papers by tray) and 90
// (paper-handling units), looked up once for a whole list of papers.
struct GTrayPaperGroups {
  MPersistentObject* papers = nullptr;
  MPersistentObject* units = nullptr;
};
GTrayPaperGroups FindTrayPaperGroups(GUISession& session);
int32_t IsPaperFromInstalledTray(const GTrayPaperGroups& groups, int16_t paperId);
