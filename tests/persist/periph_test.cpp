/*
 * Sends commands through peripherals and checks which handlers run, what the states become, which
 * command comes back and who holds it. ProcessCommand merges the state of a command into the
 * current state, sends the settings that are pending, and dispatches the command itself last; a
 * failure comes back as an error command that holds the failed one. RecordingPeripheral notes the
 * calls and answers codes set with AnswerFor, and the classes here add filtering, members or a
 * class id for restoring. The later tests cover output channels, owners, add-ons and stored forms,
 * some of them forged to be malformed.
 */
#include "config/periph.h"

#include <gtest/gtest.h>

#include <functional>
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
#include "jobstream/xform.h"
#include "persist/outchan.h"
#include "persist/ptree.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/errors.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace periph_test {

using zktest::RecordingPeripheral;

// ------------------------------------------------------------------ helpers

// A graphics bundle (key 244) of value settings keyed 1, 2, ...
GState* Bundle(std::initializer_list<int16_t> values, uint32_t key = 244) {
  // The position of a value decides its key: {10, 20} gives value 10 under key 1 and 20 under key
  // 2. A later bundle changes a setting by having another value at the same position.
  auto* state = new GState(key);
  uint32_t k = 1;
  for (int16_t v : values) state->Add(new GValueAttribute(v, k++));
  return state;
}

// Values of the value settings of a state, by key order of the children.
std::vector<int16_t> Values(const GState* state) {
  // Children that are not value settings, such as a transform or a sub-state, are left out.
  std::vector<int16_t> values;
  for (uint32_t i = 0; i < state->GetChildCount(); ++i) {
    if (auto* v = dynamic_cast<GValueAttribute*>(state->AttributeAt(i))) values.push_back(v->GetValue());
  }
  return values;
}

std::vector<std::string> Handlers(const RecordingPeripheral& p) {
  std::vector<std::string> names;
  for (const auto& call : p.Calls()) names.push_back(call.handler);
  return names;
}

// A command that tells when it is deleted.
class WatchedCommand : public GJobAbort {
 public:
  // The flag is set but never cleared here, so it has to start as false, and it must outlive the
  // command.
  explicit WatchedCommand(bool* deleted) : deleted_(deleted) {}
  ~WatchedCommand() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// A channel that tells when it is deleted.
class WatchedChannel : public GOutputChannel {
 public:
  explicit WatchedChannel(bool* deleted) : GOutputChannel(RWWString(u"watched")), deleted_(deleted) {}
  ~WatchedChannel() override { *deleted_ = true; }
  uint16_t Write(const void*, uint32_t, uint32_t& written) override {
    written = 0;
    return 0;
  }
  bool IsUsable() override { return true; }

 private:
  bool* deleted_;
};

// A filter: answers a GNullCommand in place of every page start, and fails
// every page end with code 9.
class ReplacingPeripheral : public RecordingPeripheral {
 public:
  // The answer goes back through the reference. For a page end, the error command is built around
  // the old command before Reset lets go of it, so the failed command already has its new holder
  // and survives.
  GCommandRef& HandleCommand(GCommandRef& command) override {
    if (command->ClassId() == GPageStart::kClassId) {
      command.Reset(new GNullCommand);
      return command;
    }
    if (command->ClassId() == GPageEnd::kClassId) {
      command.Reset(new GErrorCommand(9, command.Get(), 0));
      return command;
    }
    return RecordingPeripheral::HandleCommand(command);
  }
};

// A peripheral with members, as composites hold them: members are held
// counted and know this peripheral as their owner.
class MemberPeripheral : public RecordingPeripheral {
 public:
  using RecordingPeripheral::RecordingPeripheral;
  ~MemberPeripheral() override {
    // A member that someone else also holds outlives this peripheral and would otherwise keep a
    // pointer to a destroyed owner.
    for (uint32_t i = 0; i < members_.Count(); ++i) Member(i)->RemoveOwner(this);
  }
  bool IsComposite() const override { return true; }
  uint32_t GetChildCount() const override { return members_.Count(); }
  uint32_t GetNodeCount() const override { return GTreeNodeCount(members_); }
  void Add(MPersistentObject* child) override {
    auto* member = dynamic_cast<GPeripheral*>(child);
    if (!member) {
      // A child that is no peripheral is refused, and it is deleted here if nobody holds it, so a
      // caller that passes a new object does not leak it.
      MPersistentObject::DeleteIfUnheld(child);
      return;
    }
    members_.Append(GCountedPtr(member));
    member->AddOwner(this);
    ConfigurationChanged(this);
  }
  MPersistentObject* Remove(const MPersistentObject* object) override {
    for (uint32_t i = 0; i < members_.Count(); ++i) {
      if (members_.TargetAt(i) == object) {
        // The owner entry has to go first. After the take, index i stands for the next member or
        // lies past the end.
        Member(i)->RemoveOwner(this);
        return GTreeTakeAt(members_, i);
      }
    }
    return nullptr;
  }
  // Looks at the direct members and does not search inside them.
  MPersistentObject* FindByKind(RWClassID id) const override {
    for (uint32_t i = 0; i < members_.Count(); ++i) {
      if (members_.TargetAt(i)->IsKindOf(id)) return members_.TargetAt(i);
    }
    return nullptr;
  }
  GCompositeIterator* CreateIterator() override { return new GVectorIterator(this, &members_); }
  void ConfigurationChanged(GPeripheral* changed) override {
    // Adding a member also ends up here, so a test has to set the counter back to 0 after it has
    // built its tree.
    ++changes;
    RecordingPeripheral::ConfigurationChanged(changed);
  }
  // The cast holds because Add lets nothing but peripherals into the vector.
  GPeripheral* Member(uint32_t i) const { return static_cast<GPeripheral*>(members_.TargetAt(i)); }

  int changes = 0;

 private:
  GCountedPtrVector members_;
};

// A concrete peripheral the factory knows, for copies and stored forms.
class StoredPeripheral : public RecordingPeripheral {
  RW_DECLARE_COLLECTABLE(StoredPeripheral)

 public:
  using RecordingPeripheral::RecordingPeripheral;
  static constexpr RWClassID kClassId = 0x7E50;
};
RW_DEFINE_COLLECTABLE(StoredPeripheral, StoredPeripheral::kClassId, "ZkStoredPeripheral")

// ------------------------------------------------------ base behaviour

struct Peripheral : GPeripheral {
  // Enough to create an instance while all handlers stay those of the base class.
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
  // The steps run on one peripheral, so each starts from the phase the last one left. Phase 1 is
  // in a document and 2 in a page, where IsInDocument is false. A page end always leads back to 1,
  // even where no document was started, and an abort leads to 0 from within a page.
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
  // The state arrives with key 7 and is given 243, the key that the current state has to have.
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
  // The first of the two settings fails and the second succeeds. The answer 4 shows that a later
  // success does not hide the failure, and the recorded objects show that the walk went on to b.
  target.AnswerFor(a, 4);
  EXPECT_EQ(p.ApplyTo(&target), 4);
  EXPECT_EQ(target.Objects(), (std::vector<const void*>{a, b}));
  EXPECT_EQ(p.GetPending(), 0);
}

// ------------------------------------------------------ ProcessCommand edges

TEST(PeripheralProcess, NullAndDisabled) {
  RecordingPeripheral p;
  EXPECT_EQ(p.ProcessCommand(nullptr), nullptr);

  GCommandRef start(new GPageStart(Bundle({1}, 256), 0));
  // Set so that the check below can tell whether processing cleared the flag. A disabled
  // peripheral hands the command back before it merges the state or calls a handler.
  start->SetChanged();
  p.Disable();
  EXPECT_EQ(p.ProcessCommand(start.Get()), start.Get());
  EXPECT_TRUE(start->IsChanged());  // untouched
  EXPECT_TRUE(p.Calls().empty());
  EXPECT_EQ(p.GetCurrentState()->GetChildCount(), 0u);
  EXPECT_EQ(start->GetReferenceCount(), 0);
}

TEST(PeripheralProcess, NoCommandAndErrorAreNeitherMergedAppliedNorDispatched) {
  RecordingPeripheral p;
  GCommandRef none(new GNoCommand);
  GCommandRef error(new GErrorCommand(3, nullptr, 0));
  // The error command brings a state along, so an empty current state afterwards proves that
  // nothing was merged.
  error->AdoptState(Bundle({5}));
  for (GCommand* command : {none.Get(), error.Get()}) {
    EXPECT_EQ(p.ProcessCommand(command), command);
  }
  EXPECT_TRUE(p.Calls().empty());
  EXPECT_EQ(p.GetCurrentState()->GetChildCount(), 0u);
}

// ----------------------------------------------------- a chain of three nodes

TEST(PeripheralProcess, CommandWithStateThroughThreeNodes) {
  RecordingPeripheral nodes[3];
  // Each node's answer is the next node's input. The counted pointer keeps the command alive
  // during the call and lets go of it when a node answers with another one.
  auto send = [&nodes](GCommand* command) {
    GCommandRef held(command);
    for (RecordingPeripheral& node : nodes) held.Reset(node.ProcessCommand(held.Get()));
    return held;
  };

  // The bundle has key 0 here, yet its values turn up in sub-state 256 of every node, so a page
  // start files its state under that key.
  GCommandRef first = send(new GPageStart(Bundle({10, 20}, 0), 0));
  ASSERT_EQ(first->ClassId(), GPageStart::kClassId);
  for (RecordingPeripheral& node : nodes) {
    EXPECT_EQ(Values(node.GetState(256)), (std::vector<int16_t>{10, 20}));
    EXPECT_EQ(Handlers(node), (std::vector<std::string>{"HandleValueAttribute", "HandleValueAttribute",
                                                        "HandlePageStart"}));
    EXPECT_TRUE(node.IsInPage());
    node.Clear();
  }

  // The next page changes one setting: only that one reaches the handlers.
  GCommandRef second = send(new GPageStart(Bundle({10, 21}, 0), 0));
  // Value 10 equals what each node already has and stays quiet, while 20 to 21 is a change. Each
  // of the three nodes must find this out from its own state, although an earlier node has already
  // applied the setting.
  for (RecordingPeripheral& node : nodes) {
    EXPECT_EQ(Values(node.GetState(256)), (std::vector<int16_t>{10, 21}));
    EXPECT_EQ(Handlers(node), (std::vector<std::string>{"HandleValueAttribute", "HandlePageStart"}));
    node.Clear();
  }

  // Nothing changed: nothing is applied again.
  GCommandRef third = send(new GPageStart(Bundle({10, 21}, 0), 0));
  for (RecordingPeripheral& node : nodes) {
    EXPECT_EQ(Handlers(node), (std::vector<std::string>{"HandlePageStart"}));
  }
}

TEST(PeripheralProcess, FailureBecomesErrorCommandThatLaterNodesPassOn) {
  RecordingPeripheral first;
  RecordingPeripheral second;
  GCommandRef end(new GPageEnd);
  first.AnswerFor(end.Get(), 7);
  // The answer is a new command around the page end. It keeps the failed command and code 7 for
  // whoever reads the result at the end of the chain.
  GCommandRef result(first.ProcessCommand(end.Get()));
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  auto* error = static_cast<GErrorCommand*>(result.Get());
  EXPECT_EQ(error->GetErrorCode(), 7);
  EXPECT_EQ(error->GetFailedCommand(), end.Get());
  EXPECT_EQ(error->GetKey(), 0u);

  // The same pointer comes back: a later node does not wrap the error again, which would bury the
  // first failure.
  EXPECT_EQ(second.ProcessCommand(result.Get()), result.Get());
  EXPECT_TRUE(second.Calls().empty());
  GCommandRef none(new GNoCommand);
  EXPECT_EQ(second.ProcessCommand(none.Get()), none.Get());
  EXPECT_TRUE(second.Calls().empty());
}

TEST(PeripheralProcess, SettingThatFailsFailsTheCommandAndStaysPending) {
  RecordingPeripheral p;
  GState* bundle = Bundle({1, 2}, 256);
  GAttribute* failing = bundle->AttributeAt(0);
  GAttribute* fine = bundle->AttributeAt(1);
  p.AnswerFor(failing, 5);
  GCommandRef start(new GPageStart(bundle, 0));
  GCommandRef result(p.ProcessCommand(start.Get()));
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(result.Get())->GetErrorCode(), 5);
  // The command itself was not dispatched.
  EXPECT_EQ(Handlers(p), (std::vector<std::string>{"HandleValueAttribute", "HandleValueAttribute"}));
  EXPECT_TRUE(failing->IsPending());
  EXPECT_FALSE(fine->IsPending());

  // The failed setting is tried again with the next command; the other is not.
  p.Clear();
  p.AnswerFor(failing, 0);
  // These settings are new objects with the values the state already has, so the merge leaves the
  // old objects in place. That is why the retry reports the object from the first command,
  // followed by the page start.
  GCommandRef again(new GPageStart(Bundle({1, 2}, 256), 0));
  GCommandRef ok(p.ProcessCommand(again.Get()));
  EXPECT_EQ(ok.Get(), again.Get());
  EXPECT_EQ(p.Objects(), (std::vector<const void*>{failing, again.Get()}));
}

// ------------------------------------------------------ who holds what

TEST(PeripheralProcess, ReplacementOwnership) {
  RecordingPeripheral p;
  // Kept: the caller's holders stay as they were.
  GCommandRef held(new GJobAbort);
  EXPECT_EQ(p.ProcessCommand(held.Get()), held.Get());
  // One holder before and one after: processing must not leave a reference of its own behind.
  EXPECT_EQ(held->GetReferenceCount(), 0);

  // A fresh command that is replaced goes with its replacement, which comes
  // back with no holder.
  bool deleted = false;
  auto* fresh = new WatchedCommand(&deleted);
  p.AnswerFor(fresh, 4);
  // The command goes in with no holder. The error command becomes its holder and itself comes back
  // with none, so the test has to delete it, and that takes the failed command along.
  GCommand* error = p.ProcessCommand(fresh);
  ASSERT_NE(error, fresh);
  EXPECT_EQ(error->GetReferenceCount(), -1);
  EXPECT_EQ(fresh->GetReferenceCount(), 0);  // held by the error command only
  EXPECT_FALSE(deleted);
  delete error;
  EXPECT_TRUE(deleted);

  // A fresh command replaced by a filter's answer is deleted at once.
  ReplacingPeripheral filter;
  bool gone = false;
  class WatchedStart : public GPageStart {
   public:
    explicit WatchedStart(bool* flag) : flag_(flag) {}
    ~WatchedStart() override { *flag_ = true; }
    bool* flag_;
  };
  // Nothing holds the page start after the filter has replaced it, so it is already gone when the
  // call returns. The caller must not use the pointer it passed in.
  GCommand* answer = filter.ProcessCommand(new WatchedStart(&gone));
  EXPECT_TRUE(gone);
  ASSERT_EQ(answer->ClassId(), GNullCommand::kClassId);
  EXPECT_EQ(answer->GetReferenceCount(), -1);
  delete answer;
}

// ------------------------------------------------------ composite commands

TEST(PeripheralProcess, CompositeWalkReplacesChangedChildrenAndStopsAtFailure) {
  ReplacingPeripheral filter;
  GCommandRef list(new GCommandComposite);
  auto* start = new GPageStart;
  auto* end = new GPageEnd;
  auto* abort = new GJobAbort;
  list->Add(start);
  list->Add(end);
  list->Add(abort);
  // Adding children may mark the list as changed. With the flag cleared, a set flag at the end can
  // come only from the replacement of a child.
  list->ClearChanged();

  GCommandRef result(filter.ProcessCommand(list.Get()));
  // The failure is the answer: it carries the code and the failed child.
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  auto* error = static_cast<GErrorCommand*>(result.Get());
  EXPECT_EQ(error->GetErrorCode(), 9);
  EXPECT_EQ(error->GetFailedCommand(), end);
  // The first child was replaced before the walk stopped; the third was not
  // processed.
  auto* composite = static_cast<GCommandComposite*>(list.Get());
  // The replacement sits in the slot of the page start. Its own flag is cleared once it is stored,
  // and the list carries the change instead.
  EXPECT_EQ(composite->ChildAt(0)->ClassId(), GNullCommand::kClassId);
  EXPECT_FALSE(composite->ChildAt(0)->IsChanged());
  EXPECT_EQ(composite->ChildAt(1), end);
  EXPECT_EQ(composite->ChildAt(2), abort);
  EXPECT_TRUE(composite->IsChanged());
  // The filter answers the start and the end itself, and an abort would have been passed on and
  // recorded. The empty record therefore shows that the walk stopped before the third child.
  EXPECT_TRUE(filter.Calls().empty());
}

TEST(PeripheralProcess, CompositeThatSucceedsComesBackItself) {
  RecordingPeripheral p;
  GCommandRef list(new GCommandComposite);
  auto* start = new GPageStart(Bundle({3}, 256), 0);
  auto* end = new GPageEnd;
  list->Add(start);
  list->Add(end);
  list->ClearChanged();
  EXPECT_EQ(p.ProcessCommand(list.Get()), list.Get());
  // No child was replaced, so the list remains unchanged.
  EXPECT_FALSE(list->IsChanged());
  EXPECT_EQ(Handlers(p), (std::vector<std::string>{"HandleValueAttribute", "HandlePageStart",
                                                   "HandlePageEnd"}));

  // A peripheral disabled while walking stops the walk.
  class DisablingPeripheral : public RecordingPeripheral {
   public:
    uint16_t HandlePageStart(GPageStart* c) override {
      Disable();
      return RecordingPeripheral::HandlePageStart(c);
    }
  } disabling;
  // The page start still finishes its handler after it has disabled the peripheral, but the page
  // end is not processed. This is not a failure, so the answer is the list and not an error
  // command.
  EXPECT_EQ(disabling.ProcessCommand(list.Get()), list.Get());
  EXPECT_EQ(Handlers(disabling), (std::vector<std::string>{"HandleValueAttribute", "HandlePageStart"}));
}

// ------------------------------------------------------------- sub-states

TEST(PeripheralState, GetStateFindsOrMakesEachSubStateOnce) {
  RecordingPeripheral p;
  GState* current = p.GetCurrentState();
  // Key 300 names no sub-state, so the answer is the current state itself, the same as for its own
  // key 243. Key 246 does name one, which is created on the first request and found on the second.
  EXPECT_EQ(p.GetState(300), current);
  EXPECT_EQ(p.GetState(243), current);
  GState* document = p.GetState(246);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetKey(), 246u);
  EXPECT_EQ(p.GetState(246), document);
  EXPECT_EQ(current->GetChildCount(), 1u);

  // A present sub-state is found, and a setting that merely has the key is
  // not taken for one.
  auto* initial = new GState;
  // The setting with key 256 comes first, so a search that looked at the key alone would answer it
  // instead of the state behind it.
  initial->Add(new GValueAttribute(1, 256));
  auto* page = new GState(256);
  initial->Add(page);
  p.SetInitialState(initial);
  // Reset makes the current state from a copy of the initial one. The page state found afterwards
  // is therefore compared by content, and a child count of 2 shows that no third entry was made.
  p.Reset();
  GState* found = p.GetState(256);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ClassId(), GState::kClassId);
  EXPECT_TRUE(found->IsEqualTo(page));
  EXPECT_EQ(p.GetCurrentState()->GetChildCount(), 2u);
}

TEST(PeripheralState, CachedSubStateThatIsReplacedIsNotUsed) {
  RecordingPeripheral p;
  GState* old = p.GetState(244);
  // Someone puts another graphics bundle in its place: the old one is gone.
  GState* replacement = Bundle({4});
  // A state with the same key takes the place of the old one, which is deleted. From here on the
  // old pointer is good for comparing addresses only, and a cache that still answered it would
  // hand out freed memory.
  p.GetCurrentState()->Add(replacement);
  ASSERT_EQ(p.GetCurrentState()->GetChildCount(), 1u);
  EXPECT_NE(p.GetCurrentState()->AttributeAt(0), old);
  EXPECT_EQ(p.GetState(244), replacement);
}

TEST(PeripheralState, MergeOfAnotherKeyAddsTheState) {
  RecordingPeripheral p;
  // Key 300 is neither that of the current state nor that of a sub-state, so there is nothing to
  // merge into, and the state is added as a whole.
  GState* other = Bundle({1}, 300);
  GCommandRef command(new GJobAbort);
  command->AdoptState(other);
  p.ProcessCommand(command.Get());
  EXPECT_EQ(p.GetCurrentState()->FindByKey(300), other);
  // Applied as one setting: the state hands on its pending children.
  EXPECT_EQ(p.Objects().front(), other->AttributeAt(0));
}

TEST(PeripheralState, TransformGoesFirstAndEverythingAppliesAgainAfterIt) {
  RecordingPeripheral p;
  // Puts the transform between the two values, so finding it first among the calls proves that it
  // was moved ahead. Each call is compared with what the earlier ones left in the peripheral, so
  // the order of the calls below matters.
  auto send = [&p](int16_t rotation, int16_t v1, int16_t v2) {
    auto* bundle = new GState(244);
    bundle->Add(new GValueAttribute(v1, 1));
    bundle->Add(new GTransformAttribute(rotation, 0, 0, 1.0f, 1.0f));
    bundle->Add(new GValueAttribute(v2, 2));
    GCommandRef command(new GJobAbort);
    command->AdoptState(bundle);
    p.Clear();
    GCommandRef result(p.ProcessCommand(command.Get()));
    EXPECT_EQ(result.Get(), command.Get());
    std::vector<std::string> names = Handlers(p);
    // The command is dispatched after its settings, so its handler is the last name in the record.
    names.pop_back();  // the abort itself
    return names;
  };
  const std::vector<std::string> all = {"HandleTransformAttribute", "HandleValueAttribute",
                                        "HandleValueAttribute"};
  // Rotation 0 is new and sends all three settings. Going to 90 sends them all again, although the
  // values 1 and 2 stay the same. Repeating that sends nothing, and changing the last value from 2
  // to 3 sends that one alone.
  EXPECT_EQ(send(0, 1, 2), all);
  EXPECT_EQ(send(90, 1, 2), all);  // a new transform: everything again
  EXPECT_EQ(send(90, 1, 2), std::vector<std::string>{});
  EXPECT_EQ(send(90, 1, 3), std::vector<std::string>{"HandleValueAttribute"});
}

// ---------------------------------------------------------- reset and copies

TEST(Peripheral, ResetRestoresInitialStateAndDropsOwnedChannel) {
  RecordingPeripheral p;
  auto* initial = Bundle({1, 2}, 243);
  p.SetInitialState(initial);
  p.Reset();
  GState* current = p.GetCurrentState();
  EXPECT_NE(current, initial);
  EXPECT_TRUE(current->IsEqualTo(initial));
  // Fetched before the second Reset, which replaces the whole current state. The later check
  // compares addresses to prove that GetState does not answer this outdated sub-state.
  GState* page = p.GetState(256);

  bool ownedGone = false;
  bool borrowedGone = false;
  WatchedChannel borrowed(&borrowedGone);
  // The second argument passes ownership: this channel is deleted by the Reset below, while the
  // borrowed one, set with false, must survive a Reset.
  p.SetOutputChannel(new WatchedChannel(&ownedGone), true);
  p.EnterPage();
  p.Disable();
  p.Reset();
  EXPECT_TRUE(ownedGone);
  EXPECT_EQ(p.GetOutputChannel(), nullptr);
  EXPECT_TRUE(p.IsEnabled());
  EXPECT_TRUE(p.IsInPage());  // the job phase is not Reset's
  EXPECT_NE(p.GetState(256), page);

  p.SetOutputChannel(&borrowed, false);
  p.Reset();
  EXPECT_FALSE(borrowedGone);
}

TEST(Peripheral, OwnedChannelIsAbortedAtJobAbortAndDeletedWithThePeripheral) {
  bool gone = false;
  auto* channel = new WatchedChannel(&gone);
  {
    RecordingPeripheral p;
    p.SetOutputChannel(channel, true);
    // The channel is opened and started so that the abort has something to end. It must finish the
    // channel but not delete it; deletion waits until the channel is replaced or the peripheral
    // goes.
    channel->Open(RWWString(u"doc"));
    channel->Start();
    GJobAbort abort;
    EXPECT_EQ(p.HandleJobAbort(&abort), 0);
    EXPECT_EQ(channel->GetState(), GOutputChannel::kFinished);
    EXPECT_FALSE(gone);
    // Another channel in its place: the owned one goes.
    bool otherGone = false;
    WatchedChannel other(&otherGone);
    p.SetOutputChannel(&other, false);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(p.OwnsOutputChannel());
    EXPECT_EQ(p.HandleJobAbort(&abort), 0);
    EXPECT_EQ(other.GetState(), GOutputChannel::kClosed);  // not ours to abort
    // At the end of the block the other channel is destroyed before the peripheral, so the
    // peripheral has to let go of it first.
    p.SetOutputChannel(nullptr, false);
  }
  bool lastGone = false;
  {
    RecordingPeripheral p;
    p.SetOutputChannel(new WatchedChannel(&lastGone), true);
  }
  EXPECT_TRUE(lastGone);
}

TEST(Peripheral, CopiesShareOrDeepCopyTheStates) {
  StoredPeripheral p;
  p.SetName("node");
  p.SetInitialState(Bundle({1}, 243));
  p.Reset();
  p.EnterDocument();
  // A copy takes over the name and shares the state objects, but it starts at job phase 0. The
  // source is in phase 1 at this point, so the two are unequal until it leaves the document.
  StoredPeripheral copy(p);
  EXPECT_EQ(copy.GetCurrentState(), p.GetCurrentState());
  EXPECT_EQ(copy.GetConfiguration(), p.GetConfiguration());
  EXPECT_EQ(copy.GetJobPhase(), 0u);
  EXPECT_FALSE(copy.IsEqualTo(&p));  // the job phase differs
  p.LeaveDocument();
  EXPECT_TRUE(copy.IsEqualTo(&p));

  // Unlike the plain copy, this one gets its own states and configuration, so changing them does
  // not touch the source.
  std::unique_ptr<MPersistentObject> deep(p.DeepCopy());
  auto* d = dynamic_cast<GPeripheral*>(deep.get());
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->GetCurrentState(), p.GetCurrentState());
  EXPECT_NE(d->GetInitialState(), p.GetInitialState());
  EXPECT_NE(d->GetConfiguration(), p.GetConfiguration());
  EXPECT_TRUE(d->IsEqualTo(&p));
  d->SetName("other");
  EXPECT_FALSE(d->IsEqualTo(&p));
}

TEST(Peripheral, AssignmentDropsAnOwnedChannel) {
  RecordingPeripheral source;
  source.SetName("source");
  RecordingPeripheral target;
  bool gone = false;
  target.SetOutputChannel(new WatchedChannel(&gone), true);
  // The target's own channel is deleted and the source's states are shared. The target ends up
  // without a channel.
  target = source;
  EXPECT_TRUE(gone);
  EXPECT_EQ(target.GetOutputChannel(), nullptr);
  EXPECT_EQ(target.GetCurrentState(), source.GetCurrentState());
}

// ------------------------------------------------------------------ owners

TEST(Peripheral, OwnersHearOfConfigurationChangesOnce) {
  MemberPeripheral top;
  MemberPeripheral middle;
  RecordingPeripheral leaf;
  top.Add(&middle);
  middle.Add(&leaf);
  // Being added took the count from -1 to 0, and this raises it to 1. When the vector lets go, the
  // count falls back to 0 and the stack object is not deleted.
  middle.IncrementReference();  // members on the stack: never deleted by holders
  leaf.IncrementReference();
  EXPECT_EQ(leaf.GetOwners(), (std::vector<GPeripheral*>{&middle}));
  // Building the tree has already counted as changes, so both counters start afresh.
  top.changes = middle.changes = 0;
  leaf.SetConfiguration(new GConfiguration);
  EXPECT_EQ(middle.changes, 1);
  EXPECT_EQ(top.changes, 1);

  // An owner list that loops back ends.
  top.AddOwner(&leaf);
  // The owners now form a ring: leaf, middle, top and leaf again. Each counter goes up by one,
  // from 1 to 2, so the notice stops when it comes back to where it began.
  leaf.ConfigurationChanged(&leaf);
  EXPECT_EQ(middle.changes, 2);
  EXPECT_EQ(top.changes, 2);
  top.RemoveOwner(&leaf);
  top.RemoveOwner(&leaf);  // absent: nothing
  EXPECT_TRUE(top.GetOwners().empty());
  // The temporary takes what Remove hands back and lets go of it at the end of the statement. By
  // then Remove has already struck middle from the owners of leaf.
  GCountedPtr(middle.Remove(&leaf));
  EXPECT_TRUE(leaf.GetOwners().empty());
  GCountedPtr(top.Remove(&middle));
}

TEST(Peripheral, OwnerGraphsThatMeetAgainAreWalkedOnce) {
  // Thirty levels of two peripherals, each owned by both of the next level:
  // a notice would take 2^30 steps if every path were followed.
  class Counting : public RecordingPeripheral {
   public:
    void ConfigurationChanged(GPeripheral* changed) override {
      ++entered;
      RecordingPeripheral::ConfigurationChanged(changed);
    }
    int entered = 0;
  };
  constexpr int kLevels = 30;
  std::vector<std::unique_ptr<Counting>> nodes;
  for (int i = 0; i < 2 * kLevels; ++i) nodes.push_back(std::make_unique<Counting>());
  for (int level = 0; level + 1 < kLevels; ++level) {
    for (int a = 0; a < 2; ++a) {
      // Node a of a level has index 2 * level + a, so nodes 0 and 1 are both owned by 2 and 3,
      // these by 4 and 5, and so on up to 58 and 59.
      for (int b = 0; b < 2; ++b) nodes[2 * level + a]->AddOwner(nodes[2 * (level + 1) + b].get());
    }
  }
  nodes[0]->ConfigurationChanged(nodes[0].get());
  // A node has two members below it, and each may enter it once, hence the limit of 2. Passing the
  // notice on from the second entry too would double the entries at every level.
  for (int i = 2; i < 2 * kLevels; ++i) EXPECT_LE(nodes[i]->entered, 2) << i;
  EXPECT_GE(nodes[2 * kLevels - 1]->entered, 1);
}

// ------------------------------------------------------------------ add-ons

// A node whose configuration lists two add-on modules under key 64.
GConfiguration* AddOnList(std::initializer_list<const char*> modules) {
  auto* list = new GAttributeComposite(64);
  for (const char* m : modules) list->Add(new GStringAttribute(m, 0));
  auto* configuration = new GConfiguration;
  configuration->Add(list);
  return configuration;
}

TEST(PeripheralAddOns, RebuildKeepsMembersInOrderAndReleaseDropsProxies) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MemberPeripheral node("node", nullptr, AddOnList({"one.so", "two.so"}), 0, 64, 0, mode);
    auto* a = new RecordingPeripheral;
    auto* proxy = new GPeripheralProxy(new RecordingPeripheral);
    auto* b = new RecordingPeripheral;
    node.Add(a);
    node.Add(proxy);
    node.Add(b);
    // Modules that do not load leave no proxy; the members keep their order.
    node.RebuildAddOns();
    ASSERT_EQ(node.GetChildCount(), 3u);
    EXPECT_EQ(node.Member(0), a);
    EXPECT_EQ(node.Member(1), proxy);
    EXPECT_EQ(node.Member(2), b);
    // Release takes out every proxy among the members, including this one, which the test added
    // itself. In mode 1 that leaves a and b in their order. The proxy must not be used afterwards.
    node.ReleaseAddOns();
    if (mode == 2) {
      EXPECT_EQ(node.GetChildCount(), 3u);  // no add-ons in mode 2, nothing released
    } else {
      ASSERT_EQ(node.GetChildCount(), 2u);
      EXPECT_EQ(node.Member(0), a);
      EXPECT_EQ(node.Member(1), b);
    }
  }
}

TEST(PeripheralAddOns, LeafPeripheralTakesNoAddOns) {
  RecordingPeripheral leaf("leaf", nullptr, AddOnList({"one.so"}), 0, 64, 0, 1);
  leaf.RebuildAddOns();
  leaf.ReleaseAddOns();
  // A leaf counts as 1 even without members, so this value means that no add-on was taken in.
  EXPECT_EQ(leaf.GetChildCount(), 1u);
}

// ------------------------------------------------------------- stored form

StoredPeripheral* Populated() {
  auto* configuration = new GConfiguration;
  configuration->Add(new GValueAttribute(3, 30));
  auto* p = new StoredPeripheral("printer", Bundle({1, 2}, 243), configuration, 77, 64, 1, 1);
  // This setting goes into a sub-state of the current state, so the stored form has to carry
  // nested states and an initial state that differs from the current one.
  p->GetState(256)->Add(new GValueAttribute(9, 5));
  return p;
}

TEST(PeripheralStore, RoundTrip) {
  std::unique_ptr<StoredPeripheral> p(Populated());
  zktest::ExpectRoundTrip(*p);
  StoredPeripheral plain;
  zktest::ExpectRoundTrip(plain);
}

TEST(PeripheralStore, OwnersComeBackAsTheRestoredPeripherals) {
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    StoredPeripheral a("a", nullptr, nullptr, 1, 64, 6, 2);
    StoredPeripheral b("b", nullptr, nullptr, 2, 64, 6, 2);
    a.AddOwner(&b);
    b.AddOwner(&a);  // a loop, as forged data could make one
    const std::string bytes = zktest::Save(a, form);
    // The size is that of the file form, whichever form the loop is trying.
    EXPECT_EQ(a.ObjectStoredSize(), zktest::Save(a, zktest::StoredForm::kFile).size());

    RWRestoredObjects made;
    std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, form));
    auto* a2 = dynamic_cast<StoredPeripheral*>(restored.get());
    ASSERT_NE(a2, nullptr);
    ASSERT_EQ(a2->GetOwners().size(), 1u);
    GPeripheral* b2 = a2->GetOwners()[0];
    EXPECT_EQ(b2->GetName(), "b");
    // The owner of b2 is a2 itself and not a second copy of it: the loop is stored as a reference
    // to an object already written.
    EXPECT_EQ(b2->GetOwners(), (std::vector<GPeripheral*>{a2}));
    a2->ConfigurationChanged(a2);  // ends despite the loop
    // Owner lists are bare pointers, so b2 does not go with a2 and has to be deleted here. The
    // restored object is skipped because the unique_ptr deletes it.
    for (RWCollectable* object : made.Objects()) {
      if (object != restored.get()) delete object;
    }
  }
}

// Writes the stored form of a StoredPeripheral with the parts a test chooses.
class ForgedPeripheral : public RWCollectable {
 public:
  RWClassID ClassId() const override { return StoredPeripheral::kClassId; }
  void WriteContentsToFile(RWBinaryFile& file) const override {
    // The qualified call writes the attribute part alone, without the value that a value setting
    // would add. The parts must follow in the order in which a peripheral reads them: version,
    // three states, owners, name and numbers.
    base.GAttribute::WriteContentsToFile(file);
    file.WriteULong(version);
    initial.WriteObjectToFile(file);
    current.WriteObjectToFile(file);
    configuration.WriteObjectToFile(file);
    file.WriteChar(marker);
    // After '@' comes the number of a list stored earlier. Any other marker is followed by a count
    // and the owners, so a wrong marker is the single fault in its case.
    if (marker == '@') {
      file.WriteInt(listNumber);
    } else {
      file.WriteUInt(static_cast<uint32_t>(owners.size()));
      for (const RWCollectable* owner : owners) WriteObjectPointerToFile(file, owner);
    }
    RWCString("forged").WriteToFile(file);
    file.WriteULong(64);
    file.WriteLong(6);
    file.WriteLong(2);
  }

  // The key 5 is written ahead of the version word, which lets the version test see that this part
  // was still read.
  GValueAttribute base{0, 5};
  uint32_t version = 1;
  // These defaults make a form that restores, so each case breaks just the part it changes.
  GCountedPtr initial{new GState(243)};
  GCountedPtr current{new GState(243)};
  GCountedPtr configuration{new GConfiguration(198)};
  char marker = ':';
  int32_t listNumber = 0;
  std::vector<const RWCollectable*> owners;
};

TEST(PeripheralStore, MalformedStoredFormsFailTheRestore) {
  GState notAPeripheral;
  StoredPeripheral owner;
  struct Case {
    const char* name;
    void (*forge)(ForgedPeripheral&, const RWCollectable* owner, const RWCollectable* other);
    bool restores;
  };
  // An owner may be a peripheral or null. A state or configuration of the wrong class, a missing
  // current state, a bad list marker or number, or an owner of another class has to fail the whole
  // restore.
  const Case cases[] = {
      {"as written", [](ForgedPeripheral&, const RWCollectable*, const RWCollectable*) {}, true},
      {"owner", [](ForgedPeripheral& f, const RWCollectable* o, const RWCollectable*) { f.owners = {o}; },
       true},
      {"null owner", [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) { f.owners = {nullptr}; },
       true},
      {"configuration as initial state",
       [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) { f.initial.Reset(new GConfiguration); },
       false},
      {"state as configuration",
       [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) { f.configuration.Reset(new GState); },
       false},
      {"no current state", [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) { f.current.Reset(); },
       false},
      {"list marker", [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) { f.marker = 'X'; },
       false},
      {"list number", [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable*) {
         f.marker = '@';
         f.listNumber = 1;
       },
       false},
      {"owner not a peripheral",
       [](ForgedPeripheral& f, const RWCollectable*, const RWCollectable* other) { f.owners = {other}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgedPeripheral forged;
    c.forge(forged, &owner, &notAPeripheral);
    const std::string bytes = zktest::Save(forged, zktest::StoredForm::kFile);
    // Clears what an earlier case left, so the message checked below comes from this restore.
    RWClearInputErrors();
    RWRestoredObjects made;
    bool clean = false;
    std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, zktest::StoredForm::kFile, &clean));
    if (c.restores) {
      ASSERT_NE(restored, nullptr);
      EXPECT_TRUE(clean);
      auto* p = static_cast<StoredPeripheral*>(restored.get());
      EXPECT_EQ(p->GetName(), "forged");
      // The null owner may be dropped or kept, so the size is checked against its upper limit
      // only.
      EXPECT_TRUE(p->GetOwners().size() <= 1);
      EXPECT_EQ(RWLastInputError(), "");
    } else {
      EXPECT_EQ(restored, nullptr);
      EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
    }
    // After a failed restore the pointer is null and nothing is skipped, so each object that was
    // made on the way is deleted.
    for (RWCollectable* object : made.Objects()) {
      if (object != restored.get()) delete object;
    }
  }
}

TEST(PeripheralStore, OtherVersionKeepsWhatWasConstructed) {
  ForgedPeripheral forged;
  // Version 2 is not the known 1, so reading stops after the version word but the restore does not
  // fail. The forged bytes contain the name "forged", and the empty name below shows that it was
  // not read.
  forged.version = 2;
  const std::string bytes = zktest::Save(forged, zktest::StoredForm::kFile);
  std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, zktest::StoredForm::kFile));
  auto* p = dynamic_cast<StoredPeripheral*>(restored.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetKey(), 5u);  // the attribute part was read
  EXPECT_EQ(p->GetName(), "");
  EXPECT_EQ(p->GetCurrentState()->GetChildCount(), 0u);
  EXPECT_EQ(p->GetAddOnMode(), 2);
}

}  // namespace periph_test
}  // namespace
