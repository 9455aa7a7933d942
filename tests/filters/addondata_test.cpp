// The add-on data filters over the real extension manager and the test
// extension module: the document and page events each filter hands on,
// what an extension's answers make of a page start and a page end, answers
// of nothing, the edits inside a spooled page, and the empty stored form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/gstate.h"
#include "filters/aafilter.h"
#include "filters/cmddisk.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"
#include "spooltest.h"
#include "support/extfixture.h"
#include "support/roundtrip.h"

namespace {
namespace addondata_test {

class AddOnData : public zktest::ExtensionFixture {
 protected:
  void SetUp() override {
    ExtensionFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Register(), 0);
    driver_->mask = 0x20 | 0x40 | 0x200 | 0x400 | 0x800 | 0x1000;
  }
  void Answer(uint32_t bit, const char* text) {
    ZkExtEventAnswer& answer = driver_->answers[driver_->answerCount++];
    answer.bit = bit;
    answer.length = static_cast<uint16_t>(std::strlen(text));
    std::memcpy(answer.data, text, answer.length);
  }
  GCommand* Start() { return new GDocumentStart(u"doc", u"out", services_, new GState(246), 0); }
};

// What came out for a command: "same", or the children of a composite,
// the command itself as "*" and pass-through data as its text.
std::string Shape(GCommand* in, GCommand* out) {
  if (out == in) return "same";
  if (!out || out->ClassId() != GCommandComposite::kClassId) return "other";
  std::string shape;
  const auto* composite = static_cast<GCommandComposite*>(out);
  for (uint32_t i = 0; i < composite->GetChildCount(); ++i) {
    GCommand* child = composite->ChildAt(i);
    if (!shape.empty()) shape += " ";
    if (child == in) {
      shape += "*";
    } else if (const auto* pass = dynamic_cast<const GPassThroughCommand*>(child)) {
      shape += std::string(reinterpret_cast<const char*>(pass->GetData()), pass->GetLength());
    } else {
      shape += "?";
    }
  }
  return shape;
}

std::string Through(GPeripheral& filter, GCommand* command) {
  GCommandRef in(command);
  GCommandRef out(filter.ProcessCommand(command));
  return Shape(command, out.Get());
}

TEST_F(AddOnData, EachFilterHandsOnItsEvents) {
  Answer(0x200, "early start");
  Answer(0x400, "early end");
  Answer(0x800, "late start");
  Answer(0x1000, "late end");
  GAAFilter1 early;
  GAAFilter2 late;
  GCommandRef start(Start());
  GCommandRef(early.ProcessCommand(start.Get()));
  EXPECT_EQ(driver_->initialized, 1);
  EXPECT_EQ(early.GetExtensionManager(), services_->GetExtensionManager());
  GCommandRef(late.ProcessCommand(start.Get()));
  EXPECT_EQ(driver_->initialized, 1);  // the late filter only keeps the job
  EXPECT_EQ(late.GetExtensionManager(), services_->GetExtensionManager());

  struct Case {
    GPeripheral* filter;
    bool pageStart;
    const char* shape;
  } cases[] = {
      {&early, true, "* early start"},
      {&early, false, "early end *"},
      {&late, true, "* late start"},
      {&late, false, "late end *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    GCommand* page = c.pageStart ? static_cast<GCommand*>(new GPageStart(new GState(256), 0)) : new GPageEnd;
    EXPECT_EQ(Through(*c.filter, page), c.shape);
  }
  // Other commands reach no extension.
  const int events = driver_->eventCount;
  EXPECT_EQ(Through(late, new GCommandComposite(0)), "same");
  EXPECT_EQ(driver_->eventCount, events);

  // The document end goes to the extensions through the late filter only.
  EXPECT_EQ(Through(early, new GDocumentEnd), "same");
  EXPECT_EQ(driver_->terminated, 0);
  EXPECT_EQ(Through(late, new GDocumentEnd), "same");
  EXPECT_EQ(driver_->terminated, 1);
  const std::vector<uint32_t> expected = {0x20, 0x200, 0x400, 0x800, 0x1000, 0x40};
  EXPECT_EQ(std::vector<uint32_t>(driver_->events, driver_->events + driver_->eventCount), expected);
}

TEST_F(AddOnData, AnswersOfNothingLeaveTheCommandAsItCame) {
  Answer(0x200, "");  // data of no bytes
  GAAFilter1 early;
  GCommandRef start(Start());
  GCommandRef(early.ProcessCommand(start.Get()));
  EXPECT_EQ(Through(early, new GPageStart(new GState(256), 0)), "same");  // answered nothing
  EXPECT_EQ(Through(early, new GPageEnd), "same");                        // not answered
  EXPECT_EQ(driver_->eventCount, 3);

  // Without a job (no document start yet, or services without a manager)
  // everything passes.
  GAAFilter2 idle;
  EXPECT_EQ(Through(idle, new GPageStart(new GState(256), 0)), "same");
  EXPECT_EQ(idle.GetContext(), nullptr);
}

TEST_F(AddOnData, TheLateFilterEditsPagesSpooledToDisk) {
  Answer(0x800, "late start");
  Answer(0x1000, "late end");
  GAAFilter1 early;
  GAAFilter2 late;
  GCommandRef start(Start());
  GCommandRef(early.ProcessCommand(start.Get()));
  GCommandRef(late.ProcessCommand(start.Get()));

  const zktest::SpoolDir dir;
  auto* page = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("p.tpg")), 1, 0);
  GCommandRef held(page);
  page->AddCounted(GObjectRef(new GPageStart(new GState(256), 0)));
  page->AddCounted(GObjectRef(new GPageEnd));
  page->AddCounted(GObjectRef(new GDocumentEnd));
  ASSERT_EQ(page->HasError(), 0);
  GCommandRef out(late.ProcessCommand(page));
  EXPECT_EQ(out.Get(), page);
  EXPECT_TRUE(page->IsChanged());
  EXPECT_EQ(driver_->terminated, 1);

  // The page start and page end now stand in composites with the data.
  std::vector<std::string> shapes;
  std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
  while (it->Advance()) {
    const GObjectRef child = it->CurrentCounted();
    auto* command = AsCommand(child.Get());
    ASSERT_NE(command, nullptr);
    std::string shape = std::to_string(command->ClassId());
    if (command->ClassId() == GCommandComposite::kClassId) {
      const auto* composite = static_cast<GCommandComposite*>(command);
      for (uint32_t i = 0; i < composite->GetChildCount(); ++i) {
        const auto* pass = dynamic_cast<const GPassThroughCommand*>(composite->ChildAt(i));
        shape += " " + (pass ? std::string(reinterpret_cast<const char*>(pass->GetData()), pass->GetLength())
                             : std::to_string(composite->ChildAt(i)->ClassId()));
      }
    }
    shapes.push_back(shape);
  }
  EXPECT_EQ(shapes, (std::vector<std::string>{"605 709 late start", "605 late end 710", "706"}));
  EXPECT_EQ(page->HasError(), 0);
}

TEST(AddOnDataForm, NothingIsStored) {
  for (GPeripheral* filter : {static_cast<GPeripheral*>(new GAAFilter1), static_cast<GPeripheral*>(new GAAFilter2)}) {
    const GCountedPtr held(filter);
    SCOPED_TRACE(filter->ClassId());
    EXPECT_EQ(filter->ContentsSize(), 0u);
    // A restored filter is a default one, and saves as the first did.
    for (const zktest::StoredForm form : zktest::AllForms()) {
      SCOPED_TRACE(zktest::FormName(form));
      const std::string bytes = zktest::Save(*filter, form);
      bool clean = false;
      std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, form, &clean));
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(clean);
      EXPECT_EQ(back->ClassId(), filter->ClassId());
      EXPECT_EQ(zktest::Save(*back, form), bytes);
      EXPECT_EQ(static_cast<GAddOnDataFilter*>(back.get())->GetContext(), nullptr);
    }
    EXPECT_EQ(filter->GetAlteredFeatures(), 0u);
    EXPECT_TRUE(filter->IsKindOf(filter->ClassId()) && filter->IsKindOf(760) && filter->IsKindOf(751));
  }
}

}  // namespace addondata_test
}  // namespace
