/*
 * Connects the page's scale, fit-to-paper, first-page and watermark controls to the job settings,
 * and draws one picture. Features read and write settings through the session, while wrappers
 * translate between a feature and dialog controls addressed by their index in the help table.
 * Input travels from OnMessage through OnCommand to the feature; Update carries stored values back
 * to the controls, and a forced Update refreshes them even when nothing is reported as changed.
 * Wrappers delete the features handed to them, so each needs heap objects of its own. OnAttach
 * must bind a combo box before Update can fill it.
 */
#include "pages/effects.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "config/media.h"
#include "pages/custsize.h"
#include "pages/gdialog.h"
#include "pages/paperpg.h"
#include "pages/uisessn.h"

namespace {
// Gives 0 for a null session, and also when GetValue leaves the variable untouched.
int16_t UIValue(GUISession* session, uint32_t key) {
  int16_t value = 0;
  if (session) session->GetUIStateAccessor().GetValue(key, value);
  return value;
}

// The text holds just ASCII digits and perhaps a minus sign, so widening it character by character
// is enough.
std::u16string Number(int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}
}  // namespace

namespace zkfx {

// Accepts leading spaces, one optional sign, digits and trailing spaces, and nothing else: " -12 "
// gives -12, while "12%", "-" and an empty text fail. On failure value keeps what the caller put
// there.
bool ParseNumber(const std::u16string& text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  const size_t first = i;
  int64_t number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    number = number * 10 + (text[i++] - u'0');
    // Checked after each digit, so even a very long text cannot overflow the 64-bit sum. The limit
    // applies before the sign, so -2147483648 is refused too.
    if (number > 0x7FFFFFFF) return false;
  }
  if (i == first) return false;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i != text.size()) return false;
  value = static_cast<int32_t>(negative ? -number : number);
  return true;
}

// Returns at most limit characters; longer text is cut off. An empty control and a failed read
// both give an empty string.
std::u16string ControlText(HWND dialog, int32_t id, int32_t limit) {
  // The extra element is for the terminator, which GetDlgItemTextW counts in its buffer size but
  // not in its result.
  std::u16string text(static_cast<size_t>(limit) + 1, u'\0');
  const int n = GetDlgItemTextW(dialog, id, text.data(), limit + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Angle between the base and the diagonal of a width by height box, in whole degrees with the
// fraction dropped: 210 by 297 gives 54 from about 54.7. The early return also keeps a zero width
// out of the division.
int16_t DiagonalAngle(int32_t width, int32_t height) {
  if (width <= 0) return 0;
  return static_cast<int16_t>(std::atan(static_cast<double>(height) / width) * 57.29577951308232);
}

}  // namespace zkfx

// ------------------------------------------------------------ % of normal size

int16_t GScalePercentFeature::GetState() { return UIValue(session_, zkfx::kScaleStateKey); }

// The number shown comes from either the stored scale or the fit computation, so the fit settings
// count as changes as well.
int32_t GScalePercentFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkfx::kScaleKey) || settings.WasChanged(zkfx::kFitPaperKey) ||
                 settings.WasChanged(zkfx::kFitScaleKey) || settings.WasChanged(zkfx::kFitKey)
             ? 1
             : 0;
}

// Finds the whole percentage at which the document page fits the target paper in both directions.
// Without scaling to fit, or when either medium is not found, the answer is normal size, 100.
int16_t GScalePercentFeature::ComputedScale() {
  if (GetSettingValue(zkfx::kFitScaleKey) != 1) return 100;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t orientation = GetSettingValue(zkfx::kOrientationKey);
  const int16_t resolution = session_->GetDeviceResolution();
  // Both media are looked up with the same orientation and resolution, so that their page sizes
  // can be compared.
  GMedia* document =
      settings.GetMediaForPaper(GetSettingValue(zkfx::kPaperKey), orientation, resolution);
  GMedia* target =
      settings.GetMediaForPaper(GetSettingValue(zkfx::kFitPaperKey), orientation, resolution);
  if (!document || !target) return 100;
  const GShortPoint from = *document->GetPageSize();
  const GShortPoint to = *target->GetPageSize();
  // A paper without size cannot be fitted.
  if (from.x <= 0 || from.y <= 0) return 100;
  // The smaller ratio wins, since the larger would push the page over the other edge. A 1000 by
  // 2000 page on a 500 by 1500 target gives 75 by height and 50 by width, hence 50. Division drops
  // the fraction, which rounds towards fitting.
  const int32_t byHeight = 100 * to.y / from.y;
  const int32_t byWidth = 100 * to.x / from.x;
  return static_cast<int16_t>(byHeight < byWidth ? byHeight : byWidth);
}

int16_t GScalePercentFeature::GetShownValue() {
  if (GetSettingValue(zkfx::kFitKey) == 1) return ComputedScale();
  // The job prints a scale of 0 or below at normal size, and says so.
  const int16_t value = GetValue();
  return value > 0 ? value : 100;
}

GScalePercentWrapper::GScalePercentWrapper(const GControlHelpPair* table, GScalePercentFeature* feature)
    : GControlWrapper(table, feature), scale_(feature) {}

GScalePercentWrapper::~GScalePercentWrapper() { delete scale_; }

// Control 0 is the number field and control 2 its scroll bar. The range is set before the position
// so that the position is placed within the right limits.
void GScalePercentWrapper::OnAttach() {
  HWND bar = GetDlgItem(window_, GetControlId(2));
  SetScrollRange(bar, SB_CTL, scale_->GetMinimum(), scale_->GetMaximum(), FALSE);
  SetScrollPos(bar, SB_CTL, scale_->GetRangeValue(), FALSE);
}

int32_t GScalePercentWrapper::Clamp(int32_t value) {
  const int32_t low = scale_->GetMinimum(), high = scale_->GetMaximum();
  return value < low ? low : (value > high ? high : value);
}

void GScalePercentWrapper::Update(int32_t force) {
  if (force == 0 && !scale_->WasChanged()) return;
  const int16_t value = scale_->GetShownValue();
  int32_t shown = 0;
  // The field is rewritten only when its text does not already mean the value: "075" stays as
  // typed for 75.
  if (!zkfx::ParseNumber(zkfx::ControlText(window_, GetControlId(0), 15), shown) ||
      shown != value) {
    SetDlgItemTextW(window_, GetControlId(0), Number(value).c_str());
  }
  SetScrollPos(GetDlgItem(window_, GetControlId(2)), SB_CTL, value, scale_->GetState() == 0 ? TRUE : FALSE);
  RefreshState();
}

// Stores the typed number. A missing or disabled field is no input and changes nothing.
void GScalePercentWrapper::OnCommand() {
  HWND edit = GetDlgItem(window_, GetControlId(0));
  if (!edit || !IsWindowEnabled(edit)) return;
  int32_t value = 0;
  // Anything but a number leaves the setting as it was, and so does the
  // number shown: leaving the page must not clamp a value nobody typed.
  if (!zkfx::ParseNumber(zkfx::ControlText(window_, GetControlId(0), 15), value)) return;
  // While fitting is on the field shows the computed percentage. Leaving it unedited must not
  // store that number over the user's own scale.
  if (value == scale_->GetShownValue()) return;
  // Clamping comes before the narrowing cast; a typed 70000 would otherwise wrap to 4464.
  scale_->SetValue(static_cast<int16_t>(Clamp(value)));
}

// Moves start from the stored scale, not from a computed one that may be on display; a stored
// value of 0 or below counts as 100. Codes without a movement, such as SB_ENDSCROLL, leave the
// setting alone.
void GScalePercentWrapper::Scroll(int32_t code, int32_t position) {
  const int32_t step = scale_->GetStep() > 0 ? scale_->GetStep() : 1;
  int32_t value = scale_->GetValue() > 0 ? scale_->GetValue() : 100;
  switch (code) {
    case SB_LINELEFT: value -= step; break;
    case SB_LINERIGHT: value += step; break;
    case SB_PAGELEFT: value -= kPageSteps * step; break;
    case SB_PAGERIGHT: value += kPageSteps * step; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: value = position; break;
    default: return;
  }
  // Paging right or dragging beyond kSnapAbove jumps to the maximum. Line steps do not snap, so
  // the values in between can still be reached with the arrows.
  const bool snaps = code == SB_PAGERIGHT || code == SB_THUMBPOSITION || code == SB_THUMBTRACK;
  if (snaps && value > kSnapAbove) value = scale_->GetMaximum();
  scale_->SetValue(static_cast<int16_t>(Clamp(value)));
  Update(1);
  // A start of -1 removes the selection from the number field.
  SendDlgItemMessageW(window_, GetControlId(0), EM_SETSEL, static_cast<WPARAM>(-1), 0);
}

int32_t GScalePercentWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != EN_KILLFOCUS) return 0;
      // A text that is no number gives way to the stored value again.
      OnCommand();
      // Forced, because the text may be wrong although the setting did not change, and because an
      // out-of-range entry must give way to its clamped value.
      Update(1);
      return 1;
    // Notifications from elsewhere store the typed number too, so it is taken even if the field
    // has not yet lost the focus.
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header && header->idFrom == GetControlId(0)) return 0;
      OnCommand();
      return 1;
    }
    case WM_HSCROLL:
      // For a scroll bar control lparam is its window handle; messages of other bars are left to
      // their own wrappers.
      if (reinterpret_cast<HWND>(lparam) != GetDlgItem(window_, GetControlId(2))) return 0;
      // The high word holds a position only for the thumb codes, and Scroll reads it for no
      // others.
      Scroll(LOWORD(wparam), static_cast<int16_t>(HIWORD(wparam)));
      return 1;
    default: return 0;
  }
}

void GScalePercentWrapper::RefreshState() { ApplyState(scale_->GetState()); }

// ------------------------------------------------------------ print document on

int16_t GFitToPaperFeature::GetState() { return UIValue(session_, zkfx::kFitStateKey); }

// The document's paper counts as well, because the list shows it while fitting is off.
int32_t GFitToPaperFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkfx::kFitKey) || settings.WasChanged(zkfx::kFitPaperKey) ||
                 settings.WasChanged(zkfx::kPaperKey)
             ? 1
             : 0;
}

GFitToLetterWrapper::GFitToLetterWrapper(const GControlHelpPair* table, GFitToPaperFeature* feature,
                                         GCustomPaperSizeFeature* custom)
    : GControlWrapper(table, feature), fit_(feature), custom_(custom) {}

GFitToLetterWrapper::~GFitToLetterWrapper() {
  delete custom_;
  delete fit_;
}

// data is the wrapper that Refill passed to the enumeration.
int32_t GFitToLetterWrapper::MediaNameCallback(int32_t, int16_t paperId, const RWWString& name, void* data) {
  if (data) static_cast<GFitToLetterWrapper*>(data)->AddPaper(paperId, name);
  return 1;
}

void GFitToLetterWrapper::AddPaper(int16_t paperId, const RWWString& name) {
  zkpaper::AddListedPaper(*fit_->GetSession(), combo_, trays_, paperId, name);
}

// The callback travels as a plain void pointer, so the compiler cannot check its signature. Change
// MediaNameCallback only together with the type EnumPaperList calls it through.
void GFitToLetterWrapper::Refill() {
  zkpaper::EnumPaperList(*fit_->GetSession(), combo_, trays_,
                         reinterpret_cast<void*>(&GFitToLetterWrapper::MediaNameCallback), this);
}

void GFitToLetterWrapper::OnAttach() {
  combo_.Bind(window_, GetControlId(1));
  // A document paper that needs fitting turns the fit setting on as soon as the page attaches,
  // before the user touches anything.
  GPaperSizeFeature paper(fit_->GetSession());
  if (paper.NeedsFit(fit_->GetSettingValue(zkfx::kPaperKey))) fit_->SetValue(1);
}

void GFitToLetterWrapper::Update(int32_t force) {
  RWWString text;
  LoadResourceString(kCheckText, text);
  SetDlgItemTextIfChanged(window_, GetControlId(0), text);
  // An edited custom size can alter the paper list itself, so it forces a refill even when no fit
  // setting changed.
  const bool customChanged = custom_ && custom_->WasChanged();
  if (force == 0 && !fit_->WasChanged() && !customChanged) return;
  const bool on = fit_->GetValue() == 1;
  CheckDlgButton(window_, GetControlId(0), on ? BST_CHECKED : BST_UNCHECKED);
  if (force != 0 || customChanged || combo_.GetCount() <= 0) Refill();
  CheckDlgButton(window_, GetControlId(2),
                 fit_->GetSettingValue(zkfx::kFitScaleKey) == 1 ? BST_CHECKED : BST_UNCHECKED);
  const int16_t paper = fit_->GetSettingValue(zkfx::kPaperKey);
  // Selection follows the refill, since it searches the listed items. With fitting off the list
  // mirrors the document's paper; if the wanted paper is not listed, the fit paper falls back to
  // the document's.
  if (combo_.SelectByData(on ? fit_->GetSettingValue(zkfx::kFitPaperKey) : paper) < 0) {
    fit_->GetSession()->GetSettingsAccessor().SetValue(zkfx::kFitPaperKey, paper);
  }
  RefreshState();
}

// Reads the controls back together, whichever of them was used. With nothing selected, the fit
// paper becomes the document's paper.
void GFitToLetterWrapper::OnCommand() {
  GSettingsAccessor settings = fit_->GetSession()->GetSettingsAccessor();
  const intptr_t selected = combo_.GetSelectedData();
  settings.SetValue(zkfx::kFitPaperKey, selected < 0 ? fit_->GetSettingValue(zkfx::kPaperKey)
                                                     : static_cast<int16_t>(selected));
  fit_->SetValue(IsChecked(window_, GetControlId(0)) ? 1 : 0);
  HWND scale = GetDlgItem(window_, GetControlId(2));
  // The scale box is disabled while fitting is off, so ticking the fit box keeps the scaling
  // choice stored earlier.
  if (scale && IsWindowEnabled(scale))
    settings.SetValue(zkfx::kFitScaleKey, IsChecked(window_, GetControlId(2)) ? 1 : 0);
}

int32_t GFitToLetterWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam), code = HIWORD(wparam);
  const bool click = (id == GetControlId(0) || id == GetControlId(2)) && code == BN_CLICKED;
  const bool choice = id == GetControlId(1) && code == CBN_SELCHANGE;
  if (!click && !choice) return 0;
  OnCommand();
  return 1;
}

// State 2 is applied to the whole group at once. States 0 and 1 show the controls and enable them
// one by one; other values change nothing.
void GFitToLetterWrapper::RefreshState() {
  const int16_t state = fit_->GetState();
  if (state == 2) {
    ApplyState(2);
    return;
  }
  if (state != 0 && state != 1) return;
  ShowAll(1);
  // Each control has its own condition: the cached flag of EnableAll does
  // not describe them.
  enabled_ = true;
  enabledValid_ = false;
  const int16_t paper = fit_->GetSettingValue(zkfx::kPaperKey);
  // These papers lock the fit box only while kUnfilteredKey is nonzero. The list and the scale box
  // do not look at the lock; they follow the fit value.
  const bool locked = fit_->GetSettingValue(zkfx::kUnfilteredKey) != 0 &&
                      (paper == 21 || paper == 22 || paper == 39 || paper == 44);
  EnableControl(0, state == 0 && !locked ? 1 : 0);
  const int32_t on = fit_->GetValue() == 1 ? 1 : 0;
  EnableControl(1, on);
  EnableControl(2, on);
}

// ------------------------------------------------------------ first page only

bool GFirstPageOnlyFeature::IsSelected() {
  RWCString name;
  session_->GetSettingsAccessor().GetStringA(zkwm::kSelectedKey, name);
  return name.Length() != 0;
}

// Without a selected watermark there is nothing to restrict to the first page, so the state is 1.
int16_t GFirstPageOnlyFeature::GetState() { return IsSelected() ? 0 : 1; }

int32_t GFirstPageOnlyFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkwm::kModeKey) || settings.WasChanged(zkwm::kSelectedKey) ? 1 : 0;
}

GFirstPageOnlyWrapper::GFirstPageOnlyWrapper(const GControlHelpPair* table, GFirstPageOnlyFeature* feature)
    : GControlWrapper(table, feature), first_(feature) {}

GFirstPageOnlyWrapper::~GFirstPageOnlyWrapper() { delete first_; }

void GFirstPageOnlyWrapper::Update(int32_t force) {
  if (force == 0 && !first_->WasChanged()) return;
  // The stored mode may still be 1 with no watermark selected; the box is shown unchecked then.
  const bool checked = first_->IsSelected() && first_->GetValue() == 1;
  CheckDlgButton(window_, GetControlId(0), checked ? BST_CHECKED : BST_UNCHECKED);
  RefreshState();
}

// With no watermark selected the mode becomes 2 whatever the box says; otherwise it is 1 when
// checked and 0 when not.
void GFirstPageOnlyWrapper::OnCommand() {
  if (!first_->IsSelected()) {
    first_->SetValue(2);
    return;
  }
  first_->SetValue(IsChecked(window_, GetControlId(0)) ? 1 : 0);
}

int32_t GFirstPageOnlyWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
  OnCommand();
  return 1;
}

void GFirstPageOnlyWrapper::RefreshState() { ApplyState(first_->GetState()); }

// ------------------------------------------------------------ watermark list of the page

GWatermarkComboWrapper::GWatermarkComboWrapper(const GControlHelpPair* table, GWatermarkComboFeature* feature)
    : GControlWrapper(table, feature), combo_(feature) {}

GWatermarkComboWrapper::~GWatermarkComboWrapper() { delete combo_; }

void GWatermarkComboWrapper::OnAttach() { box_.Bind(window_, GetControlId(0)); }

// The "none" entry goes in first because Update falls back to row 0. The names follow with data 1,
// 2, 3 and so on, in sorted order.
void GWatermarkComboWrapper::Fill() {
  box_.Reset();
  RWWString none;
  LoadResourceString(zkwm::kNoneText, none);
  box_.AddItem(none, 0);
  intptr_t data = 1;
  for (const RWCString& name : combo_->SortedNames()) box_.AddItem(RWWString::FromMultibyte(name.Data()), data++);
}

void GWatermarkComboWrapper::Update(int32_t force) {
  const bool listChanged = combo_->WasListChanged() != 0;
  if (force != 0 || listChanged || box_.GetCount() <= 0) Fill();
  if (force != 0 || listChanged || combo_->WasSelectionChanged()) {
    // Drops a selection whose watermark is gone before the name is read, so that the box and the
    // setting agree on "none". This has to come after Fill, which empties the box and loses its
    // selection.
    combo_->ClearMissingSelection();
    const RWCString selected = combo_->GetSelectedName();
    if (selected.Length() == 0 || box_.SelectByText(RWWString::FromMultibyte(selected.Data())) < 0) {
      box_.SetSelection(0);
    }
  }
  RefreshState();
}

void GWatermarkComboWrapper::OnCommand() {
  std::string text;
  box_.GetSelectedText(text);
  combo_->SelectByName(RWCString(text.c_str()));
}

int32_t GWatermarkComboWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return zkpaper::RouteSelectionChange(*this, message, wparam, lparam);
}

void GWatermarkComboWrapper::RefreshState() { ApplyState(combo_->GetState()); }

// ------------------------------------------------------------ Edit...

GWatermarkEditWrapper::GWatermarkEditWrapper(const GControlHelpPair* table, GWatermarkFeature* feature,
                                             GModalDialog* dialog)
    : GControlWrapper(table, feature), watermarks_(feature), dialog_(dialog) {}

GWatermarkEditWrapper::~GWatermarkEditWrapper() {
  // The dialog goes first, while the feature it may still refer to exists.
  dialog_.reset();
  delete watermarks_;
}

void GWatermarkEditWrapper::Update(int32_t) { RefreshState(); }

// Brackets the modal dialog: OK commits the edit, and any other result restores the earlier
// selection. A missing dialog counts as cancelled.
void GWatermarkEditWrapper::OnCommand() {
  watermarks_->BeginEdit();
  const RWCString remembered = watermarks_->GetSelectedName();
  const INT_PTR code = dialog_ ? dialog_->DoModal(window_, 0) : IDCANCEL;
  if (code == IDOK) {
    watermarks_->CommitEdit();
    return;
  }
  // What was committed or deleted inside stays; the selection goes back.
  if (watermarks_->FindByName(remembered)) watermarks_->SelectByName(remembered);
  // Set last, because the mode depends on whichever selection is left after the restore.
  watermarks_->SetMode(watermarks_->GetSelectedName().Length() != 0 ? GWatermarkFeature::kSelected
                                                                    : GWatermarkFeature::kNoneSelected);
}

int32_t GWatermarkEditWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
  OnCommand();
  return 1;
}

void GWatermarkEditWrapper::RefreshState() {
  // Any nonzero lock value becomes 1, so that a value such as 2 is not passed on as a different
  // state.
  ApplyState(UIValue(watermarks_->GetSession(), zkfx::kLockKey) != 0 ? 1 : 0);
}

// ------------------------------------------------------------ picture

GResizeBitmapWrapper::GResizeBitmapWrapper(const GControlHelpPair* table, GFeature* feature)
    : GControlWrapper(table, feature) {}

GResizeBitmapWrapper::~GResizeBitmapWrapper() { delete feature_; }

int32_t GResizeBitmapWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_DRAWITEM || LOWORD(wparam) != GetControlId(0)) return 0;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
  // Changes of focus or selection alone need no repainting of the picture.
  if (!item || item->itemAction != ODA_DRAWENTIRE) return 0;
  DrawControlBitmap(item->hwndItem, kBitmap, kMask, kPlaceLeft, kStyleMasked);
  // Returns 0 even after drawing, unlike the handlers above that return 1 for a message they have
  // dealt with.
  return 0;
}

void GResizeBitmapWrapper::RefreshState() { ApplyState(feature_ ? feature_->GetState() : 0); }
