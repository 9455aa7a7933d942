// Text output and the text services of the font escapes of the rendering
// device. Filled in by the drawing work; until then text is skipped as done.
#include "winnt/rdevice.h"
#include "winnt/rdfntcch.h"
#include "winnt/txtfntrc.h"

BOOL GRenderDevice::TextOut(STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                            POINTL*, MIX) {
  return TRUE;
}

// The font escapes' text services come with the text output.
ULONG GRenderDevice::GetFontName(FONTOBJ*, ULONG, PVOID, ULONG) { return 0; }

ULONG GRenderDevice::DownloadFace(FONTOBJ*) { return 0; }

void GRenderDevice::DropFont(uint64_t fontKey, int32_t slot) {
  if (auto* cache = dynamic_cast<GRenderFontCache*>(GetFontCache())) cache->DropFont(fontKey, slot);
}

void GRenderDevice::DestroyFont(FONTOBJ* font) {
  if (!font) return;
  if (font->iUniq != 0) GEngineFontRegistry::Instance().ForgetFont(GEngineFontRegistry::KeyOf(font));
  FreeTextFontRecord(font);
}
