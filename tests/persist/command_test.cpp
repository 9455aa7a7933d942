#include "config/command.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/jobcmd.h"

namespace {
namespace command_test {

// A state that tells when it is deleted.
class WatchedState : public GState {
 public:
  explicit WatchedState(bool* deleted) : GState(244), deleted_(deleted) {}
  ~WatchedState() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// A concrete command of the base's rules.
using Command = GJobAbort;

TEST(Command, CopyHasKeyZeroAnOwnSerialAndTheSameState) {
  Command original(7);
  original.AdoptState(new GState(244));
  original.SetChanged();
  Command copy(original);
  EXPECT_EQ(copy.GetKey(), 0u);
  EXPECT_NE(copy.GetSerial(), original.GetSerial());
  EXPECT_EQ(copy.GetState(), original.GetState());
  EXPECT_EQ(original.GetState()->GetReferenceCount(), 1);
  EXPECT_FALSE(copy.IsChanged());

  Command assigned(9);
  assigned = original;
  EXPECT_EQ(assigned.GetKey(), 9u);  // the persistable part is not assigned
  EXPECT_EQ(assigned.GetState(), original.GetState());
  EXPECT_EQ(original.GetState()->GetReferenceCount(), 2);
}

TEST(Command, TakeAdoptAndSetState) {
  Command command;
  EXPECT_EQ(command.TakeState(), nullptr);

  bool firstGone = false;
  auto* first = new WatchedState(&firstGone);
  command.AdoptState(first);
  EXPECT_EQ(first->GetReferenceCount(), 0);  // the command is its only holder
  bool secondGone = false;
  command.AdoptState(new WatchedState(&secondGone));
  EXPECT_TRUE(firstGone);

  GState* taken = command.TakeState();
  EXPECT_EQ(command.GetState(), nullptr);
  EXPECT_EQ(taken->GetReferenceCount(), -1);  // the caller's now
  EXPECT_FALSE(secondGone);
  delete taken;

  // Only states travel with commands.
  command.AdoptState(new GConfiguration);
  EXPECT_EQ(command.GetState(), nullptr);
  GCountedPtr value(new GValueAttribute(1, 1));
  command.SetState(value);
  EXPECT_EQ(command.GetState(), nullptr);

  GCountedPtr shared(new GState(246));
  command.SetState(shared);
  EXPECT_EQ(command.GetState(), shared.Get());
  command.SetState(command.GetStateRef());  // the same state: nothing changes
  EXPECT_EQ(shared->GetReferenceCount(), 1);
  command.AdoptState(nullptr);
  EXPECT_EQ(command.GetState(), nullptr);
  EXPECT_EQ(shared->GetReferenceCount(), 0);
}

TEST(Command, Equality) {
  Command a(1);
  Command b(1);
  EXPECT_TRUE(a.IsEqualTo(&b));  // no states on either side
  a.AdoptState(new GState(244));
  EXPECT_FALSE(a.IsEqualTo(&b));
  b.AdoptState(new GState(244));
  EXPECT_TRUE(a.IsEqualTo(&b));  // equal states
  b.GetState()->Add(new GValueAttribute(1, 1));
  EXPECT_FALSE(a.IsEqualTo(&b));
  b.SetState(a.GetStateRef());
  EXPECT_TRUE(a.IsEqualTo(&b));  // the same state
  Command other(2);
  other.SetState(a.GetStateRef());
  EXPECT_FALSE(a.IsEqualTo(&other));  // keys differ
  a.SetChanged();
  EXPECT_TRUE(a.IsEqualTo(&b));  // the changed flag is not compared
  GValueAttribute notACommand(0, 1);
  EXPECT_FALSE(a.IsEqualTo(&notACommand));
}

TEST(Command, LeafOfTheTree) {
  Command command;
  EXPECT_TRUE(command.IsKindOf(601));
  EXPECT_TRUE(command.IsKindOf(751));
  EXPECT_FALSE(command.IsKindOf(753));
  EXPECT_EQ(command.GetNodeCount(), 1u);
  EXPECT_TRUE(command.IsValid());
  std::unique_ptr<GCompositeIterator> it(command.CreateIterator());
  EXPECT_FALSE(it->Advance());
  EXPECT_EQ(it->Current(), nullptr);
}

TEST(CommandRef, HoldsAndReleases) {
  auto* command = new Command;
  {
    GCommandRef a(command);
    GCommandRef b(a);
    EXPECT_EQ(command->GetReferenceCount(), 1);
    b.Assign(a);  // the same command: no change
    EXPECT_EQ(command->GetReferenceCount(), 1);
    // Not the last holder: Exchange answers null.
    EXPECT_EQ(b.Exchange(nullptr), nullptr);
    EXPECT_EQ(command->GetReferenceCount(), 0);
    // Release gives up the hold without deleting.
    EXPECT_EQ(a.Release(), command);
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(command->GetReferenceCount(), -1);
  }
  GCommandRef last(command);
  GCommand* previous = last.Exchange(new Command);
  EXPECT_EQ(previous, command);  // the last holder hands it over
  delete previous;

  bool gone = false;
  class Watched : public Command {
   public:
    explicit Watched(bool* flag) : flag_(flag) {}
    ~Watched() override { *flag_ = true; }
    bool* flag_;
  };
  {
    GCommandRef holder(new Watched(&gone));
    holder.Reset(holder.Get());  // the same command stays
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

}  // namespace command_test
}  // namespace
