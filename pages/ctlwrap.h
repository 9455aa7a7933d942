// Control wrappers: a wrapper knows a group of dialog controls, shows its
// feature's value in them, turns user input into feature changes and
// enables, disables or hides the controls as the feature's state says.
// GComboBox and GListBox are thin handles that send one message each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"
#include "rw/wstring.h"

class GFeature;

// One entry of a wrapper's control table. The zero-terminated array of
// them is also the help-id array that WinHelpA takes for context help.
struct GControlHelpPair {
  uint32_t controlId;
  uint32_t helpId;  // 0 or kNoHelpTopic: no help topic
};
constexpr uint32_t kNoHelpTopic = 0xFFFFFFFFu;

class GControlWrapper {
 public:
  // table: zero-terminated (control id 0); copied. The wrapper does not
  // own the feature; subclasses that do delete it themselves.
  GControlWrapper(const GControlHelpPair* table, GFeature* feature);
  GControlWrapper(const GControlWrapper&) = delete;
  GControlWrapper& operator=(const GControlWrapper&) = delete;
  virtual ~GControlWrapper();

  virtual void Refresh(int32_t force);
  virtual int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  virtual void OnAttach();
  virtual int32_t OwnsWindow(HWND window);
  virtual int32_t OwnsControlId(uint32_t id);
  virtual int32_t IsSame(const GControlWrapper* other) const;
  virtual const GControlHelpPair* GetControlTable() const;
  virtual void Update(int32_t force) = 0;
  virtual void OnCommand() = 0;
  virtual void RefreshState() = 0;
  virtual void ApplyState(int16_t state);
  virtual void EnableAll(int32_t flag);
  virtual void EnableControl(size_t index, int32_t flag);
  virtual void ShowAll(int32_t flag);
  virtual void ShowControl(size_t index, int32_t flag);
  virtual HWND GetWindow() const;

  void Attach(HWND window);
  uint16_t GetControlId(size_t index) const;
  // Entries before the terminating pair.
  size_t GetControlCount() const { return table_.size() - 1; }
  GFeature* GetFeature() const { return feature_; }

 protected:
  HWND window_ = nullptr;
  bool shown_ = true;
  bool enabled_ = true;
  bool shownValid_ = false;
  bool enabledValid_ = false;
  std::vector<GControlHelpPair> table_;  // with the terminating pair
  GFeature* feature_;
};

// A drop-down list in a dialog.
class GComboBox {
 public:
  GComboBox() = default;
  GComboBox(HWND window, int32_t controlId) : window_(window), id_(controlId) {}
  void Bind(HWND window, int32_t controlId) {
    window_ = window;
    id_ = controlId;
  }

  void Reset();
  int32_t DeleteItem(int32_t index);
  int32_t GetSelection();
  int32_t SetSelection(int32_t index);
  void LimitText(int32_t length);
  intptr_t GetItemData(int32_t index);
  int32_t SetItemData(int32_t index, intptr_t data);
  int32_t GetCount();
  int32_t AddString(const RWWString& text);
  // CB_ADDSTRING, then the data when the item was added; the index or -1.
  int32_t AddItem(const RWWString& text, intptr_t data);
  void SetText(const RWWString& text);
  // The first item with the data; -1 when there is none.
  int32_t SelectByData(intptr_t data);
  int32_t HasData(intptr_t data);
  int32_t SelectByText(const RWWString& text);
  // -1 when nothing is selected.
  intptr_t GetSelectedData();
  // Empty and 0 when nothing is selected.
  int32_t GetSelectedText(std::string& out);
  int32_t GetText(std::string& out);
  std::u16string GetItemText(int32_t index);

  HWND GetItem() const;

 private:
  LRESULT Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  HWND window_ = nullptr;
  int32_t id_ = 0;
};

// A list box in a dialog.
class GListBox {
 public:
  GListBox() = default;
  GListBox(HWND window, int32_t controlId) : window_(window), id_(controlId) {}
  void Bind(HWND window, int32_t controlId) {
    window_ = window;
    id_ = controlId;
  }

  void Reset();
  int32_t DeleteItem(int32_t index);
  void SetHorizontalExtent(int32_t extent);
  int32_t GetSelection();
  int32_t SetSelection(int32_t index);
  intptr_t GetItemData(int32_t index);
  int32_t SetItemData(int32_t index, intptr_t data);
  int32_t GetCount();
  int32_t AddString(const RWWString& text);
  int32_t AddItem(const RWWString& text, uint16_t data);
  int32_t SelectByData(intptr_t data);
  // Deletes the first item with exactly the text; 1 when one went.
  int32_t DeleteByText(const RWWString& text);
  int32_t SelectByText(const RWWString& text);
  intptr_t GetSelectedData();
  int32_t GetSelectedText(std::string& out);
  std::u16string GetItemText(int32_t index);

 private:
  LRESULT Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  HWND window_ = nullptr;
  int32_t id_ = 0;
};

class GChoiceFeature;

// A drop-down list (the table's first control) whose items each carry the
// value they store: it shows the stored value, stores the item chosen and
// takes its state from the feature. Subclasses give the items and where
// the value lives.
class GValueComboWrapper : public GControlWrapper {
 public:
  using GControlWrapper::GControlWrapper;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 protected:
  // Adds the items to combo_, each with its value as the item data.
  virtual void AddItems() = 0;
  virtual int16_t StoredValue() = 0;
  virtual void Store(int16_t value) = 0;
  virtual int32_t StoredValueChanged() = 0;

  GComboBox combo_;

 private:
  void Fill();
};

// Over a feature it owns, which keeps the value.
template <class Feature>
class GOwnedFeatureComboWrapper : public GValueComboWrapper {
 public:
  GOwnedFeatureComboWrapper(const GControlHelpPair* table, Feature* feature)
      : GValueComboWrapper(table, feature), owned_(feature) {}
  ~GOwnedFeatureComboWrapper() override { delete owned_; }

 protected:
  int16_t StoredValue() override { return owned_->GetValue(); }
  void Store(int16_t value) override { owned_->SetValue(value); }
  int32_t StoredValueChanged() override { return owned_->WasChanged(); }

  Feature* owned_;
};

// Over a choice feature: the configuration's choices in order, the item
// data their values.
class GChoiceComboWrapper : public GOwnedFeatureComboWrapper<GChoiceFeature> {
 public:
  using GOwnedFeatureComboWrapper::GOwnedFeatureComboWrapper;
  ~GChoiceComboWrapper() override;

 protected:
  void AddItems() override;
};

// Narrow text of a wide one: units past 0xFF become '?'.
std::string NarrowText(std::u16string_view text);
