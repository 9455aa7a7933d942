// The peripheral composite: the document-start walk, the active list, add-on
// proxies loaded from a real module, and the stored form.
#include "jobstream/pcomp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/periprox.h"
#include "persist/dynlib.h"
#include "persist/pcomposite.h"
#include "platform/win/module.h"
#include "rw/rwerr.h"
#include "support/roundtrip.h"

namespace {
namespace pcomp_test {

// Logs what reaches it; can answer a no-op for one class or disable itself
// at the document start.
class Member : public GPeripheral {
 public:
  Member(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
  uint32_t GetAlteredFeatures() override { return features; }
  GCommand* ProcessCommand(GCommand* command) override {
    log_->push_back(name_ + ":" + std::to_string(command->ClassId()));
    if (disableAtStart && command->ClassId() == GDocumentStart::kClassId) Disable();
    if (command->ClassId() == noOpFor) return new GNoCommand;
    return command;
  }
  GPageScale GetPageScale(GState*, GState*, uint32_t, int32_t) override { return scale; }
  // It logs a list as one command.
  bool TakesListsChildByChild() const override { return false; }

  RWClassID noOpFor = 0;
  bool disableAtStart = false;
  uint32_t features = 0;
  GPageScale scale{1.0f, 1.0f};

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Sends a command and answers the class of what came back.
RWClassID Send(GPeripheral& peripheral, GCommand* command) {
  GCommandRef result(peripheral.ProcessCommand(command));
  return result ? result->ClassId() : 0;
}

struct CompositeFixture : ::testing::Test {
  std::vector<std::string> log;
  GPeripheralComposite composite;
  Member* a = new Member(&log, "a");
  Member* b = new Member(&log, "b");
  CompositeFixture() {
    composite.Add(a);
    composite.Add(b);
  }
};

TEST_F(CompositeFixture, CommandsBeforeADocumentReachNoMember) {
  EXPECT_EQ(Send(composite, new GPageStart), GPageStart::kClassId);
  EXPECT_TRUE(log.empty());
}

TEST_F(CompositeFixture, DocumentStartReachesEveryEnabledMemberWithoutEarlyStop) {
  a->noOpFor = GDocumentStart::kClassId;
  Send(composite, new GDocumentStart);
  EXPECT_EQ(log, (std::vector<std::string>{"a:705", "b:715"}));
  EXPECT_EQ(composite.ActiveMembers().size(), 2u);
}

TEST_F(CompositeFixture, MemberDisabledAtTheStartStaysOutOfTheDocument) {
  a->disableAtStart = true;
  Send(composite, new GDocumentStart);
  log.clear();
  Send(composite, new GPageStart);
  EXPECT_EQ(log, (std::vector<std::string>{"b:709"}));
  composite.Reset();
  EXPECT_TRUE(a->IsEnabled());
}

TEST_F(CompositeFixture, NoOpHidesTheCommandFromLaterMembers) {
  Send(composite, new GDocumentStart);
  a->noOpFor = GPageEnd::kClassId;
  log.clear();
  EXPECT_EQ(Send(composite, new GPageEnd), GNoCommand::kClassId);
  EXPECT_EQ(log, (std::vector<std::string>{"a:710"}));
}

// A member that swallows the end does not keep the document open.
TEST_F(CompositeFixture, EndTurnedIntoANoOpStillEndsTheDocument) {
  Send(composite, new GDocumentStart);
  a->noOpFor = GDocumentEnd::kClassId;
  log.clear();
  EXPECT_EQ(Send(composite, new GDocumentEnd), GNoCommand::kClassId);
  EXPECT_EQ(log, (std::vector<std::string>{"a:706"}));
  EXPECT_TRUE(composite.ActiveMembers().empty());
}

TEST_F(CompositeFixture, ListCarryingADocumentStartIsADocumentStart) {
  auto* list = new GCommandComposite;
  list->Add(new GDocumentStart);
  Send(composite, list);
  EXPECT_EQ(composite.ActiveMembers().size(), 2u);
}

// Puts a list of its own (a page start, a page end and the end) in the
// place of a document end, as a page-order filter replays a document.
class Replayer : public GPeripheral {
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
  GPageScale GetPageScale(GState*, GState*, uint32_t, int32_t) override { return {1.0f, 1.0f}; }
  GCommand* ProcessCommand(GCommand* command) override {
    if (command->ClassId() != GDocumentEnd::kClassId) return command;
    auto* list = new GCommandComposite;
    list->Add(new GPageStart);
    list->Add(new GPageEnd);
    list->Add(command);
    return list;
  }
  bool TakesListsChildByChild() const override { return false; }
};

// Takes lists as the base handling does (child by child), logging each
// command it handles.
class Walker : public GPeripheral {
 public:
  Walker(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
  uint32_t GetAlteredFeatures() override { return 0; }
  GPageScale GetPageScale(GState*, GState*, uint32_t, int32_t) override { return {1.0f, 1.0f}; }
  GCommandRef& HandleCommand(GCommandRef& command) override {
    log_->push_back(name_ + ":" + std::to_string(command->ClassId()));
    return command;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// A replayed document goes through the members after the replaying one a
// child at a time, each child through all of them before the next, as
// far back as every member takes lists child by child; a member that
// takes lists whole gets the whole list, and those before it too.
TEST(PeripheralComposite, AReplayedListGoesChildByChildThroughTheLastMembers) {
  struct Row {
    const char* what;
    const char* members;  // r replays, w walks, m takes the list whole
    std::vector<std::string> log;
  };
  const Row rows[] = {
      {"walkers after the replay", "rww", {"w1:709", "w2:709", "w1:710", "w2:710", "w1:706", "w2:706"}},
      {"a whole member first", "rmww", {"m3:605", "w1:709", "w2:709", "w1:710", "w2:710", "w1:706", "w2:706"}},
      {"a whole member last", "rwwm", {"w1:709", "w1:710", "w1:706", "w2:709", "w2:710", "w2:706", "m3:605"}},
      {"nothing replayed before the walkers", "wwr", {"w1:706", "w2:706"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    GPeripheralComposite composite;
    int walkers = 0;
    for (const char* c = row.members; *c; ++c) {
      if (*c == 'r') composite.Add(new Replayer);
      if (*c == 'w') composite.Add(new Walker(&log, walkers++ == 0 ? "w1" : "w2"));
      if (*c == 'm') composite.Add(new Member(&log, "m3"));
    }
    Send(composite, new GDocumentStart);
    log.clear();
    GCommandRef answer(composite.ProcessCommand(new GDocumentEnd));
    EXPECT_EQ(log, row.log);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ClassId(), GCommandComposite::kClassId) << "the replayed list is the answer";
  }
}

TEST_F(CompositeFixture, MembershipKeepsOwnersAndRefusesOtherObjects) {
  EXPECT_EQ(a->GetOwners(), (std::vector<GPeripheral*>{&composite}));
  composite.Add(new GValueAttribute(1, 5));  // not a peripheral: deleted
  EXPECT_EQ(composite.GetChildCount(), 2u);
  MPersistentObject* removed = composite.Remove(a);
  ASSERT_EQ(removed, a);
  EXPECT_TRUE(a->GetOwners().empty());
  MPersistentObject::DeleteIfUnheld(removed);
}

TEST_F(CompositeFixture, PageScaleStopsAtAZeroMember) {
  a->scale = {0.0f, 0.0f};
  b->scale = {2.0f, 2.0f};
  const GPageScale scale = composite.GetPageScale(nullptr, nullptr, 1, 0);
  EXPECT_EQ(scale.x, 0.0f);
  EXPECT_EQ(scale.y, 0.0f);
  a->features = 1;
  b->features = 4;
  EXPECT_EQ(composite.GetAlteredFeatures(), 5u);
}

TEST_F(CompositeFixture, EffectiveConfigurationIsOwnThenMembers) {
  GConfiguration* effective = composite.GetConfiguration();
  ASSERT_NE(effective, nullptr);
  ASSERT_EQ(effective->GetChildCount(), 3u);
  EXPECT_EQ(effective->Children().TargetAt(0), composite.GetOwnConfiguration());
  EXPECT_EQ(effective->Children().TargetAt(1), a->GetConfiguration());
}

// Members compare by their owners' identity, so the tree is checked by
// shape and by saving it again.
TEST(PeripheralComposite, RestoresItsMembersWithTheirOwner) {
  GPeripheralComposite composite(7);
  auto* inner = new GPeripheralComposite(3);
  inner->GetOwnCurrentState()->Add(new GValueAttribute(4, 11));
  composite.Add(inner);
  composite.Add(new GPeripheralComposite(9));
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    const std::string bytes = zktest::Save(composite, form);
    bool clean = false;
    std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, form, &clean));
    EXPECT_TRUE(clean);
    auto* restored = dynamic_cast<GPeripheralComposite*>(back.get());
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->GetChildCount(), 2u);
    EXPECT_EQ(restored->MemberAt(0)->GetKey(), 3u);
    EXPECT_EQ(restored->MemberAt(0)->GetOwners(), (std::vector<GPeripheral*>{restored}));
    EXPECT_EQ(restored->MemberAt(1)->GetKey(), 9u);
    EXPECT_EQ(zktest::Save(*restored, form), bytes);
  }
}

// The effective configuration is rebuilt while the composite restores
// itself, which lets go of the parts it was saved with. A part that later
// data names again (here a list that shares it) must still be there: the
// framework's own save reads back whole, in every form.
TEST(PeripheralComposite, PartsDroppedByTheRebuildStayForLaterReferences) {
  auto* composite = new GPeripheralComposite(7);
  auto* extra = new GState(41);
  extra->Add(new GValueAttribute(5, 12));
  composite->GetConfiguration()->Add(extra);
  MPersistentComposite list(1);
  list.Add(composite);
  list.Add(extra);
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    RWClearInputErrors();
    const std::string bytes = zktest::Save(list, form);
    bool clean = false;
    std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, form, &clean));
    EXPECT_TRUE(clean) << RWLastInputError();
    auto* restored = dynamic_cast<MPersistentComposite*>(back.get());
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->GetChildCount(), 2u);
    MPersistentObject* part = restored->Children().TargetAt(1);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetKey(), 41u);
    ASSERT_NE(part->FindByKey(12), nullptr);
    // The list alone holds it now: the rebuilt configuration does not.
    EXPECT_EQ(part->GetReferenceCount(), 0);
  }
}

// ------------------------------------------------------------- add-ons

struct AddOnCounts {
  int made = 0, released = 0, seen = 0;
};

// The test module stays loaded for the whole program, so that its counts
// survive the proxies' own loads and unloads.
GDynamicLibrary& Keeper() {
  static GDynamicLibrary* keeper = [] {
    const char* dir = std::getenv("ZK_TEST_MODULES");
    zkwin::SetModuleDirectory(dir ? dir : "");
    auto* module = new GDynamicLibrary(u"zkaddon.so");
    module->Load();
    return module;
  }();
  return *keeper;
}

AddOnCounts Counts() {
  AddOnCounts counts;
  Keeper().CallProcedure("ZkAddOnCounts", {&counts.made, &counts.released, &counts.seen});
  return counts;
}

GConfiguration* AddOnList(std::initializer_list<const char*> modules) {
  auto* configuration = new GConfiguration(198);
  auto* list = new GState(64);
  uint32_t key = 1;  // a state keeps one setting per key
  for (const char* module : modules) list->Add(new GStringAttribute(module, key++));
  configuration->Add(list);
  return configuration;
}

TEST(PeripheralProxy, EntryNamesByKind) {
  Counts();
  RWCString create, release;
  GPeripheralProxy::EntryNames(3, create, release);
  EXPECT_EQ(create, RWCString("_C_PS_ADDON"));
  EXPECT_EQ(release, RWCString("_D_PS_ADDON"));
  GPeripheralProxy::EntryNames(6, create, release);
  EXPECT_TRUE(create.IsEmpty());
  GPeripheralProxy proxy(u"zkaddon.so", 6, 1);
  EXPECT_FALSE(proxy.IsLoaded());
  EXPECT_EQ(proxy.GetAlteredFeatures(), 0u);
}

TEST(PeripheralProxy, AddOnsStandInFrontForOneDocument) {
  const AddOnCounts before = Counts();
  std::vector<std::string> log;
  GPeripheralComposite node("node", nullptr, nullptr, 0, 64, 0, 1);
  node.SetConfiguration(AddOnList({"zkaddon.so", "missing.so", "zkaddon.so"}));
  node.Add(new Member(&log, "m"));
  RWClearInputErrors();
  Send(node, new GDocumentStart);
  ASSERT_EQ(node.GetChildCount(), 3u);
  EXPECT_EQ(node.MemberAt(0)->ClassId(), GPeripheralProxy::kClassId);
  EXPECT_EQ(node.MemberAt(1)->ClassId(), GPeripheralProxy::kClassId);
  EXPECT_NE(RWLastInputError().find("missing.so"), std::string::npos);
  Send(node, new GPageStart);
  EXPECT_EQ(Counts().seen - before.seen, 4);  // two add-ons, two commands
  Send(node, new GDocumentEnd);
  EXPECT_EQ(node.GetChildCount(), 1u);
  const AddOnCounts after = Counts();
  EXPECT_EQ(after.made - before.made, 2);
  EXPECT_EQ(after.released - before.released, 2);
  // The next document makes them again, once each, also after a document
  // that never ended.
  Send(node, new GDocumentStart);
  Send(node, new GDocumentStart);
  EXPECT_EQ(node.GetChildCount(), 3u);
  Send(node, new GJobAbort);
  EXPECT_EQ(node.GetChildCount(), 1u);
  EXPECT_EQ(Counts().made - Counts().released, before.made - before.released);
}

TEST(PeripheralProxy, PerCommandModeMakesAndReleasesEachTime) {
  const AddOnCounts before = Counts();
  GPeripheralProxy proxy(u"zkaddon.so", 0, GPeripheralProxy::kPerCommand);
  EXPECT_FALSE(proxy.IsLoaded());
  Send(proxy, new GPageStart);
  Send(proxy, new GPageEnd);
  const AddOnCounts after = Counts();
  EXPECT_EQ(after.made - before.made, 2);
  EXPECT_EQ(after.released - before.released, 2);
  EXPECT_EQ(after.seen - before.seen, 2);
}

TEST(PeripheralProxy, NullAddOnPassesCommandsThrough) {
  Counts();
  GPeripheralProxy proxy(u"zkaddon.so", 2, GPeripheralProxy::kPerCommand);
  auto* command = new GPageStart;
  GCommandRef held(command);
  EXPECT_EQ(proxy.ProcessCommand(command), command);
}

TEST(PeripheralProxy, SharedAddOnHandsACopyToTheModule) {
  const AddOnCounts before = Counts();
  auto proxy = std::make_unique<GPeripheralProxy>(u"zkaddon.so", 0, GPeripheralProxy::kPerProxy);
  ASSERT_TRUE(proxy->IsLoaded());
  GCountedPtr other(proxy->GetAddOn());
  proxy.reset();
  EXPECT_EQ(Counts().released - before.released, 1);
  EXPECT_NE(other.Get(), nullptr);  // still usable by its other holder
}

TEST(PeripheralProxy, StoredFormNeverLoadsFromOutsideTheModuleDirectory) {
  GPeripheralProxy proxy(u"../zkaddon.so", 0, GPeripheralProxy::kPerProxy);
  EXPECT_FALSE(proxy.IsLoaded());
  std::unique_ptr<RWCollectable> back(
      zktest::Restore(zktest::Save(proxy, zktest::StoredForm::kFile), zktest::StoredForm::kFile));
  auto* restored = dynamic_cast<GPeripheralProxy*>(back.get());
  ASSERT_NE(restored, nullptr);
  EXPECT_FALSE(restored->IsLoaded());
  EXPECT_EQ(restored->GetCreateEntry(), RWCString("_C_GENERIC_ADDON"));
}

}  // namespace pcomp_test
}  // namespace
