// The About box and the About button of every page.
#include "pages/about.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/valattr.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"

namespace {

// The texts of a record in the order they are shown, with the size of the
// field each is taken into (the terminating zero included).
struct ExtensionField {
  uint32_t key;
  size_t field;
};
// ListExtensions reads these by position: text 0 decides whether a record is listed at all, and
// text 1 shares its line. Reordering the entries changes which text stands where.
constexpr ExtensionField kFields[] = {{989, 40}, {990, 32}, {988, 40}, {993, 40}, {994, 60}};

// Cuts the text to one byte less than the field, leaving room for the terminating zero: with a
// field of 40, a text of 50 bytes comes back as its first 39.
std::string FieldText(GSettingsAccessor& record, const ExtensionField& field) {
  RWCString text;
  record.GetStringA(field.key, text);
  return std::string(text.Data(), std::min<size_t>(text.Length(), field.field - 1));
}

// The limit counts bytes of the multibyte text, as the cut comes before the conversion to wide
// characters.
RWWString Line(const std::string& text) {
  return RWWString::FromMultibyte(text.substr(0, GAboutFeature::kLineLength).c_str());
}

// Centres the dialog on its parent's window, without repainting.
void CentreOnParent(HWND dialog) {
  HWND parent = GetParent(dialog);
  RECT outer{}, own{};
  // Without a parent, or when either rectangle can't be read, the dialog stays where it is.
  if (!parent || !GetWindowRect(parent, &outer) || !GetWindowRect(dialog, &own)) return;
  const int width = own.right - own.left, height = own.bottom - own.top;
  // Half the difference in width is added to the parent's left edge: a parent from 100 to 900 and
  // a dialog 300 wide give 100 + (800 - 300) / 2 = 350. A dialog wider than its parent sticks out
  // equally on both sides.
  const int x = outer.left + ((outer.right - outer.left) - width) / 2;
  const int y = outer.top + ((outer.bottom - outer.top) - height) / 2;
  MoveWindow(dialog, x, y, width, height, FALSE);
}

// A device mode stored before the model carried the display strings has
// none of them: the printer's default settings, made from the model, still
// name the printer.
RWWString DisplayText(GUISession& session, uint32_t key) {
  MPersistentObject* found =
      session.GetSettingsAccessor().FindFeature(key, GDisplayStringAttribute::kClassId);
  if (!found) {
    found = session.GetPrinterDefaultsAccessor().FindFeature(key, GDisplayStringAttribute::kClassId);
  }
  auto* attribute = dynamic_cast<GDisplayStringAttribute*>(found);
  // Neither place has the string, so callers get an empty text and must cope with it.
  if (!attribute) return RWWString();
  return GDisplayStringLoader(GetResourceModule(), &attribute->GetDisplayString()).GetText();
}

// A box without extension lines is laid out without their list: the list
// is hidden and what stands below it moves up by its height.
void DropEmptyList(HWND window) {
  HWND list = GetDlgItem(window, GAboutFeature::kListId);
  // Only a list that exists and holds no lines is dropped, so this must run after the lines have
  // been added.
  if (!list || SendMessageW(list, LB_GETCOUNT, 0, 0) != 0) return;
  RECT gone{}, box{};
  if (!GetWindowRect(list, &gone) || !GetWindowRect(window, &box)) return;
  ShowWindow(list, SW_HIDE);
  const int height = gone.bottom - gone.top;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    // Both edges are screen coordinates. With a list from 100 to 160, a control at 150 stays and
    // one at 170 moves up by 60 to 110.
    if (child == list || !GetWindowRect(child, &r) || r.top < gone.bottom) continue;
    // MoveWindow places a child in its parent's client coordinates, so the screen position is
    // converted first.
    POINT at{r.left, r.top};
    ScreenToClient(window, &at);
    MoveWindow(child, at.x, at.y - height, r.right - r.left, r.bottom - r.top, FALSE);
  }
  // The box loses the same height at its bottom edge. Centring comes after this so that it works
  // with the final size.
  MoveWindow(window, box.left, box.top, box.right - box.left, box.bottom - box.top - height, FALSE);
}

void InitAboutBox(HWND window, GAboutFeature* about) {
  RWWString version = ResourceText(11017);
  if (about) {
    // Stays 0, and the version goes without its suffix, unless the configuration supplies a value.
    int16_t level = 0;
    about->GetSession()->GetConfigurationAccessor().GetValue(GAboutFeature::kExtensionLevelKey,
                                                             level);
    if (level == 1) version += u" (DEK 2.0)";
  }
  RWWString line = ResourceText(11015);
  line += ResourceText(11016);
  line += u" ";
  line += version;
  SetDlgItemTextW(window, 11521, line.Data());
  const RWWString note = ResourceText(11019);
  if (!note.IsEmpty()) SetDlgItemTextW(window, 11526, note.Data());
  // Without a feature there is no session to take names or extensions from: the list is disabled
  // and, being empty, dropped.
  if (!about) {
    EnableWindow(GetDlgItem(window, GAboutFeature::kListId), FALSE);
    DropEmptyList(window);
    CentreOnParent(window);
    return;
  }
  GUISession& session = *about->GetSession();
  RWWString product = DisplayText(session, 515);
  RWWString model = DisplayText(session, 517);
  // Tested before text 516 is appended, so the suffix on the model line depends on text 515 alone.
  if (!product.IsEmpty()) {
    model += u" - ";
    model += ResourceText(13620);
  }
  product += DisplayText(session, 516);
  SetDlgItemTextW(window, 11523, product.Data());
  SetDlgItemTextW(window, 11524, model.Data());
  // The loop keeps the returned vector alive until it ends, while the feature's own list is
  // already empty.
  for (const RWWString& extension : about->TakeLines()) {
    SendDlgItemMessageW(window, GAboutFeature::kListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(extension.Data()));
  }
  DropEmptyList(window);
  CentreOnParent(window);
}

}  // namespace

GAboutFeature::~GAboutFeature() = default;

// The swap moves the lines out without copying them and leaves the member empty, so a second call
// returns nothing.
std::vector<RWWString> GAboutFeature::TakeLines() {
  std::vector<RWWString> lines;
  lines.swap(lines_);
  return lines;
}

// Appends to whatever lines_ already holds. ShowAboutBox clears it after each run, which keeps
// lines from appearing twice.
void GAboutFeature::ListExtensions() {
  MPersistentObject* group = session_->GetSettingsAccessor().FindGroup(kExtensionsKey);
  zksvc::ForEachChild(group, [&](MPersistentObject* child) {
    GSettingsAccessor record(child, session_, true);
    std::string texts[std::size(kFields)];
    for (size_t i = 0; i < std::size(kFields); ++i) texts[i] = FieldText(record, kFields[i]);
    // A record without a name adds no lines. The callback returns true here as well as for a
    // listed record.
    if (texts[0].empty()) return true;
    lines_.push_back(Line(texts[0] + "   " + texts[1]));
    lines_.push_back(Line("   " + texts[2]));
    lines_.push_back(Line("   Extension support: " + texts[3]));
    lines_.push_back(Line("   " + texts[4]));
    lines_.push_back(Line(std::string(kRuleLength, '-')));
    return true;
  });
}

INT_PTR GAboutFeature::ShowAboutBox(HWND owner, uint16_t dialogId) {
  ListExtensions();
  // The call returns only once the box is closed, so passing this as the parameter is valid for
  // the dialog's whole life.
  const INT_PTR result = DialogBoxParamW(GetResourceModule(), MAKEINTRESOURCEW(dialogId), owner,
                                         &AboutBoxProc, reinterpret_cast<LPARAM>(this));
  // A box that never opened leaves its lines; the next one lists them anew.
  lines_.clear();
  return result;
}

INT_PTR GAboutFeature::AboutBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(window, DWLP_USER, lparam);
      InitAboutBox(window, reinterpret_cast<GAboutFeature*>(lparam));
      // A nonzero result lets the system give the focus to the default control.
      return 1;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item && item->CtlID == 11527 && item->itemAction == ODA_DRAWENTIRE) {
        DrawControlBitmap(item->hwndItem, 11255, 11256, kPlaceCentre, kStyleMasked);
      }
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        // The button's id becomes the result of DialogBoxParamW and so of ShowAboutBox.
        EndDialog(window, LOWORD(wparam));
        return 1;
      }
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(window, DWLP_USER, 0);
      return 0;
    default:
      return 0;
  }
}

GAboutButtonWrapper::GAboutButtonWrapper(const GControlHelpPair* table, GAboutFeature* feature)
    : GControlWrapper(table, feature), about_(feature) {}

// The wrapper owns the feature, so a feature must not be given to two wrappers.
GAboutButtonWrapper::~GAboutButtonWrapper() { delete about_; }

int32_t GAboutButtonWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // Both messages handled below carry the control's id in the low word of wparam, so one test
  // serves for both.
  if (LOWORD(wparam) != GetControlId(0)) return 0;
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    if (!item || item->itemAction != ODA_DRAWENTIRE) return 0;
    DrawControlBitmap(item->hwndItem, 11251, 11252, kPlaceLeft, kStyleButtonFace);
    if (item->itemState & ODS_FOCUS) {
      // The focus frame spans the first 40 pixels of the button and its full height.
      const RECT focus{item->rcItem.left, item->rcItem.top, item->rcItem.left + 40,
                       item->rcItem.bottom};
      DrawFocusRect(item->hDC, &focus);
    }
  } else if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    about_->ShowAboutBox(window_, GAboutFeature::kDialogId);
  }
  return 0;
}

// The wrapper made here takes ownership of the new feature. The table is static, so it outlives
// this call.
void AddAboutButtonRow(GDialog& page, GUISession* session) {
  static constexpr GControlHelpPair kTable[] = {{GAboutButtonWrapper::kControlId, 0xFFFFFFFF},
                                                {0, 0}};
  page.AddWrapper(new GAboutButtonWrapper(kTable, new GAboutFeature(session)));
}
