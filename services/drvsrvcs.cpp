/*
 * Ties a printer's configuration tree to its current settings, the system's form, tray and media
 * type codes, and the objects stored for the printer. Lookups start at the printer node under
 * root_ and yield null or a neutral value when a part is absent. Settings begin as deep copies of
 * configuration groups, and ApplySettings writes chosen values back into the configuration, taking
 * in stored objects before it marks installed units. Enumerations of media and trays share one
 * step helper that translates codes through the mapping lists. The centred media pool and value
 * 339 are cached until InvalidateCaches is called.
 */
#include "services/drvsrvcs.h"

#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/cfgcodec.h"
#include "config/custmed.h"
#include "config/devfont.h"
#include "config/gstate.h"
#include "config/locinfo.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pstreams.h"
#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "services/extmgr.h"
#include "services/fontsrc.h"
#include "services/osfactry.h"
#include "services/provreg.h"
#include "services/prtdata.h"
#include "services/svctree.h"

// Keys under which SyncAddedFonts may remove lists from the installed fonts. Each key is handled
// on its own, so their order has no effect.
const uint32_t GDriverServices::kFontListKeys[10] = {416, 417, 420, 421, 418,
                                                     419, 422, 423, 428, 429};

using zksvc::ChildOf;
using zksvc::Drop;
using zksvc::ForEachChild;
using zksvc::ValueOf;
using zksvc::ValueOr;

namespace {

// Takes ownership of next and deletes the object held before. Pointers obtained from the old
// object must not be used afterwards.
template <class T>
void Replace(T*& held, T* next) {
  // Setting the same object again must not delete it, or held would be left pointing at freed
  // memory.
  if (held == next) return;
  delete held;
  held = next;
}

// Changes an attribute that already exists. A missing one is not created, so a value the parent
// has no place for is dropped silently.
void SetValueOf(MPersistentObject* parent, uint32_t key, int16_t value) {
  if (GValueAttribute* attribute = ChildOf<GValueAttribute>(parent, key)) attribute->SetValue(value);
}

// Folds just the ASCII letters a to z and leaves other characters as they are, so the result does
// not depend on the locale: "Base-1" becomes "BASE-1".
RWWString Upper(const RWWString& text) {
  std::u16string out(text.Data(), text.Length());
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return RWWString(out.data(), static_cast<uint32_t>(out.size()));
}

// Gives the decimal digits without padding, so 360 becomes "360". ResaveThroughCodec uses this as
// the storage name when it is given none.
RWWString DecimalName(uint32_t number) {
  return RWWString(std::to_string(number).c_str());
}

// The centred copy of a medium: each margin the larger of its two sides.
GMedia* CentredCopy(const GMedia& medium) {
  const GShortPoint page = *medium.GetPageSize();
  const GShortPoint origin = *medium.GetPrintableOrigin();
  const GShortPoint extent = *medium.GetPrintableExtent();
  // Works on one axis. With size 5100, start 100 and length 4800 the far margin is 200, so the
  // larger margin, 200, is used on both sides and the length becomes 4700. The new area never
  // reaches beyond the old one.
  auto centre = [](int32_t size, int32_t start, int32_t length, int16_t& newStart,
                   int16_t& newLength) {
    const int32_t far = size - length - start;
    const int32_t margin = start > far ? start : far;
    newStart = static_cast<int16_t>(margin);
    newLength = static_cast<int16_t>(size - 2 * margin);
  };
  GShortPoint newOrigin;
  GShortPoint newExtent;
  centre(page.x, origin.x, extent.x, newOrigin.x, newExtent.x);
  centre(page.y, origin.y, extent.y, newOrigin.y, newExtent.y);
  // Apart from the printable area the copy keeps the medium's data, including id, key and
  // resolution, so searches on those give the same answers in the centred pool. The caller owns
  // the copy.
  return new GMedia(*medium.GetName(), page, newExtent, newOrigin, medium.GetOrientation(),
                    medium.GetMediaId(), medium.GetXResolution(), medium.GetYResolution(),
                    medium.GetKey(), medium.GetExtraCode(), medium.GetAltName()->Data(),
                    medium.GetDeviceName()->Data());
}

// One item of an enumeration: with mapped, the item's code is looked up in
// the mapping and an item without an entry is skipped uncounted; the
// callback is asked only when there is user data (without, every item
// matches). false when the enumeration stops.
template <class Item, class Callback>
bool EnumerationStep(Item* item, int16_t code, GResourceMappingList* mapping, bool mapped,
                     Callback callback, void* data, int32_t& counter, bool& matched) {
  GResourceMapping* entry = nullptr;
  if (mapped) {
    // In mapped mode a missing mapping list counts as having no entries, so every item is skipped
    // and the enumeration ends without a match.
    entry = mapping ? mapping->FindBySourceCode(code) : nullptr;
    if (!entry) return true;
  }
  // Stays 1 when there is user data but no callback: the walk goes on, and nothing is reported as
  // matched.
  int32_t answer = 1;
  if (data) {
    int32_t found = 0;
    if (callback) answer = callback(item, entry, counter, data, found);
    // Once set, a match is kept, so later items that are not found cannot take it back.
    matched = matched || found == 1;
  } else {
    matched = true;
  }
  // Raised after the callback, which therefore sees a zero-based index. The item that stops the
  // walk is counted too.
  ++counter;
  return answer == 1;
}

// The enumeration callback that finds the item whose mapping entry maps to
// the 16-bit code data points at, and stops there.
template <class Item>
int32_t MatchMappedCode(Item*, GResourceMapping* entry, int32_t, void* data, int32_t& found) {
  // data must point at a uint16_t that outlives the enumeration. Without mapping there is no
  // entry, so the callback finds nothing unless the enumeration runs in mapped mode.
  if (entry && entry->GetMappedCode() == *static_cast<uint16_t*>(data)) {
    found = 1;
    // EnumerationStep goes on only for an answer of 1, so 0 ends the walk at the first match.
    return 0;
  }
  return 1;
}

}  // namespace

GDriverServices::GDriverServices() : extensions_(new GExtensionManager(this)) {}

// The extension manager was given a pointer to this object, so it goes first, while the members
// are still intact. The settings are released with Drop, as in SetCurrentSettings, and not deleted
// directly.
GDriverServices::~GDriverServices() {
  delete extensions_;
  delete root_;
  delete formMapping_;
  delete trayMapping_;
  delete mediaTypeMapping_;
  Drop(currentSettings_);
  delete symmetricMedia_;
}

// ------------------------------------------------------------ accessors

void GDriverServices::SetConfigurationRoot(GPeripheral* root) { Replace(root_, root); }
// Takes ownership of the list, as the neighbouring setters do. Entries found in the previous list
// become invalid.
void GDriverServices::SetFormMapping(GResourceMappingList* m) { Replace(formMapping_, m); }
void GDriverServices::SetTrayMapping(GResourceMappingList* m) { Replace(trayMapping_, m); }
void GDriverServices::SetMediaTypeMapping(GResourceMappingList* m) { Replace(mediaTypeMapping_, m); }

// Takes over the caller's hold on settings and releases the previous one. The comparison keeps an
// object that is set twice from being released while still in use. Null is accepted and makes
// GetCurrentSettings build defaults again.
void GDriverServices::SetCurrentSettings(MPersistentObject* settings) {
  if (settings == currentSettings_) return;
  Drop(currentSettings_);
  currentSettings_ = settings;
}

void GDriverServices::SetNames(const RWWString& printer, const RWWString& driver,
                               const RWWString& port) {
  printerName_ = printer;
  driverName_ = driver;
  portName_ = port;
}

// Searches the tree on each call, so a new root takes effect at once. The kind is checked before
// the cast because a key alone does not prove the type; a node of another kind gives null, as a
// missing root does.
GPeripheral* GDriverServices::GetPrinterNode() const {
  if (!root_) return nullptr;
  MPersistentObject* node = root_->FindByKey(kPrinterNodeKey);
  return node && node->IsKindOf(GPeripheral::kKindId) ? static_cast<GPeripheral*>(node) : nullptr;
}

GConfiguration* GDriverServices::GetPrinterConfiguration() {
  GPeripheral* node = GetPrinterNode();
  return node ? node->GetConfiguration() : nullptr;
}

// Searches below the printer node by kind, whereas GetMemberConfiguration searches by key.
GPeripheral* GDriverServices::GetPDLGenerator() const {
  GPeripheral* node = GetPrinterNode();
  MPersistentObject* found = node ? node->FindByKind(kBackEndKind) : nullptr;
  return found && found->IsKindOf(GPeripheral::kKindId) ? static_cast<GPeripheral*>(found)
                                                         : nullptr;
}

// Reaches the configuration of one member device, such as the back end or the job language. Null
// means that the printer node, the member or its configuration is absent, and callers test for it.
GConfiguration* GDriverServices::GetMemberConfiguration(uint32_t memberKey) const {
  GPeripheral* node = GetPrinterNode();
  MPersistentObject* member = node ? node->FindByKey(memberKey) : nullptr;
  if (!member || !member->IsKindOf(GPeripheral::kKindId)) return nullptr;
  return static_cast<GPeripheral*>(member)->GetConfiguration();
}

// Gives the standard pool whatever the current settings say. GetMediaList is the one that honours
// the alternative and centred choices.
GMediaPool* GDriverServices::GetMediaPool() const {
  GPeripheral* node = GetPrinterNode();
  return ChildOf<GMediaPool>(node ? node->GetConfiguration() : nullptr, kMediaPoolKey);
}

MPersistentObject* GDriverServices::GetPaperHandlingUnits() const {
  GPeripheral* node = GetPrinterNode();
  return ChildOf<GAttributeComposite>(node ? node->GetConfiguration() : nullptr, kPaperUnitsKey);
}

int16_t GDriverServices::GetPrinterSettingValue() const {
  GPeripheral* node = GetPrinterNode();
  return ValueOr(node ? node->GetConfiguration() : nullptr, 958, 0);
}

// ------------------------------------------------------------ virtual slots

void GDriverServices::RefreshAppFlags() {}

// Builds a new settings tree that the caller owns. The parts are deep copies, so changing the
// settings later leaves the configuration they came from untouched. Null is returned when the
// configuration has no group 359.
MPersistentObject* GDriverServices::CreateDefaultSettings() {
  GPeripheral* node = GetPrinterNode();
  GConfiguration* configuration = node ? node->GetConfiguration() : nullptr;
  auto* group = ChildOf<GAttributeComposite>(configuration, 359);
  if (!group) return nullptr;
  MPersistentObject* settings = group->DeepCopy();
  // The copies get keys of their own: group 359 becomes 360, document state 246 becomes 362 and
  // page state 256 becomes 363. Later lookups, such as the one in CopySettingsByTable, rely on
  // these keys.
  settings->SetKey(360);
  GState* initial = node->GetInitialState();
  if (auto* document = ChildOf<GState>(initial, 246)) {
    MPersistentObject* copy = document->DeepCopy();
    // Child 259 is taken out of the copy and the default paper id is put in as a plain value under
    // key 260.
    Drop(copy->RemoveByKey(259));
    copy->Add(new GValueAttribute(GetDefaultPaperId(), 260));
    copy->SetKey(362);
    settings->Add(copy);
  }
  if (auto* page = ChildOf<GState>(initial, 256)) {
    MPersistentObject* copy = page->DeepCopy();
    copy->SetKey(363);
    settings->Add(copy);
  }
  if (GOSFactory* factory = GetOSFactory()) {
    // Passed along with the request and compared with the answer, so that an answer equal to it
    // means no base set is named.
    const RWWString none(u"<none>");
    const RWWString base = factory->GetPrinterDataString(this, RWWString(u"Base"), none);
    // Done last, so that the named set is merged over the finished defaults, including the
    // document and page parts added above.
    if (base != none) ApplyNamedSettings(base, settings);
  }
  return settings;
}

// Builds the settings on first use and keeps them. If they cannot be built, null is returned and
// the next call tries again.
MPersistentObject* GDriverServices::GetCurrentSettings() {
  if (!currentSettings_) currentSettings_ = CreateDefaultSettings();
  return currentSettings_;
}

// Does not create settings, unlike GetCurrentSettings. Before any exist the answer is null and
// callers fall back to their own default.
MPersistentObject* GDriverServices::CurrentSetting(uint32_t key) {
  return currentSettings_ ? currentSettings_->FindByKey(key) : nullptr;
}

uint16_t GDriverServices::QueryDevice() {
  GChannelBase* channel =
      GetProviderRegistry()->OpenQueryChannel(this, portName_, kGDeviceQueryKind);
  GConfiguration* configuration = GetPrinterConfiguration();
  if (!channel || !configuration) {
    // The channel may have been opened although the configuration is missing, so it is released
    // here too; deleting null does nothing.
    delete channel;
    return kNoQueryChannel;
  }
  const uint16_t code = channel->Query(configuration, 1);
  delete channel;
  return code;
}

// Marks value 339 for reading again and discards the centred pool, which GetMediaList rebuilds on
// demand. Media pointers taken from that pool are invalid afterwards. The default paper id is
// kept.
void GDriverServices::InvalidateCaches(const GPrinterIdentity*) {
  cachesStale_ = 1;
  delete symmetricMedia_;
  symmetricMedia_ = nullptr;
}

int32_t GDriverServices::FreeMemory() { return 0; }

int32_t GDriverServices::GetCachedValue339() {
  if (cachesStale_) {
    GConfiguration* own = root_ ? root_->GetConfiguration() : nullptr;
    int16_t value = 0;
    // Reads the root's own configuration, not the printer node's. If value 339 is missing, the
    // earlier value stays and still counts as fresh until the next InvalidateCaches.
    if (own && ValueOf(own, 339, value)) cachedValue_ = value;
    cachesStale_ = 0;
  }
  return cachedValue_;
}

int32_t GDriverServices::IsServerPrinter() { return 0; }

// Walks the trays of installed paper sources in mapped mode and stops at the first whose mapping
// entry has this code. The enumeration's 1 or -1 is turned into 1 or 0.
int32_t GDriverServices::HasOSBin(uint16_t paperSource) {
  int32_t counter = 0;
  return EnumerateWithCallback(&MatchMappedCode<GTray>, &paperSource, 1, counter) == 1 ? 1 : 0;
}

// Searches list 206 for an entry holding both values in this order: with 300 and 600 stored,
// asking for 600 and 300 fails. Entries lacking either value do not match.
int32_t GDriverServices::HasValuePair(int16_t a, int16_t b) {
  MPersistentObject* list = GetPrinterConfiguration();
  list = list ? list->FindByKey(206) : nullptr;
  int32_t found = 0;
  ForEachChild(list, [&](MPersistentObject* entry) {
    int16_t x = 0;
    int16_t y = 0;
    found = ValueOf(entry, 323, x) && ValueOf(entry, 324, y) && x == a && y == b;
    return !found;
  });
  return found;
}

// The mapping's source code is the paper id and its mapped code is the form number. When there is
// no entry, paperId is left unchanged, so callers must check the result. PaperIdToFormIndex is the
// reverse.
int32_t GDriverServices::FormIndexToPaperId(uint16_t formNumber, int16_t& paperId) {
  GResourceMapping* entry = formMapping_ ? formMapping_->FindByMappedCode(formNumber) : nullptr;
  if (!entry) return 0;
  paperId = entry->GetSourceCode();
  return 1;
}

int32_t GDriverServices::PaperIdToFormIndex(int16_t paperId, uint16_t& formNumber) {
  GResourceMapping* entry = formMapping_ ? formMapping_->FindBySourceCode(paperId) : nullptr;
  if (!entry) return 0;
  formNumber = entry->GetMappedCode();
  return 1;
}

int16_t GDriverServices::GetDefaultPaperId() {
  // Zero means not determined yet. The result is then kept for the life of this object.
  if (defaultPaperId_ == 0) {
    // Set before the lookup so that 1 remains the answer when there is no factory or no locale
    // information.
    defaultPaperId_ = 1;
    GOSFactory* factory = GetOSFactory();
    if (GLocaleInfo* locale = factory ? factory->ReadLocaleInfo() : nullptr) {
      const uint32_t country = locale->GetNumber(0);
      // Countries 0 to 2, 50 to 59 and 500 to 599 get paper id 1 and the others 23. For example,
      // 52 gives 1, while 49 and 60 give 23.
      const bool letter = country <= 2 || (country >= 50 && country <= 59) ||
                          (country >= 500 && country <= 599);
      defaultPaperId_ = letter ? 1 : 23;
      delete locale;
    }
  }
  return defaultPaperId_;
}

// Gives size the lowest free id of the user form range and adds it to list, replacing an entry of
// the same name. On failure it returns 0 with the list unchanged, and size stays with the caller.
int32_t GDriverServices::AddUserForm(GCustomMediaSize* size, MPersistentObject* list) {
  if (!size || !list) return 0;
  std::vector<bool> taken(kLastUserFormId - kFirstUserFormId + 1, false);
  ForEachChild(list, [&](MPersistentObject* entry) {
    if (entry->IsKindOf(GCustomMediaSize::kClassId)) {
      const int16_t id = static_cast<GCustomMediaSize*>(entry)->GetId();
      // Ids outside the user range are ignored; using them as an index would reach outside the
      // vector.
      if (id >= kFirstUserFormId && id <= kLastUserFormId) taken[id - kFirstUserFormId] = true;
    }
    return true;
  });
  int32_t id = kFirstUserFormId;
  while (id <= kLastUserFormId && taken[id - kFirstUserFormId]) ++id;
  // The range is full. This is decided before the entry of the same name is removed, so a refused
  // form costs nothing already in the list.
  if (id > kLastUserFormId) return 0;
  size->SetId(static_cast<int16_t>(id));
  MPersistentObject* sameName = nullptr;
  ForEachChild(list, [&](MPersistentObject* entry) {
    if (entry != size && entry->IsKindOf(GCustomMediaSize::kClassId) &&
        *static_cast<GCustomMediaSize*>(entry)->GetName() == *size->GetName()) {
      sameName = entry;
    }
    return sameName == nullptr;
  });
  // Removed after the walk has ended, so the list does not change under its own iteration. The id
  // of the replaced entry counted as taken, so the new form gets a different one.
  if (sameName) Drop(list->Remove(sameName));
  list->Add(size);
  return 1;
}

// The entry is released only if the list really held it. Otherwise the result is 0 and the object
// is left alone.
int32_t GDriverServices::DeleteUserForm(MPersistentObject* entry, MPersistentObject* list) {
  if (!entry || !list) return 0;
  MPersistentObject* removed = list->Remove(entry);
  if (!removed) return 0;
  Drop(removed);
  return 1;
}

int32_t GDriverServices::EnumUsableForms(void*, void*, void*, void*) { return 0; }
int32_t GDriverServices::EnumAllForms(void*, void*, void*, void*) { return 0; }

// Takes the tray value 265 and the resolution pair 323 and 324 out of the settings, with 0 for
// what is missing, and leaves the decision to CheckPaperForTray.
int32_t GDriverServices::CheckPaperForSettings(MPersistentObject* settings, int16_t paperId) {
  MPersistentObject* resolution = settings ? settings->FindByKey(249) : nullptr;
  return CheckPaperForTray(settings, paperId, ValueOr(settings, 265, 0),
                           ValueOr(resolution, 323, 0), ValueOr(resolution, 324, 0));
}

// Answers 1 when the paper is accepted and 2 when it is not. Just the paper id counts here;
// settings, tray and resolution are ignored.
int32_t GDriverServices::CheckPaperForTray(MPersistentObject*, int16_t paperId, int16_t, int16_t,
                                           int16_t) {
  // Ids from 0x4000 upward are turned down before the list is consulted, so even a missing list
  // does not admit them.
  if (paperId > 0x3FFF) return 2;
  auto* list = ChildOf<MAssociationList>(GetPrinterConfiguration(), 192);
  // Without a list there is nothing to restrict the paper, so it is accepted.
  if (!list) return 1;
  const GValueAttribute key(paperId, 0);
  return list->FindValue(&key) ? 1 : 2;
}

RWWString GDriverServices::GetDriverFilePath() {
  auto* text = ChildOf<GStringAttribute>(GetPrinterConfiguration(), 401);
  return text ? RWWString::FromMultibyte(text->GetValue().Data()) : RWWString();
}

// Finds the first set whose name, text 370, equals name without regard to case, and merges its
// group 360 into target. Sets without a name are passed over.
int32_t GDriverServices::ApplyNamedSettings(const RWWString& name, MPersistentObject* target) {
  MPersistentObject* sets = GetPrinterConfiguration();
  sets = sets ? sets->FindByKey(kNamedSetsKey) : nullptr;
  GAttribute* into = AsAttribute(target);
  const RWWString wanted = Upper(name);
  int32_t applied = 0;
  ForEachChild(sets, [&](MPersistentObject* set) {
    auto* text = ChildOf<GStringAttribute>(set, 370);
    if (!text) return true;
    RWCString setName = text->GetValue();
    setName.ToUpper();
    if (RWWString::FromMultibyte(setName.Data()) != wanted) return true;
    if (GAttribute* values = AsAttribute(set->FindByKey(360)); values && into) {
      into->MergeFrom(values);
    }
    // Reports that the set was found, even if it had no values to merge or target is not an
    // attribute.
    applied = 1;
    return false;
  });
  return applied;
}

int16_t GDriverServices::ResolvePaperId(MPersistentObject*, int16_t paperId) { return paperId; }

uint16_t GDriverServices::RegisterExtension(const RWWString& moduleName, int32_t unregister) {
  const int16_t level = ValueOr(GetPrinterConfiguration(), 984, 0);
  // An empty name is a question for the level in value 984. It is answered before the check below,
  // so that a level of 0 can be reported too.
  if (moduleName.Length() == 0) return static_cast<uint16_t>(level);
  if (level == 0) return kExtensionsOff;
  return unregister ? extensions_->UnregisterExtension(moduleName)
                    : extensions_->RegisterExtension(moduleName);
}

int32_t GDriverServices::EnumBuiltinFormNames(void*, void*) { return 0; }

void GDriverServices::ForwardToPrinterSettings() {}

// ------------------------------------------------------------ media

GMediaPool* GDriverServices::GetMediaList() {
  // Chooses between three pools: the alternative one if value 711 is set, otherwise the standard
  // one, or its centred copy if value 713 is set. The pool still belongs to the configuration or
  // to this object, so callers must not delete it.
  const int16_t alternative = ValueOr(CurrentSetting(711), 711, 0);
  const int16_t centred = ValueOr(CurrentSetting(713), 713, 0);
  GConfiguration* configuration = GetPrinterConfiguration();
  if (!configuration) return nullptr;
  if (alternative != 0) return ChildOf<GMediaPool>(configuration, kAlternativeMediaPoolKey);
  GMediaPool* pool = ChildOf<GMediaPool>(configuration, kMediaPoolKey);
  if (centred == 0 || !pool) return pool;
  // Built once and reused until InvalidateCaches discards it. Members of the pool that are not
  // media are left out of the copy.
  if (!symmetricMedia_) {
    auto* copy = new GMediaPool(0);
    ForEachChild(pool, [copy](MPersistentObject* option) {
      if (option->IsKindOf(GMedia::kClassId)) copy->Add(CentredCopy(*static_cast<GMedia*>(option)));
      return true;
    });
    symmetricMedia_ = copy;
  }
  return symmetricMedia_;
}

// Returns 1 if an item matched and -1 if none did or there is no pool. counter starts at 0 and
// ends as the number of items offered.
int32_t GDriverServices::EnumerateMedia(MediaCallback callback, void* data, int32_t orientation,
                                        int16_t xResolution, int16_t yResolution, int32_t mapped,
                                        int32_t bounded, int32_t& counter) {
  counter = 0;
  GMediaPool* pool = GetMediaList();
  if (!pool) return -1;
  GShortPoint minimum(0, 0);
  // Without bounds the limits span every non-negative 16-bit size. With bounds, a missing custom
  // medium leaves its side open.
  GShortPoint maximum(32767, 32767);
  if (bounded) {
    if (GMedia* m = pool->FindMedia(kSmallestCustomMedia, orientation, xResolution, yResolution)) {
      minimum = *m->GetPageSize();
    }
    if (GMedia* m = pool->FindMedia(kLargestCustomMedia, orientation, xResolution, yResolution)) {
      maximum = *m->GetPageSize();
    }
  }
  std::unique_ptr<GMediaIterator> it(
      pool->CreateMediaIterator(orientation, xResolution, yResolution, minimum, maximum));
  bool matched = false;
  while (it->Advance()) {
    GMedia* medium = it->CurrentMedia();
    if (medium && !EnumerationStep(medium, medium->GetMediaId(), formMapping_,
                                   mapped != 0, callback, data, counter, matched)) {
      break;
    }
  }
  return matched ? 1 : -1;
}

int32_t GDriverServices::EnumerateWithCallback(TrayCallback callback, void* data, int32_t mapped,
                                               int32_t& counter) {
  counter = 0;
  bool matched = false;
  // Ending the inner walk over a unit's members does not end the outer walk over units, so the
  // flag carries the stop outward.
  bool stop = false;
  ForEachChild(GetPaperHandlingUnits(), [&](MPersistentObject* child) {
    if (!child->IsKindOf(GPaperHandlingDevice::kClassId)) return true;
    auto* unit = static_cast<GPaperHandlingDevice*>(child);
    // Trays of units that are not installed are neither offered nor counted. The counter runs on
    // from one unit to the next.
    if (!unit->IsInstalled() || unit->GetKind() != GPaperHandlingDevice::kPaperSource) return true;
    ForEachChild(unit, [&](MPersistentObject* member) {
      if (!member->IsKindOf(GTray::kClassId)) return true;
      auto* tray = static_cast<GTray*>(member);
      stop = !EnumerationStep(tray, tray->GetTrayId(), trayMapping_, mapped != 0,
                              callback, data, counter, matched);
      return !stop;
    });
    return !stop;
  });
  return matched ? 1 : -1;
}

// Adds one entry per child of group 701, numbered by position: the third child maps source code
// 16690 + 2 = 16692 to code 52. The current settings are created if needed. The returned group
// still belongs to them and may be null.
MPersistentObject* GDriverServices::BuildExtraMediaTypeMapping(GResourceMappingList& list) {
  MPersistentObject* settings = GetCurrentSettings();
  MPersistentObject* group = settings ? settings->FindByKey(701) : nullptr;
  uint32_t i = 0;
  ForEachChild(group, [&](MPersistentObject*) {
    list.AddMapping(new GResourceMapping(16690 + i, static_cast<uint16_t>(50 + i), 0, 0));
    ++i;
    return true;
  });
  return group;
}

int32_t GDriverServices::IsKnownMediaType(uint16_t code) {
  if (mediaTypeMapping_ && mediaTypeMapping_->FindByMappedCode(code)) return 1;
  // Built anew for each call, so it follows the current settings, and discarded on return. It is
  // needed only when the fixed mapping does not know the code.
  GResourceMappingList extra(0);
  BuildExtraMediaTypeMapping(extra);
  return extra.FindByMappedCode(code) ? 1 : 0;
}

int32_t GDriverServices::CanUseForm(int32_t orientation, int16_t xResolution, int16_t yResolution,
                                    int32_t bounded, uint16_t formNumber) {
  int32_t counter = 0;
  // The device's own media come first, in mapped mode so that each carries its form number. The
  // user's custom sizes are searched only if none of them matches.
  if (EnumerateMedia(&MatchMappedCode<GMedia>, &formNumber, orientation, xResolution, yResolution, 1, bounded,
                     counter) == 1) {
    return 1;
  }
  // Without settings there are no custom sizes to check against, and the form is accepted.
  if (!currentSettings_) return 1;
  int32_t minX = 0, minY = 0, maxX = 32767, maxY = 32767;
  if (bounded) {
    if (GMediaPool* pool = GetMediaList()) {
      if (GMedia* m = pool->FindMedia(kSmallestCustomMedia, 0, xResolution, yResolution)) {
        minX = m->GetPageSize()->x;
        minY = m->GetPageSize()->y;
      }
      if (GMedia* m = pool->FindMedia(kLargestCustomMedia, 0, xResolution, yResolution)) {
        maxX = m->GetPageSize()->x;
        maxY = m->GetPageSize()->y;
      }
    }
  }
  int32_t usable = 0;
  ForEachChild(currentSettings_->FindByKey(276), [&](MPersistentObject* entry) {
    if (!entry->IsKindOf(GCustomMediaSize::kClassId)) return true;
    auto* size = static_cast<GCustomMediaSize*>(entry);
    uint16_t form = 0;
    // Custom sizes are matched by form number too, so a size whose id has no entry in the form
    // mapping can never qualify.
    if (!PaperIdToFormIndex(size->GetId(), form) || form != formNumber) return true;
    const GSizePair pixels = size->ToPixels(static_cast<uint16_t>(xResolution),
                                            static_cast<uint16_t>(yResolution));
    // Widened so that the comparison with the signed limits holds for the whole range of the pixel
    // values.
    const int64_t w = pixels.width;
    const int64_t h = pixels.height;
    // The limits are inclusive: with a largest width of 5100, a size 5100 wide passes and one 5101
    // wide does not.
    usable = minX <= w && w <= maxX && minY <= h && h <= maxY;
    return !usable;
  });
  return usable;
}

// ------------------------------------------------------------ settings

int32_t GDriverServices::ApplySettings(MPersistentObject* settings) {
  // Null means the current settings. The result is 0, with nothing changed, if there are no
  // settings, no device settings group or no printer configuration.
  MPersistentObject* source = settings ? settings : currentSettings_;
  if (!source) return 0;
  // Accepts either the device settings group itself or a tree that contains it.
  if (source->GetKey() != kDeviceSettingsKey) source = source->FindByKey(kDeviceSettingsKey);
  GConfiguration* printer = GetPrinterConfiguration();
  if (!source || !printer) return 0;
  MPersistentObject* group = printer->FindByKey(kSettingsGroupKey);
  GConfiguration* backEnd = GetMemberConfiguration(kBackEndKey);

  int16_t value = 0;
  // If the back end has no range attribute 202 of its own, it is given the one from the settings
  // group, so the value set here shows in both places.
  if (ValueOf(source, 307, value) && backEnd) {
    auto* memory = ChildOf<GRangeAttribute>(backEnd, 202);
    if (!memory) {
      memory = ChildOf<GRangeAttribute>(group, 202);
      if (memory) backEnd->Add(memory);  // held by both from now on
    }
    if (memory) memory->SetValue(value);
  }
  struct Row {
    uint32_t source;
    bool inGroup;  // else the printer configuration
    uint32_t target;
  };
  static constexpr Row kRows[] = {
      {925, true, 201}, {918, true, 1011}, {308, true, 204},
      {245, false, 245}, {310, true, 231}, {311, false, 311},
  };
  for (const Row& row : kRows) {
    // A value absent from the settings leaves the printer's value as it is.
    if (!ValueOf(source, row.source, value)) continue;
    if (row.inGroup) {
      SetValueOf(group, row.target, value);
    } else if (MPersistentObject* found = printer->FindByKey(row.target);
               found && found->IsKindOf(GValueAttribute::kClassId)) {
      // The printer's configuration is made of its own part and its
      // members' parts: the value is inside one of them.
      static_cast<GValueAttribute*>(found)->SetValue(value);
    }
  }
  // Reduced to a switch: 1 stays 1, and any other value, such as 2, becomes 0.
  if (ValueOf(source, 239, value)) SetValueOf(group, 226, value == 1 ? 1 : 0);
  if (ValueOf(source, 317, value)) SetValueOf(backEnd, 317, value);

  // The order matters: stored objects may replace the whole pool of paper units, and the installed
  // marks must then be set on the new units. The other way round they would be lost with the old
  // pool.
  ApplyStoredObjects();
  ApplyInstalledOptions(source, group);
  if (ValueOf(source, 441, value)) SetValueOf(group, 441, value);
  if (ValueOf(source, 915, value)) SetValueOf(printer, 915, value);
  return 1;
}

void GDriverServices::ApplyStoredObjects() {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return;
  MPersistentObject* group = GetPrinterConfiguration();
  group = group ? group->FindByKey(kSettingsGroupKey) : nullptr;

  // The bin pool is taken only when every unit in it is a paper-handling
  // device.
  if (MPersistentObject* pool =
          factory->RestoreObjectOfKind(this, RWWString(u"DEKBinPool"), GAttributeComposite::kClassId)) {
    // Starts as true, so an empty pool is accepted. The walk ends at the first child of another
    // kind.
    bool units = true;
    ForEachChild(pool, [&units](MPersistentObject* child) {
      units = child->IsKindOf(GPaperHandlingDevice::kClassId);
      return units;
    });
    if (!units) {
      RWReportInputError(RWEnvironmentError("stored bin pool holds something else than units"));
    } else if (group) {
      // The pool must carry this key itself, because later lookups such as GetPaperHandlingUnits
      // search by it.
      pool->SetKey(kPaperUnitsKey);
      group->ReplaceByKey(kPaperUnitsKey, pool);
    }
    // Gives up the hold obtained from the restore, whether or not the group has taken the pool.
    Drop(pool);
  }
  if (MPersistentObject* map = factory->RestoreObjectOfKind(this, RWWString(u"DEKOSTrayMap"),
                                                            GResourceMappingList::kClassId)) {
    // SetTrayMapping takes ownership, so there is no Drop here, unlike for the pool and the two
    // maps below.
    SetTrayMapping(static_cast<GResourceMappingList*>(map));
  }
  struct Stored {
    const char16_t* name;
    uint32_t member;
    uint32_t key;
  };
  // Each map goes to one member's configuration: the first to the back end under key 85, the
  // second to the job language under key 93. If the member is absent, the map is just released.
  static constexpr Stored kMaps[] = {{u"DEKPDLTrayMap", kBackEndKey, 85},
                                     {u"DEKPJLBinMap", kJobLanguageKey, 93}};
  for (const Stored& stored : kMaps) {
    MPersistentObject* map =
        factory->RestoreObjectOfKind(this, RWWString(stored.name), MAssociationList::kClassId);
    if (!map) continue;
    if (GConfiguration* configuration = GetMemberConfiguration(stored.member)) {
      map->SetKey(stored.key);
      configuration->ReplaceByKey(stored.key, map);
    }
    Drop(map);
  }
}

// Marks which optional paper units are installed, by comparing their names with texts 316 for
// output and 315 for input, and sets default members. Units that are not optional keep their
// installed state.
void GDriverServices::ApplyInstalledOptions(MPersistentObject* source, MPersistentObject* group) {
  auto* outputName = ChildOf<GStringAttribute>(source, 316);
  auto* inputName = ChildOf<GStringAttribute>(source, 315);
  int16_t trayFlag = 0;
  bool trayFlagLeft = ValueOf(source, 275, trayFlag) && trayFlag == 1;
  int16_t fixedDefault = 0;
  const bool hasFixedDefault = ValueOf(source, 274, fixedDefault);
  int16_t inputDefault = 0;
  const bool hasInputDefault = ValueOf(source, 318, inputDefault);
  int16_t outputDefault = 0;
  const bool hasOutputDefault = ValueOf(source, 213, outputDefault);
  // This flag and trayFlagLeft are used up by the first unit that fits, so a second unit with the
  // same name is not marked as well.
  bool inputLeft = inputName != nullptr;

  ForEachChild(group ? group->FindByKey(kPaperUnitsKey) : nullptr, [&](MPersistentObject* child) {
    if (!child->IsKindOf(GPaperHandlingDevice::kClassId)) return true;
    auto* unit = static_cast<GPaperHandlingDevice*>(child);
    RWCString name;
    unit->GetName(name);
    auto setDefault = [unit](bool has, int16_t key) {
      // A default is set only where there is a choice and the unit really has that member.
      if (has && unit->GetMemberCount() > 1 && unit->HasMember(key)) unit->SetDefaultMemberKey(key);
    };
    if (unit->IsOptional() != 1) {
      setDefault(hasFixedDefault, fixedDefault);
      return true;
    }
    if (unit->GetKind() == GPaperHandlingDevice::kOutput) {
      // Without an output name in the settings, every optional output unit is switched off.
      const bool installed = outputName && name == outputName->GetValue();
      unit->SetInstalled(installed ? 1 : 0);
      if (installed && hasOutputDefault) unit->SetDefaultMemberKey(outputDefault);
      return true;
    }
    if (unit->GetKind() != GPaperHandlingDevice::kPaperSource) return true;
    int32_t installed = 0;
    if (inputLeft && name == inputName->GetValue()) {
      installed = 1;
      setDefault(hasInputDefault, inputDefault);
      inputLeft = false;
    }
    // Independent of the name: the first optional paper source whose first member is a tray with
    // id 5 is switched on, even if its name does not match.
    if (trayFlagLeft) {
      std::unique_ptr<GCompositeIterator> it(unit->CreateIterator());
      MPersistentObject* first = it && it->Advance() ? it->Current() : nullptr;
      if (first && first->IsKindOf(GTray::kClassId) && static_cast<GTray*>(first)->GetTrayId() == 5) {
        installed = 1;
        trayFlagLeft = false;
      }
    }
    // Also switches off units that neither test selected, so marks from an earlier call do not
    // linger.
    unit->SetInstalled(installed);
    return true;
  });
}

// Copies values 266, 267 and 268 from group 362 of source to group 329 of target. A row is skipped
// if a group or value is missing. The result is target itself, not a copy.
MPersistentObject* GDriverServices::CopySettingsByTable(MPersistentObject* source,
                                                       MPersistentObject* target) {
  struct Row {
    RWClassID kind;
    uint32_t sourceKey;
    uint32_t sourceGroup;
    uint32_t targetKey;
    uint32_t targetGroup;
  };
  static constexpr Row kTable[] = {
      {GValueAttribute::kClassId, 266, 362, 266, 329},
      {GValueAttribute::kClassId, 267, 362, 267, 329},
      {GValueAttribute::kClassId, 268, 362, 268, 329},
      {0, 0, 0, 0, 0},
  };
  // The row with source key 0 ends the table, so new rows must be placed before it.
  for (const Row* row = kTable; row->sourceKey != 0; ++row) {
    MPersistentObject* from = source ? source->FindByKey(row->sourceGroup) : nullptr;
    MPersistentObject* to = target ? target->FindByKey(row->targetGroup) : nullptr;
    int16_t value = 0;
    if (from && to && row->kind == GValueAttribute::kClassId && ValueOf(from, row->sourceKey, value)) {
      SetValueOf(to, row->targetKey, value);
    }
  }
  return target;
}

// ------------------------------------------------------------ installed fonts

GDeviceFontListComposite* GDriverServices::RefreshAddedFonts() {
  // Brings the stored font lists into line with the font sources present now. The caller receives
  // the composite, which may be null, and is responsible for releasing it.
  GOSFactory* factory = GetOSFactory();
  if (!factory) return nullptr;
  GDeviceFontListComposite* composite = static_cast<GDeviceFontListComposite*>(
      factory->RestoreObjectOfKind(this, RWWString(u"AddedFonts"), GDeviceFontListComposite::kClassId));
  UpdateMassStorageFontsFlag(this);
  // With the flag off and no stored lists there is nothing to update, so no source is opened.
  if (!ReadMassStorageFontsFlag(this) && (!composite || composite->GetCount() == 0)) {
    return composite;
  }
  bool changed = false;
  for (int32_t i = 0; i < kFontSourceCount; ++i) {
    GFontMetricsFile source(i, this);
    const int32_t state = GetFontSourceState(this, i);
    uint32_t listKey = 0;
    const bool opened = source.Open(listKey) != nullptr;
    // A source in state 1 is read again. One in state 0 is taken up by itself only if its index
    // lies below kFirstDimmSource.
    if (opened && (state == 1 || (state == 0 && i < kFirstDimmSource))) {
      SetFontSourceState(this, i, 1);
      if (!composite) composite = new GDeviceFontListComposite;
      uint32_t key = 0;
      if (source.ReadAll(key)) {
        GDeviceFontList* held = composite->FindByKey(listKey);
        // A held list is replaced only by a source with a higher header value: with 3 held, a
        // source at 3 changes nothing and one at 4 replaces it.
        if (!held || held->GetHeaderValue() < source.GetHeaderValue()) {
          if (GDeviceFontList* fresh = source.BuildFontList()) {
            // The old list is given up only once the new one exists, so a failed build keeps it.
            // It is removed first so that the key is not held twice.
            if (held) Drop(composite->TakeByKey(listKey));
            composite->Add(fresh);
            changed = true;
          }
        }
      }
      continue;
    }
    // A source that opened but was not accepted keeps its state; just one that cannot be opened is
    // set to 0. In both cases its stored list is removed below.
    if (!opened) SetFontSourceState(this, i, 0);
    if (composite && !IsServerPrinter() && composite->FindByKey(FontSourceListKey(i))) {
      Drop(composite->TakeByKey(FontSourceListKey(i)));
      changed = true;
    }
  }
  if (changed) {
    // Flag and stored object are written together, and only after a change. The flag becomes 0
    // when the last list has gone.
    SetMassStorageFontsFlag(composite && composite->GetCount() > 0 ? 1 : 0, this);
    factory->SaveObject(this, RWWString(u"AddedFonts"), composite);
  }
  return composite;
}

// Makes the printer's installed fonts follow composite, which stays with the caller. Null counts
// as empty and removes the lists under all keys in kFontListKeys; lists under other keys stay.
void GDriverServices::SyncAddedFonts(const GDeviceFontListComposite* composite) {
  auto* installed = ChildOf<GDeviceFontListComposite>(GetPrinterConfiguration(), kInstalledFontsKey);
  if (!installed) return;
  for (uint32_t key : kFontListKeys) {
    if (installed->FindByKey(key) && (!composite || !composite->FindByKey(key))) {
      Drop(installed->TakeByKey(key));
    }
  }
  if (composite && composite->GetCount() > 0) installed->MergeFrom(*composite);
}

// ------------------------------------------------------------ stored objects

int32_t GDriverServices::ConvertStoredObject(const RWCString& name) {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return 0;
  const RWWString wide = RWWString::FromMultibyte(name.Data());
  // The restored object is handed over, null included, and is written back under the same name.
  return ResaveThroughCodec(factory->RestoreObject(this, wide, 3), &wide);
}

// Passes no name, so the object is saved under the decimal form of its own key.
int32_t GDriverServices::ConvertStoredObjectByNumber(int32_t number) {
  GPrinterDataStore store(this);
  return ResaveThroughCodec(store.RestoreObjectByNumber(number, 3), nullptr);
}

// Writes the object through the codec, reads it back and saves the resulting tree. It takes over
// object and releases it in every case. The result is 1 only if the save succeeded.
int32_t GDriverServices::ResaveThroughCodec(MPersistentObject* object, const RWWString* name) {
  if (!object) return 0;
  GOSFactory* factory = GetOSFactory();
  // A tree larger than the first buffer is written again into a larger
  // one, never cut short.
  std::vector<char> bytes;
  bool written = false;
  for (uint32_t size = kCodecBufferSize; size <= kCodecBufferLimit && !written; size *= 2) {
    bytes.assign(size, 0);
    GPersistentOutputStream holder(bytes.data(), bytes.size(), kBinaryStreamFormat);
    GConfigurationStreamCodec codec;
    const int32_t result =
        codec.Write(object, *holder.Stream(), holder, GConfigurationStreamCodec::kLongForm);
    // Pending bytes must reach the buffer before the position is taken, or the length would come
    // out too small.
    holder.Stream()->FlushOutput();
    const int64_t used = holder.Position();
    // A completely filled buffer counts as too small, since it cannot be told from a cut one: at
    // size 4096, 4095 bytes are accepted and 4096 lead to another try at 8192, if the limit
    // allows.
    if (result == 1 && holder.Stream()->IsGood() && used > 0 && used < int64_t{size}) {
      bytes.resize(static_cast<size_t>(used));
      written = true;
    }
  }
  // Released before the checks, so that no return below can leak it.
  Drop(object);
  if (!written || !factory) return 0;

  MPersistentObject* tree = nullptr;
  {
    GPersistentInputStream holder(bytes.data(), bytes.size(), kBinaryStreamFormat);
    GConfigurationStreamCodec codec;
    // Format and form must be the same as for writing above, or the bytes would not be understood.
    tree = codec.Read(*holder.Stream(), holder, this, GConfigurationStreamCodec::kLongForm);
  }
  if (!tree) return 0;
  // Settings sets are not saved as read; each is first rebuilt on the printer's template set.
  if (tree->GetKey() == kSettingsSetsKey) {
    auto* sets = new GAttributeComposite(kSettingsSetsKey);
    RebuildSettingsSets(tree, sets);
    Drop(tree);
    tree = sets;
  }
  const RWWString target = name ? *name : DecimalName(tree->GetKey());
  const int32_t saved = factory->SaveObject(this, target, tree);
  Drop(tree);
  return saved == 1 ? 1 : 0;
}

// Adds to newSets one copy of the template per old set, filled with that set's values. Children
// are also removed from the old sets, so oldSets should only be released afterwards.
void GDriverServices::RebuildSettingsSets(MPersistentObject* oldSets, MPersistentObject* newSets) {
  MPersistentObject* configuration = GetPrinterConfiguration();
  MPersistentObject* templ = configuration ? configuration->FindByKey(kTemplateSetKey) : nullptr;
  if (!templ || !oldSets || !newSets) return;
  std::vector<MPersistentObject*> old;
  ForEachChild(oldSets, [&old](MPersistentObject* child) {
    old.push_back(child);
    return true;
  });
  for (MPersistentObject* set : old) {
    MPersistentObject* made = templ->DeepCopy();
    // The copy must not keep the template's key, which marks one particular set among the old
    // ones.
    made->SetKey(0);
    if (set->GetKey() == kTemplateSetKey) {
      // From the old set with the template's key just these four children are carried over, as
      // copies. One that it lacks disappears from the new set too; the rest comes from the
      // template.
      for (uint32_t key : {376u, 379u, 328u, 260u}) {
        Drop(made->RemoveByKey(key));
        if (MPersistentObject* mine = set->FindByKey(key)) made->Add(mine->DeepCopy());
      }
    } else {
      // Collected first because Replace changes the children that the walk would be passing over.
      std::vector<MPersistentObject*> slots;
      ForEachChild(made, [&slots](MPersistentObject* child) {
        slots.push_back(child);
        return true;
      });
      for (MPersistentObject* slot : slots) {
        // The template decides which children exist: old ones without a slot are left behind, and
        // slots without an old value keep the template's. The old child itself is put in, not a
        // copy.
        if (MPersistentObject* mine = set->FindByKey(slot->GetKey())) made->Replace(slot, mine);
      }
      // Text 376 is moved over separately, so it survives even if the template has no slot for it.
      if (MPersistentObject* text = set->RemoveByKey(376)) made->Add(text);
    }
    newSets->Add(made);
  }
}
