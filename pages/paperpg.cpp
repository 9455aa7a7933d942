/*
 * Backs the paper controls of a property page with pairs of objects: a feature, which reads and
 * writes keys of the session's settings, and a wrapper, which moves its value to and from the
 * dialog's controls. User input enters a wrapper's OnMessage, goes on to OnCommand and ends in the
 * feature's SetValue. The screen follows through Update, which does its work when forced or when
 * the feature reports a change, and RefreshState, which applies the feature's state. The features
 * meet in shared settings keys and in the selected tab number, kept in the UI state, which decides
 * whose paper source is edited and which controls show. Each wrapper owns its feature and deletes
 * it.
 */
#include "pages/paperpg.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/capabil.h"
#include "config/formtray.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "pages/custsize.h"
#include "pages/gdialog.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "platform/spooler/registry.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"

using zksvc::ForEachChild;

namespace {
constexpr uint32_t kResolutionX = 323, kResolutionY = 324;
// The two steps CanDropBitmapTrueType takes down from the configuration: the group first, then the
// capability bits inside it.
constexpr uint32_t kCapabilityGroupKey = 112, kLayoutCapabilitiesKey = 135;
constexpr uint16_t kFitQuestion = 11014, kInformationCaption = 11909;
constexpr uint16_t kBy = 11020, kMillimetres = 11021, kInches = 11022;
constexpr uint16_t kAllPages = 11023, kFirstPage = 11024, kOtherPages = 11025, kBackCover = 11098;
// These string ids double as list values: GPaperSourceWrapper::Fill uses each as an entry's text
// and as its data, and GPaperSourceFeature::SetValue tells them from tray numbers by their range.
constexpr uint16_t kFirstTypeSource = 11102, kLastTypeSource = 11112;
// In characters: Rebuild cuts a label of 25 to its first 20.
constexpr int32_t kTabLabelLimit = 20;
// The notification TabProc sends when an arrow key moved the selection.
constexpr WORD kArrowMoved = 0x7A01;

// Returns the fallback when the key can't be read, so that a missing scale can count as 100 and a
// missing page count as 1 instead of 0.
int16_t Setting(GUISession& session, uint32_t key, int16_t missing) {
  int16_t value = 0;
  return session.GetSettingsAccessor().GetValue(key, value) ? value : missing;
}

}  // namespace

// ------------------------------------------------------------ shared pieces

namespace zkpaper {

int16_t SelectedTab(GUISession& session) {
  int16_t tab = 0;
  session.GetUIStateAccessor().GetValue(kTabKey, tab);
  return tab;
}

// The document's own table wins over the configuration's. The result is null when neither holds
// one, so callers must test it. The lookup by class id is what the static cast relies on.
GFormToTrayDatabase* FormToTrayTable(GUISession& session) {
  MPersistentObject* table = session.GetSettingsAccessor().FindFeature(kFormToTrayKey, GFormToTrayDatabase::kClassId);
  if (!table) table = session.GetConfigurationAccessor().FindFeature(kFormToTrayKey, GFormToTrayDatabase::kClassId);
  return static_cast<GFormToTrayDatabase*>(table);
}

bool HasFormToTrayAssignments(GUISession& session) {
  const GFormToTrayDatabase* table = FormToTrayTable(session);
  return table && table->HasNonDefaultAssignments();
}

// Gives one resolution for both axes, the lower of the two: 1200 by 600 yields 600. Without a
// resolution group it is 600.
void PaperGeometry(GUISession& session, int16_t& orientation, int16_t& resolution) {
  GSettingsAccessor settings = session.GetSettingsAccessor();
  orientation = 0;
  settings.GetValue(kOrientationKey, orientation);
  int16_t x = 600, y = 600;
  if (settings.SelectGroup(zkpages::kResolutionGroupKey)) {
    // Puts 600 back after a failed read, so that the result doesn't depend on what the call left
    // in its argument.
    if (!settings.GetValue(kResolutionX, x)) x = 600;
    if (!settings.GetValue(kResolutionY, y)) y = 600;
  }
  resolution = x < y ? x : y;
}

// Searches the configuration's media pool with the same resolution on both axes. The result is
// null without a pool and may be null when nothing matches.
GMedia* PoolMedium(GUISession& session, int16_t paperId, int16_t orientation, int16_t resolution) {
  auto* pool = static_cast<GMediaPool*>(
      session.GetConfigurationAccessor().FindFeature(zkpages::kMediaPoolKey, zkpages::kMediaPoolClass));
  return pool ? pool->FindMedia(paperId, orientation, resolution, resolution) : nullptr;
}

// State 2 hides the controls, so a control tied to one tab vanishes on the others. On its own tab
// the state comes from the UI state under the given key.
int16_t StateOnTab(GUISession& session, int16_t tab, uint32_t stateKey) {
  if (SelectedTab(session) != tab) return 2;
  int16_t state = 0;
  session.GetUIStateAccessor().GetValue(stateKey, state);
  return state;
}

// Goes two levels down: the paper-handling units of group 90, then the trays inside each. Units
// that are not installed, or are not paper sources, are passed over with their trays.
void ForEachInstalledTray(GUISession& session, const std::function<void(GTray&)>& visit) {
  ForEachChild(session.GetConfigurationAccessor().FindGroup(90), [&](MPersistentObject* object) {
    auto* unit = dynamic_cast<GPaperHandlingDevice*>(object);
    if (!unit || !unit->IsInstalled() || unit->GetKind() != GPaperHandlingDevice::kPaperSource) return true;
    ForEachChild(unit, [&](MPersistentObject* member) {
      if (auto* tray = dynamic_cast<GTray*>(member)) visit(*tray);
      return true;
    });
    return true;
  });
}

int32_t RouteSelectionChange(GControlWrapper& wrapper, UINT message, WPARAM wparam, LPARAM lparam) {
  // The qualified call goes round virtual dispatch. A wrapper whose OnMessage calls this function
  // would otherwise be called back from here without end.
  if (message != WM_COMMAND) return wrapper.GControlWrapper::OnMessage(message, wparam, lparam);
  if (LOWORD(wparam) != wrapper.GetControlId(0) || HIWORD(wparam) != CBN_SELCHANGE) return 0;
  wrapper.OnCommand();
  return 1;
}

void EnumPaperList(GUISession& session, GComboBox& combo, GTrayPaperGroups& trays, void* callback, void* data) {
  combo.Reset();
  int16_t unfiltered = 0;
  session.GetSettingsAccessor().GetValue(kUnfilteredFormsKey, unfiltered);
  // The groups must be in place before the enumeration starts, because the callback filters each
  // paper by them.
  trays = FindTrayPaperGroups(session);
  // The flag is the reverse of the setting: a nonzero unfiltered-forms setting passes 0.
  session.EnumUsableForms(callback, data, unfiltered != 0 ? 0 : 1);
}

// The list entry carries the standard id, not the id that was enumerated, so a later lookup by
// data must use standard ids as well.
void AddListedPaper(GUISession& session, GComboBox& combo, const GTrayPaperGroups& trays, int16_t paperId,
                    const RWWString& name) {
  int16_t id = paperId;
  MapCustomPaperToStandardId(id, session);
  if (IsPaperFromInstalledTray(trays, id)) combo.AddItem(name, id);
}

// Windows keeps 0 here for metric and 1 for U.S. measure; a profile without the entry counts as 1.
int32_t LocaleMeasure() { return static_cast<int32_t>(GetProfileIntW(u"intl", u"iMeasure", 1)); }

// Takes the first character of the profile's text and falls back to a full stop when the text is
// empty.
char16_t LocaleDecimal() {
  WCHAR buffer[4] = {};
  const DWORD n = GetProfileStringW(u"intl", u"sDecimal", u".", buffer, 4);
  return n > 0 ? buffer[0] : u'.';
}

}  // namespace zkpaper

// ------------------------------------------------------------ paper size

bool GPaperSizeFeature::NeedsFit(int16_t paperId) {
  // Tells whether a paper lies outside the range between the largest and the smallest medium. One
  // axis is enough: with a largest medium of 7000 by 10000, a paper of 7200 by 9000 needs fitting.
  // All three sizes are fetched for the same orientation and resolution, so their axes can be
  // compared directly.
  int16_t orientation = 0, resolution = 600;
  zkpaper::PaperGeometry(*session_, orientation, resolution);
  GMedia* medium = session_->GetSettingsAccessor().GetMediaForPaper(paperId, orientation, resolution);
  GMedia* largest = zkpaper::PoolMedium(*session_, zkpaper::kLargestMedia, orientation, resolution);
  GMedia* smallest =
      zkpaper::PoolMedium(*session_, zkpaper::kSmallestMedia, orientation, resolution);
  // A size that can't be found counts as fitting, so no question is asked and no fit is set for
  // it.
  if (!medium || !largest || !smallest) return false;
  const GShortPoint size = *medium->GetPageSize();
  const GShortPoint big = *largest->GetPageSize();
  const GShortPoint small = *smallest->GetPageSize();
  return size.x > big.x || size.y > big.y || size.x < small.x || size.y < small.y;
}

int16_t GPaperSizeFeature::FitToPaperFor(int16_t paperId) {
  // The table below is keyed by standard ids, so a custom id is translated first. Id 39, for
  // example, is fitted to 23, and an id without a row to the session's default paper.
  int16_t id = paperId;
  MapCustomPaperToStandardId(id, *session_);
  switch (id) {
    case 21:
    case 62: return 1;
    case 22:
    case 39:
    case 65:
    case 66: return 23;
    case 31: return 21;
    case 64: return 22;
    case 44: {
      // The mapping changes its argument in place; a result of 0 means there is no custom
      // counterpart, and 43 is used.
      int16_t custom = 44;
      MapStandardIdToCustomPaper(custom, *session_);
      return custom != 0 ? custom : 43;
    }
    default: return session_->GetDefaultPaperSize();
  }
}

// A missing configuration, group or capability object gives false, and SetValue then treats a
// nonzero bitmap setting as standing in the way of fitting.
bool GPaperSizeFeature::CanDropBitmapTrueType() {
  MPersistentObject* configuration = session_->GetConfiguration();
  MPersistentObject* group = configuration ? configuration->FindByKey(kCapabilityGroupKey) : nullptr;
  auto* bits = dynamic_cast<GCapabilities*>(group ? group->FindByKey(kLayoutCapabilitiesKey) : nullptr);
  return bits && bits->IsSet(0);
}

int32_t GPaperSizeFeature::SetValue(int16_t paperId) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t current = GetValue();
  // Zero is not a paper but a request to go back: GPaperSizeWrapper::Update sends it when the
  // current paper is not in the list. The remembered fit state is restored along with the paper.
  if (paperId == 0) {
    settings.GetValue(zkpaper::kFitPaperKey, rememberedPaper_);
    settings.SetValue(zkpaper::kFitKey, rememberedFit_);
    return settings.SetValue(zkpaper::kPaperSizeKey, rememberedPaper_);
  }
  if (paperId == current) return 0;
  const bool needsFit = NeedsFit(paperId);
  // Fills the memory only while it is still 0, so later papers that need no fit don't replace it
  // here.
  if (rememberedPaper_ == 0 && !needsFit) rememberedPaper_ = paperId;
  if (needsFit) {
    const int16_t pages = Setting(*session_, zkpaper::kPagesPerSheetKey, 1);
    const int16_t scale = Setting(*session_, zkpaper::kScaleKey, 100);
    const int16_t bitmaps = Setting(*session_, zkpaper::kBitmapTrueTypeKey, 0);
    const int16_t layout = Setting(*session_, zkpaper::kLayoutKey, 0);
    // Remembers the user's own fit choice only on the way from a paper that needs no fit. Between
    // two papers that both need it, the stored values are the ones set below, and saving them
    // would lose the user's choice.
    if (!NeedsFit(current)) {
      settings.GetValue(zkpaper::kFitPaperKey, rememberedPaper_);
      settings.GetValue(zkpaper::kFitKey, rememberedFit_);
    }
    const bool bitmapsInTheWay = bitmaps != 0 && !CanDropBitmapTrueType();
    // Asks only when fitting would undo something. Two pages per sheet at scale 100 brings up the
    // question; one page at 100, with no layout and no bitmap setting in the way, goes straight
    // on.
    if (pages != 1 || scale != 100 || bitmapsInTheWay || layout != 0) {
      const int32_t answer = ShowMessageBox(session_->GetParentWindow(), ResourceText(kFitQuestion),
                                            ResourceText(kInformationCaption), MB_OKCANCEL | MB_ICONWARNING);
      // Any other answer leaves before the first setting is written, so the old paper stays. The 0
      // returned is the same as for choosing the current paper again.
      if (answer != IDOK) return 0;
      settings.SetValue(zkpaper::kPagesPerSheetKey, 1);
      settings.SetValue(zkpaper::kScaleKey, 100);
      if (bitmapsInTheWay) settings.SetValue(zkpaper::kBitmapTrueTypeKey, 0);
      settings.SetValue(zkpaper::kLayoutKey, 0);
    }
    settings.SetValue(zkpaper::kFitKey, 1);
    // The chosen paper stays the paper size; the sheet it is scaled onto is kept under a key of
    // its own, which FormatSize also reads.
    settings.SetValue(zkpaper::kFitPaperKey, FitToPaperFor(paperId));
  } else if (NeedsFit(current)) {
    // Leaving a paper that needed fitting for one that doesn't gives back the fit choice saved on
    // the way in.
    settings.SetValue(zkpaper::kFitPaperKey, rememberedPaper_);
    settings.SetValue(zkpaper::kFitKey, rememberedFit_);
  }
  const int32_t stored = settings.SetValue(zkpaper::kPaperSizeKey, paperId);
  // The layout is cleared on every accepted change, also when no fit was needed and no question
  // was asked.
  settings.SetValue(zkpaper::kLayoutKey, 0);
  return stored;
}

// Orientation and units count as well as the paper, because FormatSize builds the size text from
// them.
int32_t GPaperSizeFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkpaper::kPaperSizeKey) ||
                 settings.WasChanged(zkpaper::kOrientationKey) ||
                 settings.WasChanged(zkpaper::kUnitsKey) ||
                 settings.WasChanged(zkpaper::kDiffFirstKey)
             ? 1
             : 0;
}

int16_t GPaperSizeFeature::GetState() { return zkpaper::SelectedTab(*session_) == 0 ? 0 : 2; }

// Unit 1 is inches and 2 is millimetres. Any other stored value means no choice yet, and the
// locale decides.
int16_t GPaperSizeFeature::GetDisplayUnit() {
  const int16_t unit = GetSettingValue(zkpaper::kUnitsKey);
  if (unit == 1 || unit == 2) return unit;
  return zkpaper::LocaleMeasure() == 1 ? 1 : 2;
}

// The first switch turns the locale's default into a stored choice: with nothing stored and an
// inch locale, it writes 2.
void GPaperSizeFeature::ToggleUnit() {
  session_->GetSettingsAccessor().SetValue(zkpaper::kUnitsKey, GetDisplayUnit() == 1 ? 2 : 1);
}

// Builds the size text from the sheet in use: page units divided by the resolution give inches. A
// medium of 5100 by 6600 at 600 becomes 8.5 and 11, or 216 and 279 in millimetres.
RWWString GPaperSizeFeature::FormatSize() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t paper = GetValue();
  int16_t orientation = 0, resolution = 600;
  zkpaper::PaperGeometry(*session_, orientation, resolution);
  if (GetSettingValue(zkpaper::kFitKey) == 1) paper = GetSettingValue(zkpaper::kFitPaperKey);
  // Comes after the fit test so that a layout's paper wins over the fit paper. A layout also turns
  // the sheet by a quarter: 0 and 180 become 90, other values become 0.
  if (GetSettingValue(zkpaper::kLayoutKey) != 0) {
    paper = GetSettingValue(zkpaper::kLayoutPaperKey);
    orientation = orientation == 0 || orientation == 180 ? 90 : 0;
  }
  GMedia* medium = settings.GetMediaForPaper(paper, orientation, resolution);
  // Also guards the divisions below against a resolution of 0; the text is then empty.
  if (!medium || resolution <= 0) return RWWString(u"");
  double width = static_cast<double>(medium->GetPageSize()->x) / resolution;
  double height = static_cast<double>(medium->GetPageSize()->y) / resolution;
  // Sorting short side first makes the result independent of how the medium's own size is turned.
  // The orientation then decides the order.
  double first = width < height ? width : height;
  double second = width < height ? height : width;
  if (orientation != 0 && orientation != 180) std::swap(first, second);
  const int16_t pages = Setting(*session_, zkpaper::kPagesPerSheetKey, 1);
  // Two or six pages per sheet turn the sheet once more. An upright 8.5 by 11 reads 11 by 8.5,
  // while in landscape the two swaps cancel out.
  if (pages == 2 || pages == 6) std::swap(first, second);
  const bool inches = GetDisplayUnit() == 1;
  const char16_t decimal = zkpaper::LocaleDecimal();
  auto number = [&](double value) {
    char buffer[64];
    if (inches) {
      std::snprintf(buffer, sizeof buffer, "%1.2f", value);
    } else {
      std::snprintf(buffer, sizeof buffer, "%1.0f", value * 25.4);
    }
    std::string text(buffer);
    // Trims 8.50 to 8.5 and 11.00 to 11. The test for a point matters: without it the zeros of a
    // whole number such as 210 would go too.
    if (inches && text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
    std::u16string out;
    // The locale's decimal sign goes in last, since the trimming above looks for a full stop.
    for (char c : text) out.push_back(c == '.' ? decimal : static_cast<char16_t>(c));
    return out;
  };
  std::u16string out = number(first);
  out += ResourceText(kBy).Data();
  out += number(second);
  out += ResourceText(inches ? kInches : kMillimetres).Data();
  return RWWString(out.c_str());
}

GPaperSizeWrapper::GPaperSizeWrapper(const GControlHelpPair* table, GPaperSizeFeature* feature,
                                     GCustomPaperSizeFeature* custom)
    : GControlWrapper(table, feature), paper_(feature), custom_(custom) {}

// Both features belong to this wrapper, although the base class is given just the paper feature.
// The custom one may be null.
GPaperSizeWrapper::~GPaperSizeWrapper() {
  delete custom_;
  delete paper_;
}

// Refill passes this function as a void pointer, so the compiler can't check its signature against
// what EnumUsableForms calls. The data argument is the wrapper itself.
int32_t GPaperSizeWrapper::MediaNameCallback(int32_t, int16_t paperId, const RWWString& name, void* data) {
  if (data) static_cast<GPaperSizeWrapper*>(data)->AddPaper(paperId, name);
  return 1;
}

void GPaperSizeWrapper::AddPaper(int16_t paperId, const RWWString& name) {
  zkpaper::AddListedPaper(*paper_->GetSession(), combo_, trayPapers_, paperId, name);
}

void GPaperSizeWrapper::Refill() {
  zkpaper::EnumPaperList(*paper_->GetSession(), combo_, trayPapers_,
                         reinterpret_cast<void*>(&GPaperSizeWrapper::MediaNameCallback), this);
}

void GPaperSizeWrapper::OnAttach() { combo_.Bind(window_, GetControlId(0)); }

void GPaperSizeWrapper::Update(int32_t force) {
  const bool customChanged = custom_ && custom_->WasChanged();
  if (force == 0 && !paper_->WasChanged() && !customChanged) return;
  // Refilling means a full enumeration, so a plain change of paper, orientation or unit keeps the
  // list and only moves the selection.
  if (force != 0 || customChanged || combo_.GetCount() <= 0) Refill();
  // A paper missing from the list is replaced by the remembered one. The value is then read again
  // below, because SetValue(0) has just changed it.
  if (combo_.SelectByData(paper_->GetValue()) < 0) paper_->SetValue(0);
  combo_.SelectByData(paper_->GetValue());
  SetDlgItemTextIfChanged(window_, GetControlId(1), paper_->FormatSize());
}

int32_t GPaperSizeWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_COMMAND:
      // The size text tells of a click when it notifies (SS_NOTIFY).
      if (LOWORD(wparam) == GetControlId(1) && HIWORD(wparam) == STN_CLICKED) return ToggleUnit();
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != CBN_SELCHANGE) return 0;
      OnCommand();
      return 1;
    case WM_SETCURSOR:
      // A click switches the unit: the controls show a hand while it can.
      if (!OwnsWindow(reinterpret_cast<HWND>(wparam)) || paper_->GetState() != 0) return 0;
      SetCursor(LoadCursorW(GetResourceModule(), MAKEINTRESOURCEW(zkpaper::kHandCursor)));
      return 1;
    case WM_LBUTTONDOWN: return ToggleUnit();
    default: return 0;
  }
}

// Bit 0 of the access flags blocks the switch, as does any state but 0. Returning 0 then tells the
// caller that nothing was done.
int32_t GPaperSizeWrapper::ToggleUnit() {
  if (paper_->GetState() != 0 || (paper_->GetAccessFlags() & 1) != 0) return 0;
  paper_->ToggleUnit();
  return 1;
}

void GPaperSizeWrapper::OnCommand() {
  const intptr_t data = combo_.GetSelectedData();
  // With nothing selected the data is negative, and paper 1 is stored.
  paper_->SetValue(data < 0 ? 1 : static_cast<int16_t>(data));
}

void GPaperSizeWrapper::RefreshState() { ApplyState(paper_->GetState()); }

// ------------------------------------------------------------ paper source

int16_t GPaperSourceFeature::GetValue() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  switch (zkpaper::SelectedTab(*session_)) {
    case 0:
      return GetSettingValue(zkpaper::kSourceKey);
    case 1:
      return GetSettingValue(zkpaper::kOtherSourceKey);
    case 2: {
      const int16_t first = GetSettingValue(zkpaper::kSourceKey);
      // Reading on the back cover's tab can write. While the cover setting is 1 its source follows
      // the first page's: with first 4 and back 7, this stores 4 and returns 4.
      if (GetSettingValue(zkpaper::kBackSourceKey) != first &&
          GetSettingValue(zkpaper::kBackCoverKey) == 1) {
        settings.SetValue(zkpaper::kBackSourceKey, first);
      }
      return GetSettingValue(zkpaper::kBackSourceKey);
    }
    default:
      return GetSettingValue(zkpaper::kSourceKey);
  }
}

int32_t GPaperSourceFeature::SetValue(int16_t value) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t tab = zkpaper::SelectedTab(*session_);
  const bool sameForAll = GetSettingValue(zkpaper::kDiffFirstKey) == 0;
  const bool keepsChoice = settings.HasFeature(zkpaper::kChosenSourceKey) != 0;
  // Two kinds of value share the list. One in this range is a string id: its text is stored as the
  // source's name and the source itself becomes kNoSource. A value from 1 to 47 is stored as the
  // source number.
  if (value >= 11101 && value <= 11143) {
    RWWString text;
    LoadResourceString(static_cast<uint16_t>(value), text);
    const RWCString name(NarrowText(text.View()).c_str());
    if (tab == 0) {
      if (keepsChoice) settings.SetValue(zkpaper::kChosenSourceKey, value);
      settings.SetStringA(zkpaper::kSourceNameKey, name);
      settings.SetValue(zkpaper::kSourceKey, zkpaper::kNoSource);
      // Without a different first page the other pages have to follow the first page's choice,
      // since no tab is shown for them.
      if (sameForAll) {
        settings.SetStringA(zkpaper::kOtherNameKey, name);
        settings.SetValue(zkpaper::kOtherSourceKey, zkpaper::kNoSource);
      }
    } else {
      // The back cover has no name key of its own in this choice; the
      // other pages' name takes it, as on tab 1.
      settings.SetStringA(zkpaper::kOtherNameKey, name);
      settings.SetValue(tab == 1 ? zkpaper::kOtherSourceKey : zkpaper::kBackSourceKey,
                        zkpaper::kNoSource);
    }
  } else if (value >= 1 && value <= 47) {
    if (tab == 0) {
      if (keepsChoice) settings.SetValue(zkpaper::kChosenSourceKey, value);
      settings.SetValue(zkpaper::kSourceKey, value);
      if (sameForAll) {
        settings.SetValue(zkpaper::kOtherSourceKey, value);
        settings.SetValue(zkpaper::kBackSourceKey, value);
      }
    } else if (tab == 1) {
      settings.SetValue(zkpaper::kOtherSourceKey, value);
    } else if (tab == 2) {
      // The picked source counts only while the cover setting is 2. Otherwise GetValue's result is
      // stored, which under setting 1 is the first page's source.
      settings.SetValue(zkpaper::kBackSourceKey,
                        GetSettingValue(zkpaper::kBackCoverKey) == 2 ? value : GetValue());
    }
  }
  // Records the value whichever branch ran, even one outside both ranges such as the number for no
  // selection. The result reports this store, not the earlier ones.
  return settings.SetValue(zkpaper::kLastSourceKey, value);
}

int32_t GPaperSourceFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t tab = zkpaper::SelectedTab(*session_);
  const bool tabChanged = tab != lastTab_;
  // Noted before the early return, so a tab change is reported once. A second call with nothing
  // new returns 0, so callers should ask once per update.
  lastTab_ = tab;
  for (uint32_t key : {zkpaper::kSourceKey, zkpaper::kOtherSourceKey, zkpaper::kDiffFirstKey, 318u,
                       zkpaper::kBackCoverKey, 315u}) {
    if (settings.WasChanged(key)) return 1;
  }
  return tabChanged ? 1 : 0;
}

int16_t GPaperSourceFeature::GetState() {
  int16_t state = 0;
  switch (zkpaper::SelectedTab(*session_)) {
    case 0: session_->GetUIStateAccessor().GetValue(0x40000052, state); return state;
    case 1: session_->GetUIStateAccessor().GetValue(0x40000053, state); return state;
    case 2:
      // The back cover's list is usable only when the cover has its own source, setting 2, and no
      // form is assigned to a tray.
      return GetSettingValue(zkpaper::kBackCoverKey) == 2 &&
                     !zkpaper::HasFormToTrayAssignments(*session_)
                 ? 0
                 : 1;
    default: return 0;
  }
}

std::vector<int16_t> GPaperSourceFeature::ListSources() {
  std::vector<int16_t> trays;
  zkpaper::ForEachInstalledTray(*session_, [&](GTray& tray) { trays.push_back(tray.GetTrayId()); });
  return trays;
}

GPaperSourceWrapper::GPaperSourceWrapper(const GControlHelpPair* table, GPaperSourceFeature* feature)
    : GControlWrapper(table, feature), source_(feature) {}

GPaperSourceWrapper::~GPaperSourceWrapper() { delete source_; }

void GPaperSourceWrapper::OnAttach() { combo_.Bind(window_, GetControlId(0)); }

void GPaperSourceWrapper::Fill() {
  combo_.Reset();
  GUISession& session = *source_->GetSession();
  zkpaper::ForEachInstalledTray(session, [&](GTray& tray) {
    RWWString text = GDisplayStringLoader(GetResourceModule(), tray.GetDisplayString()).GetText();
    // A tray without display text of its own gets a name looked up by its id, so that its entry
    // isn't blank.
    if (text.Length() == 0)
      LoadResourceString(LookupResourceString(tray.GetTrayId(), session), text);
    combo_.AddItem(text, tray.GetTrayId());
  });
  if (source_->GetSettingValue(zkpaper::kTypeSourcesKey) == 1) {
    for (uint16_t id = kFirstTypeSource; id <= kLastTypeSource; ++id) {
      RWWString text;
      // Ids without a string are skipped, which lets the range have gaps.
      if (LoadResourceString(id, text) > 0) combo_.AddItem(text, id);
    }
  }
}

void GPaperSourceWrapper::Update(int32_t force) {
  if (force == 0 && !source_->WasChanged()) return;
  Fill();
  combo_.SelectByData(source_->GetValue());
}

int32_t GPaperSourceWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return zkpaper::RouteSelectionChange(*this, message, wparam, lparam);
}

void GPaperSourceWrapper::OnCommand() {
  const intptr_t data = combo_.GetSelectedData();
  const int16_t value = data < 0 ? zkpaper::kNoSource : static_cast<int16_t>(data);
  source_->SetValue(value);
  GUISession& session = *source_->GetSession();
  int16_t tip = 0;
  // The source is already stored when the tip opens, so the choice stands however the dialog ends.
  if (value == zkpaper::kManualFeedSource &&
      session.GetSettingsAccessor().GetValue(zkpaper::kManualTipKey, tip) && tip == 1) {
    GTimedModalDialog dialog(kManualTipDialog, &session, kManualTipSeconds, zkpaper::kManualTipKey,
                             0, 0);
    dialog.DoModal(window_, 0);
  }
}

void GPaperSourceWrapper::RefreshState() { ApplyState(source_->GetState()); }

// ------------------------------------------------------------ first-page tabs

int16_t GDiffFirstTabsFeature::GetValue() {
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  ui.EnsureValue(0, zkpaper::kTabKey);
  int16_t tab = 0;
  ui.GetValue(zkpaper::kTabKey, tab);
  return tab;
}

// Writes the UI-state key that SelectedTab reads. This is how a tab change reaches the source
// list, the check box and the back cover's controls.
int32_t GDiffFirstTabsFeature::SetValue(int16_t tab) {
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  ui.EnsureValue(0, zkpaper::kTabKey);
  return ui.SetValue(zkpaper::kTabKey, tab);
}

int32_t GDiffFirstTabsFeature::WasChanged() {
  return session_->GetSettingsAccessor().WasChanged(zkpaper::kDiffFirstKey) ||
                 session_->GetUIStateAccessor().WasChanged(zkpaper::kTabKey)
             ? 1
             : 0;
}

// Two when the key can't be read; Rebuild adds the back cover's tab only for a count of exactly 3.
int16_t GDiffFirstTabsFeature::GetTabCount() {
  int16_t count = 2;
  return session_->GetSettingsAccessor().GetValue(zkpaper::kTabCountKey, count) ? count : 2;
}

namespace {
// TabProc is static and receives just a window handle, so this table leads it back to the wrapper.
// The table is built on first use.
GTabWindowTable<GDiffFirstTabsWrapper>& TabWindows() {
  static GTabWindowTable<GDiffFirstTabsWrapper> table;
  return table;
}
}  // namespace

GDiffFirstTabsWrapper::GDiffFirstTabsWrapper(const GControlHelpPair* table, GDiffFirstTabsFeature* feature)
    : GControlWrapper(table, feature), tabs_(feature) {}

GDiffFirstTabsWrapper::~GDiffFirstTabsWrapper() {
  // The subclass goes first, so that the strip stops calling TabProc before the wrapper leaves the
  // table and its feature is deleted.
  subclass_.Remove();
  TabWindows().Remove(this);
  delete tabs_;
}

GDiffFirstTabsWrapper* GDiffFirstTabsWrapper::FindForWindow(HWND window) { return TabWindows().Find(window); }

LRESULT GDiffFirstTabsWrapper::TabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  GDiffFirstTabsWrapper* wrapper = FindForWindow(window);
  // Without a wrapper or a previous procedure there is nothing to forward to, and the message gets
  // the system's default handling.
  if (!wrapper || !wrapper->subclass_.Previous()) return DefWindowProcW(window, message, wparam, lparam);
  bool arrow = false;
  const LRESULT result = TabStripProc(wrapper->strip_, wrapper->subclass_, window, message, wparam, lparam, &arrow);
  // Through the dialog, so that the move is one change like a click.
  if (arrow) {
    SendMessageW(wrapper->window_, WM_COMMAND, MAKEWPARAM(wrapper->GetControlId(0), kArrowMoved),
                 reinterpret_cast<LPARAM>(window));
  }
  return result;
}

void GDiffFirstTabsWrapper::OnAttach() {
  // Undoes an earlier attachment, so that attaching again leaves no old window in the table.
  subclass_.Remove();
  TabWindows().Remove(this);
  strip_.Attach(window_, GetControlId(0));
  HWND strip = GetDlgItem(window_, GetControlId(0));
  if (!strip) return;
  // The entry must exist before the subclass is installed. TabProc would otherwise find no wrapper
  // for the first messages and hand them to the default procedure.
  TabWindows().Add(strip, this);
  subclass_.Install(strip, &GDiffFirstTabsWrapper::TabProc);
}

void GDiffFirstTabsWrapper::Rebuild() {
  GUISession& session = *tabs_->GetSession();
  while (strip_.GetCount() > 1) strip_.RemoveTab(static_cast<int16_t>(strip_.GetCount() - 1));
  auto label = [](uint16_t id) {
    std::u16string text = ResourceText(id).Data();
    if (text.size() > static_cast<size_t>(kTabLabelLimit)) text.resize(kTabLabelLimit);
    return text;
  };
  // The loop above leaves one tab standing, which is relabelled in place; only an empty strip gets
  // a new one.
  auto setFirst = [&](uint16_t id) {
    if (strip_.GetCount() == 0) {
      strip_.AddTab(label(id));
    } else {
      strip_.SetLabel(0, label(id));
    }
  };
  if (Setting(session, zkpaper::kDiffFirstKey, 0) != 1) {
    setFirst(kAllPages);
    GSettingsAccessor settings = session.GetSettingsAccessor();
    // With a single tab there is no separate back cover. Its setting goes to 0 and its source back
    // to the first page's, on models that have the key.
    if (settings.HasFeature(zkpaper::kBackCoverKey)) {
      settings.SetValue(zkpaper::kBackCoverKey, 0);
      settings.SetValue(zkpaper::kBackSourceKey, Setting(session, zkpaper::kSourceKey, 0));
    }
  } else {
    setFirst(kFirstPage);
    strip_.AddTab(label(kOtherPages));
    if (tabs_->GetTabCount() == 3) strip_.AddTab(label(kBackCover));
  }
  int16_t tab = tabs_->GetValue();
  // The selected tab may just have been removed. If tab 2 was open when the different first page
  // was switched off, one tab is left, and 0 is stored so that the other controls follow.
  if (tab >= strip_.GetCount()) {
    tab = 0;
    tabs_->SetValue(0);
  }
  strip_.Select(tab);
}

void GDiffFirstTabsWrapper::Update(int32_t force) {
  if (force == 0 && !tabs_->WasChanged()) return;
  Rebuild();
  if (HWND strip = subclass_.Window()) InvalidateRect(strip, nullptr, TRUE);
}

int32_t GDiffFirstTabsWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    if (!item || item->CtlID != GetControlId(0)) return 0;
    // Drawing can itself move the selection, so the number is compared before and after, and a
    // difference is handled like a click.
    const int16_t before = strip_.GetSelection();
    strip_.DrawItem(item);
    if (strip_.GetSelection() == before) return 0;
    OnCommand();
    return 1;
  }
  if (message == WM_COMMAND) {
    if (LOWORD(wparam) != GetControlId(0)) return 0;
    // The arrow key has already moved the selection; a hit test here would replace it with
    // whatever lies under the mouse.
    if (HIWORD(wparam) == kArrowMoved) {
      OnCommand();
      return 1;
    }
    const int16_t before = strip_.GetSelection();
    strip_.HitTest();
    // An unmoved strip is still passed on when the stored tab differs from it, which brings the
    // two back in step.
    if (strip_.GetSelection() == before && tabs_->GetValue() == before) return 0;
    OnCommand();
    return 1;
  }
  return 0;
}

void GDiffFirstTabsWrapper::OnCommand() {
  // Writing only a different number keeps a click on the open tab from touching the UI state.
  if (strip_.GetSelection() != tabs_->GetValue()) tabs_->SetValue(strip_.GetSelection());
}

void GDiffFirstTabsWrapper::RefreshState() { ApplyState(tabs_->GetState()); }

// ------------------------------------------------------------ different first page

namespace {

// The first page's source, value and name, copied to another page's pair
// of settings (the other pages', the back cover's).
void CopySourceTo(GUISession& session, int16_t source, uint32_t sourceKey, uint32_t nameKey) {
  GSettingsAccessor settings = session.GetSettingsAccessor();
  RWCString name;
  settings.GetStringA(zkpaper::kSourceNameKey, name);
  settings.SetValue(sourceKey, source);
  settings.SetStringA(nameKey, name);
}

}  // namespace

GDiffFirstPageFeature::GDiffFirstPageFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kDiffFirstKey) {
  // The copy works through the session's settings, so it is left out when there is no session or
  // no document.
  if (session_ && session_->GetDocumentSettings()) CopyFirstSource();
}

void GDiffFirstPageFeature::CopyFirstSource() {
  CopySourceTo(*session_, GetSettingValue(zkpaper::kSourceKey), zkpaper::kOtherSourceKey,
               zkpaper::kOtherNameKey);
}

int32_t GDiffFirstPageFeature::SetValue(int16_t value) {
  const int32_t stored = GKeyedFeature::SetValue(value);
  // Switching the option off makes the other pages take the first page's source and name.
  // Switching it on leaves them as they are.
  if (value == 0) CopyFirstSource();
  return stored;
}

int16_t GDiffFirstPageFeature::GetState() { return zkpaper::StateOnTab(*session_, 0, 0x400000AE); }

// ------------------------------------------------------------ check boxes

GCheckBoxWrapper::GCheckBoxWrapper(const GControlHelpPair* table, GKeyedFeature* feature)
    : GControlWrapper(table, feature), keyed_(feature) {}

GCheckBoxWrapper::~GCheckBoxWrapper() { delete keyed_; }

int32_t GCheckBoxWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0)) return 0;
  OnCommand();
  return 1;
}

void GCheckBoxWrapper::Update(int32_t force) {
  if (force == 0 && !keyed_->WasChanged()) return;
  // Only the value 1 checks the box; any other stored value shows it clear.
  CheckDlgButton(window_, GetControlId(0), keyed_->GetValue() == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void GCheckBoxWrapper::OnCommand() { keyed_->SetValue(IsChecked(window_, GetControlId(0)) ? 1 : 0); }

void GCheckBoxWrapper::RefreshState() { ApplyState(keyed_->GetState()); }

int32_t GAppliedCheckFeature::SetValue(int16_t value) {
  const int32_t stored = GKeyedFeature::SetValue(value);
  // Applied after the store, so that the session works with the new value.
  session_->ApplySettings();
  return stored;
}

int16_t GAppliedCheckFeature::GetState() {
  int16_t state = 0;
  session_->GetUIStateAccessor().GetValue(stateKey_, state);
  return state;
}

// ------------------------------------------------------------ back cover

void GBackCoverFeature::CopyFirstSource() {
  CopySourceTo(*session_, GetSettingValue(zkpaper::kSourceKey), zkpaper::kBackSourceKey,
               zkpaper::kBackNameKey);
}

int32_t GBackCoverFeature::SetValue(int16_t value) {
  const int32_t stored = GKeyedFeature::SetValue(value);
  // Value 1 means the same source as the first page, so that page's source and name are copied at
  // once.
  if (value == 1) CopyFirstSource();
  return stored;
}

// The cover's own key isn't watched: a new cover value alone doesn't make Update set the buttons
// unless it is forced.
int32_t GBackCoverFeature::WasChanged() {
  return session_->GetSettingsAccessor().WasChanged(zkpaper::kDiffFirstKey);
}

int16_t GBackCoverFeature::GetState() { return zkpaper::StateOnTab(*session_, 2, 0x400000A8); }

GBackCoverWrapper::GBackCoverWrapper(const GControlHelpPair* table, GBackCoverFeature* feature)
    : GControlWrapper(table, feature), cover_(feature) {}

GBackCoverWrapper::~GBackCoverWrapper() { delete cover_; }

void GBackCoverWrapper::OnAttach() {
  // A cover source of its own can't stand beside form-to-tray assignments, so 2 becomes 1, and
  // SetValue copies the first page's source with it.
  if (cover_->GetValue() == 2 && zkpaper::HasFormToTrayAssignments(*cover_->GetSession()))
    cover_->SetValue(1);
}

int32_t GBackCoverWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam);
  if (id != GetControlId(0) && id != GetControlId(1) && id != GetControlId(2)) return 0;
  if ((cover_->GetAccessFlags() & 1) != 0) return 0;
  OnCommand();
  return 1;
}

void GBackCoverWrapper::OnCommand() {
  // Stays 255 when no button is checked. A checked button stores its index, 0 to 2, and Update
  // uses the same order.
  int16_t value = 255;
  for (int16_t i = 0; i < 3; ++i) {
    if (IsChecked(window_, GetControlId(static_cast<size_t>(i)))) value = i;
  }
  cover_->SetValue(value);
}

void GBackCoverWrapper::Update(int32_t force) {
  const bool changed = cover_->WasChanged() != 0;
  if (force == 0 && !changed) return;
  const int16_t value = cover_->GetValue();
  // Value 2 keeps its own source; for the others the back cover takes the first page's again after
  // a change.
  if (changed && value != 2) cover_->CopyFirstSource();
  // A value outside 0 to 2 passes control id 0, which matches no button and leaves all three
  // clear.
  CheckRadioButton(window_, GetControlId(0), GetControlId(2), value >= 0 && value <= 2 ? GetControlId(static_cast<size_t>(value)) : 0);
}

void GBackCoverWrapper::RefreshState() {
  const int16_t state = cover_->GetState();
  // Has to come before the lines below, which set single controls differently from the group and
  // could be undone by it.
  ApplyState(state);
  const int16_t tab = zkpaper::SelectedTab(*cover_->GetSession());
  // Texts 2059 and 2060 follow the tab whatever the buttons' state.
  const HWND otherText = GetDlgItem(window_, GetControlId(3));
  const HWND coverText = GetDlgItem(window_, GetControlId(4));
  ShowWindow(otherText, tab == 1 ? SW_SHOW : SW_HIDE);
  if (tab == 1) EnableWindow(otherText, TRUE);
  ShowWindow(coverText, tab == 2 ? SW_SHOW : SW_HIDE);
  // While forms are assigned to trays the third button, the cover's own source, is switched off
  // and the other two stay usable.
  if (tab == 2 && state == 0 && zkpaper::HasFormToTrayAssignments(*cover_->GetSession())) {
    EnableWindow(GetDlgItem(window_, GetControlId(2)), FALSE);
  }
}

// ------------------------------------------------------------ rendering mode

bool GRenderingModeFeature::IsOffered() {
  // Read from the printer's configuration, not the document. The starting 0 means not offered.
  int16_t offered = 0;
  session_->GetConfigurationAccessor().GetValue(zkpaper::kRenderingOfferedKey, offered);
  return offered != 0;
}

GRenderingModeWrapper::GRenderingModeWrapper(const GControlHelpPair* table, GRenderingModeFeature* feature)
    : GControlWrapper(table, feature), mode_(feature) {}

GRenderingModeWrapper::~GRenderingModeWrapper() { delete mode_; }

int32_t GRenderingModeWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam);
  // The buttons are controls 1 to 4; control 0 of the table is not one of them and gets no
  // reaction.
  for (size_t i = 1; i <= 4; ++i) {
    if (id == GetControlId(i)) {
      OnCommand();
      return 1;
    }
  }
  return 0;
}

void GRenderingModeWrapper::OnCommand() {
  for (size_t i = 1; i <= 4; ++i) {
    if (IsChecked(window_, GetControlId(i))) {
      // The stored value is one less than the button's place: the third button stores 2.
      mode_->SetValue(static_cast<int16_t>(i - 1));
      return;
    }
  }
}

void GRenderingModeWrapper::Update(int32_t force) {
  if (force != 0 || mode_->WasChanged()) {
    const int16_t value = mode_->GetValue();
    // The reverse of OnCommand: 1 checks the second button. The fourth stands for 3 and for any
    // value outside 0 to 2, so one button is checked whatever is stored.
    const size_t button = value >= 0 && value <= 2 ? static_cast<size_t>(value) + 1 : 4;
    CheckRadioButton(window_, GetControlId(1), GetControlId(4), GetControlId(button));
  }
  // Outside the change test, so the controls are hidden on every update when the printer doesn't
  // offer the choice.
  if (!mode_->IsOffered()) ShowAll(0);
}

void GRenderingModeWrapper::RefreshState() { ApplyState(mode_->IsOffered() ? mode_->GetState() : 2); }
