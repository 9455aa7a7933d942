// The import of settings kept by the maker's earlier software: its
// configuration library ZKCDMC32 (GDMCLibrary) exposes them as named
// features of the context "DMC_DRIVER"; the importer takes paper size,
// print quality, input bin, grey printing and media type from there into
// the printer's settings through one bridge per feature. Printer
// initialisation and device-mode conversion run it once, unless the
// printer is marked stale. The mini installer's loader lives here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/module.h"
#include "rw/wstring.h"
#include "services/minstall.h"
#include "winnt40/dmcapi.h"

class GDriverServices;
class MPersistentObject;

// Printer initialisation starts the maker's mini installer through the
// services' update-request trigger (ZKMINST, "ZkrdbUpdateRequest").
using GMiniInstallerLoader = GMiniInstaller;

namespace zkdmc {
// The printer configuration's table of the library's media-type tokens and
// the driver's media names: string associations.
constexpr uint32_t kLegacyMediaTypesKey = 1112;
// The file the library is loaded, registered and unregistered as.
constexpr char16_t kLibraryFile[] = u"ZKCDMC32.dll";
// Buffer sizes, in characters, of what the library fills.
constexpr uint32_t kSectionSize = 1024;
constexpr uint32_t kItemSize = 254;
}  // namespace zkdmc

class GDMCLibrary {
 public:
  enum Entry {
    kStartConfig, kSetListSeparator, kSetContextRelative, kSetContext, kSet, kGetOptionAttribute,
    kGetNamedOptionAttribute, kGetNamedFeatureAttribute, kGetListSeparator, kGetFeatureAttribute,
    kGetContext, kGet, kEnumOptions, kEnumOptionAttributes, kEnumListToken, kEnumFeatures,
    kEnumFeatureAttributes, kEndConfig, kCharToWide, kWideToChar, kEntryCount
  };

  // Registers the library in the driver's directory ("regsvr32 /s"),
  // loads it and binds its entry points by name.
  GDMCLibrary();
  GDMCLibrary(const GDMCLibrary&) = delete;
  GDMCLibrary& operator=(const GDMCLibrary&) = delete;
  // Frees a loaded library and unregisters it under the same name.
  ~GDMCLibrary();

  int32_t IsLoaded() const { return loaded_; }
  int32_t IsBound() const { return bound_; }
  const RWWString& GetPath() const { return path_; }

  // Forwarders: each answers 0 when the library lacks the entry point.
  int32_t StartConfig(const char16_t* printer, int32_t mode, const char16_t* context, int32_t reserved) const;
  int32_t SetListSeparator(char16_t separator) const;
  int32_t SetContextRelative(const char16_t* path) const;
  int32_t SetContext(const char16_t* path) const;
  int32_t Set(int32_t flags, const char16_t* value) const;
  int32_t GetOptionAttribute(const char16_t* option, const char16_t* attribute, char16_t* buffer,
                             uint32_t size) const;
  int32_t GetNamedOptionAttribute(const char16_t* feature, const char16_t* option, const char16_t* attribute,
                                  char16_t* buffer, uint32_t size) const;
  int32_t GetNamedFeatureAttribute(const char16_t* feature, const char16_t* attribute, char16_t* buffer,
                                   uint32_t size) const;
  int32_t GetListSeparator(char16_t* separator) const;
  int32_t GetFeatureAttribute(const char16_t* attribute, char16_t* buffer, uint32_t size) const;
  int32_t GetContext(char16_t* buffer, uint32_t size) const;
  int32_t Get(int32_t flags, char16_t* buffer, uint32_t size) const;
  int32_t EnumOptions(char16_t* buffer, uint32_t size) const;
  int32_t EnumOptionAttributes(const char16_t* option, char16_t* buffer, uint32_t size) const;
  int32_t EnumListToken(char16_t* item, uint32_t size, const char16_t* list) const;
  int32_t EnumFeatures(const char16_t* section, char16_t* buffer, uint32_t size) const;
  int32_t EnumFeatureAttributes(char16_t* buffer, uint32_t size) const;
  int32_t EndConfig() const;
  int32_t CharToWide(const char* text, char16_t* buffer, uint32_t size) const;
  int32_t WideToChar(const char16_t* text, char* buffer, uint32_t size) const;

  // The names the entry points are bound by, in entry order.
  static const char* const kEntryNames[kEntryCount];

 private:
  template <typename Fn, typename... Args>
  int32_t Forward(Entry entry, Args... args) const {
    auto function = reinterpret_cast<Fn>(entries_[entry]);
    return function ? function(args...) : 0;
  }
  // The registration command for the library's path.
  std::string Command(const char* switches) const;

  int32_t loaded_ = 0;
  int32_t bound_ = 0;
  HMODULE module_ = nullptr;
  RWWString path_;
  void* entries_[kEntryCount] = {};
};

class GDMCSettingsImporter {
 public:
  // settings: the tree imported into; services: the printer's.
  GDMCSettingsImporter(MPersistentObject* settings, GDriverServices* services);
  GDMCSettingsImporter(const GDMCSettingsImporter&) = delete;
  GDMCSettingsImporter& operator=(const GDMCSettingsImporter&) = delete;
  // Saves what was imported, then lets the library go.
  virtual ~GDMCSettingsImporter();

  // The sections "physical" and "printing"; 1 when walked.
  virtual int32_t ImportPhysical();
  virtual int32_t ImportPrinting();
  virtual int32_t Run(const char16_t* printerName, int32_t mode) = 0;
  // 1 when the printer has no key of its own in the registry or its
  // "Stale" value is "TRUE"; picks the name the library knows it by.
  virtual int32_t IsStale();
  // The four forms of a name "\\server\printer,comment".
  virtual void SetPrinterName(const RWWString& name);
  // 1 when the settings were set from the printer itself (313 = 2).
  virtual int32_t ImportsPrintingOnly();
  // Saves the import target as "DMCQuickset"; 1 when there is none.
  virtual int32_t SaveImported();

  const RWWString& GetConnectionName() const { return connectionName_; }
  const RWWString& GetShortName() const { return shortName_; }
  const RWWString& GetFullName() const { return fullName_; }
  const RWWString& GetLibraryName() const { return libraryName_; }
  int32_t HasImported() const { return imported_; }
  const GDMCLibrary* GetLibrary() const { return library_; }

 protected:
  int32_t ImportSection(const char16_t* section, int32_t printing);

  MPersistentObject* settings_;
  RWWString libraryName_;
  int32_t mode_ = 0;
  int32_t reserved_ = 0;
  GDMCLibrary* library_;
  RWWString context_;
  RWWString connectionName_;
  RWWString shortName_;
  RWWString fullName_;
  RWWString localName_;
  GDriverServices* services_;
  int32_t imported_ = 0;
  MPersistentObject* target_ = nullptr;
};

class GDMCPrinterImporter : public GDMCSettingsImporter {
 public:
  using GDMCSettingsImporter::GDMCSettingsImporter;
  // The import of the printer's settings: 1 when something was walked.
  int32_t Run(const char16_t* printerName, int32_t mode) override;
};

// One feature of the library taken into one setting: the library's answer
// is looked up in a table of tokens, and the row found (or a default) is
// written.
class GDMCFeatureBridge {
 public:
  struct Row {
    int16_t value;
    std::u16string_view token;
  };

  // The bridge writes the setting key of group (or of the settings' top).
  GDMCFeatureBridge(const GDMCLibrary* library, const char16_t* feature, const Row* rows, uint32_t count,
                    uint32_t group, uint32_t key)
      : library_(library), feature_(feature), rows_(rows), count_(count), group_(group), key_(key) {}
  GDMCFeatureBridge(const GDMCFeatureBridge&) = delete;
  GDMCFeatureBridge& operator=(const GDMCFeatureBridge&) = delete;
  virtual ~GDMCFeatureBridge() = default;

  // 1 when a value was taken from the library.
  virtual int32_t Import(MPersistentObject* settings, MPersistentObject* target);
  // Nothing goes back to the library.
  virtual int32_t Export(MPersistentObject*, MPersistentObject*) { return 0; }

  uint32_t GetRowCount() const { return count_; }
  // A bridge for the library's item name, or null.
  static GDMCFeatureBridge* Create(std::u16string_view item, const GDMCLibrary* library,
                                   GDriverServices* services);

 protected:
  // The setting the bridge writes (a value, unless a bridge says
  // otherwise); null: nothing is imported.
  virtual MPersistentObject* FindSetting(MPersistentObject* settings);
  // Writes the row matched (null: none); the import's result.
  virtual int32_t Write(MPersistentObject* settings, MPersistentObject* target, const Row* row,
                        std::u16string_view answer) = 0;

  const GDMCLibrary* library_;
  const char16_t* feature_;
  const Row* rows_;
  uint32_t count_;
  uint32_t group_;
  uint32_t key_;
};
