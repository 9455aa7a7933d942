/*
 * Translates between media name tokens, numeric ids and display texts, and drives the Paper page's
 * media list and the NT Forms page's tray, size and type lists from them. In both, a wrapper fills
 * combo boxes whose item data carries ids and hands a selection to its feature, which reads and
 * writes the session's settings. The media list stores a token under the key of the current view;
 * the tray lists edit a copy of the form-to-tray table and put it back. Custom types get ids
 * counted from kFirstCustomId by position, so a fill restarts its feature's iterator before
 * numbering them.
 */
#include "pages/mediatyp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/formtray.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "pages/paperpg.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"

using zksvc::ForEachChild;

namespace {
struct MediaRow {
  int16_t id;
  const char* token;
};
// Every media type the printer takes (its list 193), in the Paper page's
// order: plain paper, the maker's media, the names the page-order filters
// know, and none in particular.
constexpr std::array<MediaRow, 19> kMedia{{
    {11101, "Plain"},    {11124, "Quorel"},   {11125, "Brantis"},      {11126, "Lumeno"},   {11127, "Vespin"},
    {11128, "Tarvik"},   {11129, "Clarent"},  {11130, "Folvane"},      {11131, "Folmira"},  {11133, "Opalise"},
    {11134, "Sorvent"},  {11135, "Sorvella"}, {11136, "Mirtal"},       {11137, "Mirdon"},   {11138, "Pextrin"},
    {11104, "Transparency"}, {11106, "Letterhead"}, {11107, "Labels"}, {11913, "Unspecified"},
}};

}  // namespace

namespace zkmedia {
// A null or unlisted token gives 11144, which has no row in kMedia, so IsKnownMediaId on the
// result tells a listed token from a custom name. The comparison is exact, including case.
int16_t MediaIdOfToken(const char* token) {
  for (const MediaRow& row : kMedia) {
    if (token && std::strcmp(row.token, token) == 0) return row.id;
  }
  return kFirstCustomId;
}

// The table is searched first, so 11913 gives "Unspecified" although it lies above kLastMakerId.
// 11132 has no row and is not above 11138, so it gives "Plain" and text is ignored; 11145 gives
// text unchanged.
RWCString MediaTokenOfId(int16_t id, const RWCString& text) {
  for (const MediaRow& row : kMedia) {
    if (row.id == id) return RWCString(row.token);
  }
  return id > kLastMakerId ? text : RWCString("Plain");
}

bool IsKnownMediaId(int16_t id) {
  return std::any_of(kMedia.begin(), kMedia.end(), [id](const MediaRow& row) { return row.id == id; });
}

// Built once, on the first call, from the same table the lookups use, so a row added to kMedia is
// offered on the Paper page too.
const std::vector<int16_t>& PaperPageMediaIds() {
  static const std::vector<int16_t> ids = [] {
    std::vector<int16_t> all;
    for (const MediaRow& row : kMedia) all.push_back(row.id);
    return all;
  }();
  return ids;
}

const std::vector<int16_t>& ListedMediaIds() {
  static const std::vector<int16_t> ids{11101, 11124, 11125, 11127, 11128, 11129, 11130, 11131, 11133};
  return ids;
}
}  // namespace zkmedia

// The position is kept as a count, not as a pointer into the tree: each call walks the group from
// its start and passes over the first next_ strings. Children that are not strings are not
// counted. With next_ at 2, the strings at index 0 and 1 are skipped and the third is returned.
bool GCustomTypeIterator::Next(RWCString& name) {
  MPersistentObject* group = session_ ? session_->GetCustomMediaTypes() : nullptr;
  uint32_t index = 0;
  bool found = false;
  ForEachChild(group, [&](MPersistentObject* child) {
    auto* text = dynamic_cast<GStringAttribute*>(child);
    if (!text) return true;
    if (index++ < next_) return true;
    name = RWCString(text->GetValue());
    found = true;
    return false;
  });
  // The position moves only on success, so calls past the end keep returning false while the group
  // is unchanged, and leave name as it was.
  if (found) ++next_;
  return found;
}

// ------------------------------------------------------------ Paper page list

int16_t GMediaTypeFeature::View() { return zkpaper::SelectedTab(*session_); }

// One state and one message serve every view, so the message decides whose state it is: 5163 and
// 5165 belong to view 1, 5164 and 5166 to view 2. With any other message those views do not report
// the state, and view 0 gives 0 in every case.
int16_t GMediaTypeFeature::GetState() {
  int16_t state = 0, message = 0;
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  ui.GetValue(0x40000097, state);
  ui.GetValue(0x40000098, message);
  switch (View()) {
    case 1: return message == 5163 || message == 5165 ? state : 0;
    case 2:
      // Checked ahead of the message: unless the back cover setting is 2, this view reports 1
      // whatever the message says.
      if (GetSettingValue(zkpaper::kBackCoverKey) != 2) return 1;
      return message == 5166 || message == 5164 ? state : 0;
    default: return 0;
  }
}

// The tab lives in the UI state and the other keys in the settings, so two accessors are asked. A
// switch of tab counts as a change because it selects another token, and a change of the custom
// types because the list's own items come from them.
int32_t GMediaTypeFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  if (session_->GetUIStateAccessor().WasChanged(zkpaper::kTabKey)) return 1;
  for (uint32_t key : {zkmedia::kFirstNameKey, zkmedia::kOtherNameKey, zkmedia::kBackNameKey,
                       zkpaper::kDiffFirstKey, zkpages::kCustomMediaTypesKey}) {
    if (settings.WasChanged(key)) return 1;
  }
  return 0;
}

// Goes from view to key, token, id and text. A listed token is shown by the string resource with
// its id; a custom name maps to 11144, which is not a known id, so the token itself is shown.
RWWString GMediaTypeFeature::GetCurrentName() {
  static constexpr uint32_t kKeys[3] = {zkmedia::kFirstNameKey, zkmedia::kOtherNameKey,
                                        zkmedia::kBackNameKey};
  const int16_t view = View();
  RWCString token;
  // A view outside 0 to 2 falls back to the first key, which keeps the index inside the array.
  session_->GetSettingsAccessor().GetStringA(kKeys[view >= 0 && view <= 2 ? view : 0], token);
  const int16_t id = zkmedia::MediaIdOfToken(token.Data());
  if (zkmedia::IsKnownMediaId(id)) return ResourceText(static_cast<uint16_t>(id));
  return RWWString::FromMultibyte(token.Data());
}

// The id decides what is stored: a listed id stores its fixed token, so the setting does not
// depend on the display text, while a custom id stores the narrowed item text.
void GMediaTypeFeature::SetCurrent(const RWWString& text, int16_t id) {
  const RWCString token =
      zkmedia::MediaTokenOfId(id, RWCString(NarrowText(text.View()).c_str()));
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  switch (View()) {
    case 0:
      settings.SetStringA(zkmedia::kFirstNameKey, token);
      // While the different-first setting is 0, a choice on view 0 is written to both keys, so
      // that they hold the same token.
      if (GetSettingValue(zkpaper::kDiffFirstKey) == 0)
        settings.SetStringA(zkmedia::kOtherNameKey, token);
      break;
    case 1:
      settings.SetStringA(zkmedia::kOtherNameKey, token);
      break;
    case 2:
      settings.SetStringA(zkmedia::kBackNameKey, token);
      break;
    default: break;
  }
}

GMediaTypeWrapper::GMediaTypeWrapper(const GControlHelpPair* table, GMediaTypeFeature* feature)
    : GControlWrapper(table, feature), media_(feature) {}

// The wrapper owns its feature, so the pointer given to the constructor must come from new and
// must not be deleted elsewhere.
GMediaTypeWrapper::~GMediaTypeWrapper() { delete media_; }

int32_t GMediaTypeWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return zkpaper::RouteSelectionChange(*this, message, wparam, lparam);
}

void GMediaTypeWrapper::Fill() {
  combo_.Reset();
  // Every type the printer takes is offered, as the command line offers
  // it: a tray's assigned type binds no document.
  for (int16_t id : zkmedia::PaperPageMediaIds()) {
    RWWString text;
    // An id without a string resource is left out rather than listed blank.
    if (LoadResourceString(static_cast<uint16_t>(id), text) <= 0) continue;
    combo_.AddItem(text, id);
  }
  GCustomTypeIterator& custom = media_->CustomTypes();
  custom.Restart();
  RWCString name;
  // The limit is tested before Next, so the loop ends at five names without reading a sixth. The
  // names get ids 11144 to 11148.
  for (size_t n = 0; n < zkmedia::kPaperPageCustomTypes && custom.Next(name); ++n) {
    const auto id = static_cast<int16_t>(zkmedia::kFirstCustomId + n);
    combo_.AddItem(RWWString::FromMultibyte(name.Data()), id);
  }
}

// The combo box must be bound before Fill puts items into it.
void GMediaTypeWrapper::OnAttach() {
  combo_.Bind(window_, GetControlId(0));
  Fill();
}

void GMediaTypeWrapper::Update(int32_t force) {
  if (force == 0 && !media_->WasChanged()) return;
  Fill();
  // Matched by text, because a stored custom name does not tell which numbered id its item was
  // given. A name that is not listed, such as a sixth custom type, clears the selection.
  if (combo_.SelectByText(media_->GetCurrentName()) < 0) combo_.SetSelection(-1);
}

// Both text and id are passed on, since a custom item's token is its text and a listed item's
// token follows from its id.
void GMediaTypeWrapper::OnCommand() {
  const int32_t index = combo_.GetSelection();
  if (index < 0) return;
  media_->SetCurrent(RWWString(combo_.GetItemText(index).c_str()), static_cast<int16_t>(combo_.GetItemData(index)));
}

void GMediaTypeWrapper::RefreshState() { ApplyState(media_->GetState()); }

// ------------------------------------------------------------ NT Forms

void GFormToTrayLinkFeature::ListTrays(std::vector<int16_t>& ids, std::vector<RWWString>* names) {
  ids.clear();
  if (names) names->clear();
  zkpaper::ForEachInstalledTray(*session_, [&](GTray& tray) {
    // Each tray adds one entry to both vectors, even when its text stays empty, because FillTrays
    // reads them with the same index.
    ids.push_back(tray.GetTrayId());
    if (!names) return;
    RWWString text = GDisplayStringLoader(GetResourceModule(), tray.GetDisplayString()).GetText();
    // The string resource looked up by tray id is used only when the tray's own display string
    // gives no text.
    if (text.Length() == 0) LoadResourceString(LookupResourceString(tray.GetTrayId(), *session_), text);
    names->push_back(text);
  });
}

void GFormToTrayLinkFeature::EnumerateForms(FormCallback callback, void* data) {
  session_->EnumAllForms(reinterpret_cast<void*>(callback), data, 1);
}

void GFormToTrayLinkFeature::GetAssignment(int16_t tray, int16_t& form, int16_t& mediaId) {
  const GFormToTrayDatabase* table = zkpaper::FormToTrayTable(*session_);
  form = table ? table->GetFormForTray(tray) : 0;
  mediaId = table ? table->GetMediaTypeForTray(tray) : zkmedia::kUnspecifiedId;
}

// The edit runs on a deep copy, so the held table is still unchanged when it is recorded. If the
// settings hold no table, the edit is dropped and Assign and ClearAll do nothing. The unique_ptr
// drops its hold on the copy on every way out, including the early return for a copy of another
// type.
template <class Edit>
void GFormToTrayLinkFeature::EditTable(Edit edit) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  MPersistentObject* held = settings.FindFeature(zkpaper::kFormToTrayKey, GFormToTrayDatabase::kClassId);
  if (!held) return;
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> copy(held->DeepCopy());
  auto* table = dynamic_cast<GFormToTrayDatabase*>(copy.get());
  if (!table) return;
  edit(*table);
  // Must come before ReplaceFeature, while held is still the object in the settings.
  session_->RecordChange(held, settings.GetPath());
  settings.ReplaceFeature(zkpaper::kFormToTrayKey, table);
}

void GFormToTrayLinkFeature::Assign(int16_t tray, int16_t form, int16_t mediaId) {
  EditTable([&](GFormToTrayDatabase& table) { table.SetAssignment(tray, form, mediaId); });
}

void GFormToTrayLinkFeature::ClearAll() {
  EditTable([](GFormToTrayDatabase& table) { table.RemoveAll(); });
}

int16_t GFormToTrayLinkFeature::GetTray() { return GetSettingValue(zkmedia::kTrayShownKey); }

void GFormToTrayLinkFeature::SetTray(int16_t tray) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  if (!settings.HasFeature(zkmedia::kTrayShownKey))
    settings.EnsureValue(tray, zkmedia::kTrayShownKey);
  settings.SetValue(zkmedia::kTrayShownKey, tray);
}

// Tests against the stored tray, not an argument. While that tray is 1, an id is refused unless
// its token is "Plain"; other trays refuse nothing.
bool GFormToTrayLinkFeature::TypeRefused(int16_t mediaId) {
  return GetTray() == 1 && !(zkmedia::MediaTokenOfId(mediaId, RWCString()) == "Plain");
}

// Only trays 1, 6, 18 and 19 are restricted, to the seven paper ids listed below. Paper id 5 is
// refused for tray 6 but accepted for tray 4.
bool GFormToTrayLinkFeature::SizeRefused(int16_t paperId, int16_t tray) {
  if (tray != 1 && tray != 6 && tray != 18 && tray != 19) return false;
  for (int16_t allowed : {0, 1, 6, 17, 23, 27, 40}) {
    if (paperId == allowed) return false;
  }
  return true;
}

int16_t GFormToTrayLinkFeature::DefaultPaperSize() { return session_->GetDefaultPaperSize(); }

GFormToTrayLinkWrapper::GFormToTrayLinkWrapper(const GControlHelpPair* table, GFormToTrayLinkFeature* feature)
    : GControlWrapper(table, feature), link_(feature) {}

GFormToTrayLinkWrapper::~GFormToTrayLinkWrapper() { delete link_; }

// A set bit 0 means no permission: flags of 2 allow changes, flags of 3 do not.
bool GFormToTrayLinkWrapper::Permitted() { return (link_->GetSession()->GetAccessFlags() & 1) == 0; }

// Static because the enumeration takes a plain function pointer; data brings the wrapper back. It
// returns 1 for a refused size as well.
int32_t GFormToTrayLinkWrapper::MediaNameCallback(int32_t, int16_t paperId, const RWWString& name, void* data) {
  if (data) static_cast<GFormToTrayLinkWrapper*>(data)->AddSize(paperId, name);
  return 1;
}

void GFormToTrayLinkWrapper::AddSize(int16_t paperId, const RWWString& name) {
  if (!link_->SizeRefused(paperId, link_->GetTray())) sizes_.AddItem(name, paperId);
}

void GFormToTrayLinkWrapper::FillTrays() {
  trays_.Reset();
  std::vector<int16_t> ids;
  std::vector<RWWString> names;
  link_->ListTrays(ids, &names);
  for (size_t i = 0; i < ids.size(); ++i) {
    // Trays 18 and 19 are not offered. If one of them is the stored tray, Update does not find it
    // in the list and turns to tray 6.
    if (ids[i] != 18 && ids[i] != 19) trays_.AddItem(names[i], ids[i]);
  }
}

void GFormToTrayLinkWrapper::FillSizes() {
  sizes_.Reset();
  // Added apart from the forms, so data 0 can be selected even when the enumeration yields
  // nothing.
  sizes_.AddItem(ResourceText(static_cast<uint16_t>(zkmedia::kUnspecifiedId)), 0);
  link_->EnumerateForms(&GFormToTrayLinkWrapper::MediaNameCallback, this);
}

void GFormToTrayLinkWrapper::FillTypes() {
  types_.Reset();
  types_.AddItem(ResourceText(static_cast<uint16_t>(zkmedia::kUnspecifiedId)),
                 zkmedia::kUnspecifiedId);
  const bool anyType = link_->GetTray() == 6;
  for (int16_t id : zkmedia::ListedMediaIds()) {
    RWWString text;
    if (LoadResourceString(static_cast<uint16_t>(id), text) <= 0) continue;
    if (!link_->TypeRefused(id) || anyType) types_.AddItem(text, id);
  }
  GCustomTypeIterator& custom = link_->CustomTypes();
  custom.Restart();
  RWCString name;
  // Takes every custom type, without the Paper page's limit of five; ids again start at 11144.
  for (int16_t n = 0; custom.Next(name); ++n) {
    types_.AddItem(RWWString::FromMultibyte(name.Data()),
                   static_cast<int16_t>(zkmedia::kFirstCustomId + n));
  }
}

// The control table's order is fixed here and in OnMessage: 0 trays, 1 sizes, 2 types, 3 the clear
// button.
void GFormToTrayLinkWrapper::OnAttach() {
  trays_.Bind(window_, GetControlId(0));
  sizes_.Bind(window_, GetControlId(1));
  types_.Bind(window_, GetControlId(2));
  FillTrays();
  FillSizes();
  FillTypes();
}

// The tray is settled and stored before the sizes and types are filled, because AddSize and
// TypeRefused read it from the settings. Filling first would filter the lists for the previous
// tray. Each selection is made after its list is rebuilt.
void GFormToTrayLinkWrapper::Update(int32_t) {
  int16_t tray = link_->GetTray();
  FillTrays();
  // A stored tray that is no longer installed gives way to tray 6.
  if (!trays_.HasData(tray)) tray = 6;
  link_->SetTray(tray);
  trays_.SelectByData(tray);
  int16_t form = 0, media = zkmedia::kUnspecifiedId;
  link_->GetAssignment(tray, form, media);
  FillSizes();
  sizes_.SelectByData(form);
  FillTypes();
  types_.SelectByData(media);
}

int32_t GFormToTrayLinkWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  // Without permission nothing is handled, not even a commit.
  if (!Permitted() || message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam);
  const WORD code = HIWORD(wparam);
  if (id == GetControlId(0) && code == CBN_SELCHANGE) {
    const intptr_t tray = trays_.GetSelectedData();
    // Without a selection the stored tray stays, and Update selects it again.
    if (tray >= 0) link_->SetTray(static_cast<int16_t>(tray));
    Update(1);
    return 1;
  }
  if (id == GetControlId(1) && code == CBN_SELCHANGE) {
    const intptr_t size = sizes_.GetSelectedData();
    const intptr_t type = types_.GetSelectedData();
    // Size and type are kept both specified or both unspecified. Size 1 with type 11913 becomes 1
    // with 11101; size 0 with type 11124 becomes 0 with 11913. This happens before OnCommand,
    // which stores the adjusted pair.
    if (size > 0 && type == zkmedia::kUnspecifiedId) types_.SelectByData(zkmedia::kPlainId);
    if (size == 0 && type >= 0 && type != zkmedia::kUnspecifiedId)
      types_.SelectByData(zkmedia::kUnspecifiedId);
    OnCommand();
    return 1;
  }
  if (id == GetControlId(2) && code == CBN_SELCHANGE) {
    const intptr_t size = sizes_.GetSelectedData();
    const intptr_t type = types_.GetSelectedData();
    // The same pairing from the type's side: Unspecified sets the size back to 0, and a real type
    // with size 0 brings in the default paper size.
    if (type == zkmedia::kUnspecifiedId && size > 0) sizes_.SelectByData(0);
    if (type >= 0 && type != zkmedia::kUnspecifiedId && size == 0)
      sizes_.SelectByData(link_->DefaultPaperSize());
    OnCommand();
    return 1;
  }
  if (id == GetControlId(3) && code == BN_CLICKED) {
    // Empties the table for all trays, not just the one shown.
    link_->ClearAll();
    Update(1);
    return 1;
  }
  return 0;
}

// Reads the lists afresh, so it picks up adjustments made in OnMessage. A negative value means a
// list has no selection, and then nothing is stored, so no partial assignment is written.
void GFormToTrayLinkWrapper::OnCommand() {
  const intptr_t tray = trays_.GetSelectedData();
  const intptr_t size = sizes_.GetSelectedData();
  const intptr_t type = types_.GetSelectedData();
  if (tray < 0 || size < 0 || type < 0) return;
  link_->Assign(static_cast<int16_t>(tray), static_cast<int16_t>(size), static_cast<int16_t>(type));
}

void GFormToTrayLinkWrapper::RefreshState() { ApplyState(link_->GetState()); }
