// The rows of Watermark Details (dialog 5000).
#include <cstdio>
#include <string>

#include "pages/effects.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/preview.h"
#include "pages/uisessn.h"
#include "platform/ui/wingdi.h"

namespace {
// Rows reach their controls by position in these tables, which end at {0, 0}. In the font table
// entry 0 is the face, 1 the shading, 2 the style and 3 the colour, so reordering a table sends
// messages and values to the wrong control.
constexpr GControlHelpPair kFontTable[] = {{5012, 515}, {5014, 516}, {5019, 517}, {5027, 523}, {0, 0}};
constexpr GControlHelpPair kListTable[] = {{5002, 510}, {5003, 511}, {5004, 512}, {5006, 521}, {0, 0}};
constexpr GControlHelpPair kWatermarkSizeTable[] = {{5016, 518}, {5017, 518}, {0, 0}};
constexpr GControlHelpPair kAngleTable[] = {{5008, 513}, {5009, 514}, {5021, 519}, {5022, 520}, {5028, 524}, {0, 0}};
// The ids of each range must stay consecutive: the lists are filled by counting from first to
// last, and a style value is its id less kFirstStyle, so 11063 stands for style 2.
constexpr uint16_t kFirstStyle = 11061, kLastStyle = 11064;
constexpr uint16_t kFirstShading = 11089, kLastShading = 11097;
constexpr uint16_t kFirstColour = 11083, kLastColour = 11088;
// The TRUETYPE_FONTTYPE bit of the type that font enumeration hands to its callback.
constexpr DWORD kTrueType = 4;

RWWString Wide(const RWCString& text) { return RWWString::FromMultibyte(text.Data()); }

// Digits and a minus sign are plain ASCII, so widening the text character by character gives valid
// UTF-16.
void SetNumber(HWND dialog, int32_t id, int32_t value) {
  const std::string text = std::to_string(value);
  SetDlgItemTextIfChanged(dialog, id, RWWString(std::u16string(text.begin(), text.end()).c_str()));
}

// Scroll messages and WM_VKEYTOITEM carry the handle of the sending control in lparam instead of
// an id, so the sender is recognised by comparing handles.
bool FromControl(LPARAM lparam, HWND dialog, int32_t id) { return reinterpret_cast<HWND>(lparam) == GetDlgItem(dialog, id); }
}  // namespace

// ------------------------------------------------------------ list, New, Delete, message

GWatermarkListWrapper::GWatermarkListWrapper(const GControlHelpPair* table, GWatermarkFeature* feature)
    : GControlWrapper(table, feature), watermarks_(feature) {}

// Each row owns the adaptor it was built with, so two rows must not be given the same object. What
// they have in common is the edit state behind their adaptors.
GWatermarkListWrapper::~GWatermarkListWrapper() { delete watermarks_; }

void GWatermarkListWrapper::OnAttach() {
  list_.Bind(window_, GetControlId(0));
  SendDlgItemMessageW(window_, GetControlId(3), EM_LIMITTEXT, kMessageLimit, 0);
}

// Rebuilds the list from the stored names and then lays the uncommitted edit over it. With three
// stored names at positions 0 to 2, a pending one is added with 3. The nameless entry appears
// under the "none" text.
void GWatermarkListWrapper::Fill() {
  list_.Reset();
  const RWWString none = ResourceText(zkwm::kNoneText);
  watermarks_->ResetEnumeration();
  RWCString name;
  uint16_t position = 0;
  while (watermarks_->NextName(name)) list_.AddItem(name.Length() != 0 ? Wide(name) : none, position++);
  const int16_t mode = watermarks_->GetMode();
  // A changed watermark is still in the list under its stored name. That entry is dropped before
  // the working name is added below, otherwise the same watermark would show twice.
  if (mode == GWatermarkFeature::kChanged) list_.DeleteByText(Wide(watermarks_->GetSelectedName()));
  const bool pending = mode == GWatermarkFeature::kNew || mode == GWatermarkFeature::kNewTyped ||
                       mode == GWatermarkFeature::kChanged;
  const RWCString working = watermarks_->GetName();
  if (pending && working.Length() != 0) list_.AddItem(Wide(working), position);
}

// Selecting the whole text lets the first key typed replace it.
void GWatermarkListWrapper::FocusMessage() {
  HWND edit = GetDlgItem(window_, GetControlId(3));
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SetFocus(edit);
}

void GWatermarkListWrapper::Update(int32_t force) {
  // True when only the working copy changed, as after a choice in the font row. Such a change can
  // leave the mode at kNoneSelected, and without this test the refresh would then pull the focus
  // into the message edit.
  const bool fontOnly = watermarks_->WasWorkingCopyChanged() &&
                        !watermarks_->GetSession()->GetSettingsAccessor().WasChanged(zkwm::kListKey) &&
                        !watermarks_->GetSession()->GetSettingsAccessor().WasChanged(zkwm::kSelectedKey);
  if (force == 0 && !watermarks_->WasChanged()) return;
  Fill();
  const RWCString name = watermarks_->GetName();
  // A working copy without a name is looked up by its message instead.
  list_.SelectByText(name.Length() != 0 ? Wide(name) : Wide(watermarks_->GetMessage()));
  // While the user types, the edit is left alone, since setting its text would disturb the caret.
  if (!inMessage_) SetDlgItemTextIfChanged(window_, GetControlId(3), Wide(watermarks_->GetMessage()));
  const int16_t mode = watermarks_->GetMode();
  if (!fontOnly && !inMessage_ && (mode == GWatermarkFeature::kNoneSelected || mode == GWatermarkFeature::kSelected)) {
    FocusMessage();
  }
  RefreshState();
}

// Stores an unfinished new or changed watermark before the user moves on, because BeginEdit
// replaces the working copy. With an empty message edit nothing is committed.
void GWatermarkListWrapper::CommitPending() {
  const int16_t mode = watermarks_->GetMode();
  const bool pending = mode == GWatermarkFeature::kNew || mode == GWatermarkFeature::kNewTyped ||
                       mode == GWatermarkFeature::kChanged;
  if (pending && !zkfx::ControlText(window_, GetControlId(3), kMessageLimit).empty())
    watermarks_->CommitEdit();
}

// The selection has to be made before BeginEdit, which copies whatever is selected at that moment.
// The "none" text needs no special case here, as SelectByName takes it for no selection.
void GWatermarkListWrapper::SelectEntry(int32_t index) {
  const std::u16string text = list_.GetItemText(index);
  watermarks_->SelectByName(RWWString(text.c_str()).ToMultibyte());
  watermarks_->BeginEdit();
  Update(1);
}

// A selection change of the list.
void GWatermarkListWrapper::OnCommand() {
  const int32_t index = list_.GetSelection();
  if (index < 0) return;
  const std::u16string chosen = list_.GetItemText(index);
  CommitPending();
  // The commit may have refilled the list: the entry is found again by text.
  watermarks_->SelectByName(RWWString(chosen.c_str()).ToMultibyte());
  watermarks_->BeginEdit();
  Update(1);
}

// Moves one entry and wraps at both ends. Of four entries, up from 0 goes to 3 and down from 3
// goes to 0. With nothing selected, up takes the last entry and down the second, or the first if
// it is the only one.
int32_t GWatermarkListWrapper::MoveSelection(bool up) {
  const int32_t count = list_.GetCount();
  if (count <= 0) return 0;
  const int32_t current = list_.GetSelection();
  int32_t next;
  if (up) {
    next = current < 0 ? count - 1 : (current == 0 ? count - 1 : current - 1);
  } else {
    next = current < 0 ? (count > 1 ? 1 : 0) : (current >= count - 1 ? 0 : current + 1);
  }
  // Selecting an entry from code raises no LBN_SELCHANGE, so the watermark is loaded explicitly
  // afterwards.
  list_.SetSelection(next);
  SelectEntry(next);
  return 1;
}

// Turns the working copy into a new watermark by replacing its message and name; font, size,
// colour and angle are not reset here. The message must be set before the name, because
// MakeUniqueName derives the name from it: if the message is already taken as a name, the result
// ends in " #2".
void GWatermarkListWrapper::New() {
  CommitPending();
  watermarks_->SetMode(GWatermarkFeature::kNew);
  watermarks_->SetMessage(zkwm::ResourceTextA(kUntitled));
  watermarks_->SetName(watermarks_->MakeUniqueName());
  Update(1);
  FocusMessage();
}

void GWatermarkListWrapper::Delete() {
  const int32_t answer = ShowMessageBox(window_, ResourceText(kDeleteQuestion),
                                        ResourceText(kWarning), MB_OKCANCEL | MB_ICONEXCLAMATION);
  // Any answer but OK, closing the box included, leaves list and working copy as they are.
  if (answer != IDOK) return;
  // Deleting clears the selection, so BeginEdit starts from no selected watermark. The mode is set
  // last so that kNoneSelected holds whatever the two calls before it left.
  watermarks_->DeleteSelected();
  watermarks_->BeginEdit();
  watermarks_->SetMode(GWatermarkFeature::kNoneSelected);
  Update(1);
}

// Runs on each EN_CHANGE of the message edit, whether the user typed or the program set the text.
// It stores the message, derives the name from it and moves the mode on.
void GWatermarkListWrapper::MessageChanged() {
  const std::u16string typed = zkfx::ControlText(window_, GetControlId(3), kMessageLimit);
  const RWCString text = RWWString(typed.c_str()).ToMultibyte();
  const int16_t mode = watermarks_->GetMode();
  // Text set by Update comes back here as EN_CHANGE but equals the stored message, so it does not
  // count as an edit. For an untouched new watermark the text is selected again, ready to be
  // overtyped.
  if (text == watermarks_->GetMessage()) {
    if (mode == GWatermarkFeature::kNew) FocusMessage();
    return;
  }
  // A message equal to the "none" text would yield a name that SelectByName reads as no selection,
  // so it is refused and the previous message put back.
  if (text == zkwm::ResourceTextA(zkwm::kNoneText)) {
    ShowMessageBox(window_, ResourceText(kRefused), ResourceText(kWarning),
                   MB_OK | MB_ICONEXCLAMATION);
    SetDlgItemTextIfChanged(window_, GetControlId(3), Wide(watermarks_->GetMessage()));
    return;
  }
  watermarks_->SetMessage(text);
  watermarks_->SetName(watermarks_->MakeUniqueName());
  // Typing with nothing selected starts a new watermark, and typing over a stored one marks it
  // changed. Modes kNewTyped and kChanged already say so and stay.
  if (mode == GWatermarkFeature::kNoneSelected || mode == GWatermarkFeature::kNew) {
    watermarks_->SetMode(GWatermarkFeature::kNewTyped);
  } else if (mode == GWatermarkFeature::kSelected) {
    watermarks_->SetMode(GWatermarkFeature::kChanged);
  }
  // The edit keeps what is being typed.
  inMessage_ = true;
  Update(1);
  inMessage_ = false;
}

// Returns 1 for a message this row has dealt with and 0 for the rest. WM_VKEYTOITEM has the
// virtual key in the low word of wparam, while WM_COMMAND has the control id there and the
// notification code in the high word.
int32_t GWatermarkListWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_VKEYTOITEM) {
    if (!FromControl(lparam, window_, GetControlId(0))) return 0;
    if (LOWORD(wparam) == VK_UP) return MoveSelection(true);
    if (LOWORD(wparam) == VK_DOWN) return MoveSelection(false);
    return 0;
  }
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam), code = HIWORD(wparam);
  if (id == GetControlId(0) && code == LBN_SELCHANGE) {
    OnCommand();
  } else if (id == GetControlId(1) && code == BN_CLICKED) {
    New();
  } else if (id == GetControlId(2) && code == BN_CLICKED) {
    Delete();
  } else if (id == GetControlId(3) && code == EN_CHANGE) {
    MessageChanged();
  } else {
    return 0;
  }
  return 1;
}

void GWatermarkListWrapper::RefreshState() {
  ApplyState(0);
  if (watermarks_->GetState() != 0) return;
  enabled_ = true;
  enabledValid_ = false;
  const int16_t mode = watermarks_->GetMode();
  // The call is also what updates the hint beside "New", so it belongs in every refresh.
  const bool full = watermarks_->IsListFull();
  EnableControl(0, 1);
  EnableControl(1, full ? 0 : 1);
  EnableControl(2, mode != GWatermarkFeature::kNoneSelected ? 1 : 0);
  // With nothing selected, typing a message would create a watermark, so a full list closes the
  // edit too. An entry that is already selected can still be edited.
  EnableControl(3, !full || mode != GWatermarkFeature::kNoneSelected ? 1 : 0);
}

// ------------------------------------------------------------ font, shading, style, colour

GWMFontWrapper::GWMFontWrapper(const GControlHelpPair* table, GWatermarkFeature* feature)
    : GControlWrapper(table, feature), watermarks_(feature) {}

GWMFontWrapper::~GWMFontWrapper() { delete watermarks_; }

// The enumeration calls a plain function, so the row travels in the data argument. Returning 1
// keeps the enumeration going, also past the faces skipped for not being TrueType.
int GWMFontWrapper::EnumMethodWrapper(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
  if (font && data && (type & kTrueType) != 0) reinterpret_cast<GWMFontWrapper*>(data)->AddFont(*font);
  return 1;
}

void GWMFontWrapper::AddFont(const LOGFONTW& font) {
  const RWWString face(font.lfFaceName);
  // The lookup also moves the combo's selection; Update later puts it on the watermark's own face.
  if (fonts_.SelectByText(face) >= 0) return;  // one entry a face
  fonts_.AddItem(face, font.lfCharSet);
}

// Fills the combos once, with the string id as the data of each shading, style and colour and the
// character set as the data of each face. Update and OnMessage work from these data values, not
// from the texts.
void GWMFontWrapper::OnAttach() {
  fonts_.Bind(window_, GetControlId(0));
  shading_.Bind(window_, GetControlId(1));
  style_.Bind(window_, GetControlId(2));
  colour_.Bind(window_, GetControlId(3));
  fonts_.Reset();
  // The device context of the whole screen is borrowed for the enumeration and has to be given
  // back with ReleaseDC.
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesW(screen, nullptr, &GWMFontWrapper::EnumMethodWrapper, reinterpret_cast<LPARAM>(this));
  ReleaseDC(nullptr, screen);
  shading_.Reset();
  for (uint16_t id = kFirstShading; id <= kLastShading; ++id)
    shading_.AddItem(ResourceText(id), id);
  colour_.Reset();
  // Gray goes in first because Update falls back to entry 0 when colour is not allowed.
  colour_.AddItem(ResourceText(zkwm::kGrayText), zkwm::kGrayText);
  if (watermarks_->IsColourAllowed()) {
    for (uint16_t id = kFirstColour; id <= kLastColour; ++id) colour_.AddItem(ResourceText(id), id);
  }
  style_.Reset();
  for (uint16_t id = kFirstStyle; id <= kLastStyle; ++id) style_.AddItem(ResourceText(id), id);
}

void GWMFontWrapper::Update(int32_t force) {
  if (force == 0 && !watermarks_->WasChanged()) return;
  // Showing a watermark can therefore alter it: a face missing from the combo is replaced in the
  // working copy too, not just on screen. If the combo holds no face at all, the selection stays
  // negative and the stored name is kept.
  if (fonts_.SelectByText(Wide(watermarks_->GetFontName())) < 0) {
    // Not installed: Arial, else the first face, becomes the watermark's.
    if (fonts_.SelectByText(RWWString(u"Arial")) < 0) fonts_.SetSelection(0);
    if (fonts_.GetSelection() >= 0) TakeFont();
  }
  style_.SelectByData(zkwm::StyleStringId(watermarks_->GetStyle()));
  shading_.SelectByData(zkwm::ShadingStringId(watermarks_->GetShading()));
  if (watermarks_->IsColourAllowed()) {
    int16_t r, g, b;
    watermarks_->GetColour(r, g, b);
    colour_.SelectByData(zkwm::ColourStringId(r, g, b));
  } else {
    colour_.SetSelection(0);
  }
  RefreshState();
}

// Copies face and character set together, so the two always come from the same combo entry.
// Negative data means that no character set could be read, and 1, DEFAULT_CHARSET, takes its
// place.
void GWMFontWrapper::TakeFont() {
  std::string face;
  if (!fonts_.GetSelectedText(face)) return;
  const intptr_t charSet = fonts_.GetSelectedData();
  watermarks_->SetFontName(RWCString(face.c_str()));
  watermarks_->SetCharSet(charSet < 0 ? 1 : static_cast<int16_t>(charSet));
}

// Nothing to collect here: OnMessage stores the choice of each combo as it is made.
void GWMFontWrapper::OnCommand() {}

int32_t GWMFontWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DRAWITEM && LOWORD(wparam) == GetControlId(3)) {
    if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)) DrawColourItem(*item);
    return 0;
  }
  if (message != WM_COMMAND || HIWORD(wparam) != CBN_SELCHANGE) return 0;
  const WORD id = LOWORD(wparam);
  if (id == GetControlId(0)) {
    TakeFont();
  } else if (id == GetControlId(1)) {
    const intptr_t data = shading_.GetSelectedData();
    if (data >= 0) watermarks_->SetShading(zkwm::ShadingForStringId(static_cast<uint16_t>(data)));
  } else if (id == GetControlId(2)) {
    const intptr_t data = style_.GetSelectedData();
    // The range check also drops the negative result of an empty selection. An id of 11064 is
    // stored as 3.
    if (data >= kFirstStyle && data <= kLastStyle) watermarks_->SetStyle(static_cast<int16_t>(data - kFirstStyle));
  } else if (id == GetControlId(3)) {
    const intptr_t data = colour_.GetSelectedData();
    if (watermarks_->IsColourAllowed() && data >= 0) {
      int16_t r, g, b;
      zkwm::ColourForStringId(static_cast<uint16_t>(data), r, g, b);
      watermarks_->SetColour(r, g, b);
    }
  } else {
    return 0;
  }
  return 1;
}

// Paints one entry of the owner-drawn colour combo: background, framed swatch, then text. An
// itemID of -1 comes with an empty combo and has nothing to draw.
void GWMFontWrapper::DrawColourItem(const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1) || !item.hDC) return;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const RECT rc = item.rcItem;
  HBRUSH back = CreateSolidBrush(GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  FillRect(item.hDC, &rc, back);
  DeleteObject(back);
  // These values serve Gray, whose id 11067 lies outside the range 11083 to 11088 and so is not
  // looked up.
  int16_t r = 127, g = 127, b = 127;
  const auto id = static_cast<uint16_t>(item.itemData);
  if (id >= kFirstColour && id <= kLastColour) zkwm::ColourForStringId(id, r, g, b);
  const int height = rc.bottom - rc.top;
  // The swatch keeps 3 pixels clear above and below and is twice as wide as high. A row 19 high
  // gives 13 by 26; for rows of 6 or less the width stays at 2, so it never turns negative.
  RECT swatch{rc.left + 2, rc.top + 3, rc.left + 2 + 2 * (height - 6 > 0 ? height - 6 : 1), rc.bottom - 3};
  HBRUSH fill = CreateSolidBrush(RGB(r, g, b));
  FillRect(item.hDC, &swatch, fill);
  DeleteObject(fill);
  HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
  FrameRect(item.hDC, &swatch, frame);
  DeleteObject(frame);
  const std::u16string text = colour_.GetItemText(static_cast<int32_t>(item.itemID));
  // The context belongs to the sender of the message, so its former font is selected again at the
  // end. The stock font must not be deleted.
  HGDIOBJ old = SelectObject(item.hDC, GetStockObject(DEFAULT_GUI_FONT));
  SetBkColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT textRect{swatch.right + 4, rc.top, rc.right, rc.bottom};
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SelectObject(item.hDC, old);
}

void GWMFontWrapper::RefreshState() {
  ApplyState(watermarks_->GetState());
  // Comes after ApplyState, which would otherwise decide the colour combo's state along with the
  // others.
  if (!watermarks_->IsColourAllowed()) EnableControl(3, 0);
}

// ------------------------------------------------------------ size

GWatermarkSizeWrapper::GWatermarkSizeWrapper(const GControlHelpPair* table, GWatermarkFeature* feature)
    : GControlWrapper(table, feature), watermarks_(feature) {}

GWatermarkSizeWrapper::~GWatermarkSizeWrapper() { delete watermarks_; }

void GWatermarkSizeWrapper::OnAttach() {
  // UDM_SETRANGE takes the upper limit in the low word, so this is 0 to 1. The size is never read
  // from the spin's position; the arrows only give a direction, and Step does the counting.
  SendDlgItemMessageW(window_, GetControlId(1), UDM_SETRANGE, 0, MAKELPARAM(1, 0));
}

void GWatermarkSizeWrapper::Update(int32_t force) {
  if (force == 0 && !watermarks_->WasChanged()) return;
  char text[16];
  std::snprintf(text, sizeof text, "%hu", static_cast<unsigned short>(watermarks_->GetSize()));
  SetDlgItemTextIfChanged(window_, GetControlId(0), RWWString::FromMultibyte(text));
  RefreshState();
}

// The typed size: above 0 and not above the maximum, raised to the minimum.
void GWatermarkSizeWrapper::OnCommand() {
  int32_t size = 0;
  // Text that is not a number leaves the stored size alone, and the Update that follows in
  // OnMessage shows that size again.
  if (!zkfx::ParseNumber(zkfx::ControlText(window_, GetControlId(0), kTextLimit), size)) return;
  const int32_t low = watermarks_->GetMinimumSize(), high = watermarks_->GetMaximumSize();
  if (size <= 0 || size > high) return;
  // Low and high values are treated differently. With a range of 10 to 200, a typed 5 is stored as
  // 10, while 300 was rejected above and the old size stays.
  watermarks_->SetSize(static_cast<int16_t>(size < low ? low : size));
}

// Takes over the typed text first, since clicking an arrow need not take the focus from the edit.
// With 40 stored and 50 typed, one step up gives 51. The result is then held within the configured
// range.
void GWatermarkSizeWrapper::Step(int32_t delta) {
  OnCommand();
  const int32_t low = watermarks_->GetMinimumSize(), high = watermarks_->GetMaximumSize();
  int32_t size = watermarks_->GetSize() + delta;
  size = size < low ? low : (size > high ? high : size);
  watermarks_->SetSize(static_cast<int16_t>(size));
  Update(1);
}

int32_t GWatermarkSizeWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != EN_KILLFOCUS) return 0;
      OnCommand();
      Update(1);
      return 1;
    case WM_NOTIFY: {
      const auto* change = reinterpret_cast<const NMUPDOWN*>(lparam);
      // Every WM_NOTIFY begins with the common header, so sender and code are checked before
      // iDelta is read; that field exists only for UDN_DELTAPOS.
      if (!change || change->hdr.idFrom != GetControlId(1) || change->hdr.code != UDN_DELTAPOS) {
        return 0;
      }
      // Only the sign counts, so a faster spin with a larger delta still moves the size by 1 per
      // message.
      Step(change->iDelta > 0 ? 1 : -1);
      return 1;
    }
    case WM_VSCROLL:
      if (!FromControl(lparam, window_, GetControlId(1))) return 0;
      if (LOWORD(wparam) == SB_LINEUP) {
        Step(1);
      } else if (LOWORD(wparam) == SB_LINEDOWN) {
        Step(-1);
      } else {
        return 0;
      }
      return 1;
    default: return 0;
  }
}

void GWatermarkSizeWrapper::RefreshState() { ApplyState(watermarks_->GetState()); }

// ------------------------------------------------------------ angle

GWatermarkAngleWrapper::GWatermarkAngleWrapper(const GControlHelpPair* table, GWatermarkFeature* feature,
                                               GPagePreviewFeature* preview)
    : GControlWrapper(table, feature), watermarks_(feature), preview_(preview) {}

// This row owns two adaptors, the one for the watermark and the one it asks for the paper size.
GWatermarkAngleWrapper::~GWatermarkAngleWrapper() {
  delete preview_;
  delete watermarks_;
}

// Both values start at 0, so without a preview adaptor the width is 0, which Update reads as an
// unknown page.
void GWatermarkAngleWrapper::PageSize(int32_t& width, int32_t& height) {
  width = height = 0;
  if (preview_) preview_->GetPaperSize(width, height);
}

int16_t GWatermarkAngleWrapper::GetDiagonal() {
  int32_t width = 0, height = 0;
  PageSize(width, height);
  return zkfx::DiagonalAngle(width, height);
}

void GWatermarkAngleWrapper::OnAttach() {
  HWND spin = GetDlgItem(window_, GetControlId(4));
  // The upper limit goes in the low word. The angle edit is then made the spin's buddy.
  SendMessageW(spin, UDM_SETRANGE, 0, MAKELPARAM(kMaxAngle, 0));
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(window_, GetControlId(3))), 0);
}

void GWatermarkAngleWrapper::EnableAngle(bool on) {
  enabled_ = true;
  enabledValid_ = false;
  EnableControl(3, on ? 1 : 0);
  EnableControl(4, on ? 1 : 0);
}

// Shows the mode and its angle without storing either. Any mode other than diagonal or horizontal
// counts as custom and checks the third button.
void GWatermarkAngleWrapper::Update(int32_t force) {
  if (force == 0 && !watermarks_->WasChanged()) return;
  const int16_t mode = watermarks_->GetAngleMode();
  int32_t width = 0, height = 0;
  PageSize(width, height);
  int32_t shown = watermarks_->GetAngle();
  int32_t checked = GetControlId(2);
  if (mode == zkwm::kDiagonal) {
    checked = GetControlId(0);
    // The angle is worked out from the present paper, as the stored one may date from another
    // paper size. With an unknown page the stored angle is shown.
    if (width > 0) shown = zkfx::DiagonalAngle(width, height);
  } else if (mode == zkwm::kHorizontal) {
    checked = GetControlId(1);
    if (width > 0) shown = 0;
  } else {
    SendDlgItemMessageW(window_, GetControlId(4), UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(watermarks_->GetAngle()), 0));
  }
  for (size_t i = 0; i < 3; ++i) {
    CheckDlgButton(window_, GetControlId(i), GetControlId(i) == checked ? BST_CHECKED : BST_UNCHECKED);
  }
  SetNumber(window_, GetControlId(3), shown);
  RefreshState();
}

void GWatermarkAngleWrapper::OnCommand() { Take(0); }

// Stores mode and angle together. An argument of 0 means that no button was clicked, as when the
// edit is left, and the checked buttons decide.
void GWatermarkAngleWrapper::Take(int32_t clicked) {
  // A click decides by the button clicked, whatever the others show.
  const bool diagonal = clicked != 0 ? clicked == GetControlId(0) : IsChecked(window_, GetControlId(0));
  const bool horizontal = clicked != 0 ? clicked == GetControlId(1) : IsChecked(window_, GetControlId(1));
  if (diagonal) {
    watermarks_->SetAngleMode(zkwm::kDiagonal);
    watermarks_->SetAngle(GetDiagonal());
  } else if (horizontal) {
    watermarks_->SetAngleMode(zkwm::kHorizontal);
    watermarks_->SetAngle(0);
  } else {
    watermarks_->SetAngleMode(zkwm::kCustomAngle);
    int32_t angle = 0;
    // After a click on the third button the edit still holds the angle last shown, so a custom
    // angle starts from there. Unreadable text keeps the stored angle, and -5 becomes 0.
    if (zkfx::ParseNumber(zkfx::ControlText(window_, GetControlId(3), 15), angle)) {
      watermarks_->SetAngle(static_cast<int16_t>(angle < 0 ? 0 : (angle > kMaxAngle ? kMaxAngle : angle)));
    }
  }
}

int32_t GWatermarkAngleWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_VSCROLL || message == WM_HSCROLL) {
    if (!FromControl(lparam, window_, GetControlId(4))) return 0;
    const LRESULT position = SendMessageW(reinterpret_cast<HWND>(lparam), UDM_GETPOS, 0, 0);
    // The position is in the low word of the result; the cast to 16 bits restores its sign before
    // the clamping.
    int32_t angle = static_cast<int16_t>(LOWORD(position));
    angle = angle < 0 ? 0 : (angle > kMaxAngle ? kMaxAngle : angle);
    // Moving the spin means a custom angle, so the mode is set along with it.
    watermarks_->SetAngleMode(zkwm::kCustomAngle);
    watermarks_->SetAngle(static_cast<int16_t>(angle));
    Update(1);
    return 1;
  }
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam), code = HIWORD(wparam);
  const bool radio = (id == GetControlId(0) || id == GetControlId(1) || id == GetControlId(2)) && code == BN_CLICKED;
  const bool leave = id == GetControlId(3) && code == EN_KILLFOCUS;
  // Typing in the edit is taken when it is left.
  if (!radio && !leave) return 0;
  Take(radio ? id : 0);
  Update(1);
  return 1;
}

void GWatermarkAngleWrapper::RefreshState() {
  ApplyState(watermarks_->GetState());
  const int16_t mode = watermarks_->GetAngleMode();
  // Edit and spin are open only for a custom angle, since the other two modes dictate theirs. This
  // follows ApplyState so that it has the last word on both controls.
  EnableAngle(mode != zkwm::kDiagonal && mode != zkwm::kHorizontal);
}

// ------------------------------------------------------------ the dialog

GModalDialog* MakeWatermarkDialog(GUISession* session) {
  // Each row gets an adaptor of its own, to be deleted with the row. All are made on the same
  // session and so share one working copy, which is how a choice in one row reaches the others.
  auto* dialog = new GModalDialog(GWatermarkEditWrapper::kDialogId, session, 1, GWatermarkEditWrapper::kHelpContext);
  dialog->AddWrapper(new GWMFontWrapper(kFontTable, new GWatermarkFeature(session)));
  dialog->AddWrapper(new GWatermarkListWrapper(kListTable, new GWatermarkFeature(session)));
  dialog->AddWrapper(
      new GWatermarkSizeWrapper(kWatermarkSizeTable, new GWatermarkFeature(session)));
  dialog->AddWrapper(
      new GWatermarkAngleWrapper(kAngleTable, new GWatermarkFeature(session), new GPagePreviewFeature(session)));
  // The keys are the hint's state and message, which IsListFull sets when the list row refreshes.
  AddTipButtonRow(*dialog, session, 5020, zkwm::kFullStateKey, zkwm::kFullMessageKey);
  AddPagePreviewRow(*dialog, session);
  return dialog;
}
