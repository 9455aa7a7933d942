// GEnumAttribute: a setting with a list of options, all of one class, and
// one selected option (the media pool is one). The options are the
// composite's children in insertion order. The selection is kept as the
// position of an option, so that no change to the options (remove,
// replace, iterator) can leave it pointing at an object that is gone.
#pragma once

#include <cstdint>

#include "config/attrcomp.h"

class GEnumAttribute : public GAttributeComposite {
  RW_DECLARE_COLLECTABLE(GEnumAttribute)

 public:
  static constexpr RWClassID kClassId = 764;

  GEnumAttribute() = default;
  explicit GEnumAttribute(uint32_t key) : GAttributeComposite(key) {}
  // Shares the options, same option class, selects the same option.
  GEnumAttribute(const GEnumAttribute& other) = default;
  GEnumAttribute& operator=(const GEnumAttribute& other) = default;
  ~GEnumAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Takes an option of the option class (the first option fixes it) that is
  // not already present; the first option becomes the selection. Anything
  // else is deleted (unless it has holders elsewhere).
  void Add(MPersistentObject* child) override;
  // When the selected option goes, the first remaining option is selected.
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  void RemoveAll() override;
  // Derived option lists are enumerated settings too.
  RWClassID GetTypeId() const override { return kClassId; }
  // An enumerated setting is replaced as a whole, never merged.
  void MergeFrom(GAttribute* other) override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // Selects the option that is (or equals) option; null when none is.
  MPersistentObject* Select(const MPersistentObject* option);
  void SelectNext();
  void SelectPrevious();
  MPersistentObject* GetSelected() const;
  RWClassID GetOptionClass() const { return optionClass_; }

 private:
  // Index of the first direct child that is object, or -1.
  int32_t IndexOfOption(const MPersistentObject* object) const;
  // Keeps the selection on an option after the option at index went away.
  void OptionRemovedAt(uint32_t index);

  int32_t selected_ = -1;
  RWClassID optionClass_ = 0;
};
