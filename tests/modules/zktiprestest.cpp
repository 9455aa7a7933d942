// A user-interface resource module for the tests of the tip buttons, the
// pictures and the Finishing page: small templates (tips 600, Finishing
// 3000, a picture page 7000, the two-sided instructions 7400), the tip,
// printer and instruction bitmaps, the hand cursor, the strings the rows
// load and a version resource. A test may leave out the printer bitmap or
// offer two page orders only.
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/ui/uires.h"
#include "platform/ui/wingdi.h"
#include "zkuirespaperdlg.h"

namespace {

constexpr WORD kTipDialog = 600;
bool withPrinter = true;
bool fourOrders = true;
std::vector<uint8_t> resources;

zkui::DialogItemTemplate At(const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x, SHORT y,
                            SHORT cx, SHORT cy) {
  zkui::DialogItemTemplate item = zkrestest::Item(cls, text, id, style, x, y);
  item.cx = cx;
  item.cy = cy;
  return item;
}

zkui::DialogTemplate Page(std::vector<zkui::DialogItemTemplate> items) {
  return zkrestest::Dialog(u"", std::move(items));
}

zkui::DialogItemTemplate Tip(WORD id, SHORT y) { return At(u"Button", u"", id, BS_OWNERDRAW, 180, y, 12, 12); }

// A PNG of width x height: background, with a box of colour inside.
std::vector<uint8_t> Png(int width, int height, uint32_t background, RECT box, uint32_t colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height), background);
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) pixels[static_cast<size_t>(y * width + x)] = colour;
  }
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, pixels.data());
  std::vector<uint8_t> png = zkui::PngOfBitmap(bitmap);
  DeleteObject(bitmap);
  return png;
}

std::vector<uint8_t> Build() {
  zkui::ResourceWriter w;
  for (auto [id, text] : std::initializer_list<std::pair<WORD, const char16_t*>>{
           {5305, u"Photo paper prints best at Best quality."},
           {5150, u"Both sources are the same tray."},
           {5120, u"Pages per sheet is not available with booklets."},
           {11901, u"Feature Tip"},
           {11047, u"Right, then Down"},
           {11048, u"Down, then Right"},
           {11049, u"Left, then Down"},
           {11050, u"Down, then Left"}}) {
    w.AddString(id, text);
  }
  w.AddString(11051, fourOrders ? u"4" : u"2");
  w.AddDialog(kTipDialog, Page({Tip(1013, 4), Tip(2067, 20), Tip(13705, 36), Tip(3018, 52)}));
  w.AddDialog(3000, Page({At(u"Edit", u"", 3015, ES_AUTOHSCROLL, 4, 4, 40, 12),
                          At(u"msctls_updown32", u"", 3016, 0, 44, 4, 10, 12),
                          At(u"Static", u"Pages per &Sheet", 3017, 0, 60, 4, 80, 12),
                          At(u"Button", u"Print Page Borders", 3019, BS_AUTOCHECKBOX, 4, 20, 100, 12),
                          At(u"Static", u"Page Order:", 3040, 0, 4, 36, 60, 12),
                          At(u"ComboBox", u"", 3041, CBS_DROPDOWNLIST | CBS_HASSTRINGS, 70, 36, 90, 80),
                          Tip(3018, 4)}));
  w.AddDialog(7000, Page({At(u"Static", u"", 2021, SS_OWNERDRAW, 4, 4, 100, 60)}));
  w.AddDialog(7400, Page({At(u"Static", u"", 2070, SS_OWNERDRAW, 4, 4, 40, 30),
                          At(u"Static", u"", 2071, SS_OWNERDRAW, 50, 4, 40, 30),
                          At(u"Static", u"", 2072, SS_OWNERDRAW, 96, 4, 40, 30),
                          At(u"Button", u"Continue", IDOK, BS_PUSHBUTTON, 4, 40, 50, 14)}));
  constexpr uint32_t kWhite = 0xFFFFFF;
  w.AddBitmapPng(11280, Png(12, 12, kWhite, RECT{2, 2, 10, 10}, 0xF0D020));
  w.AddBitmapPng(11281, Png(12, 12, kWhite, RECT{2, 2, 10, 10}, 0xC0A010));
  w.AddBitmapPng(11282, Png(12, 12, kWhite, RECT{2, 2, 10, 10}, 0x2060C0));
  w.AddBitmapPng(11283, Png(12, 12, kWhite, RECT{2, 2, 10, 10}, 0x103060));
  // The printer: a black body on white; the unit: a red box below it.
  if (withPrinter) w.AddBitmapPng(2200, Png(40, 20, kWhite, RECT{4, 2, 36, 12}, 0x000000));
  w.AddBitmapPng(2204, Png(40, 20, kWhite, RECT{4, 14, 36, 19}, 0xFF0000));
  w.AddBitmapPng(2210, Png(20, 10, kWhite, RECT{2, 2, 18, 8}, 0x00FF00));
  w.AddBitmapPng(2211, Png(20, 10, kWhite, RECT{2, 2, 18, 8}, 0x0000FF));
  w.AddBitmapPng(2212, Png(20, 10, kWhite, RECT{2, 2, 18, 8}, 0xFF00FF));
  w.AddBitmapPng(2213, Png(20, 10, kWhite, RECT{2, 2, 18, 8}, 0x00FFFF));
  w.AddCursor(11270, 32649);
  zkui::VersionResource v;
  v.fileVersionMS = 0x00010000;
  v.translations = {{0x0409, 1252}};
  w.AddVersion(v);
  return w.Bytes();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  if (resources.empty()) resources = Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}

__attribute__((visibility("default"))) void ZkTipResSetOptions(int printer, int four) {
  withPrinter = printer != 0;
  fourOrders = four != 0;
  resources.clear();
}
}
