/*
 * Runs the custom paper size dialog and the button that opens it. The wrappers each own a feature
 * and meet in the session, where one working size in the UI state holds the name, width and height
 * being edited. Input changes the working size and Update shows it again; saving copies it into
 * the stored sizes, and OK or Close can make its id the chosen paper. Sizes count hundredths of an
 * inch or thousandths of a millimetre. GetUnit brings a feature's limits to the unit in force, so
 * it must run before they are compared with input.
 */
#include "pages/custsize.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "config/media.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "pages/gdialog.h"
#include "pages/paperpg.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "services/svctree.h"

using zksvc::ForEachChild;

namespace {
constexpr uint16_t kUseInches = 11002, kUseMillimetres = 11003;
constexpr uint16_t kStandardName = 11007, kReplaceQuestion = 11008, kNameTaken = 11009,
                   kTooManySizes = 11010;
constexpr uint16_t kProblemCaption = 11011;
// The action button's text is this id plus the action's value, so the three texts must follow the
// order of the Action enum.
constexpr uint16_t kSaveText = 11026;
constexpr uint16_t kDeleteSizeQuestion = 13600, kWarningCaption = 13601;
// Characters taken from a width or height field; the buffer in OnCommand has one more for the
// terminator.
constexpr size_t kParseLimit = 15;
constexpr int16_t kSmallestOther = 17387, kLargestOther = 17386;

RWCString UntitledName() {
  return RWCString(NarrowText(ResourceText(GCustomPaperNameWrapper::kUntitled).View()).c_str());
}

// Compares without regard to case. The loop ends at the shorter name's terminator, so the last
// test is true only when both names end together: "Card" equals "CARD" but not "Card2".
bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// Every stored custom size of group 276.
template <class Visit>
void ForEachStored(GUISession& session, Visit visit) {
  ForEachChild(session.GetCustomSizes(), [&](MPersistentObject* child) {
    // Children of another class are passed over. The visitor returns true to go on and false to
    // stop.
    if (child->ClassId() != GCustomMediaSize::kClassId) return true;
    return visit(static_cast<GCustomMediaSize*>(child));
  });
}
}  // namespace

// ------------------------------------------------------------ adaptor

GCustomPaperSizeFeature::GCustomPaperSizeFeature(GUISession* session)
    : GKeyedFeature(session, zkpaper::kPaperSizeKey),
      minimum_(zkpaper::kSmallestMedia, RWCString("MinSize"), kInchUnit, 0, 0, 0),
      maximum_(zkpaper::kLargestMedia, RWCString("MaxSize"), kInchUnit, 0, 0, 0) {
  // Until this runs, both limits are 0 by 0 inches; without a session they stay so.
  if (session_) ChooseLimits();
}

void GCustomPaperSizeFeature::ChooseLimits() {
  int16_t limitTray = kDefaultLimitTray;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const bool asksForTray = settings.GetValue(kLimitTrayKey, limitTray) != 0;
  bool trayInstalled = false;
  zkpaper::ForEachInstalledTray(*session_, [&](GTray& tray) {
    // Becomes true once a tray with the id is seen and then stays true.
    trayInstalled = trayInstalled || tray.GetTrayId() == limitTray;
  });
  // The other pair of limits applies only when the settings name a tray and that tray is not
  // installed. With no such setting, or with the tray present, the usual pair is used.
  if (asksForTray && !trayInstalled) {
    LoadLimit(minimum_, kSmallestOther);
    LoadLimit(maximum_, kLargestOther);
  } else {
    LoadLimit(minimum_, zkpaper::kSmallestMedia);
    LoadLimit(maximum_, zkpaper::kLargestMedia);
  }
}

void GCustomPaperSizeFeature::LoadLimit(GCustomMediaSize& size, int16_t entry) {
  int16_t x = 600;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // The limit is looked up at the document's resolution; a missing, zero or negative value counts
  // as 600.
  if (!settings.SelectGroup(zkpages::kResolutionGroupKey) || !settings.GetValue(323, x) || x <= 0) x = 600;
  GMedia* medium = zkpaper::PoolMedium(*session_, entry, 0, x);
  if (!medium) {
    // PoolMedium found nothing, so the media pool of the configuration is asked directly.
    auto* pool = static_cast<GMediaPool*>(
        session_->GetConfigurationAccessor().FindFeature(zkpages::kMediaPoolKey, zkpages::kMediaPoolClass));
    medium = pool ? pool->FindMedia(entry, 0, x, x) : nullptr;
  }
  // A zero resolution would be a division by zero below. In these cases the size keeps what it
  // had.
  if (!medium || medium->GetXResolution() == 0 || medium->GetYResolution() == 0) return;
  const int32_t unit = size.GetUnit();
  // The arithmetic below gives hundredths of an inch, so the size is set in that unit and
  // converted back to its own at the end.
  size.SetUnit(kInchUnit);
  // Pixels over resolution gives inches, and the half rounds to the nearest hundredth: 5100 pixels
  // at 600 per inch are 8.5 inches, 850.5 before the cast and 850 after.
  const double width = static_cast<double>(medium->GetPageSize()->x) / medium->GetXResolution() * 100 + 0.5;
  const double height = static_cast<double>(medium->GetPageSize()->y) / medium->GetYResolution() * 100 + 0.5;
  size.SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  size.SetUnit(unit);
}

int32_t GCustomPaperSizeFeature::SetValue(int16_t paperId) {
  // Goes through the paper size feature, so a custom size is chosen the same way as another paper.
  GPaperSizeFeature paper(session_);
  return paper.SetValue(paperId);
}

int32_t GCustomPaperSizeFeature::WasChanged() {
  // The working size counts too: an edit in one wrapper lives only there until it is saved, and
  // the others must notice it.
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkpaper::kPaperSizeKey) ||
                 settings.WasChanged(zkpages::kCustomSizesKey) ||
                 settings.WasChanged(zkpaper::kDiffFirstKey) ||
                 session_->GetUIStateAccessor().WasChanged(zkpaper::kWorkingSizeKey)
             ? 1
             : 0;
}

// Shown on the first tab and hidden on the others.
int16_t GCustomPaperSizeFeature::GetState() { return zkpaper::SelectedTab(*session_) == 0 ? 0 : 2; }

// Not a plain getter: it also passes the unit to SetUnit, which converts this feature's limits,
// the working size and the stored sizes and writes the setting. A stored 1 means inches and 2
// metric; another value falls back to the locale's measure.
int32_t GCustomPaperSizeFeature::GetUnit() {
  const int16_t stored = GetSettingValue(zkpaper::kUnitsKey);
  int32_t unit = kMetricUnit;
  if (stored == 1) {
    unit = kInchUnit;
  } else if (stored == 2) {
    unit = kMetricUnit;
  } else {
    unit = zkpaper::LocaleMeasure() == 1 ? kInchUnit : kMetricUnit;
  }
  SetUnit(unit);
  return unit;
}

void GCustomPaperSizeFeature::SetUnit(int32_t unit) {
  GCustomMediaSize working = GetWorkingSize();
  // Written back only when the unit differs, so repeated GetUnit calls do not touch the UI state.
  if (working.GetUnit() != unit) {
    working.SetUnit(unit);
    SetWorkingSize(working);
  }
  minimum_.SetUnit(unit);
  maximum_.SetUnit(unit);
  // The same sizes in another unit: no change to record.
  ForEachStored(*session_, [unit](GCustomMediaSize* size) {
    size->SetUnit(unit);
    return true;
  });
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t code = unit == kMetricUnit ? 2 : 1;
  // Creates the setting when the document has none, before the value is written to it.
  if (!settings.HasFeature(zkpaper::kUnitsKey)) settings.EnsureValue(code, zkpaper::kUnitsKey);
  settings.SetValue(zkpaper::kUnitsKey, code);
}

// Returns a copy, so a change has to go back through SetWorkingSize. The first call creates the
// working size with the untitled name and the smallest size allowed.
GCustomMediaSize GCustomPaperSizeFeature::GetWorkingSize() {
  auto* held =
      dynamic_cast<GCustomMediaSize*>(session_->FindUIStateObject(zkpaper::kWorkingSizeKey));
  if (held) return *held;
  GCustomMediaSize fresh(0, UntitledName(), minimum_.GetUnit(), 0, 0, zkpaper::kWorkingSizeKey);
  fresh.SetSizePair(minimum_.GetSize());
  session_->PutUIStateObject(new GCustomMediaSize(fresh));
  return fresh;
}

void GCustomPaperSizeFeature::SetWorkingSize(const GCustomMediaSize& size) {
  GCustomMediaSize copy(size);
  // The size may come from the stored list with another key; under this one the UI state finds it
  // again.
  copy.SetKey(zkpaper::kWorkingSizeKey);
  MPersistentObject* held = session_->FindUIStateObject(zkpaper::kWorkingSizeKey);
  if (!held) {
    session_->PutUIStateObject(new GCustomMediaSize(copy));
    return;
  }
  // The unit is compared separately, so the same size in another unit still replaces the held one.
  // An unchanged size records nothing.
  if (held->IsEqualTo(&copy) && static_cast<GCustomMediaSize*>(held)->GetUnit() == copy.GetUnit()) return;
  // Recorded while the old object is still in place, before the replacement.
  session_->RecordChange(held, {zkpages::kUIStateKey});
  session_->GetUIStateAccessor().ReplaceFeature(zkpaper::kWorkingSizeKey, &copy);
}

uint32_t GCustomPaperSizeFeature::Clamp(uint32_t value, uint32_t low, uint32_t high) const {
  if (value < low) return low;
  return value > high ? high : value;
}

void GCustomPaperSizeFeature::SetWidth(uint32_t width) {
  GCustomMediaSize working = GetWorkingSize();
  // Clamp compares bare numbers, so the size must be in the limits' unit first: 850 is 8.5 inches
  // in one unit but 0.85 mm in the other.
  working.SetUnit(minimum_.GetUnit());
  working.SetSize(Clamp(width, minimum_.GetSize().width, maximum_.GetSize().width), working.GetSize().height);
  SetWorkingSize(working);
}

void GCustomPaperSizeFeature::SetHeight(uint32_t height) {
  GCustomMediaSize working = GetWorkingSize();
  // The same conversion as in SetWidth, and the width is kept.
  working.SetUnit(minimum_.GetUnit());
  working.SetSize(working.GetSize().width, Clamp(height, minimum_.GetSize().height, maximum_.GetSize().height));
  SetWorkingSize(working);
}

void GCustomPaperSizeFeature::RenameWorking(const RWCString& name) {
  GCustomMediaSize working = GetWorkingSize();
  working.SetName(name);
  SetWorkingSize(working);
}

// Starts the working size from a paper. A stored custom size is copied with its name and id; for
// another paper only the dimensions are taken, and the working name stays.
void GCustomPaperSizeFeature::LoadFromPaper(int16_t paperId) {
  const bool custom = paperId >= zkpaper::kFirstFormId && paperId <= zkpaper::kLastFormId;
  if (custom) {
    if (GCustomMediaSize* stored = FindById(paperId)) {
      GCustomMediaSize copy(*stored);
      copy.SetUnit(minimum_.GetUnit());
      SetWorkingSize(copy);
      return;
    }
  }
  GCustomMediaSize fresh(0, GetWorkingSize().GetName()->Data(), minimum_.GetUnit(), 0, 0,
                         zkpaper::kWorkingSizeKey);
  // A custom id that is no longer stored takes the dimensions of paper 1 instead.
  LoadLimit(fresh, custom ? 1 : paperId);
  SetWorkingSize(fresh);
}

// Ignores case and gives the first match. The pointer leads into the session's list, so it must
// not be used after that size is deleted.
GCustomMediaSize* GCustomPaperSizeFeature::FindByName(const RWCString& name) {
  GCustomMediaSize* found = nullptr;
  ForEachStored(*session_, [&](GCustomMediaSize* size) {
    if (SameName(size->GetName()->Data(), name.Data())) found = size;
    return found == nullptr;
  });
  return found;
}

GCustomMediaSize* GCustomPaperSizeFeature::FindById(int16_t paperId) {
  GCustomMediaSize* found = nullptr;
  ForEachStored(*session_, [&](GCustomMediaSize* size) {
    if (size->GetId() == paperId) found = size;
    return found == nullptr;
  });
  return found;
}

bool GCustomPaperSizeFeature::MatchesStored() {
  const GCustomMediaSize working = GetWorkingSize();
  const GCustomMediaSize* stored = FindByName(*working.GetName());
  if (!stored) return false;
  // Both are brought to one unit, since the two sizes may be held in different ones and their bare
  // numbers would then differ for the same paper.
  const GSizePair a = working.GetSizeIn(kMetricUnit);
  const GSizePair b = stored->GetSizeIn(kMetricUnit);
  return a == b;
}

int32_t GCustomPaperSizeFeature::IsStandardName(const RWCString& name) {
  return session_->IsStandardFormName(RWWString::FromMultibyte(name.Data()));
}

int32_t GCustomPaperSizeFeature::AddCustomSize() {
  GCustomMediaSize working = GetWorkingSize();
  const GSizePair size = working.GetSize();
  // Stored sizes are upright: 1100 by 850 is saved as 850 by 1100.
  if (size.width > size.height) working.SetSize(size.height, size.width);
  MPersistentObject* group = session_->GetCustomSizes();
  if (!group) return 0;
  // The group is recorded before the new size goes in, as in DeleteCustomSize before one goes out.
  session_->RecordChange(group, {});
  auto* stored = new GCustomMediaSize(working);
  // The copy still has the working size's UI state key, which does not belong in the stored list.
  stored->SetKey(0);
  if (!session_->AddUserForm(stored)) {
    // A refused size was not taken over, so it is freed here; the caller reports the failure.
    delete stored;
    return 0;
  }
  // The services keep the size; its id is the form's.
  GCustomMediaSize back(*stored);
  // The working size takes over the new id, which Save needs to select the item and OK needs to
  // choose the paper.
  SetWorkingSize(back);
  return 1;
}

int32_t GCustomPaperSizeFeature::DeleteCustomSize() {
  const GCustomMediaSize working = GetWorkingSize();
  // What goes is the stored size with the working size's name; the dimensions are not compared
  // here, and the working size itself stays.
  GCustomMediaSize* stored = FindByName(*working.GetName());
  if (!stored) return 0;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // Read now, because the size is gone after DeleteUserForm.
  const int16_t id = stored->GetId();
  int16_t fallback = 1;
  session_->GetPrinterDefaultsAccessor().GetValue(zkpaper::kPaperSizeKey, fallback);
  // Paper 1 stands in when the printer's defaults hold no paper or a 0.
  if (fallback == 0) fallback = 1;
  // The paper, and below it the fit-to paper, are moved off the id before the size goes, so
  // neither setting is left naming a deleted size.
  if (GetValue() == id) settings.SetValue(zkpaper::kPaperSizeKey, fallback);
  if (GetSettingValue(zkpaper::kFitPaperKey) == id)
    settings.SetValue(zkpaper::kFitPaperKey, fallback);
  MPersistentObject* group = session_->GetCustomSizes();
  if (group) session_->RecordChange(group, {});
  if (!session_->DeleteUserForm(stored)) return 0;
  // Ids can change when the services rebuild the list: find the paper
  // again by its name.
  const int16_t current = GetValue();
  if (current >= zkpaper::kFirstFormId && current <= zkpaper::kLastFormId) {
    RWCString name;
    ForEachStored(*session_, [&](GCustomMediaSize* size) {
      if (size->GetId() != current) return true;
      name = *size->GetName();
      return false;
    });
    if (GCustomMediaSize* again = name.Length() > 0 ? FindByName(name) : nullptr)
      settings.SetValue(zkpaper::kPaperSizeKey, again->GetId());
  }
  return 1;
}

// ------------------------------------------------------------ width and height

GCustomDimensionWrapper::GCustomDimensionWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature,
                                                 bool height)
    : GControlWrapper(table, feature), custom_(feature), height_(height) {}

// The base class does not own the feature, so the wrapper deletes it.
GCustomDimensionWrapper::~GCustomDimensionWrapper() { delete custom_; }

std::u16string GCustomDimensionWrapper::Display(uint32_t value, int32_t unit, char16_t decimal) {
  std::string digits;
  if (unit == GCustomPaperSizeFeature::kMetricUnit) {
    // Rounds thousandths to whole millimetres: 215900 + 500 = 216400, shown as "216".
    digits = std::to_string((static_cast<uint64_t>(value) + 500) / 1000);
  } else {
    const uint32_t hundredths = value % 100;
    // The \x01 holds the place of the decimal character, which may not fit in a char. 1105 gives
    // 11, the mark and "05", so "11.05" or "11,05"; the added zero keeps it from reading as 11.5.
    digits = std::to_string(value / 100) + '\x01' + (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
  }
  std::u16string out;
  for (char c : digits) out.push_back(c == '\x01' ? decimal : static_cast<char16_t>(c));
  return out;
}

// The reverse of Display. Returns false and leaves the value alone when the text does not start
// with a number or the number is negative; text after the number is ignored.
bool GCustomDimensionWrapper::Parse(const std::u16string& text, int32_t unit, char16_t decimal, uint32_t& value) {
  std::string narrow = NarrowText(std::u16string_view(text).substr(0, kParseLimit));
  constexpr double kLargest = 4294967295.0;
  if (unit == GCustomPaperSizeFeature::kMetricUnit) {
    // A signed number first: "-3" must not read as a huge one.
    errno = 0;
    char* end = nullptr;
    const long long whole = std::strtoll(narrow.c_str(), &end, 10);
    if (end == narrow.c_str() || whole < 0) return false;
    const double scaled = static_cast<double>(whole) * 1000.0;
    // Too large a number becomes the largest one instead of wrapping: 5000000 mm would be
    // 5000000000 thousandths, past 32 bits. The feature's own limit then cuts it down.
    value = scaled >= kLargest || errno == ERANGE ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
    return true;
  }
  // The text is narrow by now, so a decimal character outside ASCII cannot be searched for and the
  // point is used.
  const char point = decimal < 0x80 ? static_cast<char>(decimal) : '.';
  const size_t at = narrow.find(point);
  // strtod reads a point in the C locale, so "8,5" becomes "8.5". Just the first one is replaced.
  if (at != std::string::npos) narrow[at] = '.';
  char* end = nullptr;
  const double number = std::strtod(narrow.c_str(), &end);
  // Written as a negated comparison so that "nan", which strtod accepts, is refused too.
  if (end == narrow.c_str() || !(number >= 0)) return false;
  // Rounds to the nearest hundredth: "8.296" gives 829.6 + 0.5 = 830.1 and is stored as 830.
  const double scaled = number * 100 + 0.5;
  value = scaled >= kLargest ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
  return true;
}

uint32_t GCustomDimensionWrapper::Current() { return height_ ? custom_->GetHeight() : custom_->GetWidth(); }

void GCustomDimensionWrapper::Store(uint32_t value) {
  if (height_) {
    custom_->SetHeight(value);
  } else {
    custom_->SetWidth(value);
  }
}

void GCustomDimensionWrapper::OnAttach() {
  // The low word is the maximum and the high word the minimum, so the range is 0 to 1. The arrows'
  // position is not used as the size; Spin works from the direction of the click.
  SendDlgItemMessageW(window_, GetControlId(1), UDM_SETRANGE, 0, MAKELPARAM(1, 0));
}

void GCustomDimensionWrapper::OnCommand() {
  // Besides telling how to read the text, this brings the feature's limits to the unit before
  // Store compares against them.
  const int32_t unit = custom_->GetUnit();
  HWND edit = GetDlgItem(window_, GetControlId(0));
  WCHAR buffer[kParseLimit + 1] = {};
  const int n = GetWindowTextW(edit, buffer, static_cast<int>(kParseLimit + 1));
  uint32_t value = 0;
  // Text that is not a number stores nothing, and the next Update shows the old value again.
  if (Parse(std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0), unit,
            zkpaper::LocaleDecimal(), value))
    Store(value);
}

void GCustomDimensionWrapper::Spin(int32_t delta) {
  // Clicking an arrow need not take the focus from the field, so text typed there is stored first
  // and the step starts from it.
  OnCommand();
  const int32_t unit = custom_->GetUnit();
  // One millimetre or a tenth of an inch for a click, whatever the size of the delta.
  const int64_t step = unit == GCustomPaperSizeFeature::kMetricUnit ? 1000 : 10;
  int64_t value = static_cast<int64_t>(Current()) + (delta > 0 ? step : delta < 0 ? -step : 0);
  // Lands on whole tenths of an inch: 853 goes up to 863 and then 860, or down to 843 and then
  // 840.
  if (unit == GCustomPaperSizeFeature::kInchUnit) value -= value % 10;
  // The sum is signed and 64 bits wide, so a step below zero or past 32 bits is caught here before
  // the cast.
  Store(value < 0 ? 0 : value > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(value));
}

int32_t GCustomDimensionWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) != GetControlId(0)) return 0;
      if (HIWORD(wparam) == EN_SETFOCUS) {
        SendDlgItemMessageW(window_, GetControlId(0), EM_SETSEL, 0, -1);
        // Returns 0 although the text was selected, because no value changed.
        return 0;
      }
      // The number is stored when the field loses the focus and not while typing, so a half-typed
      // size is not clamped to the minimum under the user's hands.
      if (HIWORD(wparam) != EN_KILLFOCUS) return 0;
      OnCommand();
      return 1;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMUPDOWN*>(lparam);
      if (!header || header->hdr.code != UDN_DELTAPOS || header->hdr.idFrom != GetControlId(1)) return 0;
      Spin(header->iDelta);
      return 1;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      // A start of -1 removes the selection from the field while the arrows are in use.
      SendDlgItemMessageW(window_, GetControlId(0), EM_SETSEL, static_cast<WPARAM>(-1), 0);
      return 0;
    default: return 0;
  }
}

void GCustomDimensionWrapper::Update(int32_t) {
  // The unit may have been changed through another wrapper's feature, so it is fetched anew before
  // the value is formatted.
  const int32_t unit = custom_->GetUnit();
  SetDlgItemTextIfChanged(window_, GetControlId(0),
                          RWWString(Display(Current(), unit, zkpaper::LocaleDecimal()).c_str()));
  const bool inches = unit == GCustomPaperSizeFeature::kInchUnit;
  // Controls 2 and 3 stand for the two units, and just the one in force is visible.
  ShowWindow(GetDlgItem(window_, GetControlId(2)), inches ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(window_, GetControlId(3)), inches ? SW_HIDE : SW_SHOW);
}

void GCustomDimensionWrapper::RefreshState() {
  // Bit 1 of the access flags means read-only: the field and its arrows are disabled, while the
  // unit labels are left alone.
  const int16_t state = (custom_->GetAccessFlags() & 1) != 0 ? 1 : 0;
  EnableControl(0, state == 0);
  EnableControl(1, state == 0);
}

// ------------------------------------------------------------ units button

GPaperUnitsWrapper::GPaperUnitsWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature)
    : GControlWrapper(table, feature), custom_(feature) {}

GPaperUnitsWrapper::~GPaperUnitsWrapper() { delete custom_; }

int32_t GPaperUnitsWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
  OnCommand();
  return 1;
}

void GPaperUnitsWrapper::OnCommand() {
  custom_->SetUnit(custom_->GetUnit() == GCustomPaperSizeFeature::kInchUnit ? GCustomPaperSizeFeature::kMetricUnit
                                                                              : GCustomPaperSizeFeature::kInchUnit);
}

void GPaperUnitsWrapper::Update(int32_t) {
  // The button names the unit a click would switch to, not the one in force.
  const bool inches = custom_->GetUnit() == GCustomPaperSizeFeature::kInchUnit;
  SetDlgItemTextIfChanged(window_, GetControlId(0), ResourceText(inches ? kUseMillimetres : kUseInches));
}

void GPaperUnitsWrapper::RefreshState() {}

// ------------------------------------------------------------ name and actions

GCustomPaperNameWrapper::GCustomPaperNameWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature)
    : GControlWrapper(table, feature), custom_(feature) {}

GCustomPaperNameWrapper::~GCustomPaperNameWrapper() { delete custom_; }

int32_t GCustomPaperNameWrapper::MediaNameCallback(const RWWString& name, void* data) {
  auto* wrapper = static_cast<GCustomPaperNameWrapper*>(data);
  // Returning 0 stops the enumeration and 1 goes on, so a match ends it at once.
  if (!wrapper) return 1;
  const RWCString working = *wrapper->custom_->GetWorkingSize().GetName();
  return SameName(NarrowText(name.View()).c_str(), working.Data()) ? 0 : 1;
}

bool GCustomPaperNameWrapper::IsBuiltinFormName() {
  // A result of 0 is the callback's own stop signal, so it means that the working size's name is a
  // built-in form's.
  return custom_->GetSession()->EnumBuiltinFormNames(reinterpret_cast<void*>(&MediaNameCallback), this) == 0;
}

int32_t GCustomPaperNameWrapper::Ask(uint16_t textId, uint16_t captionId, UINT style) {
  return ShowMessageBox(window_, ResourceText(textId), ResourceText(captionId), style);
}

void GCustomPaperNameWrapper::FocusBox() { SetFocus(GetDlgItem(window_, GetControlId(0))); }

void GCustomPaperNameWrapper::ShowActionText() {
  SetDlgItemTextIfChanged(window_, GetControlId(1), ResourceText(static_cast<uint16_t>(kSaveText + action_)));
}

// Changes what the action button does and says. Delete stands for a size that is already stored,
// Rename for a stored one whose name was edited, and Save for a new one.
void GCustomPaperNameWrapper::SetAction(Action action) {
  action_ = action;
  ShowActionText();
  // Delete makes "Close" the default button; Save and Rename the action.
  const bool closeDefault = action == kDelete;
  SendDlgItemMessageW(window_, GetControlId(1), BM_SETSTYLE, closeDefault ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON, TRUE);
  SendDlgItemMessageW(window_, GetControlId(2), BM_SETSTYLE, closeDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

// Puts the name in the field and in the working size together, since the later checks read the
// working size and not the field.
void GCustomPaperNameWrapper::SetUntitled() {
  const RWCString name = UntitledName();
  box_.SetText(RWWString::FromMultibyte(name.Data()));
  custom_->RenameWorking(name);
}

void GCustomPaperNameWrapper::FillNames() {
  // Emptying the list empties the field: the name typed stays.
  std::string typed;
  box_.GetText(typed);
  box_.Reset();
  ForEachStored(*custom_->GetSession(), [&](GCustomMediaSize* size) {
    // The item data is the paper id, by which SelectByData and the selection handler find the size
    // again.
    box_.AddItem(RWWString::FromMultibyte(size->GetName()->Data()), size->GetId());
    return true;
  });
  box_.SetText(RWWString::FromMultibyte(typed.c_str()));
}

void GCustomPaperNameWrapper::OnAttach() {
  box_.Bind(window_, GetControlId(0));
  box_.LimitText(kNameLimit);
  FillNames();
  const int16_t paper = custom_->GetValue();
  // The current paper is no custom size, or one that is not stored, so the dialog opens ready to
  // save a new one.
  if (paper < zkpaper::kFirstFormId || paper > zkpaper::kLastFormId || !custom_->FindById(paper)) {
    SetUntitled();
    SetAction(kSave);
    return;
  }
  SetAction(kDelete);
  box_.SelectByData(paper);
  // Fills in the dimensions too, so that the working size matches the stored one; otherwise Update
  // would fall back from Delete to Save.
  custom_->LoadFromPaper(paper);
}

void GCustomPaperNameWrapper::TakeNameFromBox() {
  std::string text;
  box_.GetText(text);
  // The limit holds for typing; a text set otherwise is cut to it (one
  // narrow character a character).
  if (text.size() > static_cast<size_t>(kNameLimit)) text.resize(kNameLimit);
  if (text.empty()) {
    SetUntitled();
  } else {
    // RenameWorking makes the typed name the one that the checks and the actions below look up.
    custom_->RenameWorking(RWCString(text.c_str()));
  }
}

bool GCustomPaperNameWrapper::RefusedAsStandardName() {
  // Both checks read the working size's name, so TakeNameFromBox must have run before.
  if (!IsBuiltinFormName() && !custom_->IsStandardName(*custom_->GetWorkingSize().GetName())) return false;
  Ask(kStandardName, kProblemCaption, MB_OK | MB_ICONHAND);
  SetUntitled();
  FocusBox();
  return true;
}

void GCustomPaperNameWrapper::Save() {
  if (RefusedAsStandardName()) return;
  const RWCString name = *custom_->GetWorkingSize().GetName();
  if (custom_->FindByName(name)) {
    if (Ask(kReplaceQuestion, kProblemCaption, MB_YESNO) != IDYES) {
      FocusBox();
      return;
    }
    // Replacing is deleting and adding: the old entry goes by its name, and the working size with
    // the new dimensions is added below.
    custom_->DeleteCustomSize();
  }
  if (custom_->AddCustomSize()) {
    FillNames();
    SetAction(kDelete);
    // AddCustomSize has put the new id into the working size, which makes this selection possible.
    box_.SelectByData(custom_->GetWorkingSize().GetId());
  } else {
    Ask(kTooManySizes, kProblemCaption, MB_OK | MB_ICONHAND);
  }
}

void GCustomPaperNameWrapper::Rename() {
  if (RefusedAsStandardName()) return;
  const RWCString name = *custom_->GetWorkingSize().GetName();
  if (custom_->FindByName(name)) {
    Ask(kNameTaken, kProblemCaption, MB_OK | MB_ICONHAND);
    return;
  }
  // Takes the old name back for a moment, because the match and the deletion both go by the
  // working size's name.
  custom_->RenameWorking(oldName_);
  // The old entry goes only if its dimensions still equal the working size's; otherwise it stays
  // and the new name is added beside it.
  if (custom_->MatchesStored()) custom_->DeleteCustomSize();
  custom_->RenameWorking(name);
  Save();
}

void GCustomPaperNameWrapper::Delete() {
  if (Ask(kDeleteSizeQuestion, kWarningCaption, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) return;
  custom_->DeleteCustomSize();
  FillNames();
  // The dimensions of the deleted size stay in the working size, ready to be saved under another
  // name.
  SetUntitled();
  SetAction(kSave);
}

int32_t GCustomPaperNameWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam);
  const WORD code = HIWORD(wparam);
  if (id == GetControlId(0)) {
    switch (code) {
      case CBN_SELCHANGE: {
        const intptr_t data = box_.GetSelectedData();
        if (data < 0) return 0;
        custom_->LoadFromPaper(static_cast<int16_t>(data));
        SetAction(kDelete);
        return 1;
      }
      case CBN_EDITCHANGE:
        if (action_ == kDelete) {
          // The field already holds the edited text, but the working size gets its name only when
          // the field loses the focus, so the old name can still be read here. Further keystrokes
          // find the action changed and do not overwrite it.
          oldName_ = *custom_->GetWorkingSize().GetName();
          SetAction(kRename);
        }
        return 0;
      case CBN_KILLFOCUS: TakeNameFromBox(); return 1;
      default: return 0;
    }
  }
  if (id == GetControlId(1) && code == BN_CLICKED) {
    OnCommand();
    return 1;
  }
  // Close chooses the size only while the dialog stands on a stored one; in the other two states
  // it is not handled here.
  if (id == GetControlId(2) && action_ == kDelete) {
    custom_->SetValue(custom_->GetWorkingSize().GetId());
    return 1;
  }
  if (id == GetControlId(3)) {
    // OK keeps what the dialog shows, as a print dialog does: a size not
    // saved yet is saved under its name first (or renamed), then chosen.
    if (action_ != kDelete) OnCommand();
    // A refused or declined save leaves the action as it was or the size unmatched, and then the
    // paper is not changed.
    if (action_ == kDelete && custom_->MatchesStored()) custom_->SetValue(custom_->GetWorkingSize().GetId());
    return 1;
  }
  return 0;
}

void GCustomPaperNameWrapper::OnCommand() {
  // The button may be pressed before the field's text has been taken over, so it is read again
  // first.
  TakeNameFromBox();
  switch (action_) {
    case kSave: Save(); break;
    case kRename: Rename(); break;
    case kDelete: Delete(); break;
  }
}

void GCustomPaperNameWrapper::Update(int32_t force) {
  const GCustomMediaSize working = custom_->GetWorkingSize();
  if (!IsBuiltinFormName() && (force != 0 || custom_->GetSession()->GetSettingsAccessor().WasChanged(zkpages::kCustomSizesKey))) {
    FillNames();
  }
  // The dimensions were edited, or the size has gone, since it was chosen. What is shown is then a
  // new size, so it loses the name and is offered for saving.
  if (action_ == kDelete && !custom_->MatchesStored()) {
    SetUntitled();
    SetAction(kSave);
  } else if (action_ == kRename) {
    GCustomMediaSize underOld(working);
    underOld.SetName(oldName_);
    const GCustomMediaSize* stored = custom_->FindByName(oldName_);
    // A rename holds only while the old entry exists with the same dimensions; otherwise the
    // edited name belongs to a new size.
    if (!stored || !(stored->GetSizeIn(GCustomPaperSizeFeature::kMetricUnit) ==
                     underOld.GetSizeIn(GCustomPaperSizeFeature::kMetricUnit))) {
      SetAction(kSave);
    }
  }
  if (custom_->MatchesStored()) {
    // Marks the stored item again, since refilling the list drops the selection.
    if (const GCustomMediaSize* stored = custom_->FindByName(*working.GetName())) box_.SelectByData(stored->GetId());
  }
  ShowActionText();
}

void GCustomPaperNameWrapper::RefreshState() {}

// ------------------------------------------------------------ "Custom..." button

GCustomPaperButtonWrapper::GCustomPaperButtonWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature,
                                                     GModalDialog* dialog)
    : GControlWrapper(table, feature), custom_(feature), dialog_(dialog) {}

GCustomPaperButtonWrapper::~GCustomPaperButtonWrapper() {
  // Members are destroyed after this body, so the dialog is released by hand to go before the
  // feature.
  dialog_.reset();
  delete custom_;
}

int32_t GCustomPaperButtonWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
  OnCommand();
  return 1;
}

void GCustomPaperButtonWrapper::OnCommand() {
  // Each opening starts from the paper in force and drops edits left in the working size by an
  // earlier visit.
  custom_->LoadFromPaper(custom_->GetValue());
  if (dialog_) dialog_->DoModal(window_, 0);
}

void GCustomPaperButtonWrapper::Update(int32_t) {}

void GCustomPaperButtonWrapper::RefreshState() {
  ApplyState(custom_->GetState());
  int16_t lock = 0;
  custom_->GetSession()->GetUIStateAccessor().GetValue(kLockKey, lock);
  // Comes after ApplyState, which may just have enabled the button. Without a stored lock the
  // value stays 0 and nothing is disabled.
  if (lock != 0) EnableControl(0, 0);
}

namespace {
// The wrappers address controls by position, so the order matters: name box, action button, Close,
// OK.
constexpr GControlHelpPair kNameTable[] = {
    {2050, 218}, {2051, 217}, {IDCLOSE, 0xFFFFFFFFu}, {IDOK, 0xFFFFFFFFu}, {0, 0}};
// Edit field, arrows, inch label, millimetre label; the height table must keep the same order, as
// both serve one wrapper class.
constexpr GControlHelpPair kWidthTable[] = {{11411, 212}, {11412, 212}, {11430, 0xFFFFFFFFu}, {11432, 0xFFFFFFFFu}, {0, 0}};
constexpr GControlHelpPair kHeightTable[] = {{11421, 211}, {11422, 211}, {11431, 0xFFFFFFFFu}, {11433, 0xFFFFFFFFu}, {0, 0}};
constexpr GControlHelpPair kUnitsTable[] = {{2052, 213}, {0, 0}};
}  // namespace

GModalDialog* MakeCustomPaperDialog(GUISession* session) {
  auto* dialog = new GModalDialog(GCustomPaperButtonWrapper::kDialogId, session, 1,
                                  GCustomPaperButtonWrapper::kHelpContext);
  // Each wrapper deletes its feature, so they must not share one. They stay in step because the
  // working size and the unit live in the session.
  dialog->AddWrapper(new GCustomPaperNameWrapper(kNameTable, new GCustomPaperSizeFeature(session)));
  dialog->AddWrapper(new GCustomWidthWrapper(kWidthTable, new GCustomPaperSizeFeature(session)));
  dialog->AddWrapper(new GCustomHeightWrapper(kHeightTable, new GCustomPaperSizeFeature(session)));
  dialog->AddWrapper(new GPaperUnitsWrapper(kUnitsTable, new GCustomPaperSizeFeature(session)));
  return dialog;
}
