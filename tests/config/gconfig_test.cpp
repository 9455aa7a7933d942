#include "config/gconfig.h"

#include <gtest/gtest.h>

#include <memory>

#include "persist/resmap.h"

namespace {
namespace gconfig_test {

// A leaf that records its deletion.
class Probe : public GResourceMapping {
 public:
  Probe(uint32_t id, uint32_t key, int* deletions) : GResourceMapping(id, 0, 0, key), deletions_(deletions) {}
  ~Probe() override {
    if (deletions_) ++*deletions_;
  }

 private:
  int* deletions_;
};

TEST(GConfiguration, AddDropsEqualValues) {
  int deleted = 0;
  GConfiguration config;
  auto* first = new Probe(1, 5, &deleted);
  config.Add(first);  // into an empty configuration: no comparison
  config.Add(new Probe(1, 5, &deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(config.GetChildCount(), 1u);
  // Same key, other value: appended after it; finds answer the first.
  auto* second = new Probe(2, 5, &deleted);
  config.Add(second);
  EXPECT_EQ(config.GetChildCount(), 2u);
  EXPECT_EQ(config.FindByKey(5), first);
  // A child already present is not deleted by the refusal.
  config.Add(first);
  EXPECT_EQ(config.GetChildCount(), 2u);
  EXPECT_EQ(deleted, 1);
  config.Add(nullptr);
  EXPECT_EQ(config.GetChildCount(), 2u);
}

TEST(GConfiguration, NestedConfigurationsAreNeverCompared) {
  GConfiguration config;
  config.Add(new GConfiguration(3));
  config.Add(new GConfiguration(3));
  EXPECT_EQ(config.GetChildCount(), 2u);
}

TEST(GConfiguration, DeepCopyKeepsTheFirstOfEqualChildren) {
  auto* shared = new GResourceMapping(1, 0, 0, 5);
  GConfiguration config(198);
  // Equal children can only enter through another road than Add: a shared
  // child added to the plain composite base.
  config.MPersistentComposite::Add(shared);
  config.MPersistentComposite::Add(new GResourceMapping(1, 0, 0, 5));
  config.Add(new GResourceMapping(2, 0, 0, 6));
  std::unique_ptr<MPersistentObject> copy(config.DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ClassId(), 759);
  EXPECT_EQ(copy->GetKey(), 198u);
  EXPECT_EQ(copy->GetChildCount(), 2u);
}

TEST(GConfiguration, CloneSharesChildren) {
  GConfiguration config(7);
  config.Add(new GResourceMapping(1, 0, 0, 5));
  std::unique_ptr<RWCollectable> clone(config.Clone());
  auto* copy = static_cast<GConfiguration*>(clone.get());
  EXPECT_EQ(copy->GetSerial(), config.GetSerial());
  EXPECT_EQ(copy->Children().TargetAt(0), config.Children().TargetAt(0));
  EXPECT_TRUE(copy->IsEqualTo(&config));
  EXPECT_EQ(copy->Capacity(), config.Capacity());
}

}  // namespace gconfig_test
}  // namespace
