/*
 * Turns the raw bytes of a device mode into readable text and, where the private part fits this
 * driver, the settings tree of its stream. DumpDevMode works on a padded copy: it prints the
 * public fields the input holds, lets LooksLikeDevMode decide whether the private header is read,
 * then decodes the stream through a reader built on one shared ReferenceServices. SenderDevMode
 * stands apart and resizes a sender's bytes to the extent their header declares.
 */
#include "model/devdump.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "config/periph.h"
#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "persist/pobject.h"
#include "persist/resmap.h"
#include "services/devmode.h"

namespace zkmodel {

using namespace zkdm;

ReferenceServices::ReferenceServices() {
  SetNames(RWWString(u"Reference Printer"), RWWString(u"ZK Colour Inkjet"), RWWString(u"FILE:"));
  // The four parts are taken out of the root by key before it is deleted, because these services
  // go on using them afterwards.
  MPersistentComposite* root = BuildReferenceModel();
  SetConfigurationRoot(static_cast<GPeripheral*>(root->RemoveByKey(kConfigurationRootKey)));
  SetFormMapping(static_cast<GResourceMappingList*>(root->RemoveByKey(kFormMappingKey)));
  SetTrayMapping(static_cast<GResourceMappingList*>(root->RemoveByKey(kTrayMappingKey)));
  SetMediaTypeMapping(static_cast<GResourceMappingList*>(root->RemoveByKey(kMediaTypeMappingKey)));
  delete root;
}

std::vector<uint8_t> SenderDevMode(const uint8_t* data, size_t size) {
  // The header goes into a zeroed buffer first, so Extent has both sizes to read even when the
  // input ends before them. With an extent of 200, an input of 150 bytes is followed by 50 zeros,
  // and one of 300 loses its last 100.
  std::vector<uint8_t> header(kFields, 0);
  std::memcpy(header.data(), data, std::min<size_t>(size, kFields));
  const size_t extent = std::max<size_t>(kFields, Extent(header.data()));
  std::vector<uint8_t> dm(extent, 0);
  std::memcpy(dm.data(), data, std::min(size, extent));
  return dm;
}

bool LooksLikeDevMode(const void* bytes, size_t size) {
  const auto* dm = static_cast<const uint8_t*>(bytes);
  // The size is compared first, so the fields are read only when the full length is there.
  return size == kTotalSize && Get16(dm, kSizeAt) == kPublicSize && Get16(dm, kDriverExtraAt) == kPrivateSize &&
         Get16(dm, kPrivSize) == kTotalSize;
}

namespace {

// Stops at the first zero or after 32 units, so an unterminated name still ends. Each unit from
// 0x80 up becomes one '?', and a surrogate pair therefore prints as two.
std::string Wide(const uint8_t* dm, uint32_t at) {
  std::string text;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint16_t c = Get16(dm, at + 2 * i);
    if (c == 0) break;
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return text;
}

}  // namespace

DumpResult DumpDevMode(const void* bytes, size_t size, std::ostream& out) {
  DumpResult result;
  // Room for the device name of a short file; every other field is read
  // only when the file holds it (Covers reads dmFields).
  const auto* begin = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> dm(begin, begin + size);
  dm.resize(std::max<size_t>(kFields, size), 0);
  const uint8_t* d = dm.data();
  struct Field {
    const char* name;
    uint32_t offset;
    uint32_t width;
  };
  static constexpr Field kPublic[] = {
      {"dmSpecVersion", kSpecVersionAt, 2}, {"dmDriverVersion", kDriverVersionAt, 2},
      {"dmSize", kSizeAt, 2},               {"dmDriverExtra", kDriverExtraAt, 2},
      {"dmFields", kFields, 4},             {"dmOrientation", kOrientation, 2},
      {"dmPaperSize", kPaperSize, 2},       {"dmPaperLength", kPaperLength, 2},
      {"dmPaperWidth", kPaperWidth, 2},     {"dmScale", kScale, 2},
      {"dmCopies", kCopies, 2},             {"dmDefaultSource", kDefaultSource, 2},
      {"dmPrintQuality", kPrintQuality, 2}, {"dmColor", kColor, 2},
      {"dmDuplex", kDuplex, 2},             {"dmYResolution", kYResolution, 2},
      {"dmTTOption", kTTOption, 2},         {"dmCollate", kCollate, 2},
      {"dmICMMethod", kICMMethod, 4},       {"dmICMIntent", kICMIntent, 4},
  };
  out << "dmDeviceName \"" << Wide(d, kDeviceName) << "\"\n";
  for (const Field& f : kPublic) {
    // Compares with the caller's size, not the padded copy's, so padding is not printed as a field
    // value.
    if (f.offset + f.width > size || (f.offset >= kFields && !Covers(d, f.offset, f.width))) continue;
    out << f.name << ' ';
    if (f.width == 4) out << "0x" << std::hex << Get32(d, f.offset) << std::dec << '\n';
    else out << static_cast<int16_t>(Get16(d, f.offset)) << '\n';
  }
  if (size >= kFormName + 64 && Covers(d, kFormName, 64)) out << "dmFormName \"" << Wide(d, kFormName) << "\"\n";
  if (!LooksLikeDevMode(bytes, size)) {
    result.failure = "not a device mode of this driver";
    return result;
  }
  // The name may fill all 32 bytes without a terminator, hence the bounded length.
  out << "driver \"" << std::string(reinterpret_cast<const char*>(d + kDriverName),
                                     strnlen(reinterpret_cast<const char*>(d + kDriverName), 32))
      << "\"\n";
  out << "job flags 0x" << std::hex << Get32(d, kJobFlags) << std::dec << '\n';
  out << "time zone " << static_cast<int16_t>(Get16(d, kTimeZone)) << '\n';
  out << "layout " << Get16(d, kLayout) << " data offset " << Get16(d, kDataOffset) << " length "
      << Get16(d, kDataLength) << " capacity " << Get16(d, kDataCapacity) << '\n';
  // Built on the first call that gets this far and kept for later ones, since the reference model
  // is the same for each dump.
  static ReferenceServices* services = new ReferenceServices;
  GPrinterSettings reader(services, nullptr);
  MPersistentObject* tree = nullptr;
  // Tries the flag values in this order and keeps the first tree that decodes.
  for (uint32_t flags : {0u, 1u, 5u}) {
    if (!tree) tree = reader.DecodeSettings(d, flags);
  }
  if (!tree) {
    result.failure = "settings stream does not decode";
    return result;
  }
  DumpObject(tree, out);
  MPersistentObject::DeleteIfUnheld(tree);
  result.ok = true;
  result.objects = 1;
  return result;
}

}  // namespace zkmodel
