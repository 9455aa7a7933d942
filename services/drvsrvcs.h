// GDriverServices: the per-printer services object that the driver server
// hands out, and through which both libraries read and change a printer's
// configuration. It holds what the driver data file gives the object (the
// peripheral tree and the form, tray and media-type mappings) and answers,
// on these, the printer node and its configuration, the media list and its
// enumerations, forms and paper ids, the transfer of device settings into
// the printer configuration, named settings, the installed-font lists, the
// conversion of stored settings objects and the extension gate.
// GDriverServicesNT adds the spooler handle of the current call.
#pragma once

#include <cstdint>

#include "config/cfgdefs.h"
#include "config/gconfig.h"
#include "platform/win/wintypes.h"
#include "rw/wstring.h"

class GAttributeComposite;
class GConfiguration;
class GCustomMediaSize;
class GDeviceFontListComposite;
class GExtensionManager;
class GMedia;
class GMediaPool;
class GPeripheral;
class GPrinterIdentity;
class GResourceMapping;
class GResourceMappingList;
class GTray;
class MPersistentObject;
class RWCString;

class GDriverServices : public GCodecDefaults {
 public:
  // Positions in the model's tree.
  static constexpr uint32_t kPrinterNodeKey = 76;
  static constexpr uint32_t kBackEndKey = 101;
  static constexpr uint32_t kJobLanguageKey = 106;
  static constexpr uint32_t kBackEndKind = 765;
  static constexpr uint32_t kSettingsGroupKey = 228;
  static constexpr uint32_t kPaperUnitsKey = 90;
  static constexpr uint32_t kMediaPoolKey = 189;
  static constexpr uint32_t kAlternativeMediaPoolKey = 195;
  static constexpr uint32_t kDeviceSettingsKey = 365;
  static constexpr uint32_t kInstalledFontsKey = 414;
  static constexpr uint32_t kNamedSetsKey = 369;
  static constexpr uint32_t kTemplateSetKey = 375;
  static constexpr uint32_t kSettingsSetsKey = 0x4000005C;
  // The smallest and the largest custom size of the media list.
  static constexpr int16_t kSmallestCustomMedia = 17385;
  static constexpr int16_t kLargestCustomMedia = 17384;
  // Ids that AddUserForm hands out.
  static constexpr int16_t kFirstUserFormId = 16385;
  static constexpr int16_t kLastUserFormId = 17383;
  // QueryDevice without a query channel or a printer configuration.
  static constexpr uint16_t kNoQueryChannel = 603;
  // RegisterExtension: no module or entry; extension support off.
  static constexpr uint16_t kExtensionMissing = 1;
  static constexpr uint16_t kExtensionsOff = 5;
  // The first size ResaveThroughCodec writes into, and its last attempt.
  static constexpr uint32_t kCodecBufferSize = 4096;
  static constexpr uint32_t kCodecBufferLimit = 64u << 20;

  // Callbacks of the enumerations: the medium (tray), the mapping entry or
  // null, the running counter, the user data and a found flag to set;
  // enumeration goes on while they answer 1.
  using MediaCallback = int32_t (*)(GMedia* medium, GResourceMapping* entry, int32_t counter,
                                    void* data, int32_t& found);
  using TrayCallback = int32_t (*)(GTray* tray, GResourceMapping* entry, int32_t counter,
                                   void* data, int32_t& found);

  // Makes the object empty.
  GDriverServices();
  GDriverServices(const GDriverServices&) = delete;
  GDriverServices& operator=(const GDriverServices&) = delete;
  // Deletes the root, the mappings, the current settings and the cache.
  ~GDriverServices() override;

  // Copies the application flags of the library into the object.
  virtual void RefreshAppFlags();
  // The rendering device of a rendering object (null otherwise), and the
  // user-interface driver object of a user-interface object (null otherwise).
  virtual GDriverServices* GetRenderDevice() = 0;
  virtual GDriverServices* GetUIDriver() = 0;
  // GCodecDefaults: a new default settings tree (none in the base) and the
  // configuration of the printer node.
  // The default settings: a copy of the template group 359 as 360, with
  // the printer node's document state (paper id in place of the medium)
  // and page state, and the named set of the printer-data text "Base".
  MPersistentObject* CreateDefaultSettings() override;
  GConfiguration* GetPrinterConfiguration() override;
  // The object's settings tree, borrowed, made from the defaults on first
  // need.
  virtual MPersistentObject* GetCurrentSettings();
  // Asks the device through a query channel for the printer's port; 603
  // without channel or printer configuration.
  virtual uint16_t QueryDevice();
  // Moves the device settings (group 365) of settings, or of the current
  // settings when null, into the printer configuration; 1 / 0.
  virtual int32_t ApplySettings(MPersistentObject* settings);
  // Called with the new identity when a parked object is handed out again:
  // the cached value and the media-list cache are stale from then on.
  virtual void InvalidateCaches(const GPrinterIdentity* identity);
  // Drops what the object holds for its current job before it is parked.
  virtual void OnPark() = 0;
  // Frees what memory it can; 1 when something was freed.
  virtual int32_t FreeMemory();
  // Attribute 339 of the root's own configuration, read again after
  // InvalidateCaches (the old value is kept when it is absent).
  virtual int32_t GetCachedValue339();
  // 1 when a medium or a custom size maps to the form number and fits.
  virtual int32_t CanUseForm(int32_t orientation, int16_t xResolution, int16_t yResolution,
                             int32_t bounded, uint16_t formNumber);
  virtual int32_t IsServerPrinter();
  // 1 when a tray of an installed source maps to the paper-source number.
  virtual int32_t HasOSBin(uint16_t paperSource);
  // 1 when an entry of the resolution list (206) holds a in 323 and b in 324.
  virtual int32_t HasValuePair(int16_t a, int16_t b);
  virtual int32_t FormIndexToPaperId(uint16_t formNumber, int16_t& paperId);
  virtual int32_t PaperIdToFormIndex(int16_t paperId, uint16_t& formNumber);
  // 1 or 23 by the country of the locale record, computed once.
  virtual int16_t GetDefaultPaperId();
  // Gives size the lowest free user-form id and adds it to list (a size of
  // the same name is replaced); 0 when every id is taken (size untouched).
  virtual int32_t AddUserForm(GCustomMediaSize* size, MPersistentObject* list);
  virtual int32_t DeleteUserForm(MPersistentObject* entry, MPersistentObject* list);
  virtual int32_t EnumUsableForms(void* a, void* b, void* c, void* d);
  virtual int32_t EnumAllForms(void* a, void* b, void* c, void* d);
  virtual int32_t CheckPaperForSettings(MPersistentObject* settings, int16_t paperId);
  // 1 when the tray may take the paper, 2 when not.
  virtual int32_t CheckPaperForTray(MPersistentObject* settings, int16_t paperId, int16_t orientation,
                                    int16_t xResolution, int16_t yResolution);
  virtual RWWString GetDriverFilePath();
  // A new identity of this object's printer, owned by the caller.
  virtual GPrinterIdentity* GetIdentity() = 0;
  // Merges the settings of the named set (case-insensitive) into target.
  virtual int32_t ApplyNamedSettings(const RWWString& name, MPersistentObject* target);
  virtual int16_t ResolvePaperId(MPersistentObject* settings, int16_t paperId);
  // The extension gate: an empty name answers the support level 984; a
  // level of 0 answers 5; otherwise the extension manager registers or
  // (unregister set) unregisters the module.
  virtual uint16_t RegisterExtension(const RWWString& moduleName, int32_t unregister);
  // The object's extension manager (made with the object).
  GExtensionManager* GetExtensionManager() const { return extensions_; }
  virtual int32_t EnumBuiltinFormNames(void* callback, void* data);
  virtual void ForwardToPrinterSettings();

  const RWWString& GetPrinterName() const { return printerName_; }
  const RWWString& GetDriverName() const { return driverName_; }
  const RWWString& GetPortName() const { return portName_; }
  // The connection name the rendering side is told by its private escape.
  const RWWString& GetFourthName() const { return fourthName_; }
  void SetFourthName(const RWWString& name) { fourthName_ = name; }
  uint32_t GetAppFlags() const { return appFlags_; }

  GPeripheral* GetConfigurationRoot() const { return root_; }
  GResourceMappingList* GetFormMapping() const { return formMapping_; }
  GResourceMappingList* GetTrayMapping() const { return trayMapping_; }
  GResourceMappingList* GetMediaTypeMapping() const { return mediaTypeMapping_; }
  // Each setter deletes what was held before and keeps the new object.
  void SetConfigurationRoot(GPeripheral* root);
  void SetFormMapping(GResourceMappingList* mapping);
  void SetTrayMapping(GResourceMappingList* mapping);
  void SetMediaTypeMapping(GResourceMappingList* mapping);
  // Takes settings over as the current settings (null drops them).
  void SetCurrentSettings(MPersistentObject* settings);
  MPersistentObject* HeldCurrentSettings() const { return currentSettings_; }

  GPeripheral* GetPrinterNode() const;
  // The member of the printer node of the back-end kind, or null.
  GPeripheral* GetPDLGenerator() const;
  // The configuration of the printer node's member (101, 106), or null.
  GConfiguration* GetMemberConfiguration(uint32_t memberKey) const;
  GMediaPool* GetMediaPool() const;
  MPersistentObject* GetPaperHandlingUnits() const;
  // Child 958 of the printer configuration, 0 when absent.
  int16_t GetPrinterSettingValue() const;

  // The media list of the job: 189, 195 (711 set) or its centred copy
  // (713 set), borrowed; null without printer configuration.
  GMediaPool* GetMediaList();
  // Walks the media list; 1 when anything matched, else -1.
  int32_t EnumerateMedia(MediaCallback callback, void* data, int32_t orientation,
                         int16_t xResolution, int16_t yResolution, int32_t mapped,
                         int32_t bounded, int32_t& counter);
  // Walks the trays of the installed paper sources; 1 / -1.
  int32_t EnumerateWithCallback(TrayCallback callback, void* data, int32_t mapped,
                                int32_t& counter);
  // Adds a mapping per extra media-type name (group 701 of the current
  // settings) to list; the group, or null.
  MPersistentObject* BuildExtraMediaTypeMapping(GResourceMappingList& list);
  int32_t IsKnownMediaType(uint16_t code);
  // Copies the rows of the copy table from source to target; target.
  MPersistentObject* CopySettingsByTable(MPersistentObject* source, MPersistentObject* target);

  // The device-font lists of the printer's font sources, brought up to date
  // and saved as "AddedFonts"; owned by the caller, or null.
  GDeviceFontListComposite* RefreshAddedFonts();
  // Makes the installed-font lists (414) those of composite.
  void SyncAddedFonts(const GDeviceFontListComposite* composite);

  // Converts a stored settings object through the settings codec.
  int32_t ConvertStoredObject(const RWCString& name);
  int32_t ConvertStoredObjectByNumber(int32_t number);
  // Writes object with the settings codec, reads it back with this object's
  // defaults and saves the result under name (or its key's decimal text
  // when name is null). Takes object over. 1 / 0.
  int32_t ResaveThroughCodec(MPersistentObject* object, const RWWString* name);
  // Builds every set of the old settings-set collection from the template.
  void RebuildSettingsSets(MPersistentObject* oldSets, MPersistentObject* newSets);

  // Takes the paper-path objects stored in the printer's data ("DEKBinPool",
  // "DEKOSTrayMap", "DEKPDLTrayMap", "DEKPJLBinMap") into the model.
  void ApplyStoredObjects();

  // The stale mark of the cached settings value.
  int32_t AreCachesStale() const { return cachesStale_; }

  // The ten device-font list keys, in the order of the font sources.
  static const uint32_t kFontListKeys[10];

 protected:
  void SetNames(const RWWString& printer, const RWWString& driver, const RWWString& port);
  void SetAppFlags(uint32_t flags) { appFlags_ = flags; }

 private:
  // The child of the current settings' root with the key, or null.
  MPersistentObject* CurrentSetting(uint32_t key);
  void ApplyInstalledOptions(MPersistentObject* source, MPersistentObject* group);

  RWWString printerName_;
  RWWString driverName_;
  RWWString portName_;
  RWWString fourthName_;
  uint32_t appFlags_ = 0;
  GPeripheral* root_ = nullptr;
  int32_t reserved_ = 0;
  int32_t cachesStale_ = 1;
  int32_t cachedValue_ = 0;
  GResourceMappingList* formMapping_ = nullptr;
  GResourceMappingList* trayMapping_ = nullptr;
  GResourceMappingList* mediaTypeMapping_ = nullptr;
  MPersistentObject* currentSettings_ = nullptr;
  GMediaPool* symmetricMedia_ = nullptr;
  int16_t defaultPaperId_ = 0;
  GExtensionManager* extensions_ = nullptr;
};

class GPrinterSettings;
struct FORM_INFO_1W;

// The layer over the print spooler: the current device mode, the settings
// groups kept in the printer's data and the spooler's forms.
class GDriverServicesNT : public virtual GDriverServices {
 public:
  GDriverServicesNT();
  ~GDriverServicesNT() override;

  // Makes d (or the printer's own device mode when null) the current one;
  // 0 when d could not be taken in.
  virtual int32_t UseDevMode(const uint8_t* d);
  // Takes groups 365, 366 and 368 (and 283) out of settings, saves the
  // three with save set and stores the rest in the device mode.
  virtual int32_t SaveSettingsGroups(MPersistentObject* settings, int32_t save);
  virtual MPersistentObject* LoadSettingsGroup(uint32_t key);
  virtual int32_t SaveSettingsGroup(MPersistentObject* group);
  virtual void ApplyPrinterDataValues(MPersistentObject* settings);
  // The spooler handle of the current call; null when it has none.
  virtual HANDLE GetPrinterHandle() = 0;

  void RefreshAppFlags() override;
  MPersistentObject* CreateDefaultSettings() override;
  MPersistentObject* GetCurrentSettings() override;
  int32_t CanUseForm(int32_t orientation, int16_t xResolution, int16_t yResolution, int32_t bounded,
                     uint16_t formNumber) override;
  int32_t IsServerPrinter() override;
  int32_t FormIndexToPaperId(uint16_t formNumber, int16_t& paperId) override;
  int32_t PaperIdToFormIndex(int16_t paperId, uint16_t& formNumber) override;
  int32_t AddUserForm(GCustomMediaSize* size, MPersistentObject* list) override;
  int16_t ResolvePaperId(MPersistentObject* settings, int16_t paperId) override;
  // Deletes the spooler form named as entry and refills list with the user
  // forms that fit the current settings.
  int32_t DeleteUserForm(MPersistentObject* entry, MPersistentObject* list) override;
  // a: a FormCallback, b: its data, c: the check flag (a pointer-sized
  // integer), d: the settings.
  int32_t EnumUsableForms(void* a, void* b, void* c, void* d) override;
  int32_t EnumAllForms(void* a, void* b, void* c, void* d) override;
  int32_t CheckPaperForTray(MPersistentObject* settings, int16_t paperId, int16_t orientation,
                            int16_t xResolution, int16_t yResolution) override;
  RWWString GetDriverFilePath() override;
  // callback: a BuiltinFormCallback.
  int32_t EnumBuiltinFormNames(void* callback, void* data) override;
  using BuiltinFormCallback = int32_t (*)(const RWWString& name, void* data);

  // 1172, or 220 for applications flagged for the short device mode.
  int32_t GetDevModeSize(int32_t repair);
  int32_t IsDevModeAppFlagEnabled();
  // The spooler's forms (level 1) with their count, or null; FreeFormList.
  FORM_INFO_1W* EnumForms(uint32_t& count);
  FORM_INFO_1W* GetForm(const RWWString& name);
  static void FreeFormList(FORM_INFO_1W* forms);
  int32_t FormFitsPrinter(const FORM_INFO_1W& form, int16_t x, int16_t y, int32_t angle, int32_t check);
  int32_t IsFormUsable(const FORM_INFO_1W* forms, uint32_t count, uint32_t index, int16_t x, int16_t y,
                       int32_t angle, int32_t check);
  GMedia* GetMediaForPaperId(int16_t paperId, int16_t x, int16_t y, int32_t angle);
  GMedia* GetMediaForForm(uint16_t formNumber, int16_t x, int16_t y, int32_t angle);
  int32_t RebuildCustomMediaList(MPersistentObject* settings);
  int32_t AddOrUpdateForm(HANDLE printer, const GCustomMediaSize& size, uint32_t flags, int32_t update);
  int32_t AddOrUpdateFormFromMedia(HANDLE printer, const GMedia& media, const RWWString& name, int32_t update);
  // 1 when a medium matches the named form, 2 when it only fits, else 0.
  int32_t CheckNamedForm(const RWWString& name, int32_t check);
  // Paper ids of the forms that fit; callback answers 1 to go on.
  using FormCallback = int32_t (*)(int32_t count, int16_t paperId, const RWWString& name, void* data);
  int32_t EnumFormsWith(FormCallback callback, void* data, int32_t check, MPersistentObject* settings);

  GPrinterSettings* GetPrinterSettings() const { return devMode_; }
  uint32_t GetStaleFlags() const { return staleFlags_; }
  void ClearStaleFlags(uint32_t bits) { staleFlags_ &= ~bits; }
  void MarkStale(uint32_t bits) { staleFlags_ |= bits; }

 protected:
  // Forgets everything read from the printer (device mode, the groups as
  // read, the current settings): the object serves another printer now.
  void ForgetPrinterSettings();
  // The application-flag word the library read at load.
  virtual uint32_t LoadedAppFlags() { return 0; }
  // 1 in the rendering libraries: flags and time zone come from the job.
  virtual int32_t IsRenderingSide() { return 0; }

 private:
  // Replaces the watermark list of group (366, about to be stored) by the
  // stored list with what the settings changed since they read it.
  // Stores a settings group as one update with what is stored now (see
  // SaveSettingsGroups); group may be replaced by the merged one. False
  // when it cannot be stored.
  bool StoreSettingsGroup(MPersistentObject*& group);
  // Adds a custom size per fitting user form to list; the number added.
  int32_t AddUserFormSizes(MPersistentObject* list, MPersistentObject* settings);
  int32_t PutForm(HANDLE printer, const RWWString& name, int32_t width, int32_t length, uint32_t flags,
                  int32_t update);
  int32_t ShortCheckFlag();

  GPrinterSettings* devMode_ = nullptr;
  uint32_t staleFlags_ = 0xFFFFFFFFu;
  int32_t printerDefault_ = 0;
  int32_t emf_ = 0;
  // The printer's device (365), watermark (366) and form (368) groups as the
  // current settings read them: what the settings changed since is merged
  // into the stored ones.
  MPersistentObject* loadedGroups_[3] = {};
  MPersistentObject*& LoadedGroup(uint32_t key);
};
