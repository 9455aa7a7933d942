// GUISession: the context of one open property sheet of the page set. It
// holds the printer configuration, the document settings being edited and
// the printer's default settings; keeps and runs the conflict rules; records
// every change of a setting so that a cancelled dialog or a refused
// conflict can be undone; owns the Quick Set pool; and forwards a few
// requests to the driver services.
//
// GSettingsAccessor: the view {store, session, read-only flag} through
// which feature adaptors read and write values and strings by key. Every
// read checks the class of the child it finds, and every write is recorded
// with the session.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "platform/ui/winuser.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class GConflictRule;
class GCustomMediaSize;
class GDriverServices;
class GMedia;
class GOSFactory;
class GMediaPool;
class GResourceMappingList;
class GUISession;
class GUISessionSite;
class MPersistentObject;
struct GUIData;

// Keys changed since the last evaluation pass, newest first.
using GKeyList = std::deque<uint32_t>;

// Keys and classes the session and its accessor work with.
namespace zkpages {
constexpr uint32_t kUIStateKey = 283;
constexpr uint32_t kCustomSizesKey = 276;
constexpr uint32_t kQuickSetPoolKey = 0x4000005C;
constexpr uint32_t kCustomMediaKey = 0x40000017;
constexpr uint32_t kWatermarkPoolKey = 378;
constexpr uint32_t kCustomMediaTypesKey = 701;
constexpr uint32_t kDeviceResolutionsKey = 206;
constexpr uint32_t kResolutionGroupKey = 249;
constexpr uint32_t kMediaPoolKey = 189;
constexpr uint32_t kHelpFileKey = 374;
constexpr uint32_t kGroupsMergedOnDefaults[2] = {367, 366};
// The UI-state pairs that hold the table index of a shared record (high
// and low 16 bits): the watermark edit state and the Quick Set state.
constexpr uint32_t kWatermarkRecordKeys[2] = {0x4000006D, 0x4000006E};
constexpr uint32_t kQuickSetRecordKeys[2] = {0x4000006A, 0x4000006B};
// The printer pictures' shared objects (the pair once held a handle).
constexpr uint32_t kPictureRecordKeys[2] = {0x40000062, 0x40000061};

constexpr uint32_t kValueClass = 763;
constexpr uint32_t kRangeClass = 762;
constexpr uint32_t kEnumClass = 764;
constexpr uint32_t kStringClass = 776;
constexpr uint32_t kGroupClass = 757;
constexpr uint32_t kStateClass = 758;
constexpr uint32_t kMediaPoolClass = 1006;
// A group of settings: a plain group, a state (the model keeps some groups
// of the settings as states) or an enumeration.
bool IsSettingsGroup(const MPersistentObject* object);
}  // namespace zkpages

class GSettingsAccessor {
 public:
  GSettingsAccessor(MPersistentObject* store, GUISession* session, bool readOnly,
                    std::vector<uint32_t> path = {});

  // Narrows the view to the child group with the key; 1, or 0 (view
  // unchanged) when there is none.
  int32_t SelectGroup(uint32_t key);
  int32_t HasFeature(uint32_t key) const;
  MPersistentObject* FindFeature(uint32_t key, uint32_t classNumber) const;
  MPersistentObject* FindValue(uint32_t key) const;
  MPersistentObject* FindRange(uint32_t key) const;
  MPersistentObject* FindString(uint32_t key) const;
  MPersistentObject* FindEnum(uint32_t key) const;
  MPersistentObject* FindGroup(uint32_t key) const;

  // Reads: 1 and the value; 0 and 0 (or the empty text) when missing.
  int32_t GetValue(uint32_t key, int16_t& value) const;
  int32_t GetRangeMaximum(uint32_t key, int16_t& value) const;
  int32_t GetRangeMinimum(uint32_t key, int16_t& value) const;
  int32_t GetRangeStep(uint32_t key, int16_t& value) const;
  int32_t GetRangeValue(uint32_t key, int16_t& value) const;
  int32_t GetString(uint32_t key, RWWString& text) const;
  int32_t GetStringA(uint32_t key, RWCString& text) const;

  // Writes, recorded with the session; 0 when read-only or missing.
  int32_t SetValue(uint32_t key, int16_t value);
  int32_t SetString(uint32_t key, const RWWString& text);
  int32_t SetStringA(uint32_t key, const RWCString& text);
  // Adds a value when nothing has the key; 1 (0 when read-only).
  int32_t EnsureValue(int16_t value, uint32_t key);
  // Adds a group with the key holding one value (key 0) per entry.
  int32_t AddList(uint32_t key, const std::vector<int16_t>& values);
  // The values of the group's children in order; 0 at the first child that
  // is not a value, or when the group is missing. Key 189: the paper ids
  // offered (below).
  int32_t GetValueList(uint32_t key, std::vector<int16_t>& values) const;
  // 1 when the session recorded a change of the key through a view like
  // this one (the same group path).
  int32_t WasChanged(uint32_t key) const;
  // A deep copy of the child with the key (the caller owns it), or null.
  MPersistentObject* CopyFeature(uint32_t key) const;
  // Puts an edited copy back in place of the child with its key; recorded.
  int32_t ReplaceFeature(uint32_t key, const MPersistentObject* object);

  // The medium for a paper: the media pool's for standard papers, the
  // custom size's medium for forms and custom sizes.
  GMedia* GetMediaForPaper(int16_t paperId, int16_t orientation, int16_t xResolution, int16_t yResolution);
  GMedia* GetMediaForPaper(int16_t paperId, int16_t orientation, int16_t resolution) {
    return GetMediaForPaper(paperId, orientation, resolution, resolution);
  }
  // At the orientation (265) and resolution (group 249) of the settings.
  GMedia* GetMediaForPaper(int16_t paperId);

  MPersistentObject* GetStore() const { return store_; }
  GUISession* GetSession() const { return session_; }
  bool IsReadOnly() const { return readOnly_; }
  // The group keys that lead from the document settings to the store.
  const std::vector<uint32_t>& GetPath() const { return path_; }

 private:
  int32_t GetPaperList(std::vector<int16_t>& values) const;
  int32_t ReplaceRecorded(MPersistentObject* current, const MPersistentObject* replacement);

  MPersistentObject* store_;
  GUISession* session_;
  bool readOnly_;
  std::vector<uint32_t> path_;
};

// A record that several feature adaptors of one session share (a picture,
// the watermark or Quick Set edit state). The session keeps it in a table;
// settings hold only its index.
class GSharedRecord {
 public:
  virtual ~GSharedRecord();
};

class GUISession {
 public:
  // One saved setting: the copy from before its change and the group keys
  // that lead to it (empty for a setting the view finds from the root).
  struct ObjectDropper {
    void operator()(MPersistentObject* object) const;
  };
  struct ChangeRecord {
    std::unique_ptr<MPersistentObject, ObjectDropper> copy;
    std::vector<uint32_t> path;
    uint32_t key;
  };
  using ChangeList = std::list<ChangeRecord>;  // newest first

  // Over the host's record (the session keeps a site for it).
  explicit GUISession(GUIData* data);
  // Over a site the caller keeps alive for the session's life.
  explicit GUISession(GUISessionSite* site);
  GUISession(const GUISession&) = delete;
  GUISession& operator=(const GUISession&) = delete;
  virtual ~GUISession();

  virtual void EvaluateRules(int32_t force);
  virtual void AddRule(GConflictRule* rule);
  virtual void BeginChange(HWND parent);
  virtual uint16_t EndChange();
  virtual void RestoreChanges(const ChangeList& records);
  virtual void UndoAllChanges();
  virtual int32_t OnPageMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual void RestoreDefaults();
  virtual void RecordChange(const MPersistentObject* setting, const std::vector<uint32_t>& path);
  virtual void SetRefreshAll(int32_t flag);
  virtual void PushChangeSet();
  virtual void PopChangeSet(int32_t cancel);
  virtual uint16_t StartStatusProgram();
  virtual int32_t ApplySettings();
  virtual uint32_t GetAccessFlags();
  virtual GResourceMappingList* GetFormMapping();
  virtual GResourceMappingList* GetResourceMapping();
  virtual HWND GetParentWindow();
  virtual int32_t GetRefreshAll();
  virtual int32_t CheckPaperForTray(int16_t paperId);

  GSettingsAccessor GetSettingsAccessor();
  GSettingsAccessor GetUIStateAccessor();
  GSettingsAccessor GetConfigurationAccessor();
  GSettingsAccessor GetPrinterDefaultsAccessor();

  void PutUIStateObject(MPersistentObject* object);
  // The caller owns what it takes.
  MPersistentObject* TakeUIStateObject(uint32_t key);
  MPersistentObject* FindUIStateObject(uint32_t key);

  MPersistentObject* GetWatermarkPool();
  MPersistentObject* GetCustomMediaTypes();
  // The device's resolution from the first entry of the configuration's
  // resolution list; 0x7FFF when x and y differ or the list is empty.
  int16_t GetDeviceResolution();
  int16_t GetDefaultPaperSize();
  RWWString GetHelpFilePath();
  // The pool, restored from the printer's data on first use (an empty one
  // when nothing, or something else, is stored); loaded 1 when it came
  // from the printer's data or was loaded before.
  MPersistentObject* LoadQuickSetPool(int32_t& loaded);
  // Stores the session's changes of the pool (at the session's end).
  void SaveQuickSetPool(GOSFactory& factory);
  // The stored custom sizes (276): an enumeration, or the group the model
  // keeps them in.
  MPersistentObject* GetCustomSizes();
  // The medium of the stored custom size with the paper id, kept in the
  // UI-state group; null when there is none.
  GMedia* GetCustomMedia(int16_t paperId, int16_t xResolution, int16_t yResolution);

  // Forms, through the driver services with the document settings.
  int32_t EnumUsableForms(void* callback, void* data, int32_t check);
  int32_t EnumAllForms(void* callback, void* data, int32_t flag);
  int32_t AddUserForm(GCustomMediaSize* size);
  int32_t DeleteUserForm(MPersistentObject* entry);
  int32_t EnumBuiltinFormNames(void* callback, void* data);
  int32_t IsStandardFormName(const RWWString& name);
  GDriverServices* GetUIDriver();

  // Shared records. Acquire: the record whose index the pair of UI-state
  // values holds, counted in once more; when they hold none (or an index
  // this session never gave out), a new one from make, its index written
  // into them. Release: counts one user out; the last frees the record and
  // clears the values. The values are never recorded as changes.
  GSharedRecord* AcquireSharedRecord(uint32_t highKey, uint32_t lowKey,
                                     const std::function<GSharedRecord*()>& make);
  void ReleaseSharedRecord(uint32_t highKey, uint32_t lowKey);
  GSharedRecord* FindSharedRecord(uint32_t highKey, uint32_t lowKey);

  MPersistentObject* GetDocumentSettings() const { return settings_; }
  MPersistentObject* GetConfiguration() const { return configuration_; }
  MPersistentObject* GetPrinterDefaults() const { return defaults_; }
  MPersistentObject* GetUIStateGroup() const;
  GUISessionSite* GetSite() const { return site_; }
  const GKeyList& GetChangedKeys() const { return changedKeys_; }
  const ChangeList& GetChangeRecords() const { return changes_; }
  uint16_t GetNesting() const { return nesting_; }
  size_t GetRuleCount() const { return rules_.size(); }
  // The rules in evaluation order (the session owns them).
  const std::vector<GConflictRule*>& GetRules() const { return rules_; }
  int32_t IsEvaluating() const { return evaluating_ ? 1 : 0; }
  // The pool as held, without loading it.
  MPersistentObject* HeldQuickSetPool() const { return quickSetPool_; }

  // A rule set that keeps changing keys stops after this many passes.
  static constexpr int32_t kMaxPasses = 101;

 private:
  void Construct();
  void ClearSharedRecordValues();
  uint32_t SharedHandle(uint32_t highKey, uint32_t lowKey);
  void WriteSharedHandle(uint32_t highKey, uint32_t lowKey, uint32_t handle);
  ChangeRecord MakeRecord(const MPersistentObject* setting, const std::vector<uint32_t>& path) const;

  struct SharedEntry {
    std::unique_ptr<GSharedRecord> record;
    uint32_t users = 0;
  };

  std::unique_ptr<GUISessionSite> ownSite_;
  GUISessionSite* site_;
  MPersistentObject* configuration_ = nullptr;
  MPersistentObject* settings_ = nullptr;
  MPersistentObject* defaults_ = nullptr;
  MPersistentObject* quickSetPool_ = nullptr;
  // The stored pool was of another kind (or held members that are not
  // named settings groups): it stays stored unless the user changes the
  // empty pool that took its place.
  bool poolRefused_ = false;
  // The user stored, deleted or renamed a Quick Set.
  bool poolChanged_ = false;
  // The pool came from the store; loadedPool_ is a copy of it as read.
  bool poolLoaded_ = false;
  MPersistentObject* loadedPool_ = nullptr;
  std::vector<GConflictRule*> rules_;
  ChangeList changes_;
  GKeyList changedKeys_;
  std::list<ChangeList> changeSets_;  // innermost first
  uint16_t nesting_ = 0;
  bool rulesStarted_ = false;
  bool refreshAll_ = false;
  bool evaluating_ = false;
  HWND parent_ = nullptr;
  GResourceMappingList* formMapping_ = nullptr;
  GResourceMappingList* resourceMapping_ = nullptr;
  std::vector<SharedEntry> shared_;
};
