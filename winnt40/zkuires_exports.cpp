// ZKUIRES, the user-interface resource module that configuration feature
// 401 names: the strings the user-interface library loads, and a version
// resource whose translation names the module's code page. Its resource
// form is written by the window system of the program that loads it.
#include <cstdint>
#include <vector>

#include "platform/ui/uires.h"
#include "winnt40/zkuirespaper.h"

namespace {

struct StringEntry {
  uint16_t id;
  const char16_t* text;
};

constexpr StringEntry kStrings[] = {
    {5100, u"Incompatible Options"},
    {10120, u"Custom Size"},
    {11032, u"Off"},
    {11033, u"Letter (Left Binding)"},
    {11034, u"11x17 (Left Binding)"},
    {11035, u"A4 (Left Binding)"},
    {11036, u"A3 (Left Binding)"},
    {11037, u"Letter (Right Binding)"},
    {11038, u"11x17 (Right Binding)"},
    {11039, u"A4 (Right Binding)"},
    {11040, u"A3 (Right Binding)"},
    {11051, u"4"},
    {11060, u" (none)"}, {11074, u"Confidential"}, {11075, u"Draft"}, {11076, u"SAMPLE"},
    {11077, u"150"},     {11078, u"90"},           {11079, u"140"},   {11080, u"220"},
    {12001, u"Invalid DEVMODE structure"},
    {12002, u"Invalid resolution"},
    {12003, u"Paper size not supported on the device"},
    {12004, u"Mismatch: User selected a tray that has not been installed."},
    {12005, u"Mismatch: User selected duplexing when duplex unit not installed."},
    {12006, u"Mismatch: User selected collation when Printer Based Collation not enabled."},
    {13620, u"v1.0"},
};

std::vector<uint8_t> Build() {
  zkui::ResourceWriter writer;
  for (const StringEntry& s : kStrings) writer.AddString(s.id, s.text);
  zkres::AddPaperStrings(writer);
  zkui::VersionResource version;
  version.fileVersionMS = version.productVersionMS = 0x00010000;
  version.translations = {{0x0409, 1252}};  // the module's language and code page
  writer.AddVersion(version);
  return writer.Bytes();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  static const std::vector<uint8_t> resources = Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}
