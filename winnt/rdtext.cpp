// Font management of the rendering device (text output is in rdtxtout.cpp,
// the escapes in rdescape.cpp).
#include "winnt/rdevice.h"
#include "winnt/rdfntcch.h"
#include "winnt/txtfntrc.h"

void GRenderDevice::DropFont(uint64_t fontKey, int32_t slot) {
  if (auto* cache = dynamic_cast<GRenderFontCache*>(GetFontCache())) cache->DropFont(fontKey, slot);
}

void GRenderDevice::DestroyFont(FONTOBJ* font) {
  if (!font) return;
  if (font->iUniq != 0) GEngineFontRegistry::Instance().ForgetFont(GEngineFontRegistry::KeyOf(font));
  FreeTextFontRecord(font);
}
