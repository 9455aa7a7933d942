// The default watermarks of a newly installed printer: four watermarks
// whose texts come from the user-interface resource module and whose font
// suits the module's language.
#include <cstdlib>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/ui/uires.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "services/devmode.h"
#include "services/svctree.h"
#include "winnt40/ntuidrv.h"

namespace {

// One row per code page, found by exact match. The character set is the number GDI uses in its
// font descriptions.
struct FontChoice {
  uint16_t codePage;
  int16_t charSet;
  const char16_t* face;  // null: "Arial"
};

// The character set and font of each code page of a resource module.
constexpr FontChoice kFonts[] = {
    {874, 222, nullptr},
    {932, 128, u"\uFF2D\uFF33 \uFF30\u660E\u671D"},  // MS P Mincho
    {936, 134, u"\u5B8B\u4F53"},                        // SimSun
    {949, 129, u"\uBC14\uD0D5"},                        // Batang
    {950, 136, u"\u65B0\u7D30\u660E\u9AD4"},          // PMingLiU
    {1200, 0, nullptr},   {1252, 0, nullptr},   {1250, 238, nullptr}, {1251, 204, nullptr},
    {1253, 161, nullptr}, {1254, 162, nullptr}, {1255, 177, nullptr}, {1256, 178, nullptr},
    {1257, 186, nullptr}, {1361, 130, nullptr},
};

// The new attribute is handed to the composite, and nothing here deletes it afterwards.
void AddString(MPersistentObject* composite, uint32_t key, const std::string& text) {
  composite->Add(new GStringAttribute(RWCString(text.c_str()), key));
}

void AddValue(MPersistentObject* composite, uint32_t key, int16_t value) {
  composite->Add(new GValueAttribute(value, key));
}

}  // namespace

namespace zkui {

// A code page not in the table, 0 included, gives Arial with character set 255. 1250 gives Arial
// with 238, and 932 gives its own face with 128.
void WatermarkFont(uint16_t codePage, std::string& face, int16_t& charSet) {
  face = "Arial";
  charSet = 255;
  for (const FontChoice& choice : kFonts) {
    if (choice.codePage != codePage) continue;
    charSet = choice.charSet;
    // The face is stored as the bytes of its language's code page.
    std::string bytes;
    // If the face cannot be converted, Arial stays but the character set of the row is kept.
    if (choice.face && zkwin::Utf16ToMultiByte(codePage, choice.face, bytes)) face = bytes;
    return;
  }
}

// The code page of the module file's first translation; 0 without one.
uint16_t ModuleCodePage(const RWWString& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.Data(), &handle);
  // No version resource means code page 0, which leads to character set 255 and texts in code page
  // 1252.
  if (size == 0) return 0;
  std::vector<uint8_t> block(size, 0);
  if (!GetFileVersionInfoW(path.Data(), handle, size, block.data())) return 0;
  void* value = nullptr;
  UINT length = 0;
  // A translation entry is two 16-bit words, the language and then the code page, hence at least 4
  // bytes.
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4) return 0;
  const auto* words = static_cast<const uint8_t*>(value);
  // Takes the second word, low byte first. The bytes 09 04 B0 04 give 0x04B0, which is 1200.
  return static_cast<uint16_t>(words[2] | (words[3] << 8));
}

void AddDefaultWatermarksFrom(HMODULE module, uint16_t codePage, MPersistentObject* list, int16_t shade) {
  std::string face;
  int16_t charSet = 0;
  WatermarkFont(codePage, face, charSet);
  AddDefaultWatermarkRows(module, codePage, face, charSet, list, shade);
}

void AddDefaultWatermarkRows(HMODULE module, uint16_t codePage, const std::string& face, int16_t charSet,
                             MPersistentObject* list, int16_t shade) {
  // 1200 stands for UTF-16, which is no multibyte target, and 0 means none was found; both use
  // 1252 for the texts.
  const UINT textCodePage = codePage == 0 || codePage == 1200 ? 1252 : codePage;
  const auto load = [&](UINT id, std::string& out) {
    // A longer string is cut to 255 characters plus the terminator. n does not count the
    // terminator, so it is the length to convert.
    char16_t buffer[256] = {};
    const int n = LoadStringW(module, id, buffer, 256);
    std::string text;
    if (n <= 0 || !zkwin::Utf16ToMultiByte(textCodePage, std::u16string_view(buffer, static_cast<size_t>(n)), text)) {
      return false;
    }
    // The target is written only on success, which is what lets a row keep the value of the row
    // before.
    out = text;
    return true;
  };
  struct Row {
    UINT name;  // 0: an empty name, the text of string 11060
    UINT text;
    int16_t style;
    UINT size;
  } rows[] = {{0, 11060, 0, 11077}, {11074, 11074, 1, 11078}, {11076, 11076, 1, 11079}, {11075, 11075, 1, 11080}};
  std::string text;
  std::string sizeText;
  // Used until a size string loads; from then on a row whose size fails to load repeats the last
  // one.
  int16_t size = 100;
  for (const Row& row : rows) {
    // A string that does not load leaves the one of the watermark before.
    load(row.text, text);
    // Digits are read from the start of the string, so "80" gives 80 and text without leading
    // digits gives 0.
    if (load(row.size, sizeText)) size = static_cast<int16_t>(std::atoi(sizeText.c_str()));
    auto* watermark = new GAttributeComposite(380);
    // The first row gets an empty name but still carries its text under 385; the others use one
    // string for both.
    AddString(watermark, 384, row.name == 0 ? std::string() : text);
    AddString(watermark, 385, text);
    AddString(watermark, 386, face);
    AddValue(watermark, 387, charSet);
    AddValue(watermark, 388, row.style);
    AddValue(watermark, 389, 0);
    AddValue(watermark, 390, size);
    AddValue(watermark, 392, 0);
    AddValue(watermark, 393, 1);
    AddValue(watermark, 394, 0);
    AddValue(watermark, 396, 0);
    AddValue(watermark, 397, 0);
    // All four keys receive the same shade.
    for (uint32_t key : {403u, 398u, 399u, 400u}) AddValue(watermark, key, shade);
    list->Add(watermark);
  }
}

}  // namespace zkui

// Only an existing, empty list is filled, so a second run adds no duplicates and a user's own
// watermarks remain as they are.
void GNTUIDriver::AddDefaultWatermarks() {
  MPersistentObject* settings = GetCurrentSettings();
  MPersistentObject* group = settings ? settings->FindByKey(366) : nullptr;
  MPersistentObject* list = group ? group->FindByKey(378) : nullptr;
  bool empty = true;
  // Assigns false and returns it in one expression; a single child is enough to settle the
  // question.
  zksvc::ForEachChild(list, [&](MPersistentObject*) { return empty = false; });
  if (!list || !empty) return;
  const RWWString path = GetDriverFilePath();
  HMODULE module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
  if (!module) return;
  // 224 is used when the settings hold no value 924.
  const int16_t shade = zkdm::ValueOr(settings, 924, 224);
  zkui::AddDefaultWatermarksFrom(module, zkui::ModuleCodePage(path), list, shade);
  // The module can go now, because the loaded strings were copied into the attributes.
  FreeLibrary(module);
}
