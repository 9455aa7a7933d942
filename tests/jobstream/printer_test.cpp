// The printer node and the back-end base: command order between the PJL
// generator and the back end, channel ownership, replacement of members,
// the printer-memory budget.
#include "jobstream/printer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pdlgen.h"
#include "jobstream/prnmem.h"
#include "persist/outchan.h"
#include "support/memchan.h"
#include "support/roundtrip.h"

namespace {
namespace printer_test {

// A back end that writes a marker for each job command it handles.
class MarkerBackEnd : public GPDLGenerator {
 public:
  // Every instance carries the key that ReplaceMember is given below, so a second one takes the
  // first one's place instead of joining it.
  MarkerBackEnd() { SetKey(GPrinter::kBackEndKey); }
  RWCollectable* Clone() const override { return new MarkerBackEnd(*this); }
  // Calls GPeripheral's dispatch by name, so a command reaches the handlers below without passing
  // through a nearer base class's ProcessCommand.
  GCommand* ProcessCommand(GCommand* command) override {
    return GPeripheral::ProcessCommand(command);
  }
  // The base handler runs first, and its non-zero code goes back before a marker is written. A
  // "<start>" in the log therefore means that the base accepted the document.
  uint16_t HandleDocumentStart(GDocumentStart* command) override {
    const uint16_t code = GPDLGenerator::HandleDocumentStart(command);
    return code != 0 ? code : Mark("<start>");
  }
  uint16_t HandlePageStart(GPageStart*) override { return Mark("<page>"); }
  uint16_t HandlePageEnd(GPageEnd*) override { return failPageEnd ? failPageEnd : Mark("</page>"); }
  // LeaveDocument comes before the failure check, so the back end has left the document even when
  // failDocumentEnd makes the handler fail.
  uint16_t HandleDocumentEnd(GDocumentEnd*) override {
    LeaveDocument();
    return failDocumentEnd ? failDocumentEnd : Mark("<end>");
  }
  uint16_t RemoveFont(GFontDownloadState*) override { return 0; }
  uint16_t SetPenPattern(GRasterPaint*) override { return 0; }
  // Keeps the paint's address and returns 3, where the brush handler returns 4, so a test can tell
  // both which operation was reached and that its code came back.
  uint16_t SetPenColor(GColorPaint* paint) override {
    penPaint = paint;
    return 3;
  }
  uint16_t SetBrushPattern(GRasterPaint*) override { return 0; }
  uint16_t SetBrushColor(GColorPaint* paint) override {
    brushPaint = paint;
    return 4;
  }

  // Zero means no failure. Another value is returned as the handler's code and the marker is left
  // out.
  uint16_t failPageEnd = 0;
  uint16_t failDocumentEnd = 0;
  GColorPaint* penPaint = nullptr;
  GColorPaint* brushPaint = nullptr;

 private:
  // Returns 1 when there is no channel, which is the code PageEndOnAClosedChannelFails expects,
  // and otherwise the result of the write.
  uint16_t Mark(const char* text) {
    GOutputChannel* channel = GetOutputChannel();
    if (!channel) return 1;
    uint32_t written = 0;
    return channel->WriteString(text, written);
  }
};

// The reference holds the result while its class id is read, and a null result gives 0. Success
// shows as the command's own class id, failure as that of GErrorCommand.
RWClassID Send(GPeripheral& peripheral, GCommand* command) {
  GCommandRef result(peripheral.ProcessCommand(command));
  return result ? result->ClassId() : 0;
}

// Carries no channel, so the printer has to obtain one unless the test calls SetChannel before
// sending it.
GDocumentStart* Start() { return new GDocumentStart(u"doc", u"out", nullptr, 0); }

struct PrinterFixture : ::testing::Test {
  // Declared before the printer, so it is built first and destroyed last. Its log can still be
  // written to while the printer goes away.
  zktest::MemoryProvider provider;
  GPrinter printer;
  MarkerBackEnd* backEnd = new MarkerBackEnd;
  PrinterFixture() { printer.Add(backEnd); }
};

TEST_F(PrinterFixture, OpensAndOwnsTheChannelForTheDocument) {
  EXPECT_EQ(Send(printer, Start()), GDocumentStart::kClassId);
  EXPECT_TRUE(printer.OwnsOutputChannel());
  EXPECT_FALSE(backEnd->OwnsOutputChannel());
  // Both nodes hold the same pointer but only the printer owns it. If the back end owned it as
  // well, the channel would be ended and deleted twice.
  EXPECT_EQ(backEnd->GetOutputChannel(), printer.GetOutputChannel());
  EXPECT_TRUE(printer.IsInDocument());
  Send(printer, new GPageStart);
  Send(printer, new GPageEnd(new GState(256), 0));
  EXPECT_EQ(Send(printer, new GDocumentEnd), GDocumentEnd::kClassId);
  // One string checks the whole order: page markers lie between start and end, and "<end>" gets in
  // because the channel is closed only after the back end has handled the document end.
  EXPECT_EQ(provider.log->bytes, "<start><page></page><end>");
  EXPECT_EQ(provider.log->ended, 1);
  EXPECT_EQ(provider.log->deleted, 1);
  EXPECT_EQ(printer.GetOutputChannel(), nullptr);
}

TEST_F(PrinterFixture, BorrowedChannelIsNeitherEndedNorDeleted) {
  // It lives on the stack, so a delete by the printer would be fatal. It shares the provider's
  // log, so an end or a delete would show in the counters.
  zktest::MemoryChannel channel(provider.log);
  channel.Open(u"doc");
  auto* start = Start();
  start->SetChannel(&channel);
  Send(printer, start);
  EXPECT_FALSE(printer.OwnsOutputChannel());
  EXPECT_EQ(Send(printer, new GDocumentEnd), GDocumentEnd::kClassId);
  EXPECT_EQ(provider.log->ended, 0);
  EXPECT_EQ(provider.log->deleted, 0);
}

TEST_F(PrinterFixture, NoChannelFailsTheStartAndTheAbortCleansUp) {
  // The start fails here, yet the printer goes on owning the channel. The abort that follows is
  // what aborts and deletes it, once each.
  provider.makeUnusable = true;
  EXPECT_EQ(Send(printer, Start()), GErrorCommand::kClassId);
  EXPECT_TRUE(printer.OwnsOutputChannel());  // until the abort
  Send(printer, new GJobAbort);
  EXPECT_EQ(provider.log->aborted, 1);
  EXPECT_EQ(provider.log->deleted, 1);
  EXPECT_FALSE(printer.IsInDocument());
}

TEST_F(PrinterFixture, BackEndFailureAtAPageEndComesBack) {
  Send(printer, Start());
  // Set after the start, so only the page end fails. The handler's 9 must arrive unchanged as the
  // error code of the command that comes back.
  backEnd->failPageEnd = 9;
  auto* withState = new GPageEnd(new GState(256), 0);
  GCommandRef result(printer.ProcessCommand(withState));
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(result.Get())->GetErrorCode(), 9);
}

// A back end whose last output failed: the job is not handed on as printed.
TEST_F(PrinterFixture, FailedDocumentEndAbortsTheOwnedChannel) {
  Send(printer, Start());
  // The 5 comes back as the error code, but the printer still has to finish its side: the channel
  // is aborted, deleted and forgotten, and the document is left.
  backEnd->failDocumentEnd = 5;
  GCommandRef result(printer.ProcessCommand(new GDocumentEnd(u"doc", u"out", new GState(246), 0)));
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(result.Get())->GetErrorCode(), 5);
  EXPECT_EQ(provider.log->aborted, 1);
  EXPECT_EQ(provider.log->deleted, 1);
  EXPECT_EQ(printer.GetOutputChannel(), nullptr);
  EXPECT_FALSE(printer.IsInDocument());
}

TEST_F(PrinterFixture, PageEndOnAClosedChannelFails) {
  // No document was started, so Mark finds no channel and returns 1, which the printer turns into
  // an error command.
  GCommandRef result(printer.ProcessCommand(new GPageEnd));
  ASSERT_EQ(result->ClassId(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(result.Get())->GetErrorCode(), 1);
}

TEST_F(PrinterFixture, MembersShareTheNodeStatesAndTheBackEndNamesItself) {
  // The states are compared by address: the back end uses the printer's own objects, so a change
  // made through one is seen by the other.
  EXPECT_EQ(backEnd->GetCurrentState(), printer.GetCurrentState());
  EXPECT_EQ(backEnd->GetInitialState(), printer.GetInitialState());
  EXPECT_NE(printer.GetCurrentState()->FindByKey(GPrinter::kBackEndNameKey), nullptr);
  EXPECT_EQ(printer.GetBackEnd(), backEnd);
}

TEST_F(PrinterFixture, PrinterModeOneIsTold) {
  EXPECT_FALSE(printer.IsPrinterModeOne());  // 2 by default
  printer.SetPrinterMode(1);
  EXPECT_TRUE(printer.IsPrinterModeOne());
}

TEST_F(PrinterFixture, ReplacingTheBackEndLeavesOneMember) {
  auto* replacement = new MarkerBackEnd;
  replacement->SetName("other");
  // The replacement has another name but the same key. The key decides, so the count stays at one.
  printer.ReplaceMember(GPrinter::kBackEndKey, replacement);
  EXPECT_EQ(printer.GetChildCount(), 1u);
  EXPECT_EQ(printer.GetBackEnd(), replacement);
}

// ------------------------------------------------------------- back end

TEST(PDLGenerator, MemoryLimitFromTheConfiguration) {
  zktest::MemoryProvider provider;
  struct Case {
    int16_t value;
    uint32_t limit;
    bool range;  // the installed-memory range of the printer configuration
  };
  // Each unit of the configured value gives 10485 of limit: 100 gives 1048500 and 3200 gives
  // 33552000. Zero and negative values give a limit of 0 and do not wrap to a huge unsigned
  // number.
  for (const Case& c : {Case{100, 1048500, false}, Case{0, 0, false}, Case{-5, 0, false},
                        Case{3200, 33552000, true}, Case{-5, 0, true}}) {
    MarkerBackEnd backEnd;
    auto* configuration = new GConfiguration(198);
    // The value may be stored as a plain value or as a range under the same key, and both kinds
    // have to be read.
    if (c.range) {
      configuration->Add(new GRangeAttribute(-16, 6400, 1, c.value, GPDLGenerator::kMemoryKey));
    } else {
      configuration->Add(new GValueAttribute(c.value, GPDLGenerator::kMemoryKey));
    }
    backEnd.SetConfiguration(configuration);
    // Reserved before the start, so the zero use checked below shows that starting a document
    // clears earlier reservations.
    backEnd.ReservePrinterMemory(10);
    Send(backEnd, Start());
    EXPECT_EQ(backEnd.PrinterMemory().GetLimit(), c.limit) << c.value;
    EXPECT_EQ(backEnd.PrinterMemory().GetUsed(), 0u);
    EXPECT_TRUE(backEnd.IsDocumentActive());
    Send(backEnd, new GJobAbort);
  }
}

TEST(PDLGenerator, BinaryRopTable) {
  MarkerBackEnd backEnd;
  // Codes 1 to 16 map by code minus one: its low two bits times 5 fill the low half of the byte,
  // its high two bits times 5 the high half. Code 7 gives 6, binary 01 10, so 5 and 10, which is
  // 0x5A or 90. The codes just outside the range, 0 and 17, give 255 and 0.
  const uint8_t expected[] = {255, 0, 5, 10, 15, 80, 85, 90, 95, 160, 165, 170, 175, 240, 245, 250, 255, 0};
  for (uint16_t code = 0; code <= 17; ++code) EXPECT_EQ(backEnd.MapBinaryRop(code), expected[code]) << code;
}

TEST(PDLGenerator, CopyHasNoChannelAndNoServices) {
  zktest::MemoryProvider provider;
  MarkerBackEnd backEnd;
  Send(backEnd, Start());
  // Copied in the middle of a document. The active flag goes along, but channel and services do
  // not, so the abort below concerns the original alone.
  MarkerBackEnd copy(backEnd);
  EXPECT_EQ(copy.GetOutputChannel(), nullptr);
  EXPECT_EQ(copy.GetServices(), nullptr);
  EXPECT_TRUE(copy.IsDocumentActive());
  Send(backEnd, new GJobAbort);
}

TEST(PDLGenerator, ColourPaintsReachThePenAndBrushOperations) {
  MarkerBackEnd backEnd;
  // No document is started: applying a paint needs only the peripheral, which receives the paint
  // itself and not a copy.
  GColorPaint paint(new GRGBColor(1, 2, 3, 255));
  EXPECT_EQ(paint.ApplyToPen(&backEnd), 3);
  EXPECT_EQ(backEnd.penPaint, &paint);
  EXPECT_EQ(paint.ApplyToBrush(&backEnd), 4);
  EXPECT_EQ(backEnd.brushPaint, &paint);
}

TEST(PDLGenerator, DeviceFontListIsMadeWhenMissing) {
  MarkerBackEnd backEnd;
  GDeviceFontListComposite* first = backEnd.GetDeviceFontList();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetKey(), GPDLGenerator::kDeviceFontListKey);
}

TEST(PrinterMemory, ReserveAndReleaseStayWithinTheLimit) {
  GPrinterMemory memory(100);
  EXPECT_EQ(memory.Reserve(30), 70u);
  // Both Reserve and Release return what is free afterwards. Here 80 is asked with 70 free, so the
  // use stops at 100 instead of passing the limit.
  EXPECT_EQ(memory.Reserve(80), 0u);  // more than is free: all counts as used
  EXPECT_EQ(memory.GetUsed(), 100u);
  EXPECT_EQ(memory.Release(40), 40u);
  // Only 60 is in use, so releasing 500 stops at zero use and does not wrap below it.
  EXPECT_EQ(memory.Release(500), 100u);
  EXPECT_EQ(memory.GetUsed(), 0u);
  memory.SetLimit(10);
  // An exact fit also returns 0, so the result alone does not tell it from a request that was too
  // large.
  EXPECT_EQ(memory.Reserve(10), 0u);
  EXPECT_EQ(memory.GetFree(), 0u);
  EXPECT_EQ(memory.Reset(), 10u);
  EXPECT_EQ(memory.GetFontOverhead(), 1);
}

}  // namespace printer_test
}  // namespace
