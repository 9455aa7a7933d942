// Which paper form, and which media type, is loaded in each tray. The user
// interface edits it tray by tray; the driver services consult it to decide
// which forms are usable: once it holds any assignment other than the
// defaults, only forms assigned to some tray are.
//
// Values are 16-bit: a tray is a paper-source code, a form a paper id (0 for
// none), a media type the string-table id of its name (11913 "Unspecified"
// by default).
#pragma once

#include <cstdint>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "persist/fields.h"

// One tray's form and media type.
class GFormToTrayAssociation : public GAttribute {
  RW_DECLARE_COLLECTABLE(GFormToTrayAssociation)

 public:
  static constexpr RWClassID kClassId = 1013;
  static constexpr uint32_t kVersion = 1;

  GFormToTrayAssociation() = default;
  // Note the order: tray first.
  GFormToTrayAssociation(int16_t tray, int16_t form, int16_t mediaType);
  GFormToTrayAssociation(const GFormToTrayAssociation& other) = default;
  GFormToTrayAssociation& operator=(const GFormToTrayAssociation& other) = default;
  ~GFormToTrayAssociation() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Not sent: answers 1 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetTray() const { return tray_.GetValue(); }
  int16_t GetForm() const { return form_.GetValue(); }
  int16_t GetMediaType() const { return mediaType_.GetValue(); }

 private:
  // Stored in this order.
  GValueAttribute form_;
  GValueAttribute tray_;  // unique within a database
  GValueAttribute mediaType_;
};

class GFormToTrayDatabase : public GAttribute {
  RW_DECLARE_COLLECTABLE(GFormToTrayDatabase)

 public:
  static constexpr RWClassID kClassId = 1012;
  static constexpr uint32_t kVersion = 1;
  static constexpr int16_t kUnspecifiedMediaType = 11913;
  static constexpr int16_t kNoForm = 0;

  GFormToTrayDatabase() = default;
  explicit GFormToTrayDatabase(uint32_t key) : GAttribute(key) {}
  // Defaults copied; the associations are shared.
  GFormToTrayDatabase(const GFormToTrayDatabase& other) = default;
  GFormToTrayDatabase& operator=(const GFormToTrayDatabase& other) = default;
  ~GFormToTrayDatabase() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The associations, in order (the default values are not compared).
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Not sent: answers 1 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetDefaultMediaType() const { return defaultMediaType_; }
  int16_t GetDefaultForm() const { return defaultForm_; }
  const GAttributeComposite* GetAssociations() const { return &associations_; }

  // Searches walk the associations in order; results are borrowed.
  GFormToTrayAssociation* FindByTray(int16_t tray) const;
  GFormToTrayAssociation* FindByForm(int16_t form) const;
  GFormToTrayAssociation* FindByMediaType(int16_t mediaType) const;
  bool HasTray(int16_t tray) const { return FindByTray(tray) != nullptr; }
  int16_t GetFormForTray(int16_t tray) const;
  int16_t GetMediaTypeForTray(int16_t tray) const;
  int16_t GetMediaTypeForForm(int16_t form) const;
  int16_t GetFormForMediaType(int16_t mediaType) const;
  int16_t GetFirstNonDefaultForm() const;
  int16_t GetFirstNonDefaultMediaType() const;
  bool IsFormAssigned(int16_t form) const { return FindByForm(form) != nullptr; }
  bool IsMediaTypeAssigned(int16_t mediaType) const {
    return FindByMediaType(mediaType) != nullptr;
  }
  bool HasFormMediaPair(int16_t form, int16_t mediaType) const;
  bool HasNonDefaultAssignments() const;
  // Appends the tray of every association, in order.
  void CollectTrays(std::vector<int16_t>& trays) const;

  // The tray's association moves to the end with the new values.
  void SetAssignment(int16_t tray, int16_t form, int16_t mediaType);
  // The tray gets the default form and media type.
  void ResetTray(int16_t tray);
  // Non-zero when the tray had an association.
  int32_t RemoveTray(int16_t tray);
  void RemoveAll() override;

 private:
  // The first association for which test answers true, or null. Restored
  // data may put other attributes among them: those are passed over.
  template <class Test>
  GFormToTrayAssociation* FindFirstWhere(Test test) const;

  int16_t defaultMediaType_ = kUnspecifiedMediaType;
  int16_t defaultForm_ = kNoForm;
  GAttributeComposite associations_;
};
