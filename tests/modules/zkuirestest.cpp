// A user-interface resource module for the tests of the pages: the strings
// the session and the adaptors load, two bitmaps and a version resource
// whose translation the test chooses.
#include <vector>

#include "platform/ui/uires.h"
#include "platform/ui/wingdi.h"
#include "winnt40/zkuireseffects.h"
#include "zkuiresbasicsdlg.h"
#include "zkuireseffectsdlg.h"
#include "zkuirespaperdlg.h"

namespace {

WORD language = 0x0409;
WORD codePage = 1252;
std::vector<uint8_t> resources;

std::vector<uint8_t> Png(int width, int height, void (*draw)(HDC)) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  draw(dc);
  SelectObject(dc, old);
  std::vector<uint8_t> png = zkui::PngOfBitmap(bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return png;
}

void Fill(HDC dc, RECT r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// 8 x 6: white, with a red ring from (2, 1) to (5, 4) around a white centre.
void Ring(HDC dc) {
  Fill(dc, RECT{0, 0, 8, 6}, RGB(255, 255, 255));
  Fill(dc, RECT{2, 1, 6, 5}, RGB(255, 0, 0));
  Fill(dc, RECT{3, 2, 5, 4}, RGB(255, 255, 255));
}

// The ring's mask (white: transparent): the ring alone and pixel (0, 0).
void RingMask(HDC dc) {
  Fill(dc, RECT{0, 0, 8, 6}, RGB(255, 255, 255));
  Fill(dc, RECT{2, 1, 6, 5}, RGB(0, 0, 0));
  Fill(dc, RECT{3, 2, 5, 4}, RGB(255, 255, 255));
  Fill(dc, RECT{0, 0, 1, 1}, RGB(0, 0, 0));
}

void Build() {
  zkui::ResourceWriter w;
  w.AddString(5100, u"Incompatible Options");
  w.AddString(5101, u"Turn the other option off?");
  w.AddString(11051, u"4");
  zkres::AddPaperStrings(w);
  zkres::AddEffectsStrings(w);
  zkrestest::AddPaperTestDialogs(w);
  zkrestest::AddBasicsTestDialogs(w);
  zkrestest::AddEffectsTestDialogs(w);
  w.AddBitmapPng(400, Png(8, 6, Ring));
  w.AddBitmapPng(401, Png(8, 6, RingMask));
  zkui::VersionResource v;
  v.fileVersionMS = 0x00010000;
  v.translations = {{language, codePage}, {0x0409, 1252}};
  w.AddVersion(v);
  resources = w.Bytes();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  if (resources.empty()) Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}

// The first translation of the version resource.
__attribute__((visibility("default"))) void ZkResSetTranslation(WORD newLanguage, WORD newCodePage) {
  language = newLanguage;
  codePage = newCodePage;
  resources.clear();
}
}
