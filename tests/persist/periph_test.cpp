#include "persist/periph.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "support/recperiph.h"

namespace {

using zktest::RecordingPeripheral;

struct Peripheral : GPeripheral {
  uint32_t GetAlteredFeatures() override { return 0; }
};

TEST(GPeripheral, BaseHandlersKeepTheJobPhase) {
  struct Step {
    const char* name;
    std::function<uint16_t(GPeripheral&)> handle;
    uint32_t phase;
    bool inDocument;
    bool inPage;
  };
  const Step steps[] = {
      {"document start", [](auto& p) { return p.HandleDocumentStart(nullptr); }, 1, true, false},
      {"page start", [](auto& p) { return p.HandlePageStart(nullptr); }, 2, false, true},
      {"another handler", [](auto& p) { return p.HandleValueAttribute(nullptr); }, 2, false, true},
      {"page end", [](auto& p) { return p.HandlePageEnd(nullptr); }, 1, true, false},
      {"document end", [](auto& p) { return p.HandleDocumentEnd(nullptr); }, 0, false, false},
      {"page start again", [](auto& p) { return p.HandlePageStart(nullptr); }, 2, false, true},
      {"job abort", [](auto& p) { return p.HandleJobAbort(nullptr); }, 0, false, false},
  };
  Peripheral p;
  EXPECT_EQ(p.GetJobPhase(), 0u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.handle(p), 0);
    EXPECT_EQ(p.GetJobPhase(), s.phase);
    EXPECT_EQ(p.IsInDocument(), s.inDocument);
    EXPECT_EQ(p.IsInPage(), s.inPage);
  }
}

TEST(GPeripheral, StatesAndConfigurationOfANewPeripheral) {
  Peripheral p;
  ASSERT_NE(p.GetCurrentState(), nullptr);
  ASSERT_NE(p.GetInitialState(), nullptr);
  ASSERT_NE(p.GetConfiguration(), nullptr);
  EXPECT_EQ(p.GetCurrentState()->GetKey(), 243u);
  EXPECT_EQ(p.GetInitialState()->GetKey(), 243u);
  EXPECT_EQ(p.GetConfiguration()->GetKey(), 198u);
  EXPECT_TRUE(p.IsEnabled());
  for (RWClassID id : {760, 753, 751}) EXPECT_TRUE(p.IsKindOf(id)) << id;
  EXPECT_EQ(p.ClassId(), RW_COLLECTABLE_ID);
  const GPageScale scale = p.GetPageScale(nullptr, nullptr, 0, 0);
  EXPECT_EQ(scale.x, 1.0f);
  EXPECT_EQ(scale.y, 1.0f);
  EXPECT_TRUE(p.CanComputePageScale());

  auto* state = new GState(7);
  p.SetCurrentState(state);
  EXPECT_EQ(p.GetCurrentState(), state);
  EXPECT_EQ(state->GetKey(), 243u);
}

// Applied as an attribute, a peripheral sends every setting of its current
// state to the target, pending or not, and answers the last failure.
TEST(GPeripheral, AppliedAsAnAttribute) {
  Peripheral p;
  auto* a = new GValueAttribute(1, 1);
  auto* b = new GStringAttribute("b", 2);
  p.GetCurrentState()->Add(a);
  p.GetCurrentState()->Add(b);
  a->SetPending(0);
  RecordingPeripheral target;
  target.AnswerFor(a, 4);
  EXPECT_EQ(p.ApplyTo(&target), 4);
  EXPECT_EQ(target.Objects(), (std::vector<const void*>{a, b}));
  EXPECT_EQ(p.GetPending(), 0);
}

}  // namespace
