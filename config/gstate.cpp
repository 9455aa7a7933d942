#include "config/gstate.h"

RW_DEFINE_COLLECTABLE(GState, GState::kClassId, "GState")

namespace {
constexpr uint32_t kStateVersion = 1;
}  // namespace

GState::~GState() = default;

bool GState::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttributeComposite::IsKindOf(id);
}

int32_t GState::IndexOfRole(RWClassID typeId, uint32_t key) const {
  const GCountedPtrVector& children = Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const MPersistentObject* child = children.TargetAt(i);
    // The key first: it is not a virtual call, and it rules most out.
    if (child && child->GetKey() == key && child->GetTypeId() == typeId) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

GState::Outcome GState::Place(MPersistentObject* child) {
  // Only attributes take part in the roles: anything else is refused
  // before it could displace a setting.
  if (!child || !AsAttribute(child) || !child->IsKindOf(GAttribute::kKindId)) {
    return Outcome::kRefused;
  }
  const int32_t index = IndexOfRole(child->GetTypeId(), child->GetKey());
  if (index < 0) {
    return AppendChild(child) == Taken::kHeld ? Outcome::kAppended : Outcome::kRefused;
  }
  GCountedPtrVector& children = MutableChildren();
  const MPersistentObject* present = children.TargetAt(static_cast<uint32_t>(index));
  if (present == child || present->IsEqualTo(child)) return Outcome::kEqualPresent;
  if (!AcceptsCycleFree(child)) return Outcome::kRefused;
  children.SetAt(static_cast<uint32_t>(index), GCountedPtr(child));
  return Outcome::kReplaced;
}

void GState::Add(MPersistentObject* child) {
  if (!child) return;
  switch (Place(child)) {
    case Outcome::kAppended:
    case Outcome::kReplaced:
      return;
    case Outcome::kEqualPresent:
    case Outcome::kRefused:
      // Deleted only when nobody else holds it (never the present child).
      DeleteIfUnheld(child);
      return;
  }
}

void GState::MergeFrom(GAttribute* other) {
  if (!other) return;
  if (other->GetTypeId() != GetTypeId() || other->GetKey() != GetKey()) {
    // other is the caller's: it is marked only when it came in, and a
    // refused one is left alone rather than deleted under the caller.
    const Outcome outcome = Place(other);
    if (outcome == Outcome::kAppended || outcome == Outcome::kReplaced) other->SetPending(1);
    return;
  }
  auto* source = dynamic_cast<GAttributeComposite*>(other);
  if (!source || source == this) return;
  // Held for the merge when it has holders: replacing a child here may drop
  // the last of them. One nobody holds belongs to the caller.
  const GCountedPtr holdSource(source->GetReferenceCount() >= 0 ? source : nullptr);
  const GCountedPtrVector& incoming = source->Children();
  for (uint32_t i = 0; i < incoming.Count(); ++i) {
    GAttribute* c = source->AttributeAt(i);
    if (!c) continue;
    const int32_t index = IndexOfRole(c->GetTypeId(), c->GetKey());
    if (index < 0) {
      if (AppendChild(c) == Taken::kHeld) c->SetPending(1);
      continue;
    }
    GAttribute* d = AttributeAt(static_cast<uint32_t>(index));
    if (d == c) continue;
    if (d->ClassId() == kClassId) {
      // Held while the nested merge runs: it may change other's tree.
      const GCountedPtr holdChild(c);
      d->MergeFrom(c);
    } else if (d->IsNotEqualTo(c) && AcceptsCycleFree(c)) {
      MutableChildren().SetAt(static_cast<uint32_t>(index), GCountedPtr(c));
      c->SetPending(1);
    }
  }
}

ZK_DEFINE_STORED_FIELDS(GState, GAttributeComposite)

// The state's own version is read and not compared: nothing follows it.
template <class Ar>
void GState::StoredFields(Ar& ar) {
  ar.Version(kStateVersion);
}
