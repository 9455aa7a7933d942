/*
 * Parses the input as a set of UI resources, decodes each entry of a known kind and writes it out
 * again through a ResourceWriter. The result is then parsed and rewritten once more, and that
 * second output must equal the first byte for byte. The input itself is not the yardstick, because
 * entries of other kinds are dropped on the first pass.
 */
#include <string>
#include <vector>

#include "harness/harness.h"
#include "platform/ui/uires.h"
#include "platform/ui/wingdi.h"

namespace {

// Reads every entry of a form into a writer; false when an entry is refused.
bool Rewrite(const zkui::ResourceSet& set, zkui::ResourceWriter* out) {
  std::string why;
  for (auto [type, id] : set.Entries()) {
    std::span<const uint8_t> bytes = set.Find(type, id);
    switch (type) {
      case zkui::kDialogResource: {
        zkui::DialogTemplate d;
        if (!zkui::ParseDialog(bytes, &d, &why)) return false;
        out->AddDialog(id, d);
        break;
      }
      case zkui::kStringResource: {
        std::u16string s;
        if (!zkui::ParseString(bytes, &s, &why)) return false;
        out->AddString(id, s);
        break;
      }
      case zkui::kVersionResource: {
        zkui::VersionResource v;
        if (!zkui::ParseVersion(bytes, &v, &why)) return false;
        out->AddVersion(v, id);
        break;
      }
      case zkui::kBitmapResource: {
        // An image the decoder refuses is no fault of the form.
        if (void* b = zkui::BitmapOfPng(bytes)) DeleteObject(b);
        out->AddBitmapPng(id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        break;
      }
      case zkui::kCursorResource:
        // The id is the first two bytes, low byte first: 01 7F gives 0x7F01. Shorter data gives 0.
        out->AddCursor(id, bytes.size() >= 2 ? static_cast<WORD>(bytes[0] | (bytes[1] << 8)) : 0);
        break;
      default: break;  // kinds nobody reads are left out
    }
  }
  return true;
}

}  // namespace

ZkFuzzOutcome ZkFuzzUiResources(const uint8_t* data, size_t size) {
  zkui::ResourceSet set;
  std::string why;
  if (!set.Parse(std::span<const uint8_t>(data, size), &why)) return kZkRefused;
  zkui::ResourceWriter first;
  if (!Rewrite(set, &first)) return kZkRefused;
  std::vector<uint8_t> bytes = first.Bytes();
  zkui::ResourceSet again;
  // Input may be refused, but bytes the writer produced itself must parse, so a failure from here
  // on traps.
  if (!again.Parse(bytes, &why)) __builtin_trap();
  zkui::ResourceWriter second;
  if (!Rewrite(again, &second) || second.Bytes() != bytes) __builtin_trap();
  return kZkRoundTripped;
}
