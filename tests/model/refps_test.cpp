// The PostScript variant of the reference model: the PostScript back end
// in the printer node, with every configuration position it reads.
#include "model/refps.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/gconfig.h"
#include "config/huewise.h"
#include "jobstream/pcomp.h"
#include "jobstream/printer.h"
#include "model/refmodel.h"
#include "persist/countptr.h"
#include "persist/pcomposite.h"
#include "postscript/pscript.h"

namespace {
namespace refps_test {

const MPersistentObject* BackEndOf(MPersistentComposite* model) {
  MPersistentObject* chain = model->FindByKey(zkmodel::kConfigurationRootKey);
  MPersistentObject* printer = chain ? chain->FindByKey(zkmodel::kPrinterNodeKey) : nullptr;
  return printer ? printer->FindByKey(GPrinter::kBackEndKey) : nullptr;
}

TEST(ReferencePostScriptModel, CarriesThePostScriptBackEndWithItsPositions) {
  std::unique_ptr<MPersistentComposite> model(zkmodel::BuildReferenceModel(zkmodel::BackEndKind::kPostScript));
  ASSERT_TRUE(model);
  const MPersistentObject* backEnd = BackEndOf(model.get());
  ASSERT_NE(backEnd, nullptr);
  ASSERT_EQ(backEnd->ClassId(), GPostScript::kClassId);
  const auto* ps = static_cast<const GPostScript*>(backEnd);
  EXPECT_EQ(ps->GetName(), zkmodel::kPostScriptBackEndName);
  const GConfiguration* configuration = ps->GetConfiguration();
  ASSERT_NE(configuration, nullptr);
  for (const uint32_t key : {85u, 192u, 330u, 533u, 537u, 607u, 609u}) {
    EXPECT_NE(configuration->FindByKey(key), nullptr) << key;
  }
  // The page strings cover the default colour table's bytes.
  const GCountedPtr held(const_cast<GConfiguration*>(configuration));
  for (const int16_t value : {15, 21, 31}) {
    EXPECT_NE(GetAttributeItemString(GPostScript::kPageStringsAKey, held, value), "") << value;
  }
  for (const int16_t value : {40, 50, 62}) {
    EXPECT_NE(GetAttributeItemString(GPostScript::kPageStringsBKey, held, value), "") << value;
  }
  // The PCL 5 variant keeps its own back end.
  std::unique_ptr<MPersistentComposite> pcl(zkmodel::BuildReferenceModel());
  ASSERT_NE(BackEndOf(pcl.get()), nullptr);
  EXPECT_NE(BackEndOf(pcl.get())->ClassId(), GPostScript::kClassId);
}

}  // namespace refps_test
}  // namespace
