// ZKUIRES, the user-interface resource module that configuration feature
// 401 names: the strings the user-interface library loads, and a version
// resource whose translation names the module's code page. It depends on
// nothing: the resource form is written here byte by byte.
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct StringEntry {
  uint16_t id;
  const char16_t* text;
};

constexpr StringEntry kStrings[] = {
    {11060, u" (none)"}, {11074, u"Confidential"}, {11075, u"Draft"}, {11076, u"SAMPLE"},
    {11077, u"150"},     {11078, u"90"},           {11079, u"140"},   {11080, u"220"},
    {13620, u"v1.0"},
};

// The module's language and code page.
constexpr uint16_t kLanguage = 0x0409;
constexpr uint16_t kCodePage = 1252;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  Put16(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) Put16(out, c);
}

void PutEntry(std::vector<uint8_t>& out, uint16_t type, uint16_t id, const std::vector<uint8_t>& bytes) {
  Put16(out, type);
  Put16(out, id);
  Put32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> Build() {
  std::vector<uint8_t> out = {'Z', 'K', 'R', 'S'};
  Put16(out, 1);
  Put16(out, 0);
  Put32(out, static_cast<uint32_t>(sizeof kStrings / sizeof kStrings[0]) + 1);
  for (const StringEntry& s : kStrings) {
    std::vector<uint8_t> bytes;
    PutText(bytes, s.text);
    PutEntry(out, 2, s.id, bytes);
  }
  std::vector<uint8_t> version;
  Put32(version, 0x00010000);  // file version 1.0.0.0
  Put32(version, 0);
  Put32(version, 0x00010000);
  Put32(version, 0);
  Put16(version, 1);
  Put16(version, kLanguage);
  Put16(version, kCodePage);
  Put16(version, 0);
  PutEntry(out, 5, 1, version);
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  static const std::vector<uint8_t> resources = Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}
