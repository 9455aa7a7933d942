#include "jobstream/font.h"

GFont::~GFont() = default;

bool GFont::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }
