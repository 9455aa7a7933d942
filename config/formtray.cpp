/*
 * Keeps, for each tray, an association of the tray with a form and a media type, and answers
 * questions about them. The queries go through FindFirstWhere, which walks the association
 * composite in order and stops at the first match, so insertion order decides between trays that
 * share a form or media type. Where a lookup finds nothing, the getters fall back to the
 * database's default form or media type. Changes go through SetAssignment, which removes the
 * tray's old association before adding the new one, so that a tray search has one answer.
 */
#include "config/formtray.h"

#include "persist/fieldmem.h"

RW_DEFINE_COLLECTABLE(GFormToTrayAssociation, GFormToTrayAssociation::kClassId,
                      "GFormToTrayAssociation")
RW_DEFINE_COLLECTABLE(GFormToTrayDatabase, GFormToTrayDatabase::kClassId, "GFormToTrayDatabase")

// ---------------------------------------------------- GFormToTrayAssociation

GFormToTrayAssociation::GFormToTrayAssociation(int16_t tray, int16_t form, int16_t mediaType)
    : form_(form, 0), tray_(tray, 0), mediaType_(mediaType, 0) {}

GFormToTrayAssociation::~GFormToTrayAssociation() = default;

bool GFormToTrayAssociation::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GFormToTrayAssociation::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* a = dynamic_cast<const GFormToTrayAssociation*>(other);
  // The cast gives null for a null or unrelated object. The class ids are compared as well because
  // the cast alone would accept a derived class.
  return a && ClassId() == other->ClassId() && GAttribute::IsEqualTo(other) &&
         form_.IsEqualTo(&a->form_) && tray_.IsEqualTo(&a->tray_) &&
         mediaType_.IsEqualTo(&a->mediaType_);
}

uint16_t GFormToTrayAssociation::ApplyTo(GPeripheral*) { return 1; }

// The three members are stored as whole objects (class id and contents).
ZK_DEFINE_STORED_FIELDS(GFormToTrayAssociation, GAttribute)

template <class Ar>
void GFormToTrayAssociation::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Form, tray, media type is the stored order, and the first member that fails ends the transfer.
  // Changing the order would misread data already stored.
  if (ar.Embedded(form_) && ar.Embedded(tray_)) ar.Embedded(mediaType_);
}

// ------------------------------------------------------- GFormToTrayDatabase

GFormToTrayDatabase::~GFormToTrayDatabase() = default;

bool GFormToTrayDatabase::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GFormToTrayDatabase::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GFormToTrayDatabase*>(other);
  return d && ClassId() == other->ClassId() && GAttribute::IsEqualTo(other) &&
         associations_.IsEqualTo(&d->associations_);
}

uint16_t GFormToTrayDatabase::ApplyTo(GPeripheral*) { return 1; }

template <class Test>
GFormToTrayAssociation* GFormToTrayDatabase::FindFirstWhere(Test test) const {
  const GCountedPtrVector& children = associations_.Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    auto* association = dynamic_cast<GFormToTrayAssociation*>(children.TargetAt(i));
    if (association && test(*association)) return association;
  }
  return nullptr;
}

GFormToTrayAssociation* GFormToTrayDatabase::FindByTray(int16_t tray) const {
  return FindFirstWhere([tray](const GFormToTrayAssociation& a) { return a.GetTray() == tray; });
}

GFormToTrayAssociation* GFormToTrayDatabase::FindByForm(int16_t form) const {
  return FindFirstWhere([form](const GFormToTrayAssociation& a) { return a.GetForm() == form; });
}

GFormToTrayAssociation* GFormToTrayDatabase::FindByMediaType(int16_t mediaType) const {
  return FindFirstWhere(
      [mediaType](const GFormToTrayAssociation& a) { return a.GetMediaType() == mediaType; });
}

// A result equal to the default form does not tell whether the tray has an association: a tray set
// to form 0 and an absent tray both give 0. HasTray tells them apart.
int16_t GFormToTrayDatabase::GetFormForTray(int16_t tray) const {
  const GFormToTrayAssociation* a = FindByTray(tray);
  return a ? a->GetForm() : defaultForm_;
}

int16_t GFormToTrayDatabase::GetMediaTypeForTray(int16_t tray) const {
  const GFormToTrayAssociation* a = FindByTray(tray);
  return a ? a->GetMediaType() : defaultMediaType_;
}

// When several trays hold the form, the earliest association decides. With (tray 1, form 9, media
// 20) before (tray 2, form 9, media 30), form 9 gives 20.
int16_t GFormToTrayDatabase::GetMediaTypeForForm(int16_t form) const {
  const GFormToTrayAssociation* a = FindByForm(form);
  return a ? a->GetMediaType() : defaultMediaType_;
}

int16_t GFormToTrayDatabase::GetFormForMediaType(int16_t mediaType) const {
  const GFormToTrayAssociation* a = FindByMediaType(mediaType);
  return a ? a->GetForm() : defaultForm_;
}

int16_t GFormToTrayDatabase::GetFirstNonDefaultForm() const {
  const int16_t standard = defaultForm_;
  const GFormToTrayAssociation* a = FindFirstWhere(
      [standard](const GFormToTrayAssociation& x) { return x.GetForm() != standard; });
  // Getting the default form back means that no association differs from it, or that there are
  // none.
  return a ? a->GetForm() : defaultForm_;
}

int16_t GFormToTrayDatabase::GetFirstNonDefaultMediaType() const {
  const int16_t standard = defaultMediaType_;
  const GFormToTrayAssociation* a = FindFirstWhere(
      [standard](const GFormToTrayAssociation& x) { return x.GetMediaType() != standard; });
  return a ? a->GetMediaType() : defaultMediaType_;
}

// Both values must sit in the same association. With form 1 on media 5 and form 2 on media 6, the
// pair (1, 6) is absent although each value is assigned somewhere.
bool GFormToTrayDatabase::HasFormMediaPair(int16_t form, int16_t mediaType) const {
  return FindFirstWhere([form, mediaType](const GFormToTrayAssociation& a) {
           return a.GetForm() == form && a.GetMediaType() == mediaType;
         }) != nullptr;
}

// One differing value is enough. An empty database, or one whose trays were all reset, answers
// false.
bool GFormToTrayDatabase::HasNonDefaultAssignments() const {
  return FindFirstWhere([this](const GFormToTrayAssociation& a) {
           return a.GetForm() != defaultForm_ || a.GetMediaType() != defaultMediaType_;
         }) != nullptr;
}

// The caller's vector grows by 64 places at a time.
void GFormToTrayDatabase::CollectTrays(std::vector<int16_t>& trays) const {
  FindFirstWhere([&trays](const GFormToTrayAssociation& a) {
    if (trays.size() == trays.capacity()) trays.reserve(trays.capacity() + 64);
    trays.push_back(a.GetTray());
    return false;  // visit them all
  });
}

void GFormToTrayDatabase::SetAssignment(int16_t tray, int16_t form, int16_t mediaType) {
  // Removal comes first: FindByTray stops at the first match, so an older association left in
  // place would hide the new one.
  RemoveTray(tray);
  associations_.Add(new GFormToTrayAssociation(tray, form, mediaType));
}

// The tray keeps an association, now with default values, so HasTray and CollectTrays still report
// it. A tray that had none gains one.
void GFormToTrayDatabase::ResetTray(int16_t tray) {
  SetAssignment(tray, defaultForm_, defaultMediaType_);
}

int32_t GFormToTrayDatabase::RemoveTray(int16_t tray) {
  GFormToTrayAssociation* association = FindByTray(tray);
  if (!association) return 0;
  MPersistentObject* removed = associations_.Remove(association);
  if (!removed) return 0;
  delete removed;
  return 1;
}

void GFormToTrayDatabase::RemoveAll() { associations_.RemoveAll(); }

// The association composite is stored in place: its contents without a
// class id. The default values are not stored.
ZK_DEFINE_STORED_FIELDS(GFormToTrayDatabase, GAttribute)

template <class Ar>
void GFormToTrayDatabase::StoredFields(Ar& ar) {
  // Restoring leaves the default form and media type as they already are in the object.
  if (ar.Version(kVersion)) GEmbeddedContents(ar, associations_);
}
