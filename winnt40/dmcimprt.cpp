/*
 * Takes printer settings out of a configuration library loaded at run time and writes them to two
 * places: the settings tree itself and a parallel set of attributes, the import target. Run splits
 * the printer's name, checks the registry, opens a configuration and walks one or two sections of
 * features. Each listed feature with a bridge gets a short-lived one, which asks the library for
 * the value, maps it to the driver's own and writes it. The library keeps the current context and
 * list position between calls, so the order of calls matters. The importer's destructor saves the
 * target if a printing feature was taken.
 */
#include "winnt40/dmcimprt.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/pobject.h"
#include "platform/ui/winuser.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/svctree.h"
#include "winnt40/ntuidrv.h"

using zkui::GroupSetting;

// ------------------------------------------------------------ the library

const char* const GDMCLibrary::kEntryNames[kEntryCount] = {
    "DMCStartConfig", "DMCSetListSeparator", "DMCSetContextRelative", "DMCSetContext", "DMCSet",
    "DMCGetOptionAttribute", "DMCGetNamedOptionAttribute", "DMCGetNamedFeatureAttribute", "DMCGetListSeparator",
    "DMCGetFeatureAttribute", "DMCGetContext", "DMCGet", "DMCEnumOptions", "DMCEnumOptionAttributes",
    "DMCEnumListToken", "DMCEnumFeatures", "DMCEnumFeatureAttributes", "DMCEndConfig", "DMCCharToWide",
    "DMCWideToChar",
};

// Every early return leaves loaded_ and bound_ at 0 and the entry table null, so an object that
// failed to load can still be called: its forwarders answer 0.
GDMCLibrary::GDMCLibrary() {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return;
  path_ = factory->GetModuleDirectory();
  path_.Append(factory->PathSeparator());
  path_.Append(RWWString(zkdmc::kLibraryFile));
  WinExec(Command("/s").c_str(), SW_SHOW);
  module_ = LoadLibraryW(path_.Data());
  loaded_ = module_ ? 1 : 0;
  if (!loaded_) return;
  // The index ties kEntryNames to the Entry enum, so both lists must change together: "DMCGet" is
  // name 11 and kGet is 11. A name the library doesn't export leaves a null entry, which Forward
  // turns into the answer 0, and bound_ is still set.
  for (int32_t i = 0; i < kEntryCount; ++i) entries_[i] = reinterpret_cast<void*>(GetProcAddress(module_, kEntryNames[i]));
  bound_ = 1;
}

GDMCLibrary::~GDMCLibrary() {
  if (!module_) return;
  // The module is let go before the unregister command starts, so module_ no longer holds the file
  // by then.
  FreeLibrary(module_);
  // Unregistered under the name it was registered by.
  WinExec(Command("/s /u").c_str(), SW_HIDE);
}

// Builds for instance regsvr32 /s "<directory>\ZKCDMC32.dll". path_ must be complete before this
// is called, and it is converted because WinExec takes a narrow string.
std::string GDMCLibrary::Command(const char* switches) const {
  // The path is quoted: the driver's directory may hold blanks.
  return std::string("regsvr32 ") + switches + " \"" + path_.ToMultibyte().Data() + "\"";
}

// Here and in the forwarders below, the function type and the entry index must belong together:
// Forward casts a plain pointer, so the compiler can't notice a mismatched pair. An answer of 0
// may mean either a failed call or a missing entry point.
int32_t GDMCLibrary::StartConfig(const char16_t* printer, int32_t mode, const char16_t* context,
                                 int32_t reserved) const {
  return Forward<DMCStartConfigFn>(kStartConfig, printer, mode, context, reserved);
}
int32_t GDMCLibrary::SetListSeparator(char16_t separator) const {
  return Forward<DMCSetListSeparatorFn>(kSetListSeparator, separator);
}
int32_t GDMCLibrary::SetContextRelative(const char16_t* path) const {
  return Forward<DMCSetContextRelativeFn>(kSetContextRelative, path);
}
int32_t GDMCLibrary::SetContext(const char16_t* path) const { return Forward<DMCSetContextFn>(kSetContext, path); }
int32_t GDMCLibrary::Set(int32_t flags, const char16_t* value) const { return Forward<DMCSetFn>(kSet, flags, value); }
int32_t GDMCLibrary::GetOptionAttribute(const char16_t* option, const char16_t* attribute, char16_t* buffer,
                                        uint32_t size) const {
  return Forward<DMCGetOptionAttributeFn>(kGetOptionAttribute, option, attribute, buffer, size);
}
int32_t GDMCLibrary::GetNamedOptionAttribute(const char16_t* feature, const char16_t* option,
                                             const char16_t* attribute, char16_t* buffer, uint32_t size) const {
  return Forward<DMCGetNamedOptionAttributeFn>(kGetNamedOptionAttribute, feature, option, attribute, buffer, size);
}
int32_t GDMCLibrary::GetNamedFeatureAttribute(const char16_t* feature, const char16_t* attribute, char16_t* buffer,
                                              uint32_t size) const {
  return Forward<DMCGetNamedFeatureAttributeFn>(kGetNamedFeatureAttribute, feature, attribute, buffer, size);
}
int32_t GDMCLibrary::GetListSeparator(char16_t* separator) const {
  return Forward<DMCGetListSeparatorFn>(kGetListSeparator, separator);
}
int32_t GDMCLibrary::GetFeatureAttribute(const char16_t* attribute, char16_t* buffer, uint32_t size) const {
  return Forward<DMCGetFeatureAttributeFn>(kGetFeatureAttribute, attribute, buffer, size);
}
int32_t GDMCLibrary::GetContext(char16_t* buffer, uint32_t size) const {
  return Forward<DMCGetContextFn>(kGetContext, buffer, size);
}
int32_t GDMCLibrary::Get(int32_t flags, char16_t* buffer, uint32_t size) const {
  return Forward<DMCGetFn>(kGet, flags, buffer, size);
}
int32_t GDMCLibrary::EnumOptions(char16_t* buffer, uint32_t size) const {
  return Forward<DMCEnumOptionsFn>(kEnumOptions, buffer, size);
}
int32_t GDMCLibrary::EnumOptionAttributes(const char16_t* option, char16_t* buffer, uint32_t size) const {
  return Forward<DMCEnumOptionAttributesFn>(kEnumOptionAttributes, option, buffer, size);
}
int32_t GDMCLibrary::EnumListToken(char16_t* item, uint32_t size, const char16_t* list) const {
  return Forward<DMCEnumListTokenFn>(kEnumListToken, item, size, list);
}
int32_t GDMCLibrary::EnumFeatures(const char16_t* section, char16_t* buffer, uint32_t size) const {
  return Forward<DMCEnumFeaturesFn>(kEnumFeatures, section, buffer, size);
}
int32_t GDMCLibrary::EnumFeatureAttributes(char16_t* buffer, uint32_t size) const {
  return Forward<DMCEnumFeatureAttributesFn>(kEnumFeatureAttributes, buffer, size);
}
int32_t GDMCLibrary::EndConfig() const { return Forward<DMCEndConfigFn>(kEndConfig); }
int32_t GDMCLibrary::CharToWide(const char* text, char16_t* buffer, uint32_t size) const {
  return Forward<DMCCharToWideFn>(kCharToWide, text, buffer, size);
}
int32_t GDMCLibrary::WideToChar(const char16_t* text, char* buffer, uint32_t size) const {
  return Forward<DMCWideToCharFn>(kWideToChar, text, buffer, size);
}

// ------------------------------------------------------------ bridges

namespace {

// A buffer of blanks with a terminator, as the library expects it, cut at
// its last character again after the library wrote into it.
struct TextBuffer {
  // The size must be at least 1, since back() needs an element. A size of 254 gives 253 blanks and
  // the terminator.
  explicit TextBuffer(uint32_t size) : text(size, u' ') { text.back() = 0; }
  void Refill() {
    std::fill(text.begin(), text.end(), u' ');
    text.back() = 0;
  }
  // The view ends at the first null and points into this buffer, so it is good only until the next
  // Refill or the buffer's end. A buffer the library left alone reads as a run of blanks, which
  // matches no token.
  std::u16string_view Answer() {
    text.back() = 0;
    return std::u16string_view(text.data());
  }
  uint32_t Size() const { return static_cast<uint32_t>(text.size()); }
  std::vector<char16_t> text;
};

// Null stands both for a missing setting and for one of another class. The class test is what
// makes the static_cast here, and the ones in the bridges' Write methods, valid.
GValueAttribute* ValueSetting(MPersistentObject* settings, uint32_t group, uint32_t key) {
  MPersistentObject* found = GroupSetting(settings, group, key);
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found) : nullptr;
}

GStringAttribute* TextSetting(MPersistentObject* settings, uint32_t group, uint32_t key) {
  MPersistentObject* found = GroupSetting(settings, group, key);
  return found && found->IsKindOf(GStringAttribute::kClassId) ? static_cast<GStringAttribute*>(found) : nullptr;
}

// A target without this key is passed over, so a bridge can write its setting even where the
// target has no counterpart.
void SetTargetValue(MPersistentObject* target, uint32_t key, int16_t value) {
  if (GValueAttribute* attribute = zksvc::ChildOf<GValueAttribute>(target, key)) attribute->SetValue(value);
}

void SetTargetText(MPersistentObject* target, uint32_t key, const RWCString& text) {
  if (GStringAttribute* attribute = zksvc::ChildOf<GStringAttribute>(target, key)) attribute->SetValue(text);
}

// 1 when setting 264 (a different first page) of group 364 is there and 0:
// the other pages follow the first.
bool OtherPagesFollow(MPersistentObject* settings) {
  // A missing setting counts as "does not follow", so the other pages are then left as they are.
  GValueAttribute* different = ValueSetting(settings, 364, 264);
  return different && different->GetValue() == 0;
}

// The position of a token is the value it stands for: "LETTER" is 1 and "A4" is 23. Inserting or
// moving an entry shifts the values of those after it, and the assertion below checks the count
// alone.
constexpr const char16_t* kPaperTokens[] = {
    u"UNDEFINED", u"LETTER", u"LETTER_EXTRA", u"LETTER_EXTRA_TRANSVERSE", u"LETTER_TRANSVERSE", u"LETTER_SMALL",
    u"LEGAL", u"LEGAL_EXTRA", u"ENV_10", u"ENV_11", u"ENV_12", u"ENV_14", u"ENV_9", u"ENV_C5", u"ENV_B5",
    u"ENV_DL", u"ENV_MONARCH", u"EXECUTIVE", u"FOLIO", u"LEDGER", u"10X14", u"11X17", u"A3", u"A4", u"A4_EXTRA",
    u"A4_TRANSVERSE", u"A4_SMALL", u"A5", u"B4", u"B5", u"BSHEET", u"CSHEET", u"DSHEET", u"ESHEET", u"NOTE",
    u"QUARTO", u"STATEMENT", u"TABLOID", u"TABLOID_EXTRA", u"B4_JIS", u"B5_JIS", u"JDBL_POSTCARD",
    u"EXECUTIVE_JIS", u"P16K", u"P8K", u"11X17_MAX", u"A3_OVERSIZE", u"INDEX_CARD_3X5", u"INDEX_CARD_4X6",
    u"INDEX_CARD_5X8", u"ENV_A2", u"A6_CARD", u"ENV_C6", u"JISB6", u"JIS_POSTCARD", u"POSTCARD", u"B5ISO", u"A6",
    u"85x13", u"ENV_JAPAN_3", u"ENV_JAPAN_4", u"HAGAKICARD", u"SUPERB",
};
constexpr uint32_t kPaperRowCount = sizeof kPaperTokens / sizeof kPaperTokens[0];
static_assert(kPaperRowCount == 63);

const GDMCFeatureBridge::Row* PaperRows() {
  // Built once on first use and kept for the life of the process, because the bridges hold a bare
  // pointer to the rows. The tokens view string literals, so they stay valid too.
  static const auto* rows = [] {
    auto* table = new GDMCFeatureBridge::Row[kPaperRowCount];
    for (uint32_t i = 0; i < kPaperRowCount; ++i) table[i] = {static_cast<int16_t>(i), kPaperTokens[i]};
    return table;
  }();
  return rows;
}

// The setting and the target may receive different numbers: the setting gets the id after the form
// mapping, the target the row's own value.
class GDMCPaperSizeBridge : public GDMCFeatureBridge {
 public:
  GDMCPaperSizeBridge(const GDMCLibrary* library, GDriverServices* services)
      : GDMCFeatureBridge(library, u"printing/PaperSize", PaperRows(), kPaperRowCount, 362, 260),
        services_(services) {}

 protected:
  int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row* row,
                std::u16string_view) override {
    // Import has already found this setting and its class, so the pointer needs no test here.
    auto* paper = static_cast<GValueAttribute*>(FindSetting(settings));
    if (!row) {
      paper->SetValue(1);  // Letter
      return 0;
    }
    // The paper id the driver knows the form by.
    int16_t id = row->value;
    uint16_t form = 0;
    int16_t mapped = 0;
    // The id goes to a form index and back to the id the services prefer for that form. If there
    // are no services or either step fails, the row's value is used as it is; "A4" then writes 23.
    if (services_ && services_->PaperIdToFormIndex(id, form) && services_->FormIndexToPaperId(form, mapped)) {
      id = mapped;
    }
    paper->SetValue(id);
    SetTargetValue(target, 1106, row->value);
    SetTargetValue(target, 1111, 1);
    return 1;
  }

 private:
  GDriverServices* services_;
};

constexpr GDMCFeatureBridge::Row kQualityRows[] = {{-1, u"Fast"}, {0, u"Normal"}, {1, u"Best"}};

// An unknown answer is treated as Normal: 0 goes into both the setting and the target, and the
// import still reports a value taken.
class GDMCPrintQualityBridge : public GDMCFeatureBridge {
 public:
  explicit GDMCPrintQualityBridge(const GDMCLibrary* library)
      : GDMCFeatureBridge(library, u"printing/PrintQuality", kQualityRows, 3, 362, 901) {}

 protected:
  int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row* row,
                std::u16string_view) override {
    const int16_t value = row ? row->value : 0;
    static_cast<GValueAttribute*>(FindSetting(settings))->SetValue(value);
    SetTargetValue(target, 1104, value);
    // The default counts as taken.
    return 1;
  }
};

constexpr GDMCFeatureBridge::Row kBinRows[] = {{1, u"Tray2"}, {19, u"Auto"}, {6, u"Tray1"}, {18, u"Manual"}};

// Takes the bin of the first page and, when the other pages follow it, theirs as well. "Tray1"
// writes 6 to setting 258 and target 1105, and with setting 264 at 0 also to setting 263 and
// target 1108.
class GDMCInputBinBridge : public GDMCFeatureBridge {
 public:
  explicit GDMCInputBinBridge(const GDMCLibrary* library)
      : GDMCFeatureBridge(library, u"printing/InputBin", kBinRows, 4, 364, 258) {}

 protected:
  int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row* row,
                std::u16string_view) override {
    const int16_t bin = row ? row->value : 1;
    static_cast<GValueAttribute*>(FindSetting(settings))->SetValue(bin);
    // An unknown answer has put bin 1, the value of "Tray2", into the setting, but leaves the
    // target and the other pages alone and doesn't count as taken.
    if (!row) return 0;
    SetTargetValue(target, 1105, bin);
    GValueAttribute* others = ValueSetting(settings, 364, 263);
    if (others && OtherPagesFollow(settings)) {
      others->SetValue(bin);
      SetTargetValue(target, 1108, bin);
    }
    return 1;
  }
};

constexpr GDMCFeatureBridge::Row kGreyRows[] = {{0, u"Disable"}, {1, u"Enable"}};

class GDMCGreyBridge : public GDMCFeatureBridge {
 public:
  explicit GDMCGreyBridge(const GDMCLibrary* library)
      : GDMCFeatureBridge(library, u"printing/PrintColorAsGray", kGreyRows, 2, 364, 296) {}

 protected:
  int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row* row,
                std::u16string_view) override {
    if (!row) return 0;  // the setting stays as it was
    static_cast<GValueAttribute*>(FindSetting(settings))->SetValue(row->value);
    SetTargetValue(target, 1103, row->value);
    // An administrator's lock on the feature locks the setting.
    TextBuffer lock(zkdmc::kItemSize);
    // The result isn't tested: without an answer the buffer stays blank and equals neither
    // spelling below, so no lock is set. The comparison is exact, so "True" doesn't lock either.
    library_->GetNamedFeatureAttribute(feature_, u"lock", lock.text.data(), lock.Size());
    const std::u16string_view answer = lock.Answer();
    if (answer == u"TRUE" || answer == u"true") {
      MPersistentObject* group = settings->FindByKey(366);
      // The locks live under key 1102 of group 366, beside the import target at 1101. If either
      // level is absent the value is still imported, without a lock.
      if (MPersistentObject* locked = group ? group->FindByKey(1102) : nullptr) {
        locked->Add(new GValueAttribute(296, 0));
      }
    }
    return 1;
  }
};

// Unlike the other bridges this one writes a text setting and has no fixed rows: the token is
// looked up in the printer configuration's table. It also adjusts quality and resolution to suit
// the paper.
class GDMCMediaTypeBridge : public GDMCFeatureBridge {
 public:
  // table: the model's token and media-name associations, or null.
  GDMCMediaTypeBridge(const GDMCLibrary* library, MPersistentObject* table)
      : GDMCFeatureBridge(library, u"printing/MediaType", nullptr, 0, 364, 261), table_(table) {
    // The callback is true for each child, so the walk goes on to the end and count_ becomes the
    // number of associations. It serves GetRowCount; rows_ stays null.
    zksvc::ForEachChild(table_, [this](MPersistentObject*) { return ++count_ > 0; });
  }

 protected:
  // Write casts the result to a string attribute, so the search must test for that class instead
  // of the value class the base looks for.
  MPersistentObject* FindSetting(MPersistentObject* settings) override { return TextSetting(settings, group_, key_); }
  int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row*,
                std::u16string_view answer) override {
    auto* media = static_cast<GStringAttribute*>(FindSetting(settings));
    // The row argument is ignored, being null here because rows_ is null; the raw answer is the
    // key for the lookup.
    const GStringAttribute* name = Lookup(answer);
    if (name) {
      media->SetValue(name->GetValue());
      SetTargetText(target, 1107, name->GetValue());
      GStringAttribute* others = TextSetting(settings, 364, 262);
      if (others && OtherPagesFollow(settings)) {
        others->SetValue(name->GetValue());
        SetTargetText(target, 1109, name->GetValue());
      }
    }
    // Comes after the media setting has been written, so that a matched name is the one that
    // decides quality and resolution.
    ApplyQualityAndResolution(settings, target, media->GetValue());
    if (!name) media->SetValue(RWCString("Plain"));
    return name ? 1 : 0;
  }

 private:
  const GStringAttribute* Lookup(std::u16string_view answer) const {
    const GStringAttribute* found = nullptr;
    zksvc::ForEachChild(table_, [&](MPersistentObject* child) {
      auto* row = dynamic_cast<MPersistentAssociation*>(child);
      auto* token = row ? dynamic_cast<GStringAttribute*>(row->GetKeyObject()) : nullptr;
      auto* name = row ? dynamic_cast<GStringAttribute*>(row->GetValueObject()) : nullptr;
      // Children that aren't pairs of strings are skipped. The stored token is widened for the
      // comparison, which is exact, and the first match ends the walk.
      if (token && name && RWWString::FromMultibyte(token->GetValue().Data()).View() == answer) found = name;
      return found == nullptr;
    });
    return found;
  }

  // Photo papers print at best quality; the resolution follows the paper
  // and the quality.
  static void ApplyQualityAndResolution(MPersistentObject* settings, MPersistentObject* target,
                                        const RWCString& media) {
    const std::string_view name(media.Data(), media.Length());
    GValueAttribute* quality = ValueSetting(settings, 362, 901);
    GValueAttribute* targetQuality = zksvc::ChildOf<GValueAttribute>(target, 1104);
    // Setting and target are raised together, and only if both exist. The new target quality is
    // read again below, so these papers end up at 600.
    if ((name == "Tarvik" || name == "Quorel" || name == "Brantis" || name == "Vespin") && quality && targetQuality) {
      quality->SetValue(1);
      targetQuality->SetValue(1);
    }
    MPersistentObject* group = GroupSetting(settings, 362, 249);
    auto* x = zksvc::ChildOf<GValueAttribute>(group, 323);
    auto* y = zksvc::ChildOf<GValueAttribute>(group, 324);
    auto* resolution = zksvc::ChildOf<GValueAttribute>(target, 1110);
    // Both axes and the target's copy are written together or not at all, which keeps the three
    // equal.
    if (!x || !y || !resolution) return;
    int16_t r = 0;
    GValueAttribute* different = ValueSetting(settings, 364, 264);
    // A different first page forces 600. Otherwise a quality other than 0 decides: 1 gives 600 and
    // -1 gives 300. With quality 0, or no target quality, the paper decides: "Plain" gives 300, a
    // name not listed here 600. The quality comes from target 1104, which holds the library's
    // value only if PrintQuality was listed before MediaType.
    if (different && different->GetValue() == 1) {
      r = 600;
    } else if (targetQuality && targetQuality->GetValue() != 0) {
      r = targetQuality->GetValue() == 1 ? 600 : 300;
    } else {
      r = name == "Plain" || name == "Lumeno" || name == "Clarent" || name == "Opalise" ? 300 : 600;
    }
    x->SetValue(r);
    y->SetValue(r);
    resolution->SetValue(r);
  }

  MPersistentObject* table_;
};

}  // namespace

MPersistentObject* GDMCFeatureBridge::FindSetting(MPersistentObject* settings) {
  return ValueSetting(settings, group_, key_);
}

// The common path of the bridges: find the setting, select the feature, fetch its value, look it
// up, and leave the writing to the subclass.
int32_t GDMCFeatureBridge::Import(MPersistentObject* settings, MPersistentObject* target) {
  // Tested before the library is asked, and relied on by each Write, which uses the found setting
  // without a test of its own.
  if (!settings || !FindSetting(settings)) return 0;
  // Get takes no feature name and reads from the current context, so the context must be set
  // first.
  if (!library_ || !library_->SetContext(feature_)) return 0;
  TextBuffer buffer(zkdmc::kItemSize);
  // The result is not tested. If nothing was written, the blanks match no row, and Write gets a
  // null row and applies its own default.
  library_->Get(0, buffer.text.data(), buffer.Size());
  const std::u16string_view answer = buffer.Answer();
  const Row* match = nullptr;
  // The test of rows_ is needed because the media bridge has a count above 0 and no rows.
  for (uint32_t i = 0; rows_ && i < count_ && !match; ++i) {
    if (rows_[i].token == answer) match = &rows_[i];
  }
  return Write(settings, target, match, answer);
}

// Item names come without the section, "PaperSize" and not "printing/PaperSize". Null means either
// a feature that isn't imported or a failed allocation, and the caller skips both alike. The
// caller owns the bridge.
GDMCFeatureBridge* GDMCFeatureBridge::Create(std::u16string_view item, const GDMCLibrary* library,
                                             GDriverServices* services) {
  if (item == u"PaperSize") return new (std::nothrow) GDMCPaperSizeBridge(library, services);
  if (item == u"PrintQuality") return new (std::nothrow) GDMCPrintQualityBridge(library);
  if (item == u"InputBin") return new (std::nothrow) GDMCInputBinBridge(library);
  if (item == u"PrintColorAsGray") return new (std::nothrow) GDMCGreyBridge(library);
  if (item == u"MediaType") {
    GConfiguration* printer = services ? services->GetPrinterConfiguration() : nullptr;
    MPersistentObject* table = printer ? printer->FindByKey(zkdmc::kLegacyMediaTypesKey) : nullptr;
    return new (std::nothrow) GDMCMediaTypeBridge(library, table);
  }
  return nullptr;
}

// ------------------------------------------------------------ the importer

GDMCSettingsImporter::GDMCSettingsImporter(MPersistentObject* settings, GDriverServices* services)
    : settings_(settings), library_(new (std::nothrow) GDMCLibrary), context_(u"DMC_DRIVER"), services_(services) {
  // Without group 366 or its child 1101 there is no target. The importer then still works on the
  // settings, and SaveImported has nothing to save.
  MPersistentObject* group = settings ? settings->FindByKey(366) : nullptr;
  target_ = group ? group->FindByKey(1101) : nullptr;
}

GDMCSettingsImporter::~GDMCSettingsImporter() {
  // The call is qualified because a derived class is already destroyed at this point; an override
  // of SaveImported would not be reached from here.
  if (imported_) GDMCSettingsImporter::SaveImported();
  delete library_;
}

// For "\\server\printer,comment" the full name is "\\server\printer", the short name "printer" and
// the connection name ",,server,printer". Only the last comma cuts, so earlier ones stay in the
// name.
void GDMCSettingsImporter::SetPrinterName(const RWWString& name) {
  std::u16string_view text = name.View();
  const size_t comma = text.rfind(u',');
  if (comma != std::u16string_view::npos) text = text.substr(0, comma);
  fullName_ = RWWString(text.data(), static_cast<uint32_t>(text.size()));
  const size_t slash = text.rfind(u'\\');
  const std::u16string_view last = slash == std::u16string_view::npos ? text : text.substr(slash + 1);
  shortName_ = RWWString(last.data(), static_cast<uint32_t>(last.size()));
  std::u16string connection(text);
  // A backslash separates levels in a registry path, so a connection's name can serve as a single
  // key only with its backslashes replaced.
  std::replace(connection.begin(), connection.end(), u'\\', u',');
  connectionName_ = RWWString(connection.data(), static_cast<uint32_t>(connection.size()));
  localName_ = shortName_;
}

// Also sets libraryName_, which Run passes to StartConfig, so it has to be called after
// SetPrinterName and before the configuration is opened.
int32_t GDMCSettingsImporter::IsStale() {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return 1;
  const RWWString printers(u"System\\CurrentControlSet\\Control\\Print\\Printers\\");
  RWWString key = printers;
  key.Append(shortName_);
  // An empty name must not be looked up: the path would then be that of the parent key, which says
  // nothing about this printer. The same holds for the connection name below.
  if (shortName_.Length() > 0 && factory->HKLMKeyExists(key)) {
    libraryName_ = shortName_;
  } else {
    key = printers;
    key.Append(connectionName_);
    if (connectionName_.Length() == 0 || !factory->HKLMKeyExists(key)) return 1;
    libraryName_ = fullName_;
  }
  key.Append(RWWString(u"\\PrinterDriverData"));
  // A missing value reads as "FALSE", so a printer is stale only if marked so; the comparison is
  // exact.
  return factory->ReadHKLMString(key, RWWString(u"Stale"), RWWString(u"FALSE")).View() == u"TRUE" ? 1 : 0;
}

int32_t GDMCSettingsImporter::ImportsPrintingOnly() {
  // With 0 as the fallback, settings that lack key 313 have both sections imported.
  return zksvc::ValueOr(settings_, 313, 0) == 2 ? 1 : 0;
}

int32_t GDMCSettingsImporter::SaveImported() {
  if (!target_) return 1;
  GOSFactory* factory = GetOSFactory();
  // Without a factory or services nothing is saved and the answer is 0, unlike the case of no
  // target, which counts as done.
  return factory && services_ ? factory->SaveObject(services_, RWWString(u"DMCQuickset"), target_) : 0;
}

int32_t GDMCSettingsImporter::ImportPhysical() {
  if (!library_ || !library_->IsLoaded()) return 0;
  return ImportSection(u"physical", 0);
}

int32_t GDMCSettingsImporter::ImportPrinting() { return ImportSection(u"printing", 1); }

int32_t GDMCSettingsImporter::ImportSection(const char16_t* section, int32_t printing) {
  if (!library_) return 0;
  TextBuffer features(zkdmc::kSectionSize);
  const int32_t listed = library_->EnumFeatures(section, features.text.data(), features.Size());
  // Called for its side effect: it puts the terminator back at the end of the list before the list
  // is handed to the library again.
  features.Answer();
  // The two sections judge the answer differently: "printing" goes on with any non-zero answer,
  // "physical" only with exactly 1.
  if (printing ? listed == 0 : listed != 1) return 0;
  TextBuffer item(zkdmc::kItemSize);
  // A section names each feature once; a library that keeps answering is
  // not followed further.
  for (uint32_t n = 0; n < zkdmc::kSectionSize &&
                       library_->EnumListToken(item.text.data(), item.Size(), features.text.data()) != 0;
       ++n) {
    std::unique_ptr<GDMCFeatureBridge> bridge(GDMCFeatureBridge::Create(item.Answer(), library_, services_));
    // Only a value taken from the printing section marks the importer for saving; what the
    // physical section brings changes the settings without causing a save by itself.
    if (bridge && bridge->Import(settings_, target_) == 1 && printing) imported_ = 1;
    // The buffer is blanked before the next token is fetched, so no rest of a longer name is left
    // behind a shorter one.
    item.Refill();
  }
  // The section counts as walked even when none of its features had a bridge or gave a value;
  // HasImported tells whether something was taken.
  return 1;
}

int32_t GDMCPrinterImporter::Run(const char16_t* printerName, int32_t mode) {
  if (!library_ || !library_->IsLoaded()) return 0;
  mode_ = mode;
  SetPrinterName(RWWString(printerName ? printerName : u""));
  // This must precede StartConfig, since it chooses the library name. Stopping here leaves no
  // configuration open, so EndConfig isn't due.
  if (IsStale()) return 0;
  if (!library_->StartConfig(libraryName_.Data(), mode_, context_.Data(), reserved_)) return 0;
  int32_t result = 0;
  if (ImportsPrintingOnly()) {
    ImportPrinting();
    // Here the result is 1 whatever ImportPrinting answers. On the other path the printing section
    // is tried only after the physical one was walked, and its answer is the result.
    result = 1;
  } else if (ImportPhysical()) {
    result = ImportPrinting();
  }
  // Reached on every path after a successful StartConfig, so an opened configuration is closed
  // even if a section could not be walked.
  library_->EndConfig();
  return result;
}
