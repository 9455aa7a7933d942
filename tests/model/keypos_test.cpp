// Every tree position the framework reads from the printer model exists in
// the reference model with the kind its reader expects. One row a position:
// code that starts reading a new position adds its row here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "config/periph.h"
#include "pcl5/pcltmpl.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pobject.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "services/drvsrvcs.h"
#include "support/refprinter.h"

namespace {
namespace keypos_test {

// Where a lookup starts.
enum class From {
  kRoot,      // the configuration root's configuration
  kPrinter,   // the printer configuration (the printer node's)
  kBackEnd,   // the configuration of the printer node's member 101
  kPJL,       // the configuration of member 106
  kDefaults,  // the default job settings (360) the services make
  kDocument,  // the document state (246) of the printer node's initial state
};

// Kinds, by the class number a reader tests with IsKindOf.
constexpr RWClassID kValue = 763;
constexpr RWClassID kText = 776;
constexpr RWClassID kRange = 762;
constexpr RWClassID kGroup = 757;  // GAttributeComposite (GState is one too)
constexpr RWClassID kState = 758;
constexpr RWClassID kList = 752;  // MPersistentComposite: takes any object
constexpr RWClassID kAssociations = 772;
constexpr RWClassID kMediaPool = 1006;
constexpr RWClassID kMedia = 1002;
constexpr RWClassID kUnit = 1010;
constexpr RWClassID kFontLists = 873;
constexpr RWClassID kFontList = 856;
constexpr RWClassID kFormTray = 1012;
constexpr RWClassID kMargins = 1014;
constexpr RWClassID kBinary = 4;
constexpr RWClassID kCapabilities = 1003;
constexpr RWClassID kHuewise = 792;
constexpr RWClassID kDither = 774;
constexpr RWClassID kOptMedia = 796;
constexpr RWClassID kBooklet = 794;
constexpr RWClassID kSelection = 1008;
constexpr RWClassID kPeripheral = 753;  // found by its kind only
constexpr RWClassID kDisplayString = 787;

struct Position {
  From from;
  std::vector<uint32_t> path;  // each key found depth first below the last
  RWClassID kind;
};

// clang-format off
const Position kPositions[] = {
    // Driver services.
    {From::kRoot, {339}, kValue},
    {From::kPrinter, {189}, kMediaPool},
    {From::kPrinter, {200}, kRange},
    {From::kPrinter, {195}, kMediaPool},
    {From::kPrinter, {192}, kAssociations},
    {From::kPrinter, {193}, kAssociations},
    {From::kPrinter, {206}, kGroup},
    {From::kPrinter, {206, 323}, kValue},
    {From::kPrinter, {206, 324}, kValue},
    {From::kPrinter, {206, 325}, kValue},
    {From::kPrinter, {206, 902}, kValue},
    {From::kPrinter, {206, 911}, kValue},
    {From::kPrinter, {228}, kGroup},
    {From::kPrinter, {228, 90}, kGroup},
    {From::kPrinter, {228, 201}, kValue},
    {From::kPrinter, {228, 202}, kRange},
    {From::kPrinter, {228, 204}, kValue},
    {From::kPrinter, {228, 226}, kValue},
    {From::kPrinter, {228, 229}, kText},
    {From::kPrinter, {228, 231}, kValue},
    {From::kPrinter, {228, 313}, kValue},
    {From::kPrinter, {228, 441}, kValue},
    {From::kPrinter, {228, 980}, kValue},
    {From::kPrinter, {228, 1011}, kValue},
    {From::kPrinter, {245}, kValue},
    {From::kPrinter, {311}, kValue},
    {From::kPrinter, {915}, kValue},
    {From::kPrinter, {958}, kValue},
    {From::kPrinter, {984}, kValue},
    {From::kPrinter, {359}, kGroup},
    {From::kPrinter, {369}, kGroup},
    {From::kPrinter, {369, 370}, kText},
    {From::kPrinter, {369, 360}, kGroup},
    {From::kPrinter, {375}, kGroup},
    {From::kPrinter, {375, 376}, kText},
    {From::kPrinter, {401}, kText},
    {From::kPrinter, {414}, kFontLists},
    {From::kPrinter, {414, 424}, kFontList},
    // Device mode, spooler layer and the network agent.
    {From::kPrinter, {199}, kRange},
    {From::kPrinter, {203}, kRange},
    {From::kPrinter, {205}, kGroup},
    {From::kPrinter, {230}, kGroup},
    {From::kPrinter, {232}, kRange},
    {From::kPrinter, {233}, kRange},
    {From::kPrinter, {234}, kRange},
    {From::kPrinter, {236}, kRange},
    {From::kPrinter, {700}, kRange},
    {From::kPrinter, {294}, kValue},
    {From::kPrinter, {298}, kValue},
    {From::kPrinter, {350}, kValue},
    {From::kPrinter, {351}, kValue},
    {From::kPrinter, {929}, kValue},
    {From::kPrinter, {510}, kFormTray},
    {From::kPrinter, {903}, kGroup},
    {From::kPrinter, {903, 902}, kValue},
    {From::kPrinter, {950}, kAssociations},
    // Paper model, colour and user interface.
    {From::kPrinter, {959}, kMargins},
    {From::kPrinter, {331}, kGroup},
    {From::kPrinter, {331, 332}, kValue},
    {From::kPrinter, {331, 333}, kValue},
    {From::kPrinter, {331, 334}, kValue},
    {From::kPrinter, {331, 335}, kValue},
    {From::kPrinter, {970}, kList},
    {From::kPrinter, {970, 971}, kBinary},
    {From::kPrinter, {970, 972}, kBinary},
    {From::kPrinter, {978}, kGroup},
    {From::kPrinter, {978, 0}, kOptMedia},
    {From::kPrinter, {979}, kGroup},
    {From::kPrinter, {979, 0}, kBooklet},
    {From::kPrinter, {431}, kGroup},
    {From::kPrinter, {431, 432}, kValue},
    {From::kPrinter, {1010}, kValue},
    {From::kPrinter, {112}, kList},
    {From::kPrinter, {112, 113}, kCapabilities},
    {From::kPrinter, {112, 127}, kCapabilities},
    {From::kPrinter, {112, 128}, kCapabilities},
    {From::kPrinter, {112, 136}, kCapabilities},
    {From::kPrinter, {112, 565}, kCapabilities},
    // The back end's own configuration.
    {From::kBackEnd, {202}, kRange},
    {From::kBackEnd, {317}, kValue},
    {From::kBackEnd, {85}, kAssociations},
    {From::kBackEnd, {192}, kAssociations},
    {From::kBackEnd, {112}, kList},
    {From::kBackEnd, {112, 136}, kCapabilities},
    {From::kBackEnd, {189}, kMediaPool},
    {From::kBackEnd, {196}, kList},
    {From::kBackEnd, {196, 0}, kSelection},
    {From::kBackEnd, {330}, kList},
    {From::kBackEnd, {330, 0}, kDither},
    {From::kBackEnd, {414}, kFontLists},
    {From::kBackEnd, {560}, kText},
    {From::kBackEnd, {252}, kValue},
    {From::kBackEnd, {1005}, kValue},
    {From::kBackEnd, {295}, kHuewise},
    {From::kBackEnd, {533}, kAssociations},
    {From::kBackEnd, {537}, kAssociations},
    {From::kBackEnd, {543}, kAssociations},
    {From::kBackEnd, {545}, kAssociations},
    {From::kBackEnd, {547}, kAssociations},
    // The job-language peripheral.
    {From::kPJL, {90}, kGroup},
    {From::kPJL, {93}, kAssociations},
    {From::kPJL, {192}, kAssociations},
    {From::kPJL, {206}, kGroup},
    {From::kPJL, {206, 325}, kValue},
    {From::kPJL, {906}, kAssociations},
    {From::kPJL, {930}, kAssociations},
    {From::kPJL, {1006}, kValue},
    // The job settings made from the template.
    {From::kDefaults, {249}, kState},
    {From::kDefaults, {249, 323}, kValue},
    {From::kDefaults, {249, 324}, kValue},
    {From::kDefaults, {249, 325}, kValue},
    {From::kDefaults, {253}, kValue},
    {From::kDefaults, {258}, kValue},
    {From::kDefaults, {261}, kText},
    {From::kDefaults, {262}, kText},
    {From::kDefaults, {276}, kGroup},
    {From::kDefaults, {283}, kGroup},
    {From::kDefaults, {291}, kValue},
    {From::kDefaults, {292}, kValue},
    {From::kDefaults, {296}, kValue},
    {From::kDefaults, {329}, kGroup},
    {From::kDefaults, {329, 266}, kValue},
    {From::kDefaults, {329, 267}, kValue},
    {From::kDefaults, {329, 268}, kValue},
    {From::kDefaults, {362}, kState},
    {From::kDefaults, {362, 260}, kValue},
    {From::kDefaults, {362, 265}, kValue},
    {From::kDefaults, {363}, kState},
    {From::kDefaults, {364}, kState},
    {From::kDefaults, {364, 295}, kHuewise},
    {From::kDefaults, {365}, kState},
    {From::kDefaults, {365, 307}, kValue},
    {From::kDefaults, {365, 925}, kValue},
    {From::kDefaults, {365, 315}, kText},
    {From::kDefaults, {365, 316}, kText},
    {From::kDefaults, {365, 213}, kValue},
    {From::kDefaults, {365, 274}, kValue},
    {From::kDefaults, {365, 275}, kValue},
    {From::kDefaults, {365, 318}, kValue},
    {From::kDefaults, {366}, kState},
    {From::kDefaults, {366, 940}, kValue},
    {From::kDefaults, {367}, kGroup},
    {From::kDefaults, {367, 997}, kGroup},
    {From::kDefaults, {368}, kGroup},
    {From::kDefaults, {368, 987}, kGroup},
    {From::kDefaults, {701}, kGroup},
    {From::kDefaults, {711}, kValue},
    {From::kDefaults, {713}, kValue},
    {From::kDefaults, {983}, kValue},
    // What the layout filters read from the document state.
    {From::kDefaults, {269}, kValue},
    {From::kDefaults, {270}, kValue},
    {From::kDefaults, {271}, kValue},
    {From::kDefaults, {272}, kValue},
    {From::kDefaults, {1260}, kValue},
    {From::kDefaults, {1261}, kValue},
    // What the user-interface session and its adaptors read.
    {From::kPrinter, {374}, kText},
    {From::kPrinter, {909}, kGroup},
    {From::kPrinter, {909, 0}, kBooklet},
    {From::kDefaults, {283}, kGroup},
    {From::kDefaults, {276}, kGroup},
    {From::kDefaults, {249, 911}, kValue},
    {From::kDefaults, {366, 1101}, kGroup},
    {From::kDefaults, {366, 1101, 1106}, kValue},
    {From::kDefaults, {366, 1101, 1107}, kText},
    // The Color page and the Quick Sets.
    {From::kPrinter, {208}, kHuewise},
    {From::kPrinter, {534}, kAssociations},
    {From::kPrinter, {535}, kAssociations},
    {From::kPrinter, {536}, kAssociations},
    {From::kPrinter, {375, 260}, kValue},
    {From::kPrinter, {375, 249}, kState},
    {From::kDefaults, {304}, kValue},
    {From::kDefaults, {376}, kText},
    {From::kDefaults, {377}, kValue},
    {From::kDefaults, {1003}, kText},
    {From::kDefaults, {365, 918}, kValue},
    {From::kDefaults, {365, 1004}, kValue},
    {From::kDefaults, {365, 308}, kValue},
    {From::kDefaults, {366, 1102}, kGroup},
    // What the Paper page and the NT Forms page read.
    {From::kDefaults, {285}, kValue},
    {From::kDefaults, {919}, kValue},
    {From::kDefaults, {922}, kValue},
    {From::kDefaults, {926}, kValue},
    {From::kDefaults, {977}, kValue},
    {From::kDefaults, {365, 510}, 1012},
    {From::kDefaults, {365, 511}, kValue},
    {From::kPrinter, {566}, kValue},
    // The About box's product and model lines.
    {From::kDefaults, {515}, kDisplayString},
    {From::kDefaults, {516}, kDisplayString},
    {From::kDefaults, {517}, kDisplayString},
    // What the job stream reads of the document state.
    {From::kDocument, {259}, kMedia},
    {From::kDocument, {265}, kValue},
};
// clang-format on

std::string Describe(const Position& p) {
  static const char* const kFrom[] = {"root", "printer", "back end", "PJL", "defaults", "document"};
  std::string text = kFrom[static_cast<int>(p.from)];
  for (uint32_t key : p.path) text += "/" + std::to_string(key);
  return text + " kind " + std::to_string(p.kind);
}

class KeyPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = printer_.Services();
    ASSERT_NE(services_, nullptr);
    defaults_ = services_->CreateDefaultSettings();
    ASSERT_NE(defaults_, nullptr);
  }
  void TearDown() override {
    if (defaults_) MPersistentObject::DeleteIfUnheld(defaults_);
  }

  MPersistentObject* Start(From from) const {
    switch (from) {
      case From::kRoot: return services_->GetConfigurationRoot()->GetConfiguration();
      case From::kPrinter: return services_->GetPrinterConfiguration();
      case From::kBackEnd: return services_->GetMemberConfiguration(101);
      case From::kPJL: return services_->GetMemberConfiguration(106);
      case From::kDefaults: return defaults_;
      case From::kDocument: {
        GState* initial = services_->GetPrinterNode()->GetInitialState();
        return initial ? initial->FindByKey(GPeripheral::kDocumentStateKey) : nullptr;
      }
    }
    return nullptr;
  }

  zktest::ReferencePrinter printer_;
  GDriverServices* services_ = nullptr;
  MPersistentObject* defaults_ = nullptr;
};

TEST_F(KeyPositions, EveryPositionTheFrameworkReadsHasItsKind) {
  for (const Position& p : kPositions) {
    SCOPED_TRACE(Describe(p));
    MPersistentObject* node = Start(p.from);
    ASSERT_NE(node, nullptr);
    for (uint32_t key : p.path) {
      if (key == 0) {
        // An unkeyed entry of a list: its first child.
        std::unique_ptr<GCompositeIterator> it(node->CreateIterator());
        node = it && it->Advance() ? it->Current() : nullptr;
      } else {
        node = node->FindByKey(key);
      }
      if (!node) break;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->IsKindOf(p.kind)) << "class " << node->ClassId();
  }
}

// What the PCL back end looks up in its maps: every form-map entry is a
// selection string whose template writes that paper's page-size command
// with its code (a custom-size code would make a standard paper custom);
// every source maps to a value; the custom-size reference is there for
// both orientations at both resolutions.
TEST_F(KeyPositions, BackEndMapsHoldWhatThePclBackEndReads) {
  GConfiguration* configuration = services_->GetMemberConfiguration(101);
  ASSERT_NE(configuration, nullptr);
  const auto each = [configuration](uint32_t key, auto check) {
    MPersistentObject* list = configuration->FindByKey(key);
    ASSERT_NE(list, nullptr) << key;
    std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
    int count = 0;
    while (it->Advance()) {
      ASSERT_TRUE(it->Current()->IsKindOf(MPersistentAssociation::kClassId)) << key;
      check(static_cast<MPersistentAssociation*>(it->Current())->GetValueObject());
      ++count;
    }
    EXPECT_GT(count, 0) << key;
  };
  each(192, [](MPersistentObject* value) {
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->ClassId(), kSelection);
    const auto* form = static_cast<GSelectionString*>(value);
    EXPECT_GT(form->GetValue(), 0);
    EXPECT_LT(form->GetValue(), 0x4000);
    GPclTemplateInterpreter interpreter;
    interpreter.Reset();
    interpreter.templ = form->GetText().Data();
    uint8_t bytes[64] = {};
    ASSERT_LT(form->GetText().Length(), sizeof bytes);
    const int32_t n = interpreter.RunToBuffer(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)),
              "\x1b&l" + std::to_string(form->GetValue()) + "A");
  });
  each(85, [](MPersistentObject* value) {
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->IsKindOf(kValue));
  });
  MPersistentObject* pool = configuration->FindByKey(189);
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(pool->IsKindOf(kMediaPool));
  for (const int32_t orientation : {0, 90}) {
    for (const int16_t dpi : {300, 600}) {
      // Both pairs of custom-size bounds: 17386 and 17387 for a printer
      // without the tray of setting 977.
      for (const int16_t id : {17384, 17385, 17386, 17387}) {
        EXPECT_NE(static_cast<GMediaPool*>(pool)->FindMedia(id, orientation, dpi), nullptr)
            << id << " " << orientation << " " << dpi;
      }
    }
  }
}

TEST_F(KeyPositions, TreeShapeTheServicesRelyOn) {
  GPeripheral* node = services_->GetPrinterNode();
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->IsKindOf(761));
  ASSERT_NE(node->FindByKey(101), nullptr);
  EXPECT_TRUE(node->FindByKey(101)->IsKindOf(kPeripheral));
  // The back end is the PCL 5 colour one, under the name PJL switches to.
  EXPECT_EQ(node->FindByKey(101)->ClassId(), 788u);
  EXPECT_EQ(static_cast<GPeripheral*>(node->FindByKey(101))->GetName(), "PCL");
  ASSERT_NE(node->FindByKey(106), nullptr);
  EXPECT_TRUE(node->FindByKey(106)->IsKindOf(769));
  // The driver data file's mappings.
  ASSERT_NE(services_->GetFormMapping(), nullptr);
  EXPECT_GT(services_->GetFormMapping()->GetChildCount(), 0u);
  ASSERT_NE(services_->GetTrayMapping(), nullptr);
  EXPECT_GT(services_->GetTrayMapping()->GetChildCount(), 0u);
  ASSERT_NE(services_->GetMediaTypeMapping(), nullptr);
  EXPECT_GT(services_->GetMediaTypeMapping()->GetChildCount(), 0u);
  // Every paper-handling unit and dither matrix is of its kind.
  MPersistentObject* units = services_->GetPaperHandlingUnits();
  ASSERT_NE(units, nullptr);
  std::unique_ptr<GCompositeIterator> it(units->CreateIterator());
  int count = 0;
  while (it->Advance()) {
    EXPECT_TRUE(it->Current()->IsKindOf(kUnit));
    ++count;
  }
  EXPECT_EQ(count, 4);
  MPersistentObject* matrices = services_->GetMemberConfiguration(101)->FindByKey(330);
  std::unique_ptr<GCompositeIterator> m(matrices->CreateIterator());
  int dithers = 0;
  while (m->Advance()) dithers += m->Current()->IsKindOf(kDither);
  EXPECT_EQ(dithers, 4);
}

// The PCL XL variant: the same printer whose back end is a GKestrel named
// "PCLXL", with every position that back end reads.
TEST(KeyPositionsXL, TheVariantHoldsWhatThePclXLBackEndReads) {
  std::unique_ptr<MPersistentComposite> model(
      zkmodel::BuildReferenceModel(zkmodel::BackEndKind::kPclXL));
  ASSERT_NE(model, nullptr);
  MPersistentObject* chain = model->FindByKey(zkmodel::kConfigurationRootKey);
  ASSERT_NE(chain, nullptr);
  MPersistentObject* printer = chain->FindByKey(zkmodel::kPrinterNodeKey);
  ASSERT_NE(printer, nullptr);
  MPersistentObject* backEnd = printer->FindByKey(101);
  ASSERT_NE(backEnd, nullptr);
  EXPECT_EQ(backEnd->ClassId(), 767u);
  EXPECT_EQ(static_cast<GPeripheral*>(backEnd)->GetName(), zkmodel::kXLBackEndName);
  GConfiguration* configuration = static_cast<GPeripheral*>(backEnd)->GetConfiguration();
  ASSERT_NE(configuration, nullptr);
  const std::pair<uint32_t, RWClassID> kXLPositions[] = {
      {85, kAssociations}, {192, kAssociations}, {202, kRange}, {330, kList},
      {414, kFontLists},   {561, kValue},        {562, kValue},  {533, kAssociations},
      {537, kAssociations}, {543, kAssociations}, {545, kAssociations}, {547, kAssociations},
  };
  for (const auto& [key, kind] : kXLPositions) {
    const MPersistentObject* node = configuration->FindByKey(key);
    ASSERT_NE(node, nullptr) << key;
    EXPECT_TRUE(node->IsKindOf(kind)) << key << " class " << node->ClassId();
  }
  // Protocol class 2.1; every size name is a selection string's text, every
  // source a value.
  EXPECT_EQ(static_cast<const GValueAttribute*>(configuration->FindByKey(561))->GetValue(), 2);
  EXPECT_EQ(static_cast<const GValueAttribute*>(configuration->FindByKey(562))->GetValue(), 1);
  for (const uint32_t key : {85u, 192u}) {
    std::unique_ptr<GCompositeIterator> it(configuration->FindByKey(key)->CreateIterator());
    int count = 0;
    while (it->Advance()) {
      const MPersistentObject* value =
          static_cast<MPersistentAssociation*>(it->Current())->GetValueObject();
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->IsKindOf(key == 85 ? kValue : kSelection), true) << key;
      ++count;
    }
    EXPECT_GT(count, 4) << key;
  }
}

}  // namespace keypos_test
}  // namespace
