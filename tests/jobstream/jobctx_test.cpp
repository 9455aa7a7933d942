// The job settings context driving the reference printer's peripheral tree:
// a whole job from the model's default settings into a memory channel, and
// the ways a job fails.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/custmed.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/graphic.h"
#include "jobstream/doccmd.h"
#include "jobstream/fontcach.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/pjl.h"
#include "persist/countptr.h"
#include "persist/resmap.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/recperiph.h"
#include "support/refprinter.h"
#include "model/refmodel.h"
#include "pcl5/pcl5e.h"
#include "pclxl/kestrel.h"
#include "persist/pvalues.h"
#include "postscript/pscript.h"

namespace {
namespace jobctx_test {

// A rendering side over a copy of the reference printer's tree.
class TestContext : public GJobSettingsContext {
 public:
  // Delegates to the constructor below, so both ways of building a context end in the same deep
  // copy and a test may change settings or capabilities without touching the source tree.
  explicit TestContext(GDriverServices* source) : TestContext(source->GetConfigurationRoot()) {}
  // The root is read and copied, not adopted, so the caller keeps its own object. The cast is
  // unchecked: the copied root must really be a GPeripheral.
  explicit TestContext(const MPersistentObject* root) {
    SetConfigurationRoot(static_cast<GPeripheral*>(root->DeepCopy()));
  }
  // The context serves as its own render device, while the UI driver and the identity below are
  // null. Jobs in these tests must therefore run without either.
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return handle; }
  uint16_t CheckBeforeSend() override { return 0; }
  // Takes ownership of the path. A later finished path deletes the one held before, so a test must
  // look at it before closing another.
  void TakeFinishedPath(GPathGraphic* path) override { finished.reset(path); }
  // Argument 1 counts as a closed figure; 0 and other values count as open.
  bool IsClosedFigure(int32_t argument) override { return argument == 1; }
  using GDriverServices::SetAppFlags;

  // Stands in for the server handle that GetServerHandle reports. A test sets it before BeginJob,
  // because that call is what makes the context findable under the handle.
  uint32_t handle = 0;
  std::unique_ptr<GPathGraphic> finished;
};

// Gives each test a context on which BeginJob has already succeeded, with document and page
// helpers that return 0 or the first error code. What the job writes is read back from the
// provider's log.
class JobContext : public ::testing::Test {
 protected:
  // Runs before each test body, and FailuresStopTheJob calls it again in its loop. Calling it
  // twice is allowed because make_unique replaces the old context with a fresh one.
  void SetUp() override {
    ASSERT_NE(printer_.Services(), nullptr);
    context_ = std::make_unique<TestContext>(printer_.Services());
    ASSERT_NE(context_->GetCurrentSettings(), nullptr);
    ASSERT_EQ(context_->BeginJob(), 0);
  }

  // BeginDocument records the names and the second call sends the start. The code returned is that
  // of the sending, 0 when it went through.
  uint16_t StartDocument() {
    context_->BeginDocument(u"Report", u"out");
    return context_->SendPendingDocumentStart();
  }

  // Sends one empty page. When the start fails its code is returned at once and no page end is
  // made, so a nonzero result can come from either half.
  uint16_t Page() {
    context_->BeginPage();
    if (const uint16_t code = context_->SendPendingPageStart()) return code;
    return context_->SendAndCheck(context_->MakePageEnd());
  }

  // This is a reference into the live log and grows as the job writes. A test that compares before
  // and after must copy it into a string first.
  const std::string& Bytes() const { return provider_.log->bytes; }

  // Members are built in this order and destroyed in reverse: the log's provider exists before the
  // printer and outlives the context, which goes first.
  zktest::MemoryProvider provider_;
  zktest::ReferencePrinter printer_;
  std::unique_ptr<TestContext> context_;
};

// Sends three empty pages from untouched settings, then checks the result from two sides: the
// context's own counters and the byte stream parsed back by ReadPcl.
TEST_F(JobContext, DefaultSettingsGiveAWholeJob) {
  ASSERT_EQ(StartDocument(), 0);
  EXPECT_EQ(context_->IsDocumentOpen(), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Page(), 0) << i;
  ASSERT_EQ(context_->SendAndCheck(context_->MakeDocumentEnd()), 0);
  EXPECT_EQ(context_->GetPageCounter(), 3u);
  EXPECT_EQ(context_->GetJobState(), 0);
  EXPECT_EQ(provider_.log->ended, 1);
  EXPECT_EQ(provider_.log->aborted, 0);

  // The reader parses the whole stream, so a malformed command shows up as an error with its
  // offset instead of as a wrong count further down.
  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  // No page draws anything, so text here would mean that command bytes had leaked out as printable
  // characters.
  EXPECT_EQ(reading.text, "");
  EXPECT_EQ(reading.universalExits, 3);
  // Stops here if no PJL line was read, since front and back on an empty list are undefined.
  ASSERT_FALSE(reading.pjl.empty());
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Report\"");
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Report\"");
  EXPECT_EQ(reading.resets, 1);
  ASSERT_EQ(reading.pages.size(), 3u);
  for (const zktest::PclPage& page : reading.pages) EXPECT_EQ(page.copies, 1);
}

// A second document on one context starts from a reset tree.
TEST_F(JobContext, SecondDocumentIsWholeAgain) {
  // BeginJob is not called between the rounds. The page counter must read 1 after both, so the
  // document start resets it, while the log keeps growing and ends with two closed jobs and two
  // pages.
  for (int document = 0; document < 2; ++document) {
    SCOPED_TRACE(document);
    ASSERT_EQ(StartDocument(), 0);
    ASSERT_EQ(Page(), 0);
    ASSERT_EQ(context_->SendAndCheck(context_->MakeDocumentEnd()), 0);
    EXPECT_EQ(context_->GetPageCounter(), 1u);
  }
  EXPECT_EQ(provider_.log->ended, 2);
  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  EXPECT_EQ(reading.pages.size(), 2u);
}

// Tries two ways to fail, a second document start and a failing channel. Both must leave the job
// in kJobFailed, although the first sends nothing and the second sends one abort.
TEST_F(JobContext, FailuresStopTheJob) {
  enum class Fault { kStartTwice, kWriteFails };
  for (Fault fault : {Fault::kStartTwice, Fault::kWriteFails}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // The failed state of the previous round belongs to its context, so a new context is needed.
    // The log belongs to the fixture and survives, which is why its fields are reset by hand just
    // below.
    SetUp();
    provider_.log->bytes.clear();
    provider_.log->aborted = 0;
    provider_.log->failFrom = 0;
    if (fault == Fault::kStartTwice) {
      ASSERT_EQ(StartDocument(), 0);
      const std::string before = Bytes();
      // The first start used up the pending document. Asking again yields the special code, writes
      // no bytes and still marks the job as failed, as the check after the branches shows.
      EXPECT_EQ(context_->SendPendingDocumentStart(), GJobSettingsContext::kNoDocumentPending);
      EXPECT_EQ(Bytes(), before);
    } else {
      provider_.log->failFrom = 1;
      provider_.log->failCode = 5;
      // The result is deliberately not checked here. What must hold is that the page reports the
      // failure and that one abort has been counted by then.
      StartDocument();
      EXPECT_NE(Page(), 0);
      EXPECT_EQ(provider_.log->aborted, 1);
      const std::string before = Bytes();
      // A later page never reaches the printer, and no second abort is sent.
      EXPECT_NE(Page(), 0);
      EXPECT_EQ(Bytes(), before);
      EXPECT_EQ(provider_.log->aborted, 1);
    }
    EXPECT_EQ(context_->GetJobState(), GJobSettingsContext::kJobFailed);
  }
}

// SetCopyCount takes its argument by reference and writes the accepted count back: 0 and -3 become
// 1, and 2 stays 2. The page end must then carry that same number.
TEST_F(JobContext, CopyCountIsClamped) {
  struct Case {
    // A stored value of -1 means that the upper limit is not fixed by the test. For 1000000 it is
    // enough that the result is at least 1 and smaller than the request.
    int32_t requested, stored;
  } cases[] = {{0, 1}, {-3, 1}, {2, 2}, {1000000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    int32_t count = c.requested;
    context_->SetCopyCount(count);
    if (c.stored > 0) {
      EXPECT_EQ(count, c.stored);
    } else {
      EXPECT_GE(count, 1);
      EXPECT_LT(count, c.requested);
    }
    // Attribute 257 of the page end's state holds the copy count. The reference releases the
    // command at the end of the round, as it is inspected and not sent.
    GCommandRef end(context_->MakePageEnd());
    auto* copies = end->GetState() ? end->GetState()->FindByKey(257) : nullptr;
    ASSERT_NE(copies, nullptr);
    EXPECT_EQ(static_cast<GValueAttribute*>(copies)->GetValue(), count);
  }
}

TEST_F(JobContext, GraphicsModeFromSettingsAndApplication) {
  // With attribute 255 absent, the flags decide: none gives mode 1, 0x400000 gives 2, and 0x600000
  // gives 3. A stored 2 stays 2 although 0x200000 is set, and the unknown value 7 falls back to 1.
  struct Case {
    int16_t attribute;  // 0: absent
    uint32_t flags;
    int16_t mode;
  } cases[] = {
      {0, 0, 1}, {0, 0x600000, 3}, {0, 0x400000, 2}, {2, 0x200000, 2}, {3, 0, 3}, {7, 0, 1},
  };
  MPersistentObject* group = context_->SettingsGroup(364);
  ASSERT_NE(group, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // RemoveByKey hands the detached object to the caller, so it is deleted here. Without the
    // removal, the value of the previous case would remain beside the new one.
    delete group->RemoveByKey(255);
    if (c.attribute) group->Add(new GValueAttribute(c.attribute, 255));
    context_->SetAppFlags(c.flags);
    // The mode is worked out when the job begins, so the attribute and the flags have to be in
    // place before this call.
    context_->BeginJob();
    EXPECT_EQ(context_->GetGraphicsMode(), c.mode);
    // The argument tells the two raster modes apart: with false the answer is yes for modes 2 and
    // 3, with true for mode 3 alone.
    EXPECT_EQ(context_->UseRasterGraphics(false), c.mode != 1);
    EXPECT_EQ(context_->UseRasterGraphics(true), c.mode == 3);
  }
}

// The clip-capability pair: clip paths need capability 120 bit 9 and
// vector graphics; the first flag falls with the second.
TEST_F(JobContext, ClipCapabilitiesFromTheConfigurationAndTheMode) {
  // Flag 0x800000 makes clip paths depend on capability 113 as well. With bit 120 alone the second
  // answer is true without the flag and false with it; when both bits are set the flag changes
  // nothing.
  struct Case {
    bool bit113, bit120;
    int16_t mode;
    uint32_t flags;
    bool first, second;
  } cases[] = {
      {true, false, 1, 0, false, false},       {true, true, 1, 0, true, true},
      {false, true, 1, 0, false, true},        {true, true, 2, 0, false, false},
      {true, true, 1, 0x800000, true, true},   {false, true, 1, 0x800000, false, false},
  };
  MPersistentObject* caps = context_->GetPrinterConfiguration()->FindByKey(112);
  ASSERT_NE(caps, nullptr);
  auto* c113 = dynamic_cast<GCapabilities*>(caps->FindByKey(113));
  auto* c120 = dynamic_cast<GCapabilities*>(caps->FindByKey(120));
  ASSERT_NE(c113, nullptr);
  ASSERT_NE(c120, nullptr);
  MPersistentObject* group = context_->SettingsGroup(364);
  ASSERT_NE(group, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bit113 << c.bit120 << " mode " << c.mode);
    // Bit 1 of capability 113 and bit 9 of capability 120 are the ones that count. They are
    // changed in the context's own copy of the tree, and BeginJob below picks them up.
    c.bit113 ? c113->Set(1) : c113->Clear(1);
    c.bit120 ? c120->Set(9) : c120->Clear(9);
    delete group->RemoveByKey(255);
    group->Add(new GValueAttribute(c.mode, 255));
    context_->SetAppFlags(c.flags);
    context_->BeginJob();
    EXPECT_EQ(context_->HasClipCapability(), c.first);
    EXPECT_EQ(context_->AllowsClipPaths(), c.second);
  }
}

// A hand-made settings tree without any group: the job still starts and
// pages are made, from nothing but the defaults.
TEST_F(JobContext, MissingSettingsFallBack) {
  // The composite is empty, so lookups of a group find nothing. BeginJob must still return 0, the
  // graphics mode must be 1, and a copy count of 4 must pass unchanged although there is no
  // setting to store it in.
  context_->SetCurrentSettings(new GAttributeComposite(360));
  EXPECT_EQ(context_->BeginJob(), 0);
  EXPECT_EQ(context_->GetGraphicsMode(), 1);
  int32_t count = 4;
  context_->SetCopyCount(count);
  EXPECT_EQ(count, 4);
  // Made for its effect on the context, which needs a document before it can make pages. The
  // command itself is not sent, so the caller deletes it.
  delete context_->MakeDocumentStart(u"a", u"b");
  GCommandRef page(context_->MakePageStart());
  ASSERT_TRUE(page);
  EXPECT_NE(page->GetState(), nullptr);
}

// Opens a path, ends it with an action and looks at the clip, which sits in the current bundle
// under key 177. A recognised action uses the path up; an unknown one leaves it open and sets no
// clip.
TEST_F(JobContext, PathBracketMakesClips) {
  // Action 2 gives region 0 and action 3 gives region 1. The rule depends on both numbers:
  // argument 0 means rule 1 with action 2 but rule 0 with action 3. Without an open path, action 2
  // falls back to clipping to the page and still answers 1. A -1 marks a field that is not
  // compared.
  struct Case {
    int32_t argument, action;
    bool withPath;
    RWClassID clip;  // 0: no clip is set
    int32_t region, rule, answer;
  } cases[] = {
      {0, 2, true, GClipToPath::kClassId, 0, 1, 1},
      {1, 2, true, GClipToPath::kClassId, 0, 0, 1},
      {0, 3, true, GClipToPath::kClassId, 1, 0, 1},
      {0, 2, false, GClipToPage::kClassId, -1, -1, 1},
      {0, 9, true, 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    context_->BeginJob();
    // Drops the clip that the previous case left, so whatever is found afterwards was put there by
    // PathAction.
    delete context_->GetCurrentBundle()->RemoveByKey(177);
    if (c.withPath) {
      ASSERT_EQ(context_->OpenPath(), 1);
    }
    EXPECT_EQ(context_->PathAction(c.argument, c.action), c.answer);
    MPersistentObject* clip = context_->GetCurrentBundle()->FindByKey(177);
    if (c.clip == 0) {
      EXPECT_EQ(clip, nullptr);
      EXPECT_NE(context_->GetCurrentPath(), nullptr);
      continue;
    }
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->ClassId(), c.clip);
    EXPECT_EQ(context_->GetCurrentPath(), nullptr);
    if (c.clip == GClipToPath::kClassId) {
      auto* path = static_cast<GClip*>(clip);
      EXPECT_EQ(path->GetRegion(), c.region);
      EXPECT_EQ(path->GetRule(), c.rule);
    }
  }
}

// OpenPath and ClosePath return the depth that remains, here 1, 2, 1, 0. Closing the inner path
// leaves the outer one current with one child; TakeFinishedPath receives a path only once the
// depth reaches 0.
TEST_F(JobContext, NestedPathsEndInTheOutermost) {
  EXPECT_EQ(context_->OpenPath(), 1);
  EXPECT_EQ(context_->OpenPath(), 2);
  EXPECT_EQ(context_->ClosePath(1), 1);
  ASSERT_NE(context_->GetCurrentPath(), nullptr);
  EXPECT_EQ(context_->GetCurrentPath()->GetChildCount(), 1u);
  EXPECT_EQ(context_->finished, nullptr);
  EXPECT_EQ(context_->ClosePath(0), 0);
  ASSERT_NE(context_->finished, nullptr);
  EXPECT_EQ(context_->finished->GetChildCount(), 1u);
  // Closing more than was opened stays at 0.
  EXPECT_EQ(context_->ClosePath(0), 0);
}

// Saves cap 2 with a miter limit of 4, overwrites both, and restores. The second argument selects
// the joint: the saved 0 must come back as a GMiterJoint.
TEST_F(JobContext, LineStateComesBack) {
  context_->SetLineState(2, 0, 4.0f);
  context_->SaveLineState();
  context_->SetLineState(1, 1, 10.0f);
  context_->RestoreLineState();
  // Fetched after the restore, so that the objects looked up belong to the restored state.
  GGraphicBundle* bundle = context_->GetCurrentBundle();
  auto* cap = bundle->FindByClassId(GCap::kClassId);
  auto* miter = bundle->FindByClassId(GMiterJoint::kClassId);
  ASSERT_NE(cap, nullptr);
  ASSERT_NE(miter, nullptr);
  EXPECT_EQ(static_cast<GCap*>(cap)->GetStyle(), 2);
  EXPECT_EQ(static_cast<GMiterJoint*>(miter)->GetMiterLimit(), 4.0f);
  ASSERT_NE(bundle->FindByKey(177), nullptr);
  // An empty stack leaves the page as the clip.
  context_->RestoreLineState();
  ASSERT_NE(context_->GetCurrentBundle()->FindByKey(177), nullptr);
  EXPECT_EQ(context_->GetCurrentBundle()->FindByKey(177)->ClassId(), GClipToPage::kClassId);
}

// The target comes first in CarrySettings. Attribute 1007 of group 362 is moved, not copied:
// afterwards the source no longer has it and the target owns it.
TEST_F(JobContext, CarriedSettingsMove) {
  TestContext target(printer_.Services());
  MPersistentObject* from = context_->SettingsGroup(362);
  ASSERT_NE(from, nullptr);
  delete from->RemoveByKey(1007);
  from->Add(new GStringAttribute("carried", 1007));
  GJobSettingsContext::CarrySettings(target, *context_);
  EXPECT_EQ(from->FindByKey(1007), nullptr);
  auto* carried = target.SettingsGroup(362)->FindByKey(1007);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(static_cast<GStringAttribute*>(carried)->GetValue(), "carried");
}

// The fixture began its job with handle 0. The new handle takes effect with the next BeginJob,
// which registers the context under it.
TEST_F(JobContext, FontsAreFoundByTheJobHandle) {
  EXPECT_EQ(context_->GetFontOwnerHandle(), 0u);
  context_->handle = 4711;
  context_->BeginJob();
  EXPECT_EQ(FindFontOwner(4711), context_.get());
  ASSERT_NE(context_->GetFontDatabase(), nullptr);
  EXPECT_EQ(context_->GetFontDatabase()->GetOwner(), context_.get());
  // Destroying the context must also take it out of the lookup, which hands out plain pointers and
  // would otherwise return one to a dead object.
  context_.reset();
  EXPECT_EQ(FindFontOwner(4711), nullptr);
}

// Answers every page start with a list holding an error; counts aborts.
class FailingPeripheral : public zktest::RecordingPeripheral {
 public:
  // Hands other commands back unchanged. The list starts with a harmless command, so a reader has
  // to go past the first entry, and it holds two errors, 7 and 9, to show which of them is
  // reported.
  GCommand* ProcessCommand(GCommand* command) override {
    if (command->IsKindOf(GJobAbort::kClassId)) ++aborts;
    if (command->IsKindOf(GPageStart::kClassId)) {
      auto* answer = new GCommandComposite(0);
      answer->Add(new GNoCommand(0));
      answer->Add(new GErrorCommand(7, nullptr, 0));
      answer->Add(new GErrorCommand(9, nullptr, 0));
      return answer;
    }
    return command;
  }
  int aborts = 0;
};

TEST_F(JobContext, ErrorInAListAbortsOnce) {
  // The context works on this tree from the next line on. The raw pointer is kept to read the
  // abort counter, so it may be used only while the context still has this root.
  auto* root = new FailingPeripheral;
  context_->SetConfigurationRoot(root);
  context_->BeginDocument(u"a", u"b");
  ASSERT_EQ(context_->SendPendingDocumentStart(), 0);
  EXPECT_EQ(root->aborts, 0);
  context_->BeginPage();
  // The first error in the list wins, so the answer is 7 and not 9. One abort goes out for the
  // whole list, and the page end sent later is refused without another.
  EXPECT_EQ(context_->SendPendingPageStart(), 7);
  EXPECT_EQ(root->aborts, 1);
  EXPECT_EQ(context_->GetJobState(), GJobSettingsContext::kJobFailed);
  EXPECT_NE(context_->SendCommand(context_->MakePageEnd()), 0);
  EXPECT_EQ(root->aborts, 1);
}

// Margins are resolution times setting over 10000: at 600 per inch, 2500 gives 150 and 5000 gives
// 300. The printable extent loses twice the margin, so 5100 becomes 4800 across. At 90 degrees the
// two margins change places, and zero margins leave the whole page printable.
TEST_F(JobContext, SymmetricMargins) {
  struct Case {
    int32_t orientation;
    int16_t horizontal, vertical;  // ten-thousandths of an inch
    GShortPoint origin, extent;
  } cases[] = {
      {0, 2500, 5000, {150, 300}, {5100 - 300, 6600 - 600}},
      {90, 2500, 5000, {300, 150}, {5100 - 600, 6600 - 300}},
      {180, 0, 0, {0, 0}, {5100, 6600}},
  };
  MPersistentObject* settings = context_->GetCurrentSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    delete settings->RemoveByKey(501);
    delete settings->RemoveByKey(502);
    settings->Add(new GValueAttribute(c.horizontal, 501));
    settings->Add(new GValueAttribute(c.vertical, 502));
    // Starts with an uneven origin and extent, so the expected values cannot be there by chance.
    // Page size, id and name must come through unchanged.
    GMedia medium("Letter", {5100, 6600}, {4800, 6180}, {150, 120}, c.orientation, 2, 600, 600, 259);
    context_->MakeSymmetricMedia(medium);
    EXPECT_EQ(medium.GetPrintableOrigin()->x, c.origin.x);
    EXPECT_EQ(medium.GetPrintableOrigin()->y, c.origin.y);
    EXPECT_EQ(medium.GetPrintableExtent()->x, c.extent.x);
    EXPECT_EQ(medium.GetPrintableExtent()->y, c.extent.y);
    EXPECT_EQ(medium.GetPageSize()->x, 5100);
    EXPECT_EQ(medium.GetMediaId(), 2);
    EXPECT_EQ(*medium.GetName(), "Letter");
  }
}

TEST_F(JobContext, MediaTurns) {
  // The caller owns the medium that is returned, hence the unique_ptr right after the null check.
  GMedia* listed = context_->GetMediaForPaperAt(zkmodel::kLetter, 0, 600, 600);
  ASSERT_NE(listed, nullptr);
  std::unique_ptr<GMedia> medium(listed);
  // Gives the medium a key of its own to show that turning it keeps the key, even though other
  // fields are replaced.
  medium->SetKey(259);
  const GMedia before(*medium);
  context_->SetMediaOrientation(*medium, 0);
  EXPECT_TRUE(medium->IsEqualTo(&before));
  context_->SetMediaOrientation(*medium, 90);
  EXPECT_EQ(medium->GetOrientation(), 90);
  EXPECT_EQ(medium->GetKey(), 259u);
  // A custom size not in the list stays as it was.
  GMedia custom("Custom", {2400, 3600}, {2100, 3180}, {150, 120}, 0, 0x4001, 600, 600, 259);
  const GMedia customBefore(custom);
  context_->SetMediaOrientation(custom, 90);
  EXPECT_TRUE(custom.IsEqualTo(&customBefore));
  // One in the list is made again for the new orientation.
  auto* list = new GAttributeComposite(276);
  // The id 0x4001 links this entry to the custom medium above. With it in list 276, the same call
  // that did nothing before now turns the medium.
  list->Add(new GCustomMediaSize(0x4001, "Card", 600, 600, 0, 2400, 3600, 0));
  context_->GetCurrentSettings()->Add(list);
  context_->SetMediaOrientation(custom, 90);
  EXPECT_EQ(custom.GetOrientation(), 90);
  EXPECT_EQ(custom.GetMediaId(), 0x4001);
  EXPECT_EQ(custom.GetKey(), 259u);
}

// With nothing selected, the caller still gets an entry to own, not null. Its key is 379 and its
// value 382 is 2, which is the way of saying none.
TEST_F(JobContext, SelectedEntryDefaultsToNone) {
  EXPECT_FALSE(context_->HasSelectedEntry());
  std::unique_ptr<MPersistentObject> entry(context_->GetSelectedEntry());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetKey(), 379u);
  auto* value = entry->FindByKey(382);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(static_cast<GValueAttribute*>(value)->GetValue(), 2);
}

// Raw data reaches the channel whole, also when it is longer than one
// command holds, and it brings the pending page start along first.
TEST_F(JobContext, RawBytesGoOutWhole) {
  ASSERT_EQ(StartDocument(), 0);
  context_->BeginPage();
  const std::string raw(70000, 'r');
  // Measured after the document start, so the bytes examined below begin with what the pending
  // page start writes.
  const size_t before = Bytes().size();
  ASSERT_EQ(context_->SendRawBytes(reinterpret_cast<const uint8_t*>(raw.data()),
                                   static_cast<uint32_t>(raw.size()), GPassThroughCommand::kPcl5, true, true, false),
            0);
  EXPECT_EQ(context_->IsPageOpen(), 1);
  EXPECT_FALSE(context_->Gate().HasRemembered());
  const std::string sent = Bytes().substr(before);
  // Searching for the complete string proves that the pieces arrive next to each other, with
  // nothing written between them.
  const size_t at = sent.find(raw);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at, 0u);  // after the page start's commands
}

// Replaces a value instead of adding a second one under the same key. The group must not be null;
// the tests check that first.
void SetValue(MPersistentObject* group, uint32_t key, int16_t value) {
  delete group->RemoveByKey(key);
  group->Add(new GValueAttribute(value, key));
}

// Later sheets may come from another tray; a duplex first sheet is two pages.
TEST_F(JobContext, FirstSheetTakesItsOwnSource) {
  // Attribute 258 is the first sheet's source and 263 the one for later sheets. Simplex pages 1 to
  // 3 therefore take 7, 2, 2. With duplex 2, pages 1 and 2 are the two sides of the first sheet,
  // giving 7, 7, 2.
  struct Case {
    int16_t duplex;           // attribute 253 of the document group
    int16_t sources[3];       // the page's 258, pages 1 to 3
  } cases[] = {{0, {7, 2, 2}}, {2, {7, 7, 2}}};
  MPersistentObject* job = context_->SettingsGroup(364);
  MPersistentObject* document = context_->SettingsGroup(362);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(document, nullptr);
  SetValue(job, 258, 7);
  SetValue(job, 263, 2);
  SetValue(job, 264, 1);
  SetValue(document, 279, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplex);
    SetValue(document, 253, c.duplex);
    // Starting a document anew restarts the page numbering, without which the second case would
    // not begin at its first sheet.
    delete context_->MakeDocumentStart(u"a", u"b");
    for (int page = 0; page < 3; ++page) {
      GCommandRef start(context_->MakePageStart());
      auto* source = start->GetState()->FindByKey(258);
      ASSERT_NE(source, nullptr) << page;
      EXPECT_EQ(static_cast<GValueAttribute*>(source)->GetValue(), c.sources[page]) << page;
    }
  }
}

// A second paper id in the document becomes its medium, or the feature is
// off when the printer has no such paper.
TEST_F(JobContext, DocumentPaperIdsBecomeMedia) {
  // The id in 272 is an input that must not reach the state: it is replaced by a medium under 273.
  // For the unknown id 9999 there is no medium and flag 270 drops from 1 to 0.
  struct Case {
    int16_t paperId;
    int16_t flag;  // 270 afterwards
    bool medium;   // 273 present
  } cases[] = {{zkmodel::kLetter, 1, true}, {9999, 0, false}};
  MPersistentObject* document = context_->SettingsGroup(362);
  ASSERT_NE(document, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paperId);
    SetValue(document, 270, 1);
    SetValue(document, 272, c.paperId);
    std::unique_ptr<GState> state(context_->MakeDocumentState());
    auto* flag = state->FindByKey(270);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(static_cast<GValueAttribute*>(flag)->GetValue(), c.flag);
    EXPECT_EQ(state->FindByKey(272), nullptr);
    EXPECT_EQ(state->FindByKey(273) != nullptr, c.medium);
    // The document's own paper is a medium too.
    EXPECT_NE(state->FindByKey(259), nullptr);
  }
}

// Paper ids that an earlier model gave its papers, kept in stored settings
// and device modes, reach the same medium through their spooler form, also
// as the paper a document is printed on; an id no form knows reaches none.
TEST_F(JobContext, EarlierPaperIdsReachTheSameMedium) {
  GResourceMappingList* forms = printer_.Services()->GetFormMapping();
  ASSERT_NE(forms, nullptr);
  // The context gets its own copy of the form list, so the printer's services keep theirs. The old
  // ids are resolved through this list.
  context_->SetFormMapping(static_cast<GResourceMappingList*>(forms->DeepCopy()));
  using namespace zkmodel;
  const std::pair<int16_t, int16_t> cases[] = {
      {kOldLegal, kLegal},           {kOldExecutive, kExecutive},   {kOldA5, kA5},
      {kOldB5, kB5},                 {kOldEnvelopeDL, kEnvelopeDL}, {kOldEnvelopeC5, kEnvelopeC5},
      {kOldEnvelopeB5, kEnvelopeB5}, {kOldEnvelopeMonarch, kEnvelopeMonarch}};
  MPersistentObject* document = context_->SettingsGroup(362);
  ASSERT_NE(document, nullptr);
  for (const auto& [earlier, current] : cases) {
    SCOPED_TRACE(earlier);
    std::unique_ptr<GMedia> now(context_->GetMediaForPaperAt(current, 0, 600, 600));
    std::unique_ptr<GMedia> before(context_->GetMediaForPaperAt(earlier, 0, 600, 600));
    ASSERT_NE(now, nullptr);
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(before->IsEqualTo(now.get()));
    SetValue(document, 270, 1);
    SetValue(document, 272, earlier);
    std::unique_ptr<GState> state(context_->MakeDocumentState());
    auto* target = dynamic_cast<GMedia*>(state->FindByKey(273));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetMediaId(), current);
  }
  // Wrapped in a unique_ptr so that a medium returned by mistake is freed while the check fails.
  EXPECT_EQ(std::unique_ptr<GMedia>(context_->GetMediaForPaperAt(9999, 0, 600, 600)), nullptr);
}

// The PostScript printer's two-sided job turns its back sides the other way
// when the application's option flag comes with a pages-per-sheet setting:
// the whole job, read back.
TEST_F(JobContext, PostScriptOptionTurnsTheBackSides) {
  // The fixture's printer speaks PCL, so this test builds its own model. The context copies the
  // tree below the root and writes to the same memory log.
  std::unique_ptr<MPersistentComposite> model(zkmodel::BuildReferenceModel(zkmodel::BackEndKind::kPostScript));
  ASSERT_NE(model, nullptr);
  const MPersistentObject* root = model->FindByKey(zkmodel::kConfigurationRootKey);
  ASSERT_NE(root, nullptr);
  // Duplex 1 normally tumbles and duplex 2 does not. Flag 0x20000 together with a nonzero
  // pages-per-sheet value switches duplex 1 to no tumble; one without the other changes nothing,
  // and duplex 2 stays as it is.
  const struct {
    int16_t duplex;
    uint32_t flags;
    int16_t pagesPerSheet;
    const char* text;
  } cases[] = {
      {1, 0, 2, "/Duplex true /Tumble true"},   {1, 0x20000, 0, "/Duplex true /Tumble true"},
      {1, 0x20000, 2, "/Duplex true /Tumble false"}, {2, 0x20000, 2, "/Duplex true /Tumble false"},
      {2, 0, 2, "/Duplex true /Tumble false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "duplex " << c.duplex << " flags " << c.flags << " n-up "
                                    << c.pagesPerSheet);
    TestContext context(root);
    ASSERT_NE(context.SettingsGroup(362), nullptr);
    ASSERT_NE(context.SettingsGroup(329), nullptr);
    SetValue(context.SettingsGroup(362), 253, c.duplex);
    SetValue(context.SettingsGroup(329), 266, c.pagesPerSheet);
    context.SetAppFlags(c.flags);
    ASSERT_EQ(context.BeginJob(), 0);
    EXPECT_EQ(context.GetPostScriptOption() != 0, c.flags != 0 && c.pagesPerSheet != 0);
    // The log is shared by the cases. Text left from an earlier job could satisfy the search
    // below.
    provider_.log->bytes.clear();
    context.BeginDocument(u"Report", u"out");
    ASSERT_EQ(context.SendPendingDocumentStart(), 0);
    context.BeginPage();
    ASSERT_EQ(context.SendPendingPageStart(), 0);
    ASSERT_EQ(context.SendAndCheck(context.MakePageEnd()), 0);
    ASSERT_EQ(context.SendAndCheck(context.MakeDocumentEnd()), 0);
    const std::string& job = Bytes();
    EXPECT_NE(job.find("%!PS"), std::string::npos);
    EXPECT_NE(job.find(c.text), std::string::npos) << job.substr(0, 2000);
  }
}

// Every back end turns colours grey by the job's own conversion, taken at
// the document start: weights that keep blue alone make red black.
TEST_F(JobContext, BackEndsTakeTheJobsGreyConversion) {
  // Static storage keeps the bytes valid beyond the loop, whether or not the attribute holds on to
  // the pointer.
  static uint8_t blueOnly[4] = {8, 0, 0, 255};
  for (const auto kind : {zkmodel::BackEndKind::kPcl5, zkmodel::BackEndKind::kPclXL,
                          zkmodel::BackEndKind::kPostScript}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::unique_ptr<MPersistentComposite> model(zkmodel::BuildReferenceModel(kind));
    ASSERT_NE(model, nullptr);
    TestContext context(model->FindByKey(zkmodel::kConfigurationRootKey));
    GConfiguration* configuration = context.GetConfigurationRoot()->GetConfiguration();
    MPersistentObject* group = configuration ? configuration->FindByKey(GGrayConversion::kGroupKey) : nullptr;
    ASSERT_NE(group, nullptr);
    // The context's copy of the model holds copies of the blocks, which
    // start without their keys: the test's weights come in under theirs.
    group->Add(new GBinaryData(blueOnly, sizeof blueOnly, 0, GGrayConversion::kWeightsKey));
    ASSERT_EQ(context.BeginJob(), 0);
    // Must come before the document start, because that is when the back end takes the conversion
    // over.
    context.SetColorMode(2);
    context.BeginDocument(u"Report", u"out");
    ASSERT_EQ(context.SendPendingDocumentStart(), 0);
    const GGrayConversion* taken = nullptr;
    // The generator's type depends on the model, so the casts below are tried in turn. If none
    // fits, the pointer stays null and the test stops before using it.
    GPeripheral* backEnd = context.GetPDLGenerator();
    if (auto* pcl5 = dynamic_cast<GPcl5e*>(backEnd)) taken = &pcl5->GetGrayConversion();
    if (auto* xl = dynamic_cast<GKestrel*>(backEnd)) taken = &xl->GetGrayConversion();
    if (auto* ps = dynamic_cast<GPostScript*>(backEnd)) taken = &ps->GetGrayConversion();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->Gray(255, 0, 0), 0u);
    EXPECT_EQ(taken->Gray(0, 0, 255), 254u);
    ASSERT_EQ(context.SendAndCheck(context.MakeDocumentEnd()), 0);
  }
}

// Two jobs of one process, each on its own thread, keep their own document
// state, page numbering, grey conversion and font registration.
TEST_F(JobContext, TwoJobsOnTwoThreadsAtOnce) {
  TestContext other(printer_.Services());
  ASSERT_NE(other.GetCurrentSettings(), nullptr);
  TestContext* contexts[2] = {context_.get(), &other};
  const int32_t modes[2] = {2, 0};
  GGrayConversion::Mode expected[2];
  for (int i = 0; i < 2; ++i) {
    // Finds out beforehand, on one thread, which conversion each colour mode leads to. The mode is
    // then put back to 0, so the result checked at the end has to come from the thread's own call.
    contexts[i]->SetColorMode(modes[i]);
    expected[i] = contexts[i]->GetGrayConversion().GetMode();
    contexts[i]->SetColorMode(0);
  }
  uint32_t pages[2] = {0, 0};
  GFontOwner* owners[2] = {nullptr, nullptr};
  // Each thread uses its own context and its own array elements. The commands are made and
  // released but not sent, so the two threads do not write to the shared log.
  auto run = [&](int i) {
    TestContext& context = *contexts[i];
    context.handle = 900 + static_cast<uint32_t>(i);
    context.BeginJob();
    context.SetColorMode(modes[i]);
    delete context.MakeDocumentStart(u"a", u"b");
    // Different lengths, 20 and 30 pages, make a shared page counter show up as a wrong total.
    for (int page = 0; page < 20 + 10 * i; ++page) {
      GCommandRef start(context.MakePageStart());
      GCommandRef end(context.MakePageEnd());
    }
    pages[i] = context.GetPageCounter();
    owners[i] = FindFontOwner(context.handle);
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  // Read after both joins, so the results are complete and no thread is still writing to them.
  EXPECT_EQ(pages[0], 20u);
  EXPECT_EQ(pages[1], 30u);
  EXPECT_EQ(owners[0], contexts[0]);
  EXPECT_EQ(owners[1], contexts[1]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(contexts[i]->GetGrayConversion().GetMode(), expected[i]) << i;
    EXPECT_EQ(contexts[i]->GetFontDatabase()->GetOwner(), contexts[i]) << i;
  }
}

// A document cut off by a cache invalidation leaves nothing behind: the
// next document starts a clean job.
TEST_F(JobContext, InvalidatedCachesStartAfresh) {
  ASSERT_EQ(StartDocument(), 0);
  ASSERT_EQ(Page(), 0);
  // Sets the abort flag on top of the open document, to show that the invalidation clears both.
  context_->SetAbort();
  context_->InvalidateCaches(nullptr);
  EXPECT_EQ(context_->IsDocumentOpen(), 0);
  EXPECT_EQ(context_->CheckAbort(), 0);
  // The pending start is gone as well. As this call marks the job as failed, BeginJob is needed
  // below before the next document.
  EXPECT_EQ(context_->SendPendingDocumentStart(), GJobSettingsContext::kNoDocumentPending);
  ASSERT_NE(context_->GetFontDatabase(), nullptr);
  // Removes the bytes of the job that was cut off; the reader should see just the new one.
  provider_.log->bytes.clear();
  context_->BeginJob();
  ASSERT_EQ(StartDocument(), 0);
  ASSERT_EQ(Page(), 0);
  ASSERT_EQ(context_->SendAndCheck(context_->MakeDocumentEnd()), 0);
  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  EXPECT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Report\"");
}

// The document tells the printer whether it is reached through a direct
// connection, by the connection name the services were told.
TEST_F(JobContext, DirectConnectionIsMarked) {
  // Direct names give 1 and others 3. The match is on the beginning of the name and needs the full
  // prefix: DOT3 and US fall short, and the server path contains LPT1 but does not start with it.
  struct Case {
    const char16_t* name;
    int16_t value;
  } cases[] = {{u"", 3},      {u"LPT1:", 1}, {u"USB001", 1}, {u"DOT4_001", 1},
               {u"DOT3", 3},  {u"US", 3},    {u"COM1:", 3},  {u"\\\\server\\LPT1", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(RWWString(c.name).ToMultibyte().Data());
    context_->SetFourthName(c.name);
    std::unique_ptr<GState> state(context_->MakeDocumentState());
    auto* value = dynamic_cast<GValueAttribute*>(state->FindByKey(1012));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValue(), c.value);
  }
}

// Edge-to-edge printing gives every medium of the job the same margins on
// all sides, also the document's own paper.
TEST_F(JobContext, EdgeToEdgeMediaAreSymmetric) {
  // Value 1 of attribute 442 switches the feature on. An absent attribute, 0 and 2 leave the
  // medium exactly as listed.
  struct Case {
    int16_t edgeToEdge;  // -1: absent
    bool symmetric;
  } cases[] = {{-1, false}, {0, false}, {2, false}, {1, true}};
  MPersistentObject* settings = context_->GetCurrentSettings();
  SetValue(settings, 501, 5000);
  SetValue(settings, 502, 5000);
  delete settings->RemoveByKey(442);
  // The reference medium is fetched with 442 removed, so it shows the printer's normal margins.
  std::unique_ptr<GMedia> listed(context_->GetMediaForPaper(zkmodel::kLetter));
  ASSERT_NE(listed, nullptr);
  // A setting of 5000 is half an inch: a resolution of 600 would give 300 units.
  const int32_t margin = static_cast<int32_t>(listed->GetXResolution()) * 5000 / 10000;
  // The test says something only if the normal margin differs from the symmetric one; otherwise
  // both kinds of case would look the same.
  ASSERT_NE(listed->GetPrintableOrigin()->x, margin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edgeToEdge);
    delete settings->RemoveByKey(442);
    if (c.edgeToEdge >= 0) settings->Add(new GValueAttribute(c.edgeToEdge, 442));
    std::unique_ptr<GMedia> medium(context_->GetMediaForPaper(zkmodel::kLetter));
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->GetPageSize()->x, listed->GetPageSize()->x);
    if (c.symmetric) {
      EXPECT_EQ(medium->GetPrintableOrigin()->x, margin);
      EXPECT_EQ(medium->GetPrintableOrigin()->y, margin);
      EXPECT_EQ(medium->GetPrintableExtent()->x, listed->GetPageSize()->x - 2 * margin);
    } else {
      EXPECT_TRUE(medium->IsEqualTo(listed.get()));
    }
    std::unique_ptr<GState> state(context_->MakeDocumentState());
    auto* inState = dynamic_cast<GMedia*>(state->FindByKey(259));
    ASSERT_NE(inState, nullptr);
    EXPECT_EQ(inState->GetPrintableOrigin()->x == margin, c.symmetric);
  }
}

// The job's selection names one of the stored entries; the document
// carries that entry with the selection's mode.
TEST_F(JobContext, SelectedEntryComesFromTheStoredList) {
  MPersistentObject* job = context_->SettingsGroup(364);
  MPersistentObject* stored = context_->SettingsGroup(366);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(stored, nullptr);
  auto* list = new GAttributeComposite(378);
  for (const char* name : {"Draft", "Secret"}) {
    auto* entry = new GAttributeComposite(0);
    entry->Add(new GStringAttribute(name, 384));
    entry->Add(new GStringAttribute(std::string(name).append(" text").c_str(), 385));
    // The stored entry has mode 5, which no selection uses. A result of 0 or 1 must then come from
    // the selection.
    entry->Add(new GValueAttribute(5, 382));
    list->Add(entry);
  }
  delete stored->RemoveByKey(378);
  stored->Add(list);
  // Name 383 of the selection is matched against name 384 of the stored entries. A hit brings the
  // entry's text along; an unknown or absent name gives the default entry with mode 2 and no text.
  struct Case {
    const char* selected;  // null: no name in the selection
    int16_t mode;
    const char* text;      // 385 of the result, null: none
    bool has;
  } cases[] = {{"Secret", 0, "Secret text", true},
               {"Draft", 1, "Draft text", true},
               {"Missing", 0, nullptr, false},
               {nullptr, 0, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected ? c.selected : "(none)");
    auto* selection = new GAttributeComposite(379);
    selection->Add(new GValueAttribute(c.mode, 382));
    selection->Add(new GValueAttribute(0, 381));
    if (c.selected) selection->Add(new GStringAttribute(c.selected, 383));
    delete job->RemoveByKey(379);
    job->Add(selection);
    std::unique_ptr<MPersistentObject> entry(context_->GetSelectedEntry());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetKey(), 379u);
    auto* mode = dynamic_cast<GValueAttribute*>(entry->FindByKey(382));
    ASSERT_NE(mode, nullptr);
    auto* text = dynamic_cast<GStringAttribute*>(entry->FindByKey(385));
    if (c.text) {
      EXPECT_EQ(mode->GetValue(), c.mode);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->GetValue(), c.text);
      EXPECT_NE(entry->FindByKey(381), nullptr);
    } else {
      EXPECT_EQ(mode->GetValue(), 2);
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(context_->FindStoredEntry(379), nullptr);
    }
    // HasSelectedEntry reads the selection itself.
    EXPECT_EQ(context_->HasSelectedEntry(), c.mode != 2);
  }
}

// The printer's capabilities 113 and 120 resolve into a pair of flags
// that hold only together, for vector graphics.
TEST_F(JobContext, CapabilityPair) {
  // Capability 120 alone yields the pair 0, 1, and with flag 0x800000 it yields 0, 0. Capability
  // 113 alone yields nothing, and mode 3 switches both off even when both bits are there.
  struct Case {
    bool bit113, bit120;
    int16_t mode;   // attribute 255
    uint32_t flags;
    int32_t first, second;
  } cases[] = {
      {true, true, 1, 0, 1, 1},        {false, true, 1, 0, 0, 1},
      {true, false, 1, 0, 0, 0},       {true, true, 3, 0, 0, 0},
      {true, true, 1, 0x800000, 1, 1}, {false, true, 1, 0x800000, 0, 0},
  };
  auto* group = context_->GetPrinterConfiguration()->FindByKey(112);
  ASSERT_NE(group, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bit113 << c.bit120 << c.mode << " " << c.flags);
    delete group->RemoveByKey(113);
    delete group->RemoveByKey(120);
    // Puts in new capability objects instead of changing bits, so the job has to look them up
    // again by key. The third argument is the bit that is set.
    group->Add(c.bit113 ? new GCapabilities(113, 32, 1) : new GCapabilities(113, 32));
    group->Add(c.bit120 ? new GCapabilities(120, 32, 9) : new GCapabilities(120, 32));
    SetValue(context_->SettingsGroup(364), 255, c.mode);
    context_->SetAppFlags(c.flags);
    context_->BeginJob();
    EXPECT_EQ(context_->GetCapabilityFirst(), c.first);
    EXPECT_EQ(context_->GetCapabilitySecond(), c.second);
  }
}

// A delegate on the command gate may hold commands back; the remembered
// command passes without asking it.
class RefusingDelegate : public GCommandGateDelegate {
 public:
  // The counter lives in the test, since the delegate itself is gone by the time its deletion is
  // checked.
  explicit RefusingDelegate(int* deleted) : deleted_(deleted) {}
  ~RefusingDelegate() override { ++*deleted_; }
  void Attached(GCommandGate& gate, void* argument) override {
    attachedGate = &gate;
    attachedArgument = argument;
  }
  // A result of 0 lets the command pass; another value is the code that the sender gets back. The
  // count shows which commands were put to the delegate at all.
  uint16_t Ask(const GCommand*) override {
    ++asked;
    return refuse;
  }
  // The different return values tell the test whether the argument arrived: 11 or 10 here, and 41
  // or 40 for the fourth argument of the other form.
  int32_t Forward(void* argument) override { return argument ? 11 : 10; }
  int32_t Forward(void*, void*, void*, void* d) override { return d ? 41 : 40; }
  int32_t Test() override { return 7; }
  bool KeepOnDetach() override { return keep; }

  GCommandGate* attachedGate = nullptr;
  void* attachedArgument = nullptr;
  int asked = 0;
  uint16_t refuse = 0;
  bool keep = false;

 private:
  int* deleted_;
};

TEST_F(JobContext, GateDelegateHoldsCommandsBack) {
  ASSERT_EQ(StartDocument(), 0);
  int deleted = 0;
  auto* delegate = new RefusingDelegate(&deleted);
  int argument = 0;
  GCommandGate& gate = context_->Gate();
  gate.Attach(delegate, &argument);
  EXPECT_EQ(delegate->attachedGate, &gate);
  EXPECT_EQ(delegate->attachedArgument, &argument);
  EXPECT_EQ(gate.Forward(nullptr), 10);
  EXPECT_EQ(gate.Forward(nullptr, nullptr, nullptr, &argument), 41);
  EXPECT_EQ(gate.Test(), 7);

  delegate->refuse = 9;
  const std::string before = Bytes();
  // The delegate's code 9 comes straight back to the sender. Holding a command back is not a
  // failure, so the job state stays 0.
  EXPECT_EQ(context_->SendAndCheck(new GNoCommand(0)), 9);
  EXPECT_EQ(delegate->asked, 1);
  EXPECT_EQ(context_->GetJobState(), 0);
  // Remembered raw data passes the gate unasked.
  const char raw[] = "RAW";
  EXPECT_EQ(context_->SendRawBytes(reinterpret_cast<const uint8_t*>(raw), 3,
                                   GPassThroughCommand::kPcl5, false, true, false),
            0);
  EXPECT_EQ(delegate->asked, 1);
  // Searches from the old length onwards, so that only newly written bytes can match.
  EXPECT_NE(Bytes().find("RAW", before.size()), std::string::npos);

  delegate->keep = true;
  // The answer 2 means that the delegate asked to be kept: it is neither deleted nor replaced, and
  // may still be used on the next lines.
  EXPECT_EQ(gate.Detach(), 2);
  EXPECT_EQ(deleted, 0);
  delegate->keep = false;
  // The answer 1 means that the gate deleted the delegate. From here on the pointer is dead, and
  // the gate answers Test with 0 by itself.
  EXPECT_EQ(gate.Detach(), 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(gate.HasDelegate());
  EXPECT_EQ(gate.Test(), 0);
}

// The reference model keeps most of its job settings at the top of the
// settings tree, where the device mode writes them: the job takes them from
// there when its groups lack them.
TEST_F(JobContext, TopLevelSettingsReachTheJob) {
  MPersistentObject* settings = context_->GetCurrentSettings();
  ASSERT_NE(settings->FindByKey(291), nullptr);
  // Makes sure of the starting point: if the group had its own 291, the job would not need to look
  // at the top.
  ASSERT_EQ(context_->SettingsGroup(364)->FindByKey(291), nullptr);
  // Walks the direct children, because FindByKey also looks inside groups and could return a 249
  // from deeper down. The cast in the last return gives the lambda a single return type.
  auto* top = [&](uint32_t key) {
    std::unique_ptr<GCompositeIterator> it(settings->CreateIterator());
    while (it->Advance()) {
      if (it->Current()->GetKey() == key) return it->Current();
    }
    return static_cast<MPersistentObject*>(nullptr);
  }(249);
  ASSERT_NE(top, nullptr);
  // Sets the copy count to 4 and both resolution values to 300. The page end must then carry 4,
  // and the document's medium must be made for 300.
  SetValue(settings, 291, 4);
  SetValue(top, 323, 300);
  SetValue(top, 324, 300);

  std::unique_ptr<GState> document(context_->MakeDocumentState());
  auto* resolution = document->FindByKey(249);
  ASSERT_NE(resolution, nullptr);
  EXPECT_EQ(static_cast<GValueAttribute*>(resolution->FindByKey(323))->GetValue(), 300);
  auto* medium = dynamic_cast<GMedia*>(document->FindByKey(259));
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->GetXResolution(), 300u);
  GCommandRef end(context_->MakePageEnd());
  auto* copies = dynamic_cast<GValueAttribute*>(end->GetState()->FindByKey(257));
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(copies->GetValue(), 4);
  int32_t count = 2;
  // Returns the former count, 4, and writes the new one to where the setting was found, at the top
  // of the tree.
  EXPECT_EQ(context_->SetCopyCount(count), 4);
  EXPECT_EQ(static_cast<GValueAttribute*>(settings->FindByKey(291))->GetValue(), 2);
}

// One lookup for every reader: the setting in its group, else the one at
// the top of the tree, else the caller's fallback.
TEST_F(JobContext, GroupSettingsComeBeforeTheTopOfTheTree) {
  // The fallback -7 differs from both stored values, so the result shows where it came from.
  // BeginJob turns 3 into 2, 0 into 1, and an absent setting into 0.
  const struct {
    const char* name;
    bool inGroup;  // 296 = 3 in group 364
    bool atTop;    // 296 = 0 at the top
    int16_t value;
    int16_t format;  // what BeginJob makes of it
  } rows[] = {
      {"both", true, true, 3, 2},
      {"group only", true, false, 3, 2},
      {"top only", false, true, 0, 1},
      {"neither", false, false, -7, 0},
  };
  MPersistentObject* settings = context_->GetCurrentSettings();
  MPersistentObject* job = context_->SettingsGroup(364);
  ASSERT_NE(job, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The lookup from the top also finds a value inside the group, so the loop removes it from
    // whichever place holds it until none is left. The guard keeps it from running on without end.
    for (int guard = 0; guard < 4 && settings->FindByKey(296); ++guard) {
      MPersistentObject* parent = job->FindByKey(296) ? job : settings;
      delete parent->RemoveByKey(296);
    }
    ASSERT_EQ(settings->FindByKey(296), nullptr);
    if (row.inGroup) job->Add(new GValueAttribute(3, 296));
    if (row.atTop) settings->Add(new GValueAttribute(0, 296));
    EXPECT_EQ(context_->SettingValue(364, 296, -7), row.value);
    EXPECT_EQ(context_->JobValue(296, -7), row.value);
    // A group that is not there leaves the top's.
    EXPECT_EQ(context_->SettingValue(4242, 296, -7), row.atTop ? 0 : -7);
    // Sets the derived value back to 0, so that the one read after BeginJob cannot be left over
    // from the previous row.
    context_->InvalidateCaches(nullptr);
    EXPECT_EQ(context_->GetValue296(), 0);
    ASSERT_EQ(context_->BeginJob(), 0);
    EXPECT_EQ(context_->GetValue296(), row.format);
  }
}

// The context's font cache comes from the operating-system services, made
// for the context, and is emptied when memory is short.
class CountingFontCache : public GFontCache {
 public:
  explicit CountingFontCache(void* owner) : GFontCache(owner) {}
  // Counts the call and does nothing else, so the test sees how often emptying was requested.
  void Clear() override { ++clears; }
  int clears = 0;
};

class CacheFactory : public zktest::TestFactory {
 public:
  GFontCache* CreateFontCache(void* owner) override { return new CountingFontCache(owner); }
};

// Uses its own printer instead of the fixture, as the factory has to be given when the printer is
// built. The context must obtain its cache through that factory, with itself as owner.
TEST(JobContextFontCache, MadeByTheServicesAndEmptiedOnRequest) {
  zktest::ReferencePrinter printer([]() -> zktest::TestFactory* { return new CacheFactory; });
  ASSERT_NE(printer.Services(), nullptr);
  TestContext context(printer.Services());
  auto* cache = dynamic_cast<CountingFontCache*>(context.GetFontCache());
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetOwner(), static_cast<void*>(&context));
  EXPECT_EQ(cache->clears, 0);
  // One request leads to exactly one Clear; the zero checked just before shows that creating the
  // cache did not clear it.
  context.FreeMemory();
  EXPECT_EQ(cache->clears, 1);
}

}  // namespace jobctx_test
}  // namespace
