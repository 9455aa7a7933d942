#include "rw/dyncast.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
namespace dyncast_test {

struct Root {
  virtual ~Root() = default;
  int root = 0;
};
struct Other {
  virtual ~Other() = default;
  int other = 0;
};
struct Target : Root {
  int target = 0;
};
struct Leaf : Target {};
// The source part lies past the start of the object.
struct Mixed : Other, Target {};
// Two Target parts, each with its Root part: a cast from a Root part
// answers the Target it belongs to, and the one Other part lies at a
// different distance from each.
struct ViaA : Target {};
struct ViaB : Target {};
struct Twice : ViaA, ViaB, Other {};
struct Plain : Root {};

// The remembered answer is the one dynamic_cast gives, asked twice (the
// second answer comes from what the first remembered), for each dynamic
// type and each Root part of it.
TEST(CachedDynamicCast, AnswersAsDynamicCastPerTypeAndPart) {
  Leaf leaf;
  Mixed mixed;
  Twice twice;
  Plain plain;
  Target target;
  Target* firstTarget = static_cast<ViaA*>(&twice);
  Target* secondTarget = static_cast<ViaB*>(&twice);
  ASSERT_NE(firstTarget, secondTarget);
  struct Row {
    const char* what;
    Root* source;
    Target* target;  // what the cast must answer
    Other* other;
  };
  const Row rows[] = {
      {"the target itself", &target, &target, nullptr},
      {"a class below it", &leaf, &leaf, nullptr},
      {"the target part not first", static_cast<Target*>(&mixed), static_cast<Target*>(&mixed), &mixed},
      {"first of two parts", firstTarget, firstTarget, &twice},
      {"second of two parts", secondTarget, secondTarget, &twice},
      {"no target in it", &plain, nullptr, nullptr},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      ASSERT_EQ(dynamic_cast<Target*>(row.source), row.target);
      EXPECT_EQ(rw::CachedDynamicCast<Target>(row.source), row.target);
      const Root* constant = row.source;
      EXPECT_EQ(rw::CachedDynamicCast<const Target>(constant), row.target);
      EXPECT_EQ(rw::CachedDynamicCast<Other>(row.source), row.other);
    }
  }
  EXPECT_EQ(rw::CachedDynamicCast<Target>(static_cast<Root*>(nullptr)), nullptr);
}

// Many threads asking at once get the right answers while slots fill.
TEST(CachedDynamicCast, ThreadsAskingAtOnce) {
  Leaf leaf;
  Mixed mixed;
  Plain plain;
  Root* sources[] = {&leaf, static_cast<Target*>(&mixed), &plain};
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Root* source = sources[(i + t) % 3];
        if (rw::CachedDynamicCast<Other>(source) != dynamic_cast<Other*>(source)) ++wrong[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace dyncast_test
}  // namespace
