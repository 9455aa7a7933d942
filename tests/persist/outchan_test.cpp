/*
 * Checks the state rules of an output channel through a channel that writes to memory. Open takes
 * a closed channel to open, Start and EndPage switch between open and started, End goes back to
 * closed, and Abort leads to finished, which no operation leaves. The table test runs each state
 * against each operation; the tests after it cover reopening, writing, failing page ends and
 * deletion. An answer of 0 means success and 1 a call in the wrong state.
 */
#include "persist/outchan.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace outchan_test {

using State = GOutputChannel::State;

// Keeps what is written; a page end can be made to fail like a spooler's.
class MemoryChannel : public GOutputChannel {
 public:
  MemoryChannel() : GOutputChannel(RWWString(u"mem")) {}

  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override {
    // Cleared first, so a refused write reports 0 bytes.
    written = 0;
    // An open channel is started by its first write; the check after it lets only a started one
    // through, so closed and finished channels are refused.
    if (GetState() == kOpen && Start() != 0) return kWrongState;
    if (GetState() != kStarted) return kWrongState;
    data.append(static_cast<const char*>(bytes), length);
    AddToByteCount(length);
    written = length;
    return 0;
  }
  uint16_t EndPage() override {
    // The failure leaves the state as it is, since the base's EndPage is skipped.
    if (failPageEnd != 0 && GetState() == kStarted) return failPageEnd;
    return GOutputChannel::EndPage();
  }
  bool IsUsable() override { return true; }

  std::string data;
  uint16_t failPageEnd = 0;
};

void Bring(MemoryChannel& channel, State state) {
  switch (state) {
    case State::kClosed:
      break;
    case State::kOpen:
      channel.Open(RWWString(u"doc"));
      break;
    case State::kStarted:
      channel.Open(RWWString(u"doc"));
      channel.Start();
      break;
    case State::kFinished:
      // Abort is accepted in a closed channel too, so no Open is needed first.
      channel.Abort();
      break;
  }
  ASSERT_EQ(channel.GetState(), state);
}

enum class Op { kOpen, kStart, kEndPage, kEnd, kAbort, kCheck };

const char* OpName(Op op) {
  switch (op) {
    case Op::kOpen: return "Open";
    case Op::kStart: return "Start";
    case Op::kEndPage: return "EndPage";
    case Op::kEnd: return "End";
    case Op::kAbort: return "Abort";
    case Op::kCheck: return "CheckState";
  }
  return "?";
}

uint16_t RunOp(MemoryChannel& channel, Op op) {
  switch (op) {
    case Op::kOpen: return channel.Open(RWWString(u"doc"));
    case Op::kStart: return channel.Start();
    case Op::kEndPage: return channel.EndPage();
    case Op::kEnd: return channel.End();
    case Op::kAbort: return channel.Abort();
    case Op::kCheck: return channel.CheckState();
  }
  // No row of the table expects this value, so an operation without a case would fail the test.
  return 0xFFFF;
}

struct Transition {
  State from;
  Op op;
  uint16_t code;
  State to;
};

// Every state against every operation.
const Transition kTransitions[] = {
    {State::kClosed, Op::kOpen, 0, State::kOpen},
    {State::kClosed, Op::kStart, 1, State::kClosed},
    {State::kClosed, Op::kEndPage, 1, State::kClosed},
    {State::kClosed, Op::kEnd, 1, State::kClosed},
    {State::kClosed, Op::kAbort, 0, State::kFinished},
    {State::kClosed, Op::kCheck, 1, State::kClosed},
    {State::kOpen, Op::kOpen, 1, State::kOpen},
    {State::kOpen, Op::kStart, 0, State::kStarted},
    {State::kOpen, Op::kEndPage, 0, State::kOpen},
    {State::kOpen, Op::kEnd, 0, State::kClosed},
    {State::kOpen, Op::kAbort, 0, State::kFinished},
    {State::kOpen, Op::kCheck, 0, State::kOpen},
    {State::kStarted, Op::kOpen, 1, State::kStarted},
    {State::kStarted, Op::kStart, 0, State::kStarted},
    {State::kStarted, Op::kEndPage, 0, State::kOpen},
    {State::kStarted, Op::kEnd, 0, State::kClosed},
    {State::kStarted, Op::kAbort, 0, State::kFinished},
    {State::kStarted, Op::kCheck, 0, State::kStarted},
    {State::kFinished, Op::kOpen, 1, State::kFinished},
    {State::kFinished, Op::kStart, 1, State::kFinished},
    {State::kFinished, Op::kEndPage, 1, State::kFinished},
    {State::kFinished, Op::kEnd, 1, State::kFinished},
    {State::kFinished, Op::kAbort, 0, State::kFinished},
    {State::kFinished, Op::kCheck, 1, State::kFinished},
};

TEST(OutputChannel, StateTable) {
  for (const Transition& t : kTransitions) {
    SCOPED_TRACE(testing::Message() << "state " << t.from << " " << OpName(t.op));
    // Finished cannot be left, so each row needs a channel of its own.
    MemoryChannel channel;
    Bring(channel, t.from);
    EXPECT_EQ(RunOp(channel, t.op), t.code);
    EXPECT_EQ(channel.GetState(), t.to);
    EXPECT_EQ(channel.IsActive(), t.to == State::kOpen || t.to == State::kStarted);
  }
}

TEST(OutputChannel, ClosedChannelOpensAgainButFinishedDoesNot) {
  MemoryChannel channel;
  Bring(channel, State::kStarted);
  EXPECT_EQ(channel.End(), 0);
  EXPECT_EQ(channel.Open(RWWString(u"second")), 0);
  EXPECT_EQ(channel.Abort(), 0);
  EXPECT_EQ(channel.Open(RWWString(u"third")), 1);
}

TEST(OutputChannel, WriteStringStartsAnOpenChannelOnly) {
  MemoryChannel closed;
  // Starts at 99 to show that the refused write sets it to 0.
  uint32_t written = 99;
  EXPECT_EQ(closed.WriteString("abc", written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(closed.data, "");

  MemoryChannel open;
  Bring(open, State::kOpen);
  EXPECT_EQ(open.WriteString("abc", written), 0);
  EXPECT_EQ(open.GetState(), State::kStarted);
  // The explicit length keeps the zero byte inside the string: 3 bytes here, 6 in total with abc.
  EXPECT_EQ(open.WriteString(RWCString("d\0e", 3), written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(open.data, std::string("abcd\0e", 6));
  EXPECT_EQ(open.GetByteCount(), 6u);

  MemoryChannel finished;
  Bring(finished, State::kFinished);
  EXPECT_EQ(finished.WriteString("abc", written), 1);
  EXPECT_EQ(finished.data, "");
}

// A page end that fails is not hidden behind a wrong-state answer: End and
// Abort pass its code on.
TEST(OutputChannel, FailedPageEndKeepsItsCode) {
  MemoryChannel ending;
  Bring(ending, State::kStarted);
  ending.failPageEnd = 5;
  EXPECT_EQ(ending.End(), 5);
  // End stops at the failed page end and the channel stays started; Abort below gives the same
  // code but still finishes the channel.
  EXPECT_EQ(ending.GetState(), State::kStarted);

  MemoryChannel aborting;
  Bring(aborting, State::kStarted);
  aborting.failPageEnd = 5;
  EXPECT_EQ(aborting.Abort(), 5);
  EXPECT_EQ(aborting.GetState(), State::kFinished);
}

// While the base destructor runs, virtual calls reach the base's own versions, because the
// MemoryChannel part is already destroyed.
TEST(OutputChannel, NameAndDestructionWhileStarted) {
  auto* channel = new MemoryChannel;
  EXPECT_EQ(channel->GetName(), RWWString(u"mem"));
  Bring(*channel, State::kStarted);
  delete channel;  // ends the page and the channel without touching the gone part
}

}  // namespace outchan_test
}  // namespace
