/*
 * Builds a typical pair of settings trees, serves them to the settings codec as its defaults, and
 * runs the codec over memory blocks. The job tree is handed out as copies, while the printer
 * configuration hangs on a printer node in the services' own model. A test usually makes the
 * defaults, writes a tree with CodecWrite and passes the bytes and the defaults to CodecRead.
 */
#include "support/codecdefs.h"

#include <vector>

#include "config/attrcomp.h"
#include "config/cfgcodec.h"
#include "config/custmed.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/printer.h"
#include "persist/pstreams.h"

namespace zktest {

// The printer node is added even without a configuration, so the model has the same shape either
// way.
StandInDefaults::StandInDefaults(MPersistentObject* settings, GConfiguration* printerConfiguration)
    : settings_(settings) {
  auto* printer = new GPrinter("", nullptr, nullptr, kPrinterNodeKey);
  if (printerConfiguration) printer->SetConfiguration(printerConfiguration);
  auto* root = new GPeripheralComposite("", nullptr, nullptr, 353);
  root->Add(printer);
  SetConfigurationRoot(root);
}

StandInDefaults::~StandInDefaults() = default;

MPersistentObject* StandInDefaults::CreateDefaultSettings() {
  // Counts every request, including those answered with null. Handing out a deep copy lets the
  // receiver change or delete its tree without touching settings_.
  ++creates_;
  return settings_.Get() ? settings_->DeepCopy() : nullptr;
}

namespace {

GState* StateWith(uint32_t key, uint32_t valueKey, int16_t value) {
  auto* state = new GState(key);
  state->Add(new GValueAttribute(value, valueKey));
  return state;
}

}  // namespace

StandInDefaults* MakeTypicalDefaults() {
  auto* job = new GAttributeComposite(360);
  // The three values cover one that fits a byte, one that does not, and a negative one.
  job->Add(new GValueAttribute(1, kSmallValueKey));
  job->Add(new GValueAttribute(300, kLargeValueKey));
  job->Add(new GValueAttribute(-1, kNegativeValueKey));
  job->Add(new GStringAttribute("Letter", kTextKey));
  job->Add(new GRangeAttribute(1, 99, 1, 50, kRangeKey));
  auto* choice = new GEnumAttribute(kChoiceKey);
  choice->Add(new GValueAttribute(1, 201));
  choice->Add(new GValueAttribute(2, 202));
  choice->Add(new GValueAttribute(3, 203));
  job->Add(choice);
  job->Add(new GDisplayStringAttribute(kDisplayKey, 9001, "Best", "zkres"));
  auto* resolution = new GState(kResolutionKey);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  job->Add(resolution);
  auto* sizes = new GAttributeComposite(kCustomSizesKey);
  // 850 by 1100 in hundredths of an inch is 8.5 by 11 inches.
  sizes->Add(new GCustomMediaSize(0x4000, "Letter", 0, 850, 1100, 277));
  job->Add(sizes);
  auto* fonts = new GAttributeComposite(kFontParentKey);
  fonts->Add(new GValueAttribute(0, 391));
  job->Add(fonts);
  auto* trays = new GFormToTrayDatabase(kFormTrayKey);
  trays->SetAssignment(1, 1, 11101);
  job->Add(trays);
  auto* closed = new GAttributeComposite(kClosedKey);
  closed->Add(new GValueAttribute(5, 64));
  job->Add(closed);
  auto* anyText = new GAttributeComposite(kAnyTextKey);
  anyText->Add(new GStringAttribute("a", 702));
  job->Add(anyText);
  job->Add(new GHuewiseAttribute(kHuewiseKey));
  job->Add(new GHuewiseEnhancedAttribute(kHuewiseEnhancedKey, 1, 2, 3, 4, 5, 6, 7, 8));
  // Each of these four groups holds a single value whose key is the group's own plus 1000, such as
  // 1365 in 365.
  job->Add(StateWith(kDeviceKey, 1365, 1));
  job->Add(StateWith(kDocumentKey, 1366, 1));
  job->Add(StateWith(kPrinterKey, 1368, 1));
  job->Add(StateWith(kPaperKey, 1283, 1));

  // A tree of its own: set 375 is not part of the job, so it is reached only through the printer
  // node.
  auto* printer = new GConfiguration(198);
  auto* set = new GAttributeComposite(kSetKey);
  set->Add(new GValueAttribute(4, 377));
  set->Add(new GValueAttribute(7, 379));
  printer->Add(set);
  return new StandInDefaults(job, printer);
}

int32_t CodecWrite(MPersistentObject* tree, uint16_t mode, std::string& out, size_t room) {
  // The block has a fixed size, so a small room lets a test see how the codec answers when space
  // runs out.
  std::vector<char> block(room);
  GPersistentOutputStream holder(block.data(), block.size(), kBinaryStreamFormat);
  GConfigurationStreamCodec codec;
  const int32_t result = codec.Write(tree, *holder.Stream(), holder, mode);
  const int64_t used = holder.Position();
  // A position of zero or below gives an empty string. The codec's result is returned as it is,
  // whatever was written.
  out.assign(block.data(), used > 0 ? static_cast<size_t>(used) : 0);
  return result;
}

// Unlike in CodecWrite, the codec comes from the caller, who can look at it after the read.
MPersistentObject* CodecRead(GConfigurationStreamCodec& codec, const std::string& bytes,
                             GCodecDefaults* services, uint16_t mode) {
  GPersistentInputStream holder(bytes.data(), bytes.size(), kBinaryStreamFormat);
  return codec.Read(*holder.Stream(), holder, services, mode);
}

}  // namespace zktest
