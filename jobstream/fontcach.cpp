#include "jobstream/fontcach.h"

GFontCache::~GFontCache() = default;

void GFontCache::Clear() {}
