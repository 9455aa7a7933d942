// Quick Sets: named snapshots of the document settings that the user
// stores, chooses, renames and deletes from the "&Quick Sets" box of every
// document page. Each page has its own box (GQuickSetWrapper) and adaptor
// (GQuickSetFeature); all of a session's share one pool (the session's,
// saved as "QuicksetPool") and one edit state, kept in the session's table,
// so that a choice made on one page shows on all.
#pragma once

#include <cstdint>

#include "pages/ctlwrap.h"
#include "pages/custsize.h"
#include "pages/feature.h"
#include "pages/uisessn.h"
#include "pages/watermark.h"
#include "rw/wstring.h"

namespace zkqs {
constexpr uint32_t kNameKey = 376;
constexpr uint32_t kUnsavedKey = 377;
constexpr uint32_t kTemplateKey = 375;
constexpr uint32_t kModelSetsKey = 431;
constexpr uint32_t kNameIdKey = 432;
constexpr uint32_t kCustomSizeKey = 0x40000018;
constexpr uint32_t kFactoryGroupKey = 1101;
constexpr uint32_t kComputedKey = 248;
constexpr uint32_t kComputeSwitchKey = 918;
constexpr uint32_t kComputeChoiceKey = 1004;
constexpr uint32_t kLocalePaperSetKey = 1003;
constexpr uint32_t kPaperKey = 260;
constexpr uint32_t kLockKey = 0x40000049;
constexpr int32_t kLimit = 10;
constexpr int32_t kNameLimit = 20;
// The caption of the Quick Sets message boxes.
constexpr uint16_t kMessageCaption = 11056;
constexpr uint16_t kSave = 11026, kRename = 11027, kDelete = 11028, kUntitled = 11029, kFactoryName = 11052;
}  // namespace zkqs

// What every box of a session shares.
struct GQuickSetWrapperState {
  enum Mode : int16_t { kFactory = 0, kStored = 1, kUnsaved = 2, kRenaming = 3, kNewName = 4 };

  void Reset();

  Mode mode = kFactory;
  uint16_t buttonText = zkqs::kDelete;
  bool initialise = true;
  RWWString typedName;
  RWWString factoryName;
  RWWString defaultName;
  int32_t shares = 0;
};

// What every Quick Set adaptor of a session shares (the session's table
// holds it; two UI-state values hold its index).
class GQuickSetState : public GSharedRecord {
 public:
  explicit GQuickSetState(GUISession* session) : custom(session) {}

  int32_t shares = 0;
  RWWString factoryName;
  int32_t limit = zkqs::kLimit;
  GCustomPaperSizeFeature custom;
  GQuickSetWrapperState boxes;
};

class GQuickSetFeature : public GFeature {
 public:
  explicit GQuickSetFeature(GUISession* session);
  ~GQuickSetFeature() override;

  int16_t GetState() override { return 0; }

  // The session's pool, filled from the model's Quick Sets when the
  // session made it new.
  MPersistentObject* GetPool();
  // The entry with exactly the name; null when none.
  MPersistentObject* Find(const RWWString& name);
  // The entry's name (376); empty when it has none.
  static RWWString NameOf(const MPersistentObject* entry);
  // The current settings equal the named Quick Set in what the template
  // names.
  bool Equals(const RWWString& name);
  // The template names the key (the custom size a Quick Set keeps too).
  bool Covers(uint32_t key);
  // A new composite of the current settings the template names (the caller
  // owns it).
  MPersistentObject* Snapshot();
  // Stores the current settings under the name; 0 (after telling the user)
  // when a new name would pass the limit.
  int32_t Store(const RWWString& name);
  void Apply(const RWWString& name);
  void Delete(const RWWString& name);
  void Rename(const RWWString& newName);

  RWWString GetName();
  void SetName(const RWWString& name);
  int16_t GetUnsaved();
  void SetUnsaved(int16_t value);
  // Rebuilds the factory entry (" Factory Defaults") at the end of the pool.
  void MakeFactoryEntry();
  // 248 of the named entry recomputed from 918 and 1004.
  void Recompute(const RWWString& name);
  // 308 is 1 and 316 names the accessory "K5213R".
  bool AccessoryInstalled();
  // The value 248 takes: by 918 and 1004.
  int16_t ComputedValue();
  // The Quick Set that takes the locale's paper (1003); empty for none.
  RWWString LocalePaperSet();
  bool WasSwitchChanged();

  GQuickSetState* GetShared() const { return shared_; }
  GQuickSetWrapperState& Boxes() { return shared_->boxes; }
  const RWWString& GetFactoryName() const { return shared_->factoryName; }

 private:
  // Tells the user (an information box) and answers 0.
  int32_t TooMany();
  // The paper of the settings when it is a custom size: the stored size's
  // copy under 0x40000018 for an entry, or, when none is stored, paper 1.
  MPersistentObject* CustomSizeCopy();
  void FillFromModel(MPersistentObject* pool);

  GQuickSetState* shared_ = nullptr;
  // Checks the watermark a Quick Set selects after applying it.
  GWatermarkComboFeature watermark_;
};

// The box 1011 and its action button 1012 (Delete, Rename or Save).
class GQuickSetWrapper : public GControlWrapper {
 public:
  static constexpr WORD kBox = 1011, kButton = 1012;

  // Takes the feature over.
  GQuickSetWrapper(const GControlHelpPair* table, GQuickSetFeature* feature);
  ~GQuickSetWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  virtual void Save();
  virtual void DeleteCurrent();
  virtual void RenameCurrent();
  virtual void FillList();
  virtual void ShowButtonText();
  void SetMode(GQuickSetWrapperState::Mode mode);

  GQuickSetWrapperState::Mode GetMode() const { return boxes_->mode; }

 private:
  // A name from the prompt (11057); false when it was not given.
  bool PromptForName(RWWString& name);
  // Asks whether an existing entry may be replaced (the factory entry never
  // may); false ends the action with the focus in the box.
  bool MayReplace(const RWWString& name);
  RWWString BoxText();
  void SetBoxText(const RWWString& text);
  void FocusBox();
  void SetButtonDefault(bool asDefault);
  bool IsLocked();
  void Choose();
  void Typed();

  GQuickSetFeature* quick_;
  GQuickSetWrapperState* boxes_;
  GComboBox box_;
};
