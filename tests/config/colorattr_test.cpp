// The six colour-rendering settings: defaults, kinds, dispatch, translation
// and stored forms, and the two halftone classes that share one class id.
#include "config/colorattr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "rw/factory.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace colorattr_test {

using zktest::HandlerCall;
using zktest::RecordingPeripheral;
using zktest::StoredForm;

// Also records the enhanced handler, which the recording peripheral leaves
// to the base.
class EnhancedPeripheral : public RecordingPeripheral {
 public:
  // Does not pass the call on, so the list of calls kept by the recording peripheral stays empty.
  // The result 12 lets a test recognise that this handler answered.
  uint16_t HandleHalftoneEnhanced(GHalftoneEnhanced* a) override {
    enhanced.push_back(a);
    return 12;
  }
  std::vector<const void*> enhanced;
};

// One row for each class, which the tests loop over. listKey is the key of the translation list
// the setting looks in, and handler is the name the recording peripheral notes when the setting is
// applied.
struct Setting {
  const char* name;
  RWClassID id;
  int32_t defaultValue;
  uint32_t listKey;
  const char* handler;
  std::function<GColorAttribute*(int32_t value, uint32_t key)> make;
};

// Wraps the two-argument constructor of T so that a table row can create its class. Each call
// allocates a new object that the caller must own.
template <class T>
std::function<GColorAttribute*(int32_t, uint32_t)> Maker() {
  return [](int32_t value, uint32_t key) { return new T(value, key); };
}

// Both halftone rows share id, default, list key and handler. The enhanced one also names
// HandleHalftone, because the recording peripheral has no enhanced handler of its own and the call
// ends up there.
const Setting kSettings[] = {
    {"GColorMap", 791, 15, 537, "HandleColorMap", Maker<GColorMap>()},
    {"GHalftone", 790, 40, 533, "HandleHalftone", Maker<GHalftone>()},
    {"GHalftoneEnhanced", 790, 40, 533, "HandleHalftone", Maker<GHalftoneEnhanced>()},
    {"GNeutralGrays", 798, 70, 543, "HandleNeutralGrays", Maker<GNeutralGrays>()},
    {"GEdgeControl", 799, 93, 545, "HandleEdgeControl", Maker<GEdgeControl>()},
    {"GSRGBColor", 800, 98, 547, "HandleSRGBColor", Maker<GSRGBColor>()},
};

// A configuration with the translation list under listKey mapping each
// setting value to a device value.
GCountedPtr ConfigurationWithList(uint32_t listKey,
                                  std::initializer_list<std::pair<int16_t, int16_t>> pairs) {
  // The counted pointer holds the configuration from the start. The list and the associations are
  // handed over as raw pointers and not freed here.
  GCountedPtr config(new GConfiguration(198));
  auto* list = new MAssociationList(listKey);
  for (const auto& [setting, device] : pairs) {
    // The setting value comes first and the device value second, so a pair {1, 2} turns setting 1
    // into device value 2.
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(setting, 0),
                                                    new GValueAttribute(device, 0), 0));
  }
  config->Add(list);
  return config;
}

TEST(ColorSettings, DefaultsKindsAndFactory) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    // Created by name, since id 790 would give the enhanced class for both halftone rows.
    std::unique_ptr<RWCollectable> made(RWFactoryCreateByStringId(s.name));
    ASSERT_NE(made, nullptr);
    auto* a = dynamic_cast<GColorAttribute*>(made.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ClassId(), s.id);
    EXPECT_EQ(a->GetTypeId(), s.id);
    EXPECT_EQ(a->GetSettingValue(), s.defaultValue);
    EXPECT_EQ(a->GetValue(), s.defaultValue);
    EXPECT_EQ(a->GetKey(), 0u);
    EXPECT_EQ(a->GetTranslationListKey(), s.listKey);
    EXPECT_TRUE(a->IsPending());
    // Every setting answers to its own id and to three broader kinds. The casts give the list a
    // single element type, without which it could not be deduced.
    for (RWClassID id : {s.id, RWClassID(754), RWClassID(753), RWClassID(751)}) {
      EXPECT_TRUE(a->IsKindOf(id)) << id;
    }
    EXPECT_FALSE(a->IsKindOf(792));
  }
}

// The factory keeps the first creator of id 790: the enhanced class.
TEST(ColorSettings, HalftoneIdMakesTheEnhancedClass) {
  std::unique_ptr<RWCollectable> byId(RWFactoryCreate(790));
  ASSERT_NE(byId, nullptr);
  // Both classes report id 790, so only the dynamic type tells them apart. typeid yields it when
  // applied to a reference to a polymorphic object.
  const RWCollectable& madeById = *byId;
  EXPECT_EQ(typeid(madeById), typeid(GHalftoneEnhanced));
  std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId("GHalftone"));
  ASSERT_NE(byName, nullptr);
  const RWCollectable& madeByName = *byName;
  EXPECT_EQ(typeid(madeByName), typeid(GHalftone));
  EXPECT_EQ(RWClassIdToStringId(790), "GHalftoneEnhanced");
}

TEST(ColorSettings, EqualityComparesClassAndValueNotKey) {
  // The value is 93 in both, once by default with key 0 and once given explicitly with key 5.
  const GEdgeControl byDefault;
  const GEdgeControl keyed(93, 5);
  EXPECT_TRUE(byDefault.IsEqualTo(&keyed));
  EXPECT_FALSE(byDefault.IsEqualTo(std::make_unique<GEdgeControl>(94, 0).get()));
  // Equal values of 40 are not enough: the ids are 791 and 790.
  EXPECT_FALSE(GColorMap(40, 0).IsEqualTo(std::make_unique<GHalftone>(40, 0).get()));
  // The halftone classes share their class id.
  EXPECT_TRUE(GHalftone(40, 1).IsEqualTo(std::make_unique<GHalftoneEnhanced>(40, 2).get()));
}

TEST(ColorSettings, CopiesKeepKeySerialPendingAndValue) {
  GNeutralGrays a(71, 9);
  // A new setting is pending, so clearing the flag shows that the copies take it from a and do not
  // merely start with the default.
  a.SetPending(0);
  const GNeutralGrays copy(a);
  // Starts with another value and key, so the checks below can pass only if assignment replaces
  // both. It takes over the serial as well.
  GNeutralGrays assigned(5, 1);
  assigned = a;
  std::unique_ptr<RWCollectable> clone(a.Clone());
  for (const GNeutralGrays* c :
       {&copy, static_cast<const GNeutralGrays*>(&assigned),
        static_cast<const GNeutralGrays*>(clone.get())}) {
    EXPECT_EQ(c->GetKey(), 9u);
    EXPECT_EQ(c->GetSerial(), a.GetSerial());
    EXPECT_EQ(c->GetPending(), 0);
    EXPECT_EQ(c->GetSettingValue(), 71);
  }
}

TEST(ColorSettings, ApplyToCallsTheHandlerOfTheClass) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    RecordingPeripheral p;
    // The key 3 plays no part in choosing the handler; the class alone does.
    std::unique_ptr<GColorAttribute> a(s.make(s.defaultValue, 3));
    // The answer 7 is tied to this object and comes back through ApplyTo, which shows that the
    // handler's result is passed on unchanged.
    p.AnswerFor(a.get(), 7);
    EXPECT_EQ(a->ApplyTo(&p), 7);
    EXPECT_EQ(p.Calls(), std::vector<HandlerCall>({{s.handler, a.get()}}));
    // A null peripheral is allowed and gives 0.
    EXPECT_EQ(a->ApplyTo(nullptr), 0);
  }
}

// A stored halftone comes back as the enhanced class with its key, pending
// flag and value; it calls the enhanced handler, and a peripheral without
// one of its own handles it as a halftone.
TEST(ColorSettings, StoredHalftoneReachesTheHalftoneHandler) {
  GHalftone saved(44, 17);
  saved.SetPending(0);
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    // Saving writes id 790, and the factory answers that id with the enhanced class, so the type
    // changes on the way through each stored form.
    std::unique_ptr<RWCollectable> restored(zktest::Restore(zktest::Save(saved, form), form));
    ASSERT_NE(restored, nullptr);
    auto* h = dynamic_cast<GHalftoneEnhanced*>(restored.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetKey(), 17u);
    EXPECT_EQ(h->GetPending(), 0);
    EXPECT_EQ(h->GetSettingValue(), 44);

    // This peripheral overrides the enhanced handler, so the call stops there and no plain
    // halftone call is recorded.
    EnhancedPeripheral enhanced;
    EXPECT_EQ(h->ApplyTo(&enhanced), 12);
    EXPECT_EQ(enhanced.enhanced, std::vector<const void*>{h});
    EXPECT_TRUE(enhanced.Calls().empty());

    // Without that override the same object arrives at HandleHalftone, and the answer 3 set for it
    // is returned.
    RecordingPeripheral plain;
    plain.AnswerFor(h, 3);
    EXPECT_EQ(h->ApplyTo(&plain), 3);
    EXPECT_EQ(plain.Calls(), std::vector<HandlerCall>({{"HandleHalftone", h}}));
  }
}

TEST(ColorSettings, StateKeepsOneHalftonePerKey) {
  GState state(243);
  state.Add(new GHalftone(40, 5));
  // Same class id and same key 5 as the halftone already added, so it takes that one's place
  // although its C++ class and value differ. The pointer is kept only for comparison, as the state
  // now holds the object.
  auto* enhanced = new GHalftoneEnhanced(41, 5);
  state.Add(enhanced);
  ASSERT_EQ(state.GetChildCount(), 1u);
  EXPECT_EQ(state.Children().TargetAt(0), enhanced);
}

TEST(ColorSettings, GetDeviceValueTranslatesThroughTheList) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<GColorAttribute> a(s.make(s.defaultValue, 0));
    // For GColorMap the list maps 1 to 2 and 15 to 6, so its default of 15 gives 6. The extra pair
    // shows that the matching entry is chosen and not simply the first.
    const GCountedPtr config = ConfigurationWithList(s.listKey, {{1, 2}, {int16_t(s.defaultValue), 6}});
    EXPECT_EQ(a->GetDeviceValue(config), 6);
    // No pair has 3 as its setting, and a value without a match translates to 0.
    a->SetSettingValue(3);
    EXPECT_EQ(a->GetDeviceValue(config), 0);
    // Another setting's list does not count.
    const GCountedPtr other = ConfigurationWithList(s.listKey == 537 ? 533 : 537, {{3, 9}});
    EXPECT_EQ(a->GetDeviceValue(other), 0);
    EXPECT_EQ(a->GetDeviceValue(GCountedPtr()), 0);
  }
  const GNeutralGrays grays;
  // A configuration that has no translation list at all gives 0 too.
  EXPECT_EQ(grays.GetDeviceValue(GCountedPtr(new GConfiguration(198))), 0);
}

TEST(ColorSettings, StoredForms) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    // The value -70000 does not fit in 16 bits and the key 300 does not fit in one byte, so a
    // stored form that narrowed either would fail the round trip.
    std::unique_ptr<GColorAttribute> a(s.make(-70000, 300));
    a->SetPending(0);
    zktest::ExpectRoundTrip(*a);
  }
}

TEST(ColorSettings, OtherVersionKeepsTheValue) {
  const GSRGBColor saved(5, 2);
  std::string bytes = zktest::Save(saved, StoredForm::kFile);
  // The last eight bytes are the version and the value.
  bytes[bytes.size() - 8] = 2;
  std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, StoredForm::kFile));
  ASSERT_NE(restored, nullptr);
  const auto* c = static_cast<GSRGBColor*>(restored.get());
  EXPECT_EQ(c->GetKey(), 2u);
  EXPECT_EQ(c->GetSettingValue(), GSRGBColor::kDefaultValue);
}

}  // namespace colorattr_test
}  // namespace
