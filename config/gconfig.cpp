#include "config/gconfig.h"

RW_DEFINE_COLLECTABLE(GConfiguration, GConfiguration::kClassId, "GConfiguration")

bool GConfiguration::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

void GConfiguration::Add(MPersistentObject* child) {
  if (!child) return;
  if (child->ClassId() != kClassId) {
    const GCountedPtrVector& children = Children();
    for (uint32_t i = 0; i < children.Count(); ++i) {
      if (child->IsEqualTo(children.TargetAt(i))) {
        // Not deleted when it has holders elsewhere (or is this very child).
        DeleteIfUnheld(child);
        return;
      }
    }
  }
  AppendChild(child);
}

ZK_DEFINE_STORED_FIELDS(GConfiguration, MPersistentComposite)

// The version is read and not compared: nothing follows it.
template <class Ar>
void GConfiguration::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}
