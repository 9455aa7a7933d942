/*
 * Exercises the command classes through dispatch to a recording peripheral, class identity and
 * factory lookup, state rules, ownership of borrowed data, composite lists, and saving and
 * restoring. The first two groups are table driven: each row holds a lambda that makes a fresh
 * object, which the loop owns and deletes. Later tests keep raw pointers beside the owning
 * command, so they depend on which holder is still alive at each step. The storage tests save a
 * command, restore it and compare; those on the CommandStore fixture first install a lookup
 * between services and handles. The last test writes hand-made stored forms and checks which of
 * them restore.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/enumattr.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/xform.h"
#include "persist/outchan.h"
#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/errors.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace commands_test {

using zktest::RecordingPeripheral;

// ----------------------------------------------------------- double dispatch

struct DispatchCase {
  const char* name;
  // Returns a new object that the caller owns, so no state leaks from one row to the next.
  std::function<MPersistentObject*()> make;
  const char* handler;  // null: answers 0 and calls nothing
};

// AsCommand yields null for a setting, and the static_cast then takes the object to be a
// GAttribute without a check. A row added to the table must therefore make either a command or an
// attribute.
uint16_t Send(MPersistentObject* object, GPeripheral* peripheral) {
  if (auto* command = AsCommand(object)) return command->DispatchTo(peripheral);
  return static_cast<GAttribute*>(object)->ApplyTo(peripheral);
}

// Every dispatching class there is so far, with the handler it calls.
const std::vector<DispatchCase>& DispatchTable() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. A
  // class may share its base's handler: GMediaPool and GEnumAttribute rows both expect
  // HandleEnumAttribute.
  static const std::vector<DispatchCase> table = {
      {"GDocumentStart", [] { return new GDocumentStart; }, "HandleDocumentStart"},
      {"GDocumentEnd", [] { return new GDocumentEnd; }, "HandleDocumentEnd"},
      {"GManualDuplexFirstHalf", [] { return new GManualDuplexFirstHalf; },
       "HandleManualDuplexFirstHalf"},
      {"GPageStart", [] { return new GPageStart; }, "HandlePageStart"},
      {"GPageEnd", [] { return new GPageEnd; }, "HandlePageEnd"},
      {"GJobAbort", [] { return new GJobAbort; }, "HandleJobAbort"},
      {"GErrorCommand", [] { return new GErrorCommand; }, "HandleError"},
      {"GPassThroughCommand", [] { return new GPassThroughCommand; }, "HandlePassThrough"},
      {"GDownloadHeaderCommand", [] { return new GDownloadHeaderCommand; }, "HandleDownloadHeader"},
      {"GNoCommand", [] { return new GNoCommand; }, nullptr},
      {"GNullCommand", [] { return new GNullCommand; }, nullptr},
      {"GCommandComposite", [] { return new GCommandComposite; }, nullptr},
      {"GValueAttribute", [] { return new GValueAttribute(1, 1); }, "HandleValueAttribute"},
      {"GStringAttribute", [] { return new GStringAttribute("s", 1); }, "HandleStringAttribute"},
      {"GEnumAttribute", [] { return new GEnumAttribute(1); }, "HandleEnumAttribute"},
      {"GRangeAttribute", [] { return new GRangeAttribute(0, 9, 1, 3, 1); }, "HandleRangeAttribute"},
      {"GTransformAttribute", [] { return new GTransformAttribute; }, "HandleTransformAttribute"},
      {"GMedia", [] { return new GMedia; }, "HandleMedia"},
      {"GMediaPool", [] { return new GMediaPool(1); }, "HandleEnumAttribute"},
      {"GTray", [] { return new GTray; }, "HandleTray"},
  };
  return table;
}

TEST(Dispatch, EveryClassCallsItsOwnHandlerAndAnswersItsCode) {
  for (const DispatchCase& c : DispatchTable()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MPersistentObject> object(c.make());
    RecordingPeripheral peripheral;
    // The answer is prepared even for rows without a handler. It is 42 and not 0, so a returned 42
    // must have come from the peripheral, while 0 shows that the command answered by itself.
    peripheral.AnswerFor(object.get(), 42);
    const uint16_t code = Send(object.get(), &peripheral);
    if (c.handler) {
      // Stops this test when the count is wrong, since Calls()[0] below needs at least one entry.
      ASSERT_EQ(peripheral.Calls().size(), 1u);
      EXPECT_EQ(peripheral.Calls()[0].handler, c.handler);
      EXPECT_EQ(peripheral.Calls()[0].object, object.get());
      EXPECT_EQ(code, 42);
    } else {
      EXPECT_TRUE(peripheral.Calls().empty());
      EXPECT_EQ(code, 0);
    }
  }
}

// ------------------------------------------------------ ids, kinds, factory

struct KindCase {
  const char* name;
  std::function<GCommand*()> make;
  RWClassID id;
  // Holds just the intermediate kinds, such as 704 for the document commands and 708 for the page
  // commands. The two kinds shared by every row are added in the test's own condition.
  std::vector<RWClassID> kinds;  // besides its own, 601 and 751
};

const std::vector<KindCase>& KindTable() {
  static const std::vector<KindCase> table = {
      {"GCommandComposite", [] { return new GCommandComposite; }, 605, {}},
      {"GPassThroughCommand", [] { return new GPassThroughCommand; }, 608, {}},
      {"GDownloadHeaderCommand", [] { return new GDownloadHeaderCommand; }, 610, {}},
      {"GDocumentStart", [] { return new GDocumentStart; }, 705, {704}},
      {"GDocumentEnd", [] { return new GDocumentEnd; }, 706, {704}},
      {"GManualDuplexFirstHalf", [] { return new GManualDuplexFirstHalf; }, 718, {704}},
      {"GPageStart", [] { return new GPageStart; }, 709, {708}},
      {"GPageEnd", [] { return new GPageEnd; }, 710, {708}},
      {"GNullCommand", [] { return new GNullCommand; }, 712, {}},
      {"GJobAbort", [] { return new GJobAbort; }, 713, {}},
      {"GErrorCommand", [] { return new GErrorCommand; }, 714, {}},
      {"GNoCommand", [] { return new GNoCommand; }, 715, {}},
  };
  return table;
}

TEST(CommandClasses, IdsKindsAndFactoryEntries) {
  // Includes ids that no row expects, such as 602, 651 and 760, so an IsKindOf that answers yes
  // too readily fails as well as one that misses a base.
  const RWClassID others[] = {601, 602, 604, 605, 608, 610, 651, 704, 705, 706, 708, 709,
                              710, 712, 713, 714, 715, 718, 751, 753, 760};
  for (const KindCase& c : KindTable()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GCommand> command(c.make());
    EXPECT_EQ(command->ClassId(), c.id);
    for (RWClassID id : others) {
      // For GPageStart this is true for 709 (its own id), 708 (from kinds), 601 and 751, and false
      // for the other ids, 710 among them.
      const bool expected = id == c.id || id == 601 || id == 751 ||
                            std::find(c.kinds.begin(), c.kinds.end(), id) != c.kinds.end();
      EXPECT_EQ(command->IsKindOf(id), expected) << id;
    }
    // Creation by id and creation by name must lead to the same class, so 709 and "GPageStart"
    // both have to give an object whose ClassId is 709. Each result is a new object that the
    // unique_ptr frees.
    std::unique_ptr<RWCollectable> byId(RWFactoryCreate(c.id));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->ClassId(), c.id);
    std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(c.name));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ClassId(), c.id);
    EXPECT_EQ(RWClassIdToStringId(c.id), c.name);
  }
  // The abstract kinds have no factory entry.
  for (RWClassID kind : {601, 704, 708}) EXPECT_EQ(RWFactoryCreate(kind), nullptr);
}

// ----------------------------------------------------------- state rules

TEST(CommandStates, DocumentAndPageCommandsKeepTheirStateKind) {
  // A default document command already has a state of its own, empty and with key 246.
  GDocumentStart start;
  ASSERT_NE(start.GetState(), nullptr);
  EXPECT_EQ(start.GetState()->GetKey(), 246u);
  EXPECT_EQ(start.GetState()->GetChildCount(), 0u);
  // The state arrives with key 77 and is rekeyed to 246 by the constructor, so callers need not
  // choose the right key themselves.
  GDocumentEnd end(u"doc", u"out", new GState(77), 0);
  EXPECT_EQ(end.GetState()->GetKey(), 246u);

  GPageEnd page;
  // Kept as a bare pointer to show by address that the refused configuration did not disturb the
  // state already held.
  GState* before = page.GetState();
  EXPECT_EQ(before->GetKey(), 256u);
  page.AdoptState(new GConfiguration);  // refused and deleted
  EXPECT_EQ(page.GetState(), before);
  auto* keyed = new GState(77);
  // A real GState is accepted whatever its key: the same object is kept, and its key changes from
  // 77 to 256.
  page.AdoptState(keyed);
  EXPECT_EQ(page.GetState(), keyed);
  EXPECT_EQ(keyed->GetKey(), 256u);
  // Null does not clear the state; the page keeps the one it has.
  page.AdoptState(nullptr);
  EXPECT_EQ(page.GetState(), keyed);

  GNoCommand none;
  // GNoCommand stays without a state on both routes, whether the state is handed over or shared by
  // reference.
  none.AdoptState(new GState(244));
  EXPECT_EQ(none.GetState(), nullptr);
  none.SetState(page.GetStateRef());
  EXPECT_EQ(none.GetState(), nullptr);
  // The count is of holders beyond the first, so 0 means that the page is the sole holder and that
  // the refused SetState left no reference behind.
  EXPECT_EQ(keyed->GetReferenceCount(), 0);

  GJobAbort abort;  // the base rules: any state, any key
  auto* any = new GState(77);
  abort.AdoptState(any);
  EXPECT_EQ(abort.GetState(), any);
  EXPECT_EQ(any->GetKey(), 77u);
}

// --------------------------------------------------- the borrowed channel

class CountingChannel : public GOutputChannel {
 public:
  // The counter is borrowed and is written by the destructor, so it must outlive the channel.
  explicit CountingChannel(int* deleted) : GOutputChannel(RWWString(u"c")), deleted_(deleted) {}
  ~CountingChannel() override { ++*deleted_; }
  uint16_t Write(const void*, uint32_t, uint32_t& written) override {
    written = 0;
    return 0;
  }
  bool IsUsable() override { return true; }

 private:
  int* deleted_;
};

TEST(DocumentCommand, CarriesTheChannelWithoutOwningIt) {
  // Declared before the channels so that it is destroyed after them; their destructors still
  // increment it when the test ends, by which time the last check has run.
  int deleted = 0;
  CountingChannel first(&deleted);
  CountingChannel second(&deleted);
  // A made-up address that must not be dereferenced. The test just compares it to see that the
  // pointer is carried along unchanged.
  auto services = reinterpret_cast<GDriverServices*>(0x1000);
  {
    // The inner block makes both commands go away before the final check, while the two channels
    // are still alive on the stack.
    GDocumentStart start(u"doc", u"out.prn", services, 0);
    start.SetChannel(&first);
    start.SetChannel(&second);  // the first stays with its owner
    EXPECT_EQ(deleted, 0);
    GDocumentStart copy(start);
    EXPECT_EQ(copy.GetChannel(), &second);
    EXPECT_EQ(copy.GetServices(), services);
    // Taking the channel hands out the pointer and clears it in the copy.
    EXPECT_EQ(copy.TakeChannel(), &second);
    EXPECT_EQ(copy.GetChannel(), nullptr);
    EXPECT_EQ(start.GetDocumentData(), RWWString(u"doc"));
    EXPECT_EQ(start.GetOutputName(), RWWString(u"out.prn"));
  }
  EXPECT_EQ(deleted, 0);  // nor does the command delete it when it goes
}

// ------------------------------------------------------------ pass-through

TEST(PassThrough, EqualityCopiesAndOwnership) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  // Same contents at another address, so equality with a command over this array has to come from
  // comparing the bytes.
  const uint8_t same[] = {1, 2, 3, 4};
  GPassThroughCommand a(bytes, 4, 788, 0);
  EXPECT_FALSE(a.OwnsData());
  EXPECT_TRUE(a.IsEqualTo(&a));
  EXPECT_TRUE(a.IsEqualTo(std::make_unique<GPassThroughCommand>(same, 4, 788, 0).get()));
  // Each of the next three differs from a in one respect: the length, then the second number, then
  // null in place of the bytes.
  EXPECT_FALSE(a.IsEqualTo(std::make_unique<GPassThroughCommand>(same, 3, 788, 0).get()));
  EXPECT_FALSE(a.IsEqualTo(std::make_unique<GPassThroughCommand>(same, 4, 767, 0).get()));
  EXPECT_FALSE(a.IsEqualTo(std::make_unique<GPassThroughCommand>(nullptr, 4, 788, 0).get()));

  GPassThroughCommand copy(a);
  EXPECT_EQ(copy.GetData(), bytes);  // a copy borrows the same bytes
  // CopyData replaces the borrowed pointer with a private buffer and answers 1. The original still
  // borrows the array, which is why the two stop being equal although their bytes match.
  EXPECT_EQ(copy.CopyData(), 1);
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_NE(copy.GetData(), bytes);
  EXPECT_FALSE(copy.IsEqualTo(&a));  // the owned flags differ
  const uint8_t* owned = copy.GetData();
  EXPECT_EQ(copy.CopyData(), 1);
  EXPECT_EQ(copy.GetData(), owned);  // owned already: nothing new

  // The same buffer makes two equal without a look at the bytes.
  uint8_t changing[] = {9, 9};
  GPassThroughCommand x(changing, 2, 0, 0);
  GPassThroughCommand y(changing, 2, 0, 0);
  changing[0] = 1;
  EXPECT_TRUE(x.IsEqualTo(&y));

  // With length 0 there is nothing to copy: CopyData still answers 1, but the command does not
  // become an owner.
  GPassThroughCommand empty(bytes, 0, 0, 0);
  EXPECT_EQ(empty.CopyData(), 1);
  EXPECT_FALSE(empty.OwnsData());
}

// ---------------------------------------------------------- error command

TEST(ErrorCommand, CodeAndFailedCommand) {
  // The error command takes this over. The bare pointer stays usable because some reference to the
  // object survives until the end of the test.
  auto* failed = new GPageEnd;
  GErrorCommand error(401, failed, 0);
  EXPECT_EQ(failed->GetReferenceCount(), 0);
  EXPECT_EQ(error.GetState(), nullptr);
  // Exchange returns the old code, 401, and leaves 403 in place.
  EXPECT_EQ(error.ExchangeErrorCode(403), 401);
  EXPECT_EQ(error.GetErrorCode(), 403);

  GErrorCommand same(403, failed, 0);
  EXPECT_TRUE(error.IsEqualTo(&same));
  // The release passes a fresh GPageEnd to the error command, which takes it over. The code 403 is
  // equal here, so the failed command alone makes the difference.
  GErrorCommand otherCommand(403, std::make_unique<GPageEnd>().release(), 0);
  EXPECT_FALSE(error.IsEqualTo(&otherCommand));  // another failed command object
  same.SetErrorCode(1);
  EXPECT_FALSE(error.IsEqualTo(&same));

  // Taking moves the reference out of this error command, while the one named same keeps its own.
  // That leaves two holders, hence a count of 1.
  GCommandRef taken = error.TakeFailedCommand();
  EXPECT_EQ(taken.Get(), failed);
  EXPECT_EQ(error.GetFailedCommand(), nullptr);
  EXPECT_EQ(failed->GetReferenceCount(), 1);  // the taker's and the other error's
}

// ---------------------------------------------------------- composite

TEST(CommandComposite, OnlyCommandsAndTheChangedFlag) {
  GCommandComposite list;
  // Add takes charge of its argument even when it refuses it, so the caller must not use or delete
  // the object afterwards. A refused or null child leaves the changed flag clear.
  list.Add(new GValueAttribute(1, 1));  // not a command: deleted
  list.Add(nullptr);
  EXPECT_EQ(list.GetChildCount(), 0u);
  EXPECT_FALSE(list.IsChanged());

  auto* start = new GPageStart(0);
  list.Add(start);
  EXPECT_TRUE(list.IsChanged());
  list.ClearChanged();
  // Neither this object nor key 99 is in the list. A removal that finds nothing returns null and
  // must not mark the list as changed.
  GPageEnd absent;
  EXPECT_EQ(list.Remove(&absent), nullptr);
  EXPECT_EQ(list.RemoveByKey(99), nullptr);
  EXPECT_FALSE(list.IsChanged());
  // Key 5 is what the ReplaceByKey calls below look for.
  list.Prepend(new GJobAbort(5));
  EXPECT_TRUE(list.IsChanged());
  EXPECT_EQ(list.ChildAt(0)->ClassId(), GJobAbort::kClassId);
  list.ClearChanged();
  // Both replacement arguments are stack objects, so these calls rely on the list not deleting
  // what it is given. A refused replacement answers 0 and leaves the child and the flag alone.
  GValueAttribute notACommand(1, 1);
  EXPECT_EQ(list.ReplaceByKey(5, &notACommand), 0);
  EXPECT_FALSE(list.IsChanged());
  GNullCommand replacement(5);
  EXPECT_EQ(list.ReplaceByKey(5, &replacement), 1);
  EXPECT_TRUE(list.IsChanged());
  EXPECT_EQ(list.ChildAt(0)->ClassId(), GNullCommand::kClassId);
  EXPECT_EQ(list.FindByClassId(709), start);
  // Two children, the null command and the page start, plus the list itself.
  EXPECT_EQ(list.GetNodeCount(), 3u);
  EXPECT_TRUE(list.IsComposite());
  // Null is acceptable here because a composite answers 0 without calling a handler, as its row in
  // the dispatch table shows.
  EXPECT_EQ(list.DispatchTo(nullptr), 0);

  // A list never holds itself.
  GCommandRef held(new GCommandComposite);
  {
    // Adding a list to itself reports an error, which is captured for this block so that it can be
    // checked. Unlike a refused setting, the list must survive the refusal, because held is used
    // again below.
    zktest::ScopedErrorCapture errors;
    held->Add(held.Get());
    EXPECT_FALSE(errors.Empty());
  }
  EXPECT_EQ(held->GetChildCount(), 0u);
}

TEST(CommandComposite, IteratorOwnDataAndDeepCopy) {
  GCommandComposite list(new GState(244), 3);
  const uint8_t bytes[] = {7, 8};
  auto* pass = new GPassThroughCommand(bytes, 2, 0, 0);
  list.Add(pass);
  list.Add(new GPageEnd);
  // Reaches down into the children: the pass-through command now has its own copy of the bytes.
  list.OwnData();
  EXPECT_TRUE(pass->OwnsData());

  std::unique_ptr<GCompositeIterator> it(list.CreateIterator());
  // The iterator starts before the first child, so Advance has to succeed before Current is used.
  ASSERT_TRUE(it->Advance());
  EXPECT_EQ(it->Current(), pass);
  auto* replacement = new GNullCommand;
  // Writes through to the list, which lets go of the pass-through command; pass must not be used
  // after this. The count of 0 below shows that the iterator keeps no reference to the
  // replacement.
  it->ReplaceCurrent(replacement);
  EXPECT_EQ(list.ChildAt(0), replacement);
  EXPECT_EQ(replacement->GetReferenceCount(), 0);

  // The copy has its own children and its own state, yet compares equal to the source. Its changed
  // flag starts clear although Add set the flag on the source.
  std::unique_ptr<MPersistentObject> deep(list.DeepCopy());
  auto* copy = static_cast<GCommandComposite*>(deep.get());
  EXPECT_EQ(copy->GetKey(), 3u);
  ASSERT_EQ(copy->GetChildCount(), 2u);
  EXPECT_NE(copy->ChildAt(1), list.ChildAt(1));
  ASSERT_NE(copy->GetState(), nullptr);
  EXPECT_NE(copy->GetState(), list.GetState());
  EXPECT_FALSE(copy->IsChanged());
  EXPECT_TRUE(copy->IsEqualTo(&list));
}

// ------------------------------------------------------------ round trips

GState* Settings(uint32_t key) {
  // The caller chooses the key to suit the command: 246 and 256 match what document and page
  // commands impose, while 0 is replaced on adoption. Whoever receives the state owns it.
  auto* state = new GState(key);
  state->Add(new GValueAttribute(3, 12));
  state->Add(new GStringAttribute("A4", 13));
  return state;
}

// A two-way mapping with a single entry: 42 stands for the Known() address, any other services
// give 0 and any other handle gives null. The address is compared and must not be dereferenced.
struct ServicesHandles {
  static uint32_t HandleOf(GDriverServices* services) {
    return services == Known() ? 42 : 0;
  }
  static GDriverServices* ServicesOf(uint32_t handle) { return handle == 42 ? Known() : nullptr; }
  static GDriverServices* Known() { return reinterpret_cast<GDriverServices*>(0x4242); }
};
// The setter receives a pointer to this table, so it has static lifetime and outlasts each test
// that installs it.
const GServicesHandleLookup kLookup = {&ServicesHandles::HandleOf, &ServicesHandles::ServicesOf};

class CommandStore : public testing::Test {
 protected:
  void SetUp() override { GSetServicesHandleLookup(&kLookup); }
  // The lookup is global, so it is removed again to keep it out of tests that do not use the
  // fixture.
  void TearDown() override { GSetServicesHandleLookup(nullptr); }
};

TEST_F(CommandStore, EveryCommandRoundTrips) {
  // The zero byte inside the data would cut it short if it were stored as a C string, and 0xFF
  // checks a byte with the high bit set.
  static const uint8_t bytes[] = {0x1B, 'E', 0, 0xFF};
  std::vector<std::unique_ptr<GCommand>> commands;
  commands.emplace_back(new GDocumentStart(u"Report", u"LPT1:", ServicesHandles::Known(), Settings(246), 4));
  commands.emplace_back(new GDocumentStart(u"", u"", nullptr, 0));
  commands.emplace_back(new GDocumentEnd(u"Report", u"out", Settings(0), 0));
  commands.emplace_back(new GManualDuplexFirstHalf(u"Report", u"out", Settings(0), 0));
  commands.emplace_back(new GPageStart(Settings(256), 0));
  commands.emplace_back(new GPageEnd(0));
  commands.emplace_back(new GJobAbort(9));
  // No failed command here: equality compares that object by identity, so a restored one could not
  // match. The next test covers it separately.
  commands.emplace_back(new GErrorCommand(601, nullptr, 0));
  commands.emplace_back(new GNoCommand(0));
  commands.emplace_back(new GNullCommand(2));
  auto* pass = new GPassThroughCommand(bytes, 4, 788, 0);
  // Equality also compares the owned flag, so a command still borrowing its bytes would differ
  // from its restored copy.
  pass->CopyData();  // restored bytes are owned
  commands.emplace_back(pass);
  commands.emplace_back(new GPassThroughCommand(nullptr, 0, 767, 0));
  commands.emplace_back(new GDownloadHeaderCommand(3, 0));
  auto* list = new GCommandComposite(Settings(244), 0);
  list->Add(new GPageStart(Settings(256), 0));
  list->Add(new GPageEnd);
  list->ClearChanged();
  commands.emplace_back(list);
  auto* withState = new GJobAbort;
  // GJobAbort leaves the key at 77, so this also stores a state whose key was not imposed by its
  // command.
  withState->AdoptState(Settings(77));
  commands.emplace_back(withState);
  for (const auto& command : commands) {
    SCOPED_TRACE(RWClassIdToStringId(command->ClassId()).Std());
    zktest::ExpectRoundTrip(*command);
  }
}

TEST_F(CommandStore, ErrorCommandBringsItsFailedCommandAlong) {
  auto* failed = new GPageStart(Settings(256), 0);
  GErrorCommand error(403, failed, 0);
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> restored(zktest::Restore(zktest::Save(error, form), form));
    auto* copy = dynamic_cast<GErrorCommand*>(restored.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetErrorCode(), 403);
    ASSERT_NE(copy->GetFailedCommand(), nullptr);
    // Calls the failed command's own comparison, because comparing the two error commands would
    // ask for the very same object.
    EXPECT_TRUE(copy->GetFailedCommand()->IsEqualTo(failed));
  }
}

TEST_F(CommandStore, SharedCommandIsOneObjectAfterRestore) {
  GCommandComposite list;
  auto* shared = new GPageEnd;
  list.Add(shared);
  // The page end now has two holders, the list and the error command, and is reached twice during
  // one save.
  list.Add(new GErrorCommand(5, shared, 0));
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> restored(zktest::Restore(zktest::Save(list, form), form));
    auto* copy = dynamic_cast<GCommandComposite*>(restored.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetChildCount(), 2u);
    EXPECT_FALSE(copy->IsChanged());
    auto* error = dynamic_cast<GErrorCommand*>(copy->ChildAt(1));
    ASSERT_NE(error, nullptr);
    // Compared by address: restoring must rebuild the sharing, not make two equal page ends.
    EXPECT_EQ(error->GetFailedCommand(), copy->ChildAt(0));
  }
}

TEST_F(CommandStore, DocumentStartStoresTheHandleNotTheServices) {
  GDocumentStart start(u"d", u"o", ServicesHandles::Known(), 0);
  const std::string with = zktest::Save(start, zktest::StoredForm::kFile);
  GDocumentStart without(u"d", u"o", nullptr, 0);
  const std::string none = zktest::Save(without, zktest::StoredForm::kFile);
  // Both forms store the flag; the handle's four bytes follow when there are services to name.
  ASSERT_EQ(with.size(), none.size() + 4);
  // The last eight bytes are the flag 1 and the handle 42 (0x2A), low byte first. The explicit
  // length keeps the zero bytes, at which the string would otherwise end.
  EXPECT_EQ(with.substr(with.size() - 8), std::string("\x01\0\0\0\x2A\0\0\0", 8));

  // A handle the driver server does not know restores no services.
  std::string unknown = with;
  // Four from the end is the low byte of the handle, so this turns 42 into 7 and leaves the flag
  // at 1. The restore still succeeds, just without services.
  unknown[unknown.size() - 4] = 7;
  std::unique_ptr<RWCollectable> restored(zktest::Restore(unknown, zktest::StoredForm::kFile));
  auto* copy = dynamic_cast<GDocumentStart*>(restored.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetServices(), nullptr);

  // Without the driver server's lookup, services are not stored.
  GSetServicesHandleLookup(nullptr);
  // The same size as the form without services, so neither the pointer nor a handle was written.
  EXPECT_EQ(zktest::Save(start, zktest::StoredForm::kFile).size(), none.size());
}

// Writes the stored form of a command class with the parts a test chooses.
class ForgedCommand : public RWCollectable {
 public:
  ForgedCommand(RWClassID id, MPersistentObject* state, std::function<void(RWBinaryFile&)> tail)
      : id_(id), state_(state), tail_(std::move(tail)) {}
  // The stored id is that of the class being imitated, so the restore builds the real class and
  // has it read the forged contents.
  RWClassID ClassId() const override { return id_; }
  void WriteContentsToFile(RWBinaryFile& file) const override {
    // The qualified call bypasses the virtual one and writes just the MPersistentObject part,
    // without the value attribute's own fields. It has to come first, followed by the state and
    // then the tail, because the reader takes the parts in that order.
    base_.MPersistentObject::WriteContentsToFile(file);
    file.WriteULong(1);
    WriteObjectPointerToFile(file, state_.Get());
    tail_(file);
  }

 private:
  RWClassID id_;
  GValueAttribute base_{0, 0};
  GCountedPtr state_;
  std::function<void(RWBinaryFile&)> tail_;
};

TEST(CommandStoreFaults, MalformedFormsFailTheRestoreCleanly) {
  // The flag and the pointer are chosen separately. Flag 1 with null writes a null pointer where a
  // command is due, and flag 2 writes nothing after itself.
  auto errorTail = [](uint32_t flag, const RWCollectable* failed) {
    return [flag, failed](RWBinaryFile& f) {
      f.WriteULong(1);
      f.WriteUShort(5);
      f.WriteULong(flag);
      if (flag == 1) WriteObjectPointerToFile(f, failed);
    };
  };
  // The stated length and the number of bytes written are separate, so a form can claim 60000
  // bytes and supply 3.
  auto passTail = [](uint16_t length, const char* bytes, uint32_t n) {
    return [length, bytes, n](RWBinaryFile& f) {
      f.WriteULong(1);
      f.WriteUShort(length);
      f.WriteUShort(788);
      f.WriteChars(bytes, n);
    };
  };
  // This test does not use the fixture, so no lookup is installed by it; handle 42 resolves to no
  // services, and the form with flag 1 is still expected to restore.
  auto startTail = [](uint32_t flag) {
    return [flag](RWBinaryFile& f) {
      f.WriteULong(1);
      RWWString(u"d").WriteToFile(f);
      RWWString(u"o").WriteToFile(f);
      f.WriteULong(1);
      f.WriteULong(flag);
      if (flag == 1) f.WriteULong(42);
    };
  };
  auto listTail = [](MPersistentObject* child) {
    return [child](RWBinaryFile& f) {
      f.WriteULong(1);
      // A plain composite accepts the setting that GCommandComposite would delete. It takes over
      // the child and is destroyed when the tail returns, so such a tail can run just once.
      MPersistentComposite children;
      children.Add(child);
      children.WriteObjectToFile(f);
    };
  };
  auto version = [](RWBinaryFile& f) { f.WriteULong(1); };
  // The tails hold the bare addresses of these two objects and do not own them, so they must
  // outlive every forged command.
  static GPageEnd aCommand;
  static GValueAttribute aSetting(1, 1);
  struct Case {
    const char* name;
    // A forged command is made when its turn comes. The lambdas capture the tail helpers by
    // reference, so they must not be used outside this test.
    std::function<ForgedCommand*()> forge;
    // Forms that restore stand beside their broken variants: the same pass-through helper gives a
    // good form at length 3 and a bad one at 60000, which pins the failure on the altered part.
    bool restores;
  };
  const Case cases[] = {
      {"abort with a state", [&] { return new ForgedCommand(713, new GState, version); }, true},
      {"state that is not a state",
       [&] { return new ForgedCommand(713, new GValueAttribute(1, 1), version); }, false},
      {"no-op without a state", [&] { return new ForgedCommand(715, nullptr, version); }, true},
      {"no-op with a state", [&] { return new ForgedCommand(715, new GState, version); }, false},
      {"error flag 0", [&] { return new ForgedCommand(714, nullptr, errorTail(0, nullptr)); }, true},
      {"error flag 1", [&] { return new ForgedCommand(714, nullptr, errorTail(1, &aCommand)); }, true},
      {"error flag 2", [&] { return new ForgedCommand(714, nullptr, errorTail(2, nullptr)); }, false},
      {"error flag without a command",
       [&] { return new ForgedCommand(714, nullptr, errorTail(1, nullptr)); }, false},
      {"error whose failed command is a setting",
       [&] { return new ForgedCommand(714, nullptr, errorTail(1, &aSetting)); }, false},
      {"pass-through with its bytes", [&] { return new ForgedCommand(608, nullptr, passTail(3, "abc", 3)); },
       true},
      {"pass-through longer than its bytes",
       [&] { return new ForgedCommand(608, nullptr, passTail(60000, "abc", 3)); }, false},
      {"document start flag 1", [&] { return new ForgedCommand(705, new GState(246), startTail(1)); }, true},
      {"document start flag 5", [&] { return new ForgedCommand(705, new GState(246), startTail(5)); }, false},
      {"composite of commands", [&] { return new ForgedCommand(605, nullptr, listTail(new GPageEnd)); }, true},
      {"composite child that is not a command",
       [&] { return new ForgedCommand(605, nullptr, listTail(new GValueAttribute(1, 1))); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ForgedCommand> forged(c.forge());
    const std::string bytes = zktest::Save(*forged, zktest::StoredForm::kFile);
    std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, zktest::StoredForm::kFile));
    // A rejected form shows up as a null result, so one comparison serves both outcomes.
    EXPECT_EQ(restored != nullptr, c.restores);
  }
}

}  // namespace commands_test
}  // namespace
