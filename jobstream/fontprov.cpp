/*
 * Gives the font provider base class its kind check and a stored form of just a version word.
 */
#include "jobstream/fontprov.h"

GFontProvider::~GFontProvider() = default;

bool GFontProvider::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GFontProvider, MPersistentObject)

template <class Ar>
void GFontProvider::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}
