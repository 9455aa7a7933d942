#include <cstring>
#include <memory>
#include <vector>

#include "config/attrcomp.h"
#include "config/cfgcodec.h"
#include "config/cfgdefs.h"
#include "config/custmed.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "harness/harness.h"
#include "persist/countptr.h"
#include "persist/pstreams.h"

namespace {

// Room for a rewritten tree: the defaults a stream's groups bring in make it
// larger than the input, but a root group cannot measure more than 64K.
constexpr size_t kRoom = 70000;

// A default tree with one child of each kind, every key once and below
// 65536 (so that both forms carry every key), and the groups kept in the
// printer's data last (the short form always takes them from the defaults,
// after what the stream supplied): a tree read from any stream then writes
// and reads back to itself.
GAttributeComposite* MakeJobConfiguration() {
  auto* job = new GAttributeComposite(360);
  job->Add(new GValueAttribute(1, 101));
  job->Add(new GValueAttribute(300, 102));
  job->Add(new GStringAttribute("Letter", 104));
  job->Add(new GRangeAttribute(1, 99, 1, 50, 105));
  auto* choice = new GEnumAttribute(106);
  choice->Add(new GValueAttribute(1, 201));
  choice->Add(new GValueAttribute(2, 202));
  job->Add(choice);
  job->Add(new GDisplayStringAttribute(107, 9001, "Best", "zkres"));
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  job->Add(resolution);
  auto* sizes = new GAttributeComposite(276);
  sizes->Add(new GCustomMediaSize(0x4000, "Letter", 0, 850, 1100, 277));
  job->Add(sizes);
  auto* fonts = new GAttributeComposite(378);
  fonts->Add(new GValueAttribute(0, 391));
  job->Add(fonts);
  auto* trays = new GFormToTrayDatabase(510);
  trays->SetAssignment(1, 1, 11101);
  job->Add(trays);
  auto* closed = new GAttributeComposite(63);
  closed->Add(new GValueAttribute(5, 64));
  job->Add(closed);
  auto* texts = new GAttributeComposite(701);
  texts->Add(new GStringAttribute("a", 702));
  job->Add(texts);
  job->Add(new GHuewiseAttribute(295));
  job->Add(new GHuewiseEnhancedAttribute(296, 1, 2, 3, 4, 5, 6, 7, 8));
  for (uint32_t key : {365u, 366u, 368u, 283u}) {
    auto* group = new GState(key);
    group->Add(new GValueAttribute(1, key + 1000));
    job->Add(group);
  }
  return job;
}

GConfiguration* MakePrinterConfiguration() {
  auto* printer = new GConfiguration(198);
  auto* set = new GAttributeComposite(375);
  set->Add(new GValueAttribute(4, 377));
  set->Add(new GValueAttribute(7, 379));
  printer->Add(set);
  return printer;
}

class FixedDefaults : public GCodecDefaults {
 public:
  MPersistentObject* CreateDefaultSettings() override { return Job()->DeepCopy(); }
  MPersistentObject* GetPrinterConfiguration() override { return Printer(); }

 private:
  static MPersistentObject* Job() {
    static const GCountedPtr job(MakeJobConfiguration());
    return job.Get();
  }
  static MPersistentObject* Printer() {
    static const GCountedPtr printer(MakePrinterConfiguration());
    return printer.Get();
  }
};

MPersistentObject* Read(GConfigurationStreamCodec& codec, GCodecDefaults& services, const void* data,
                        size_t size, int32_t format, uint16_t mode) {
  GPersistentInputStream holder(data, size, format);
  if (!holder.Stream()) return nullptr;
  return codec.Read(*holder.Stream(), holder, &services, mode);
}

// The bytes of tree, or none when the codec refuses it.
bool Write(MPersistentObject* tree, int32_t format, uint16_t mode, std::vector<char>& out) {
  static char block[kRoom];
  GPersistentOutputStream holder(block, sizeof block, format);
  GConfigurationStreamCodec codec;
  if (codec.Write(tree, *holder.Stream(), holder, mode) != 1) return false;
  out.assign(block, block + holder.Position());
  return true;
}

}  // namespace

ZkFuzzOutcome ZkFuzzCfgCodec(const uint8_t* data, size_t size) {
  if (size == 0) return kZkRefused;
  const uint16_t mode = (data[0] & 1) ? GConfigurationStreamCodec::kLongForm : GConfigurationStreamCodec::kShortForm;
  const int32_t format = (data[0] & 2) ? kEndianStreamFormat : kBinaryStreamFormat;
  FixedDefaults services;
  GConfigurationStreamCodec codec;
  std::unique_ptr<MPersistentObject> first(Read(codec, services, data + 1, size - 1, format, mode));
  if (!first) return kZkRefused;

  std::vector<char> bytes;
  if (!Write(first.get(), format, mode, bytes)) return kZkRefused;
  std::unique_ptr<MPersistentObject> second(Read(codec, services, bytes.data(), bytes.size(), format, mode));
  if (!second || !second->IsEqualTo(first.get())) __builtin_trap();
  std::vector<char> again;
  if (!Write(second.get(), format, mode, again) || again != bytes) __builtin_trap();
  return kZkRoundTripped;
}
