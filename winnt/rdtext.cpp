// Escapes and font management of the rendering device (text output is in
// rdtxtout.cpp). Until the escapes are filled in, none is answered.
#include "winnt/rdevice.h"
#include "winnt/rdfntcch.h"
#include "winnt/txtfntrc.h"

ULONG GRenderDevice::Escape(ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

ULONG GRenderDevice::DrawEscape(ULONG, ULONG, PVOID) { return 0; }

ULONG GRenderDevice::FontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) {
  return 0;
}

ULONG GRenderDevice::FontManagement(FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

void GRenderDevice::DropFont(uint64_t fontKey, int32_t slot) {
  if (auto* cache = dynamic_cast<GRenderFontCache*>(GetFontCache())) cache->DropFont(fontKey, slot);
}

void GRenderDevice::DestroyFont(FONTOBJ* font) {
  if (!font) return;
  if (font->iUniq != 0) GEngineFontRegistry::Instance().ForgetFont(GEngineFontRegistry::KeyOf(font));
  FreeTextFontRecord(font);
}
