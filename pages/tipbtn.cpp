// Tip buttons and picture controls.
#include "pages/tipbtn.h"

#include <array>

#include "pages/pagerows.h"
#include "pages/gdialog.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"

namespace {

// The hand for the control, and no cursor of the control's class, so that
// the hand is not painted over.
HCURSOR TakeHandCursor(HWND dialog, uint16_t controlId) {
  HCURSOR hand = LoadCursorW(GetResourceModule(), MAKEINTRESOURCEW(zkpages::kTipCursor));
  // With no class cursor, Windows has nothing to put back on a mouse move, so the hand that the
  // wrappers set on WM_SETCURSOR stays. A wrapper that calls this therefore has to handle that
  // message itself.
  if (HWND control = GetDlgItem(dialog, controlId)) SetClassLongPtrW(control, GCLP_HCURSOR, 0);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW()));
  return hand;
}

// A tip button's table: the button alone, without a help topic (the
// wrapper copies it).
std::array<GControlHelpPair, 2> TipTable(uint32_t controlId) {
  // The pair of zeros ends the table, as it does in the static tables further down.
  return {{{controlId, kNoHelpTopic}, {0, 0}}};
}
}  // namespace

// ------------------------------------------------------------ tip buttons

int16_t GFeatureTipFeature::UIValue(uint32_t key) {
  int16_t value = 0;
  if (session_) session_->GetUIStateAccessor().GetValue(key, value);
  return value;
}

// Ids travel through the UI state as signed 16-bit values, and the cast brings back those above
// 32767: 40000 is held as -25536 and comes out as 40000 again.
uint16_t GFeatureTipFeature::GetMessage() { return static_cast<uint16_t>(UIValue(messageKey_)); }

// The tests run in order of strength. Bit 0 of the access flags hides the tip whatever the rule
// says; then a rule in state 1 shows it unless its message is kNoTipMessage; then a message of the
// fixed range shows it in any state. With state 0, message 5310 gives 0 (shown) and 5400 gives 2
// (hidden); state 1 with 11902 gives 2.
int16_t GFeatureTipFeature::GetState() {
  if ((GetAccessFlags() & 1) != 0) return 2;
  const uint16_t message = GetMessage();
  if (UIValue(stateKey_) == 1 && message != zkpages::kNoTipMessage) return 0;
  if (message >= zkpages::kFirstTip && message <= zkpages::kLastTip) return 0;
  return 2;
}

// The array from TipTable is a temporary that dies once the base constructor returns, so the base
// must not keep the pointer it is given.
GFeatureTipWrapper::GFeatureTipWrapper(uint32_t controlId, GFeatureTipFeature* feature, int32_t style)
    : GControlWrapper(TipTable(controlId).data(), feature),
      tip_(feature),
      style_(style) {}

GFeatureTipWrapper::~GFeatureTipWrapper() { delete tip_; }

void GFeatureTipWrapper::OnAttach() { cursor_ = TakeHandCursor(window_, GetControlId(0)); }

// Nothing is cached between calls: the state is worked out from the UI state each time, so force
// makes no difference here.
void GFeatureTipWrapper::Update(int32_t) { RefreshState(); }

void GFeatureTipWrapper::OnCommand() { ShowTip(); }

void GFeatureTipWrapper::RefreshState() { ApplyState(tip_->GetState()); }

// The message is read at the moment of the click, so the text follows the rule as it stands then.
// GetState does not test for message 0, which is why the absence of a message has to be caught
// here before a string is loaded.
void GFeatureTipWrapper::ShowTip() {
  const uint16_t message = tip_->GetMessage();
  if (message == 0 || message == zkpages::kNoTipMessage) return;
  RWWString text, caption;
  LoadResourceString(message, text);
  LoadResourceString(zkpages::kTipCaption, caption);
  ShowMessageBox(window_, text, caption, MB_OK | MB_ICONINFORMATION);
}

// Only a click on this button answers 1; drawing and cursor messages answer 0 even when they were
// acted on.
int32_t GFeatureTipWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const uint16_t id = GetControlId(0);
  switch (message) {
    case WM_SETCURSOR:
      if (!OwnsWindow(reinterpret_cast<HWND>(wparam))) return 0;
      SetCursor(cursor_);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      // The dialog gets WM_DRAWITEM for each of its owner-drawn controls, so the id decides
      // whether this one is meant.
      if (!item || item->CtlID != id) return 0;
      const uint16_t up = style_ == 1 ? zkpages::kQuickSetTipBitmap : zkpages::kTipBitmap;
      // The pressed picture is the next id after the raised one: a pressed plain button draws
      // 11280 + 1 = 11281, a pressed Quick Sets button 11283.
      const uint16_t bitmap = static_cast<uint16_t>(up + ((item->itemState & ODS_SELECTED) != 0 ? 1 : 0));
      DrawBitmapInRect(item->hDC, item->rcItem, bitmap, 0, kPlaceCentre, kStyleButtonFace);
      // The focus rectangle goes on after the bitmap, which would otherwise cover it.
      if ((item->itemState & ODS_FOCUS) != 0) DrawFocusRect(item->hDC, &item->rcItem);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) != id || HIWORD(wparam) != BN_CLICKED) return 0;
      ShowTip();
      // The photo tip stands where the same-tray rule's tip would: that
      // one follows it.
      if (id == zkpages::kPhotoTipButton) {
        // Sent, not posted, and only after ShowTip has returned, so the two tips come in a fixed
        // order. The second button has another id, so its own handling of the click does not come
        // back here.
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(zkpages::kSameTrayTipButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window_, zkpages::kSameTrayTipButton)));
      }
      return 1;
    default: return 0;
  }
}

void AddTipButtonRow(GDialog& dialog, GUISession* session, uint32_t control, uint32_t stateKey, uint32_t messageKey,
                     int32_t style) {
  dialog.AddWrapper(new GFeatureTipWrapper(control, new GFeatureTipFeature(session, stateKey, messageKey), style));
}

// ------------------------------------------------------------ printer picture

namespace {
constexpr uint16_t kPrinterBitmap = 2200, kUnitBitmap = 2204;
constexpr uint16_t kPictureControl = 2021;
constexpr uint32_t kPictureHelp = 606;
// The settings group in which the tray picture looks for changed options.
constexpr uint32_t kOptionsGroupKey = 365;
}  // namespace

// A bitmap cannot be deleted while it is selected into a context, so the earlier bitmap goes back
// in first, then the context goes, then the picture.
GSharedPicture::~GSharedPicture() {
  if (context) {
    if (previous) SelectObject(context, previous);
    DeleteDC(context);
  }
  if (picture) DeleteObject(picture);
}

int16_t GPrinterPictureFeature::Flags() { return GetSettingValue(kUnitKey) == 1 ? kUnitFlag : 0; }

// Null without a session, without a record under these keys, or when the record is of another
// type; callers have to test for it.
GSharedPicture* GPrinterPictureFeature::Shared() {
  return session_ ? dynamic_cast<GSharedPicture*>(session_->FindSharedRecord(
                        zkpages::kPictureRecordKeys[0], zkpages::kPictureRecordKeys[1]))
                  : nullptr;
}

int16_t GPrinterPictureFeature::GetUserCount() {
  GSharedPicture* shared = Shared();
  return shared ? shared->users : 0;
}

// Two counts rise here: the session's, which decides when the record is freed, and the record's
// own users. Each call needs exactly one RemoveUser, which the wrapper's constructor and
// destructor provide.
void GPrinterPictureFeature::AddUser() {
  if (!session_) return;
  GSharedRecord* record =
      session_->AcquireSharedRecord(zkpages::kPictureRecordKeys[0], zkpages::kPictureRecordKeys[1],
                                    [] { return new GSharedPicture; });
  if (auto* shared = dynamic_cast<GSharedPicture*>(record)) ++shared->users;
}

void GPrinterPictureFeature::RemoveUser() {
  GSharedPicture* shared = Shared();
  if (!shared) return;
  // Counted down before the release, because the release of the last user deletes the record that
  // holds this count.
  --shared->users;
  session_->ReleaseSharedRecord(zkpages::kPictureRecordKeys[0], zkpages::kPictureRecordKeys[1]);
}

// Answers 1 at the first changed key found: top-level settings first, then the UI state, then the
// options group. A sheet without that group counts as unchanged.
int32_t GTrayPictureFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  for (uint32_t key : {258u, 263u, 920u}) {
    if (settings.WasChanged(key)) return 1;
  }
  if (session_->GetUIStateAccessor().WasChanged(0x40000054)) return 1;
  // SelectGroup moves a view into the group, so the options get a view of their own that starts at
  // the top level.
  GSettingsAccessor options = session_->GetSettingsAccessor();
  if (!options.SelectGroup(kOptionsGroupKey)) return 0;
  for (uint32_t key : {275u, 315u, 308u, 316u}) {
    if (options.WasChanged(key)) return 1;
  }
  return 0;
}

GPrinterPictureWrapper::GPrinterPictureWrapper(const GControlHelpPair* table, GPrinterPictureFeature* feature)
    : GControlWrapper(table, feature), picture_(feature) {
  // Counted in at construction, so that the shared record already exists when OnAttach asks for
  // it.
  picture_->AddUser();
}

GPrinterPictureWrapper::~GPrinterPictureWrapper() {
  // The feature does the counting out, so it must still be alive here.
  picture_->RemoveUser();
  delete picture_;
}

void GPrinterPictureWrapper::OnAttach() {
  const uint16_t id = GetControlId(0);
  cursor_ = TakeHandCursor(window_, id);
  Refresh(1);
  const RECT bitmap = GetBitmapSize(kPrinterBitmap);
  size_ = SIZE{bitmap.right, bitmap.bottom};
  RECT client{};
  GetClientRect(GetDlgItem(window_, id), &client);
  // Centres the picture in the control: a client area of 200 by 120 and a bitmap of 160 by 100
  // give the origin (20, 10). A bitmap larger than the control gives a negative origin and is cut
  // on both sides.
  picture_->SetOrigin((client.right - size_.cx) / 2, (client.bottom - size_.cy) / 2);
  GSharedPicture* shared = picture_->Shared();
  // The first picture to attach makes the context; later ones find it and share it.
  if (!shared || shared->context) return;
  HDC windowDc = GetDC(window_);
  shared->context = CreateCompatibleDC(windowDc);
  if (shared->context && size_.cx > 0 && size_.cy > 0) {
    // Made compatible with the window's context and not with the new memory context, which starts
    // with a monochrome bitmap and would yield a monochrome picture. Nothing is drawn yet:
    // flagsBuilt is still -1, which matches neither 0 nor kUnitFlag, so the first paint calls
    // Rebuild.
    shared->picture = CreateCompatibleBitmap(windowDc, size_.cx, size_.cy);
    if (shared->picture) shared->previous = static_cast<HBITMAP>(SelectObject(shared->context, shared->picture));
  }
  ReleaseDC(window_, windowDc);
  flags_ = 0;
}

// Any force other than 0 skips the test for changes. The flags are only noted here; the picture
// itself is rebuilt when the invalidated control is next painted.
void GPrinterPictureWrapper::Refresh(int32_t force) {
  if (force == 0 && !picture_->WasChanged()) return;
  flags_ = picture_->Flags();
  InvalidateRect(GetDlgItem(window_, GetControlId(0)), nullptr, TRUE);
}

void GPrinterPictureWrapper::Rebuild(GSharedPicture& shared, int16_t flags) {
  if (!shared.context) return;
  if (shared.picture) {
    // The old picture has to leave the context before it can be deleted.
    SelectObject(shared.context, shared.previous);
    DeleteObject(shared.picture);
    shared.picture = nullptr;
  }
  // Noted before the steps that can fail, so a missing bitmap is tried once for these flags and
  // not again at every paint.
  shared.flagsBuilt = flags;
  const RECT size = GetBitmapSize(kPrinterBitmap);
  if (size.right <= 0 || size.bottom <= 0) return;
  HDC screen = GetDC(nullptr);
  HBITMAP picture = CreateCompatibleBitmap(screen, size.right, size.bottom);
  ReleaseDC(nullptr, screen);
  if (!picture) return;
  HBITMAP before = static_cast<HBITMAP>(SelectObject(shared.context, picture));
  // The destructor needs the bitmap the context was born with, so it is noted only when OnAttach
  // could not select a picture and left none.
  if (!shared.previous) shared.previous = before;
  shared.picture = picture;
  // The printer with its background in the button face.
  DrawBitmapInRect(shared.context, size, kPrinterBitmap, 0, kPlaceCentre, kStyleButtonFace);
  // The unit over the printer, its background left out.
  if ((flags & GPrinterPictureFeature::kUnitFlag) != 0) {
    DrawBitmapInRect(shared.context, GetBitmapSize(kUnitBitmap), kUnitBitmap, 0, kPlaceCentre, kStyleMasked);
  }
}

int32_t GPrinterPictureWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETCURSOR) {
    if (OwnsWindow(reinterpret_cast<HWND>(wparam))) SetCursor(cursor_);
    return 0;
  }
  if (message != WM_DRAWITEM) return 0;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
  // Changes of focus or selection alone are not painted, since the picture looks the same in
  // either.
  if (!item || item->CtlID != GetControlId(0) || (item->itemAction & ODA_DRAWENTIRE) == 0) return 0;
  GSharedPicture* shared = picture_->Shared();
  if (!shared || !shared->context) return 0;
  // The picture is shared, so another control may have had it built for other flags; comparing at
  // paint time catches that as well as this control's own changes.
  if (flags_ != shared->flagsBuilt) Rebuild(*shared, flags_);
  if (shared->picture) {
    const POINT origin = picture_->Origin();
    BitBlt(item->hDC, origin.x, origin.y, size_.cx, size_.cy, shared->context, 0, 0, SRCCOPY);
  }
  return 0;
}

void AddPrinterPictureRow(GDialog& page, GUISession* session) {
  static constexpr GControlHelpPair kTable[] = {{kPictureControl, kPictureHelp}, {0, 0}};
  page.AddWrapper(new GPrinterPictureWrapper(kTable, new GTrayPictureFeature(session)));
}

// ------------------------------------------------------------ two-sided instructions

namespace {
constexpr uint16_t kFirstStep = 2070, kSecondStep = 2071, kThirdStep = 2072;
}  // namespace

GDuplexInstructionsWrapper::GDuplexInstructionsWrapper(const GControlHelpPair* table,
                                                       GDuplexInstructionsFeature* feature)
    : GControlWrapper(table, feature), instructions_(feature) {}

GDuplexInstructionsWrapper::~GDuplexInstructionsWrapper() { delete instructions_; }

uint16_t GDuplexInstructionsWrapper::BitmapFor(uint32_t controlId) {
  switch (controlId) {
    // Only the first step depends on setting 905: 0 picks 2210, any other value 2211.
    case kFirstStep: return instructions_->GetValue() == 0 ? 2210 : 2211;
    case kSecondStep: return 2212;
    case kThirdStep: return 2213;
    default: return 0;
  }
}

int32_t GDuplexInstructionsWrapper::OnMessage(UINT message, WPARAM, LPARAM lparam) {
  if (message != WM_DRAWITEM) return 0;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
  if (!item || (item->itemAction & ODA_DRAWENTIRE) == 0 || !OwnsControlId(item->CtlID)) return 0;
  // IDOK is in the table too, so it passes the ownership test; BitmapFor answers 0 for it and
  // nothing is drawn over the button.
  const uint16_t bitmap = BitmapFor(item->CtlID);
  // Each picture is its own mask: white lets the dialog through.
  if (bitmap != 0) DrawBitmapInRect(item->hDC, item->rcItem, bitmap, bitmap, kPlaceCentre, kStyleMasked);
  return 0;
}

void AddDuplexInstructionsRows(GDialog& dialog, GUISession* session) {
  static constexpr GControlHelpPair kTable[] = {{kFirstStep, kNoHelpTopic},
                                                {kSecondStep, kNoHelpTopic},
                                                {kThirdStep, kNoHelpTopic},
                                                {IDOK, kNoHelpTopic},
                                                {0, 0}};
  dialog.AddWrapper(new GDuplexInstructionsWrapper(kTable, new GDuplexInstructionsFeature(session)));
}
