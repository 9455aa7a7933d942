// The Finishing page.
#include "pages/pgfinish.h"

#include <array>
#include <string>
#include <utility>

#include "pages/gdialog.h"
#include "platform/ui/prsht.h"
#include "pages/pagerows.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"

namespace {
// Connects the Finishing page's controls with the document settings: pages per sheet, two-sided
// printing, booklet binding and manual duplex. Wrappers move values between controls and adaptors,
// and the adaptors read and write through the session's settings accessor. The three
// duplex-related adaptors hold no reference to each other. They meet in the stored duplex value:
// choosing a booklet sets it to the short edge and locks its list, and manual duplex turns it on
// when it is off. Typed page counts are brought to an offered number before they are stored.
constexpr GControlHelpPair kPagesPerSheetTable[] = {
    {3015, 323}, {3016, 323}, {3017, 323}, {3019, 324}, {3040, kNoHelpTopic}, {3041, 325}, {0, 0}};
// Control indexes in the table.
constexpr size_t kEdit = 0, kBorders = 3, kOrderLabel = 4, kOrderList = 5;
constexpr uint16_t kUpDown = 3016;
// The number of page orders offered: two, or all four when it reads above 2.
constexpr uint16_t kOrderCountString = 11051;
// Ascending, because Step walks it by index and the limits in Normalise lie between its
// neighbours; a new number needs new limits there too.
constexpr std::array<int16_t, 6> kCycle{1, 2, 4, 6, 9, 16};
}  // namespace

// ------------------------------------------------------------ feature

int16_t GPagesPerSheetFeature::GetState() { return GetSettingValue(kStateKey); }

// A missing group and a missing value give the same fallback, so a document without these settings
// reads as 1 page, no borders and order 0.
int16_t GPagesPerSheetFeature::Read(uint32_t key, int16_t missing) {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  int16_t value = missing;
  if (!group.SelectGroup(kGroupKey) || !group.GetValue(key, value)) return missing;
  return value;
}

int32_t GPagesPerSheetFeature::Write(uint32_t key, int16_t value) {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  return group.SelectGroup(kGroupKey) ? group.SetValue(key, value) : 0;
}

int16_t GPagesPerSheetFeature::GetValue() { return Read(kPagesKey, 1); }

int32_t GPagesPerSheetFeature::SetValue(int16_t value) { return Write(kPagesKey, value); }

// A change to one of the three keys is enough, since Update redraws the number, the borders box
// and the order list together.
int32_t GPagesPerSheetFeature::WasChanged() {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  if (!group.SelectGroup(kGroupKey)) return 0;
  return group.WasChanged(kPagesKey) || group.WasChanged(kBordersKey) || group.WasChanged(kOrderKey) ? 1 : 0;
}

// Only a stored 1 means borders; a 2, for example, reads as off.
int32_t GPagesPerSheetFeature::GetBorders() { return Read(kBordersKey, 0) == 1 ? 1 : 0; }

int32_t GPagesPerSheetFeature::SetBorders(int32_t on) { return Write(kBordersKey, on != 0 ? 1 : 0); }

int16_t GPagesPerSheetFeature::GetOrder() { return Read(kOrderKey, 0); }

int32_t GPagesPerSheetFeature::SetOrder(int16_t order) { return Write(kOrderKey, order); }

// ------------------------------------------------------------ wrapper

GPagesPerSheetWrapper::GPagesPerSheetWrapper(const GControlHelpPair* table, GPagesPerSheetFeature* feature)
    : GControlWrapper(table, feature), pages_(feature) {}

GPagesPerSheetWrapper::~GPagesPerSheetWrapper() { delete pages_; }

// Offered numbers pass unchanged and the rest go to a neighbour: 0 to 1, 3 to 4, 5 and 7 to 6, 8
// and 12 to 9, 13 and 100 to 16. The exact matches must be tried first, as the limits alone would
// turn 1 and 2 into 4.
int16_t GPagesPerSheetWrapper::Normalise(int32_t number) {
  for (int16_t value : kCycle) {
    if (number == value) return value;
  }
  if (number < 1) return 1;
  if (number < 4) return 4;
  if (number < 8) return 6;
  if (number < 13) return 9;
  return 16;
}

int16_t GPagesPerSheetWrapper::Step(int16_t value, bool up) {
  for (size_t i = 0; i < kCycle.size(); ++i) {
    if (kCycle[i] != value) continue;
    // Wraps at both ends: up from 16 gives 1, down from 1 gives index (0 + 5) % 6 = 5, which is
    // 16. Adding the size before subtracting keeps the unsigned index from going below zero.
    const size_t next = up ? (i + 1) % kCycle.size() : (i + kCycle.size() - 1) % kCycle.size();
    return kCycle[next];
  }
  // A stored number outside the cycle, such as 3, stays as it is.
  return value;
}

void GPagesPerSheetWrapper::OnAttach() {
  // The message takes the upper limit in the low word and the lower one in the high word.
  SendDlgItemMessageW(window_, kUpDown, UDM_SETRANGE, 0, MAKELPARAM(kLargest, kSmallest));
  SendDlgItemMessageW(window_, kUpDown, UDM_SETPOS, 0, MAKELPARAM(kSmallest, 0));
  // Must precede FillOrderList, which empties and fills the list through order_.
  order_.Bind(window_, GetControlId(kOrderList));
  FillOrderList();
}

void GPagesPerSheetWrapper::FillOrderList() {
  order_.Reset();
  const int16_t count = ResourceStringNumber(kOrderCountString) > 2 ? 4 : 2;
  for (int16_t order = 0; order < count; ++order) {
    RWWString text;
    // An order without a string is left out, so the order travels as the item's data; the list
    // position could differ from it.
    if (LoadResourceString(PageOrderStringId(order), text) > 0) order_.AddItem(text, order);
  }
}

namespace {
std::u16string ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = control ? GetWindowTextLengthW(control) : 0;
  if (length <= 0) return {};
  // One unit more than the length, for the terminator GetWindowTextW writes; the resize below then
  // cuts the text to what was really copied.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}
}  // namespace

void GPagesPerSheetWrapper::EnableLayoutControls(int32_t flag) {
  for (size_t index : {kBorders, kOrderLabel, kOrderList}) EnableControl(index, flag);
}

void GPagesPerSheetWrapper::Update(int32_t force) {
  if (force == 1 || pages_->WasChanged()) {
    const int16_t value = pages_->GetValue();
    int32_t shown = 0;
    // The edit is rewritten only when its text is no number or a different one.
    if (!ParseTypedNumber(ControlText(window_, GetControlId(kEdit)), shown) || shown != value) {
      SetDlgItemTextIfChanged(window_, GetControlId(kEdit), RWWString(std::to_string(value).c_str()));
    }
    // With one page the box is only shown unchecked; the stored borders setting is not touched, so
    // a later, larger number can show it again.
    if (value == kSmallest) {
      CheckDlgButton(window_, GetControlId(kBorders), BST_UNCHECKED);
      EnableLayoutControls(0);
    } else {
      EnableLayoutControls(1);
      CheckDlgButton(window_, GetControlId(kBorders), pages_->GetBorders() ? BST_CHECKED : BST_UNCHECKED);
    }
    order_.SelectByData(pages_->GetOrder());
  }
  // Runs even when no value changed, because the state is read separately from the three values.
  RefreshState();
}

void GPagesPerSheetWrapper::OnCommand() {
  int32_t typed = 0;
  // A text that is no number changes nothing; the next display puts the
  // stored value back.
  if (!ParseTypedNumber(ControlText(window_, GetControlId(kEdit)), typed)) return;
  const int16_t value = Normalise(typed);
  pages_->SetValue(value);
  // Stops before the borders and the order are stored: Update has unchecked the box for this
  // number, and storing that would wipe the user's earlier choice.
  if (value <= kSmallest) return;
  pages_->SetBorders(IsDlgButtonChecked(window_, GetControlId(kBorders)) == BST_CHECKED ? 1 : 0);
  const intptr_t order = order_.GetSelectedData();
  // Negative data, as when nothing is selected, is stored as order 0.
  pages_->SetOrder(static_cast<int16_t>(order < 0 ? 0 : order));
}

void GPagesPerSheetWrapper::RefreshState() {
  const int16_t state = pages_->GetState();
  ApplyState(state);
  // Comes after ApplyState so that, in state 0, the borders and order controls still end up
  // disabled for a single page. In other states they keep what ApplyState gave them.
  if (state == 0) EnableLayoutControls(pages_->GetValue() != kSmallest ? 1 : 0);
}

int32_t GPagesPerSheetWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (!header) return 0;
      // Stores the typed text when the page is being left, even if the edit never lost the focus.
      if (header->code == PSN_KILLACTIVE) {
        OnCommand();
        return 1;
      }
      if (header->code == UDN_DELTAPOS && header->idFrom == kUpDown) {
        const auto* step = reinterpret_cast<const NMUPDOWN*>(lparam);
        // The typed text is stored first so that the step starts from it: with 7 typed, 6 is
        // stored and a step up gives 9.
        OnCommand();
        pages_->SetValue(Step(pages_->GetValue(), step->iDelta > 0));
        return 1;
      }
      return 0;
    }
    case WM_COMMAND: {
      const uint16_t id = LOWORD(wparam), code = HIWORD(wparam);
      if (id == GetControlId(kEdit) && code == EN_KILLFOCUS) {
        OnCommand();
        // Forced, so that the edit shows the number actually stored: a typed 7 turns into 6.
        Update(1);
        return 1;
      }
      if ((id == GetControlId(kBorders) && code == BN_CLICKED) ||
          (id == GetControlId(kOrderList) && code == CBN_SELCHANGE)) {
        OnCommand();
        return 1;
      }
      return 0;
    }
    // A start of -1 removes the selection from the edit.
    case WM_VSCROLL: SendDlgItemMessageW(window_, GetControlId(kEdit), EM_SETSEL, static_cast<WPARAM>(-1), 0); return 0;
    default: return 0;
  }
}

// ------------------------------------------------------------ keyed list

void GKeyedComboWrapper::AddItems() {
  // The value goes in as item data because list order and values differ: the two-sided list shows
  // long edge (2) before short edge (1).
  for (const Item& item : items_) {
    RWWString text;
    if (LoadResourceString(item.stringId, text) > 0) combo_.AddItem(text, item.value);
  }
}

namespace {
constexpr GControlHelpPair kDuplexTable[] = {{3051, kNoHelpTopic}, {3050, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kBookletTable[] = {{3054, kNoHelpTopic}, {3053, kNoHelpTopic}, {0, 0}};
// The strings of the items, as the command line names the values.
constexpr GControlHelpPair kManualDuplexTable[] = {{3055, kNoHelpTopic}, {3056, kNoHelpTopic}, {0, 0}};
constexpr uint16_t kNone = 11041, kLong = 11042, kShort = 11043, kLeft = 11044, kRight = 11045, kOff = 11032,
                   kOn = 11046;
constexpr int16_t kShortEdge = 1, kLongEdge = 2;
constexpr uint32_t kDocumentGroupKey = 362, kManualDuplexKey = 245, kKeepOffKey = 905;

// Two-sided printing as the device mode holds it. A booklet holds it on
// the short edge, round its fold, as --booklet does: the list is disabled
// while a booklet is chosen.
class GTwoSidedFeature : public GKeyedFeature {
 public:
  explicit GTwoSidedFeature(GUISession* session) : GKeyedFeature(session, GDuplexFeature::kDuplexKey) {}

  int16_t GetState() override { return Booklet() ? 1 : GKeyedFeature::GetState(); }
  // Refuses the write during a booklet, so that the short edge set by GBookletBindingFeature stays
  // in force.
  int32_t SetValue(int16_t value) override { return Booklet() ? 0 : GKeyedFeature::SetValue(value); }
  // A booklet chosen or left changes the list's state.
  int32_t WasChanged() override {
    return GKeyedFeature::WasChanged() || session_->GetSettingsAccessor().WasChanged(GPrintModeFeature::kBindingKey);
  }

 private:
  bool Booklet() const { return GetSettingValue(GPrintModeFeature::kBindingKey) != 0; }
};

// Manual duplex as --manual-duplex sets it: on in the document settings
// (245), also on paper the printer's duplex unit would turn (905), and
// two-sided on the long edge unless the sheet says another edge. zkprint
// sets the printer up for it as it does for the option.
class GManualDuplexFeature : public GKeyedFeature {
 public:
  explicit GManualDuplexFeature(GUISession* session) : GKeyedFeature(session, kManualDuplexKey) {}

  int16_t GetValue() override {
    GSettingsAccessor group = Document();
    int16_t value = 0;
    return group.GetValue(kManualDuplexKey, value) && value != 0 ? 1 : 0;
  }
  int32_t SetValue(int16_t value) override {
    const int16_t on = value != 0 ? 1 : 0;
    // Setting the present state again succeeds without writing anything, so neither 905 nor the
    // duplex value is touched.
    if (on == GetValue()) return 1;
    // Only a duplex value of 0 is replaced; a short edge already chosen stays. Turning manual
    // duplex off leaves the duplex value as it is.
    if (on && GetSettingValue(GDuplexFeature::kDuplexKey) == 0 &&
        session_->GetSettingsAccessor().SetValue(GDuplexFeature::kDuplexKey, kLongEdge) == 0) {
      return 0;
    }
    GSettingsAccessor group = Document();
    // The manual duplex key comes last in the chain, so it is not set when storing 905 fails.
    return group.EnsureValue(0, kManualDuplexKey) && group.SetValue(kKeepOffKey, on) &&
                   group.SetValue(kManualDuplexKey, on)
               ? 1
               : 0;
  }
  int32_t WasChanged() override { return Document().WasChanged(kManualDuplexKey); }

 private:
  GSettingsAccessor Document() {
    // Callers get an accessor whether or not the group exists, and go by what its calls return.
    GSettingsAccessor group = session_->GetSettingsAccessor();
    return group.SelectGroup(kDocumentGroupKey) ? group : GSettingsAccessor(nullptr, session_, true);
  }
};

// A booklet's sheets turn on the short edge, round the fold: choosing one
// sets two-sided printing so, as --booklet does.
class GBookletBindingFeature : public GKeyedFeature {
 public:
  explicit GBookletBindingFeature(GUISession* session) : GKeyedFeature(session, GPrintModeFeature::kBindingKey) {}

  int32_t SetValue(int16_t value) override {
    // The edge is stored before the binding, so a failure here leaves the binding unchanged. It
    // writes to the settings directly, since GTwoSidedFeature would refuse while a booklet is on,
    // as in a change from left to right. Going back to 0 leaves the short edge set.
    if (value != 0 && session_->GetSettingsAccessor().SetValue(GDuplexFeature::kDuplexKey, kShortEdge) == 0) return 0;
    return GKeyedFeature::SetValue(value);
  }
};
}  // namespace

void AddFinishingPageRows(GDialog& page, GUISession* session) {
  page.AddWrapper(new GPagesPerSheetWrapper(kPagesPerSheetTable, new GPagesPerSheetFeature(session)));
  // Two-sided printing as the device mode holds it: 2 the long edge, 1 the
  // short edge whatever the orientation (as --duplex sets it).
  page.AddWrapper(new GKeyedComboWrapper(kDuplexTable, new GTwoSidedFeature(session),
                                         {{kNone, 0}, {kLong, kLongEdge}, {kShort, kShortEdge}}));
  // The booklet's binding, its paper left as it is (as --booklet sets it).
  page.AddWrapper(new GKeyedComboWrapper(kBookletTable, new GBookletBindingFeature(session),
                                         {{kOff, 0}, {kLeft, 1}, {kRight, 2}}));
  // Two-sided by hand, as --manual-duplex.
  page.AddWrapper(
      new GKeyedComboWrapper(kManualDuplexTable, new GManualDuplexFeature(session), {{kOff, 0}, {kOn, 1}}));
  AddTipButtonRow(page, session, 3018, GPagesPerSheetFeature::kStateKey, GPagesPerSheetFeature::kStateKey + 1);
}
