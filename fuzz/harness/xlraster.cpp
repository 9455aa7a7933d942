// A bitmap made of the input (depth, planes, geometry, alignment,
// compression, palette and pixel bytes, all as given) written by the PCL XL
// back end as an image or a raster pattern, in colour or grey, under a
// raster compression setting and protocol class the input picks. A bitmap
// whose rows cannot be read must be reported; whatever is drawn, the job
// must close: the output ends with the session's end.
#include <cstring>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "harness/fuzzbitmap.h"
#include "harness/harness.h"
#include "jobstream/bitmap.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "model/refmodel.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "persist/outchan.h"
#include "rw/rwerr.h"
#include "services/provreg.h"

namespace {

using zkfuzz::Check;

class Channel : public GOutputChannel {
 public:
  explicit Channel(std::string* bytes) : GOutputChannel(u"fuzz"), bytes_(bytes) {}
  uint16_t Write(const void* data, uint32_t length, uint32_t& written) override {
    bytes_->append(static_cast<const char*>(data), length);
    written = length;
    return 0;
  }
  bool IsUsable() override { return true; }

 private:
  std::string* bytes_;
};

class Provider : public GProvider {
 public:
  Provider() { GetProviderRegistry()->Register(this, "XLRasterFuzz"); }
  ~Provider() override { GetProviderRegistry()->Unregister("XLRasterFuzz"); }
  GOutputChannel* OpenChannel(GDriverServices*, const RWCString&, uint32_t, const RWWString&) override {
    return new Channel(&bytes);
  }
  uint32_t GetCapabilities() override { return 0xFFFF; }
  std::string bytes;
};

uint16_t Send(GKestrel& xl, GCommand* command) {
  GCommandRef result(xl.ProcessCommand(command));
  return result && result->ClassId() == GErrorCommand::kClassId
             ? static_cast<GErrorCommand*>(result.Get())->GetErrorCode()
             : 0;
}

}  // namespace

// Input: flags (colour, pattern, protocol, enlarge), compression selector,
// depth and planes, width (2 bytes), height, alignment and flags, palette
// size, then pixel (or packed) bytes.
ZkFuzzOutcome ZkFuzzXLRaster(const uint8_t* data, size_t size) {
  if (size < 8) return kZkRoundTripped;  // nothing to draw
  RWClearInputErrors();
  const bool colour = data[0] & 1;
  const bool pattern = data[0] & 2;
  const bool protocol21 = data[0] & 4;
  const bool enlarge = data[0] & 8;
  static const int16_t kSettings[] = {0, 1, 2, 4, 8, 16, 512, 7};
  const int16_t setting = kSettings[data[0] >> 4 & 7];
  int16_t width = 0;
  int16_t height = 0;
  const GBitmap bitmap = ZkFuzzBitmap(data + 1, data + 7, size - 7, width, height);
  if (bitmap.IsNull()) return kZkRoundTripped;

  Provider provider;
  auto* xl = new GKestrel;
  GCountedPtr hold(xl);
  GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
  delete configuration->RemoveByKey(GKestrel::kProtocolMinorKey);
  configuration->Add(new GValueAttribute(protocol21 ? 1 : 0, GKestrel::kProtocolMinorKey));
  xl->SetConfiguration(configuration);
  auto* document = new GState(246);
  document->Add(new GValueAttribute(colour ? 0 : 1, 296));
  document->Add(new GValueAttribute(setting, 297));
  Check(Send(*xl, new GDocumentStart(u"fuzz", u"out", nullptr, document, 0)) == 0);
  auto* page = new GState(256);
  page->Add(new GMedia("paper", {5100, 6600}, {5100, 6600}, {0, 0}, 0, zkmodel::kLetter, 600, 600, 259, 0,
                       nullptr, nullptr));
  Check(Send(*xl, new GPageStart(page, 0)) == 0);

  const int16_t scale = enlarge ? 2 : 1;
  const GRect source(0, 0, width, height);
  const GRect destination(100, 100, static_cast<int16_t>(100 + width * scale),
                          static_cast<int16_t>(100 + height * scale));
  xl->WriteRasterImage(bitmap, nullptr, source, destination, pattern, 1);
  Check(Send(*xl, new GPageEnd(0)) == 0);
  Check(Send(*xl, new GDocumentEnd(0)) == 0);
  // The session closed after whatever the image wrote.
  Check(!provider.bytes.empty() && static_cast<uint8_t>(provider.bytes.back()) == 0x42);
  return RWInputErrorCount() > 0 ? kZkRefused : kZkRoundTripped;
}
