// Custom paper sizes: the adaptor that holds the working size (UI state
// 0x40000019), the size limits of the model and the unit, and the
// wrappers of the "Custom Paper Size" dialog (8000) and of the "Custom..."
// button that opens it. A stored custom size is a member of group 276 and
// a spooler form at once; the driver services add and remove both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/custmed.h"
#include "pages/ctlwrap.h"
#include "pages/feature.h"

class GModalDialog;

class GCustomPaperSizeFeature : public GKeyedFeature {
 public:
  // The two units of the dialog: hundredths of an inch, thousandths of a
  // millimetre.
  static constexpr int32_t kInchUnit = kUnitHundredthInch;
  static constexpr int32_t kMetricUnit = kUnitMicrometre;
  static constexpr uint32_t kLimitTrayKey = 977;
  static constexpr int16_t kDefaultLimitTray = 6;

  // Builds the limits from the model's media pool.
  explicit GCustomPaperSizeFeature(GUISession* session);

  // Writes the paper size through a paper-size adaptor, so its rules apply.
  int32_t SetValue(int16_t paperId) override;
  int32_t WasChanged() override;
  int16_t GetState() override;

  // From key 285 (1 inches, 2 millimetres, else the locale); stores it.
  int32_t GetUnit();
  // Converts the working size, the limits and every stored size; 285
  // becomes 1 or 2.
  void SetUnit(int32_t unit);

  // The working size (made empty, named "Untitled", when missing).
  GCustomMediaSize GetWorkingSize();
  void SetWorkingSize(const GCustomMediaSize& size);
  uint32_t GetWidth() { return GetWorkingSize().GetSize().width; }
  uint32_t GetHeight() { return GetWorkingSize().GetSize().height; }
  // In the current unit, clamped to the limits.
  void SetWidth(uint32_t width);
  void SetHeight(uint32_t height);
  void RenameWorking(const RWCString& name);
  const GCustomMediaSize& GetMinimum() const { return minimum_; }
  const GCustomMediaSize& GetMaximum() const { return maximum_; }

  // The working size becomes the stored custom size of the paper, or the
  // paper's medium (entry 1 for an unknown custom id).
  void LoadFromPaper(int16_t paperId);
  // Stored sizes, names compared without regard to case; null when none.
  GCustomMediaSize* FindByName(const RWCString& name);
  GCustomMediaSize* FindById(int16_t paperId);
  bool MatchesStored();
  int32_t IsStandardName(const RWCString& name);
  // Stores the working size (width not above height) as a form; 1 / 0.
  int32_t AddCustomSize();
  // Removes the stored size of the working name; 1 / 0.
  int32_t DeleteCustomSize();

 private:
  void LoadLimit(GCustomMediaSize& size, int16_t entry);
  void ChooseLimits();
  uint32_t Clamp(uint32_t value, uint32_t low, uint32_t high) const;

  GCustomMediaSize minimum_;
  GCustomMediaSize maximum_;
};

// Shared by the width and height fields: which dimension they edit.
class GCustomDimensionWrapper : public GControlWrapper {
 public:
  // Controls: edit, up-down, "in." label, "mm." label.
  GCustomDimensionWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature, bool height);
  ~GCustomDimensionWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  // The value as the field shows it in the unit.
  static std::u16string Display(uint32_t value, int32_t unit, char16_t decimal);
  // The text as a value of the unit; false when it does not parse or is
  // negative. Values beyond 32 bits clamp to the largest.
  static bool Parse(const std::u16string& text, int32_t unit, char16_t decimal, uint32_t& value);

 private:
  uint32_t Current();
  void Store(uint32_t value);
  void Spin(int32_t delta);

  GCustomPaperSizeFeature* custom_;
  bool height_;
};

class GCustomWidthWrapper : public GCustomDimensionWrapper {
 public:
  GCustomWidthWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature)
      : GCustomDimensionWrapper(table, feature, false) {}
};

class GCustomHeightWrapper : public GCustomDimensionWrapper {
 public:
  GCustomHeightWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature)
      : GCustomDimensionWrapper(table, feature, true) {}
};

class GPaperUnitsWrapper : public GControlWrapper {
 public:
  GPaperUnitsWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature);
  ~GPaperUnitsWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GCustomPaperSizeFeature* custom_;
};

class GCustomPaperNameWrapper : public GControlWrapper {
 public:
  enum Action : int32_t { kSave = 0, kRename = 1, kDelete = 2 };
  static constexpr uint16_t kUntitled = 11029;
  // A spooler form's name, with its terminator, fills 64 characters.
  static constexpr int32_t kNameLimit = 63;

  // Controls: name box, action button, "Close", "OK" (which saves the size
  // shown when it is not saved yet, and chooses it).
  GCustomPaperNameWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature);
  ~GCustomPaperNameWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  virtual void ShowActionText();
  virtual void SetUntitled();
  virtual void FillNames();
  virtual void Save();
  virtual void Delete();
  virtual void Rename();
  virtual void SetAction(Action action);
  // True when a built-in form of the system bears the working name.
  virtual bool IsBuiltinFormName();

  // 1 when name differs from the working size's (case ignored), else 0.
  static int32_t MediaNameCallback(const RWWString& name, void* data);

  Action GetAction() const { return action_; }

 private:
  void TakeNameFromBox();
  // A name of the system's own forms: told, and the name becomes "Untitled".
  bool RefusedAsStandardName();
  int32_t Ask(uint16_t textId, uint16_t captionId, UINT style);
  void FocusBox();

  GCustomPaperSizeFeature* custom_;
  GComboBox box_;
  Action action_ = kSave;
  RWCString oldName_;
};

// The "Custom..." button of the Paper page: opens dialog 8000 modally
// without a change set. Owns the adaptor and the dialog.
class GCustomPaperButtonWrapper : public GControlWrapper {
 public:
  static constexpr uint32_t kLockKey = 0x40000049;
  static constexpr uint16_t kDialogId = 8000;
  static constexpr uint16_t kHelpContext = 219;

  GCustomPaperButtonWrapper(const GControlHelpPair* table, GCustomPaperSizeFeature* feature, GModalDialog* dialog);
  ~GCustomPaperButtonWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  GModalDialog* GetDialog() const { return dialog_.get(); }

 private:
  GCustomPaperSizeFeature* custom_;
  std::unique_ptr<GModalDialog> dialog_;
};

// Dialog 8000 with its wrappers, each over an adaptor of its own.
GModalDialog* MakeCustomPaperDialog(GUISession* session);
