// The page-order filters: reverse order, copy page, manual duplex and
// letterhead, alone and one after the other as the model's chain puts them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "filters/booklet.h"
#include "filters/cmddisk.h"
#include "filters/copypage.h"
#include "filters/layout.h"
#include "filters/letterhd.h"
#include "filters/mduplex.h"
#include "filters/nupfiltr.h"
#include "filters/reverse.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pcomp.h"
#include "jobstream/raster.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "spooltest.h"
#include "support/bytes.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "support/zkrun.h"

namespace {
namespace pageorder_test {

using zktest::TestJob;

// ------------------------------------------------------------ the printer

struct Printer {
  int16_t letterhead = 1;     // 308
  int16_t duplexKind = 0;     // 245
  int16_t duplexUnit = 1;     // 204
  bool duplexMedia = false;   // list 188 with Letter (1)
  const char* table = "LOW";  // the text of table 906 for selection 0
  int32_t trayCapacity = 150; // of tray 7
  int32_t binExtra = 1;       // of bin 1
};

GConfiguration* MakePrinter(const Printer& p) {
  auto* c = new GConfiguration(198);
  c->Add(new GValueAttribute(p.letterhead, 308));
  c->Add(new GValueAttribute(p.duplexKind, 245));
  c->Add(new GValueAttribute(p.duplexUnit, 204));
  if (p.duplexMedia) {
    auto* media = new GAttributeComposite(188);
    media->Add(new GValueAttribute(1, 0));
    c->Add(media);
  }
  auto* table = new MAssociationList(906);
  table->AddAssociation(new MPersistentAssociation(new GValueAttribute(0, 0), new GSelectionString(p.table, 0, 0), 0));
  table->AddAssociation(new MPersistentAssociation(new GValueAttribute(1, 0), new GSelectionString("HIGH", 1, 0), 0));
  c->Add(table);
  auto* units = new GAttributeComposite(90);
  auto* input = new GPaperHandlingDevice("In", GPaperHandlingDevice::kPaperSource, 0, 1, 0, 0, 0);
  auto* trays = new GAttributeComposite(0);
  trays->Add(new GTray(0, "Tray", 7, 0, 0, p.trayCapacity, -1, nullptr, "Tray", nullptr, 0));
  input->AddMember(1, GCountedPtr(trays));
  units->Add(input);
  auto* output = new GPaperHandlingDevice("Out", GPaperHandlingDevice::kOutput, 0, 1, 0, 0, 0);
  auto* bins = new GAttributeComposite(0);
  bins->Add(new GBin(0, "Bin", 1, 0, 0, 100, -1, 0, p.binExtra, "Bin", nullptr, 0));
  output->AddMember(1, GCountedPtr(bins));
  units->Add(output);
  c->Add(units);
  return c;
}

// ------------------------------------------------------------ the job

GMedia* Medium(const char* deviceName, int16_t id = 1) {
  return new GMedia("Letter", {5100, 6600}, {4800, 6180}, {150, 120}, 0, id, 600, 600, 259, 0,
                    nullptr, deviceName);
}

struct Doc {
  int16_t reverse = 0;     // 710
  int16_t duplex = 0;      // 253
  const char* medium = "Plain Paper";
  int16_t force = 0;       // 905
  int16_t selection = -1;  // 907
  int16_t copies = 1;      // 291
  int16_t collated = 1;    // 247
  int16_t bin = 1;         // 248
};

GDocumentStart* Start(TestJob& job, const Doc& d) {
  auto* s = new GState(246);
  s->Add(Medium(d.medium));
  for (auto [key, value] : {std::pair{710, d.reverse}, {253, d.duplex}, {905, d.force}, {907, d.selection},
                            {291, d.copies}, {247, d.collated}, {248, d.bin}}) {
    s->Add(new GValueAttribute(value, static_cast<uint32_t>(key)));
  }
  return new GDocumentStart(u"doc", u"out", &job, s, 0);
}

// A page: its start (orientation, tray, medium and copies as given), a
// null command whose key is 1000 + its number, and its end.
struct Page {
  int16_t number;
  int16_t orientation = 0;
  int16_t tray = 7;
  const char* medium = nullptr;
  int16_t startCopies = 0;  // 257 of the start, 0: none
  int16_t endCopies = 0;    // 257 of the end, 0: none
  int16_t duplex = -1;      // 253 of the start, -1: none
};

std::vector<GCommand*> PageCommands(const Page& p) {
  auto* s = new GState(256);
  s->Add(new GValueAttribute(p.orientation, 265));
  s->Add(new GValueAttribute(p.tray, 258));
  if (p.medium) s->Add(Medium(p.medium));
  if (p.startCopies) s->Add(new GValueAttribute(p.startCopies, 257));
  if (p.duplex >= 0) s->Add(new GValueAttribute(p.duplex, 253));
  auto* e = new GState(256);
  if (p.endCopies) e->Add(new GValueAttribute(p.endCopies, 257));
  return {new GPageStart(s, 0), new GNullCommand(static_cast<uint32_t>(1000 + p.number)), new GPageEnd(e, 0)};
}

// What comes out of a filter or chain, in the order it comes out.
class Output {
 public:
  void Take(GCommand* out) {
    GCommandRef held(out);
    if (held && held->ClassId() != GNoCommand::kClassId) outs.push_back(held);
  }
  // The leaf commands, spooled pages read through their iterators.
  std::vector<GCommandRef> Leaves() const {
    std::vector<GCommandRef> leaves;
    std::function<void(GCommand*)> walk = [&](GCommand* c) {
      if (!c) return;
      if (c->ClassId() == GCommandComposite::kClassId) {
        // Through the list's own walk: a replay list may stand one child
        // for several entries.
        std::unique_ptr<GCompositeIterator> it(c->CreateIterator());
        while (it->Advance()) walk(AsCommand(it->Current()));
      } else if (c->ClassId() == GCommandCompositeOnDisk::kClassId) {
        std::unique_ptr<GCompositeIterator> it(c->CreateIterator());
        while (it->Advance()) {
          const GObjectRef o = it->CurrentCounted();
          walk(dynamic_cast<GCommand*>(o.Get()));
        }
      } else {
        leaves.emplace_back(c);
      }
    };
    for (const GCommandRef& out : outs) walk(out.Get());
    return leaves;
  }
  // The pages in output order by number (0 for a blank page), with "S"
  // and "E" for the document's start and end and "H" for a first half.
  std::string Sequence() const {
    std::string text;
    for (const GCommandRef& c : Leaves()) {
      switch (c->ClassId()) {
        case GDocumentStart::kClassId: text += "S "; break;
        case GDocumentEnd::kClassId: text += "E"; break;
        case GManualDuplexFirstHalf::kClassId: text += "H "; break;
        case GPageStart::kClassId: blank_ = true; break;
        case GNullCommand::kClassId:
          if (c->GetKey() >= 1000) {
            text += std::to_string(c->GetKey() - 1000) + " ";
            blank_ = false;
          }
          break;
        case GPageEnd::kClassId:
          if (blank_) text += "0 ";
          break;
        default: break;
      }
    }
    return text;
  }
  // The sheets in output order, each with the numbers of its pages
  // ("[3|4]", "[]" for a blank one), and "S", "H" and "E" as above.
  std::string Sheets() const {
    std::string text, sheet;
    bool open = false;
    for (const GCommandRef& c : Leaves()) {
      switch (c->ClassId()) {
        case GDocumentStart::kClassId: text += "S "; break;
        case GDocumentEnd::kClassId: text += "E"; break;
        case GManualDuplexFirstHalf::kClassId: text += "H "; break;
        case GPageStart::kClassId:
          if (open) text += "[" + sheet + "?";  // a sheet without its end
          open = true;
          sheet.clear();
          break;
        case GNullCommand::kClassId:
          if (c->GetKey() >= 1000) sheet += (sheet.empty() ? "" : "|") + std::to_string(c->GetKey() - 1000);
          break;
        case GPageEnd::kClassId:
          text += "[" + sheet + "] ";
          open = false;
          sheet.clear();
          break;
        default: break;
      }
    }
    return text;
  }
  // The copies each sheet asks of the printer, as a back end merges the
  // states it meets: the last copy count (257) before the sheet's end
  // (0: none).
  std::vector<int16_t> SheetCopies() const {
    std::vector<int16_t> copies;
    int16_t last = 0;
    for (const GCommandRef& c : Leaves()) {
      if (c->ClassId() == GPageStart::kClassId) last = 0;
      last = GLayoutFilter::ValueOf(c->GetState(), 257, last);
      if (c->ClassId() == GPageEnd::kClassId) copies.push_back(last);
    }
    return copies;
  }
  // A value of each page start's state, in output order (-1: none).
  std::vector<int16_t> StartValues(uint32_t key) const {
    std::vector<int16_t> values;
    for (const GCommandRef& c : Leaves()) {
      if (c->ClassId() == GPageStart::kClassId) values.push_back(GLayoutFilter::ValueOf(c->GetState(), key, -1));
    }
    return values;
  }
  std::vector<GCommandRef> outs;

 private:
  mutable bool blank_ = false;
};

void SendPages(GPeripheral& f, Output& out, std::initializer_list<Page> pages) {
  for (const Page& p : pages) {
    for (GCommand* c : PageCommands(p)) out.Take(f.ProcessCommand(GCommandRef(c).Get()));
  }
}

void Send(GPeripheral& f, Output& out, GCommand* command) { out.Take(f.ProcessCommand(GCommandRef(command).Get())); }

// ------------------------------------------------------------ reverse order

TEST(ReverseFilter, ReplaysTheLastPageFirst) {
  TestJob job(0x21, MakePrinter({}));
  GReverseFilter filter;
  Output out;
  Send(filter, out, Start(job, {.reverse = 1}));
  EXPECT_EQ(filter.GetAlteredFeatures(), 4u);
  SendPages(filter, out, {{1}, {2}, {3}});
  EXPECT_TRUE(out.outs.empty());
  Send(filter, out, new GDocumentEnd(0));
  EXPECT_EQ(out.Sequence(), "S 3 2 1 E");
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
  EXPECT_EQ(GPageLock::HoldCount(), 0);
}

// A document's pages keep their objects decoded for their replay while
// they fit in the budget; once the pages that do not are three times those
// that do, the pages kept let theirs go (they are read from their files)
// and the later ones keep none. The first pages of a long reversed job,
// replayed last, once held the budget from their spooling to the end.
TEST(ReverseFilter, ALongDocumentsPagesKeepNothingDecodedBeforeTheReplay) {
  TestJob job(0x23, MakePrinter({}));
  const auto spool = [&](GReverseFilter& filter, Output& out, int16_t pages) {
    Send(filter, out, Start(job, {.reverse = 1}));
    for (int16_t n = 1; n <= pages; ++n) {
      std::vector<GCommand*> page = PageCommands({.number = n});
      // Some drawing (keys below the pages' numbers).
      for (uint32_t i = 0; i < 100; ++i) page.insert(page.end() - 1, new GNullCommand(100 + i));
      for (GCommand* c : page) Send(filter, out, c);
    }
  };
  uint64_t onePage = 0;
  {
    GReverseFilter filter;
    Output out;
    spool(filter, out, 1);
    onePage = GDecodedStoreBytes();
    Send(filter, out, new GDocumentEnd(0));
  }
  ASSERT_GT(onePage, 0u);
  const zktest::DecodedBudget budget(onePage * 7 / 2);
  for (const int16_t pages : {3, 11, 12}) {
    SCOPED_TRACE(testing::Message() << pages << " pages");
    GReverseFilter filter;
    Output out;
    spool(filter, out, pages);
    EXPECT_EQ(GDecodedStoreBytes(), pages < 12 ? 3 * onePage : 0u);
    Send(filter, out, new GDocumentEnd(0));
    std::string wanted = "S ";
    for (int16_t n = pages; n >= 1; --n) wanted += std::to_string(n) + " ";
    EXPECT_EQ(out.Sequence(), wanted + "E");
    EXPECT_EQ(GPageLock::HoldCount(), 0);
  }
  EXPECT_EQ(GDecodedStoreBytes(), 0u);
}

TEST(ReverseFilter, DocumentWithoutReverseOrderPassesUnchanged) {
  TestJob job(0x22, MakePrinter({}));
  GReverseFilter filter;
  Output out;
  Send(filter, out, Start(job, {.reverse = 0}));
  SendPages(filter, out, {{1}, {2}});
  Send(filter, out, new GDocumentEnd(0));
  EXPECT_EQ(out.outs.size(), 8u);
  EXPECT_EQ(out.Sequence(), "S 1 2 E");
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
}

// Letterhead handling: blank pages keep each page on its side once the
// order is reversed; a blank page carries the first page's state, the pad
// page the last page's tray and medium name.
TEST(ReverseFilter, LetterheadBlankAndPaddingPages) {
  struct Case {
    const char* what;
    Doc doc;
    std::vector<Page> pages;
    const char* sequence;
    std::vector<int16_t> trays;
  } cases[] = {
      {"odd count: padded", {.reverse = 1, .duplex = 2, .medium = "Letterhead"},
       {{1, 0, 7, "Letterhead"}, {2, 0, 7, "Letterhead"}, {3, 0, 9, "Letterhead"}}, "S 0 3 2 1 E", {9, 9, 7, 7}},
      {"page 2 on plain paper", {.reverse = 1, .duplex = 2, .medium = "Letterhead"},
       {{1, 0, 7, "Letterhead"}, {2, 0, 7, "Plain Paper"}}, "S 0 2 0 1 E", {7, 7, 7, 7}},
      {"simplex: no letterhead handling", {.reverse = 1, .duplex = 0, .medium = "Letterhead"},
       {{1, 0, 7, "Letterhead"}, {2, 0, 7, "Plain Paper"}, {3, 0, 9, "Letterhead"}}, "S 3 2 1 E", {9, 7, 7}},
      {"905 set", {.reverse = 1, .duplex = 2, .medium = "Letterhead", .force = 1},
       {{1, 0, 7, "Letterhead"}}, "S 1 E", {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x23, MakePrinter({}));
    GReverseFilter filter;
    Output out;
    Send(filter, out, Start(job, c.doc));
    for (const Page& p : c.pages) SendPages(filter, out, {p});
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), c.sequence);
    EXPECT_EQ(out.StartValues(258), c.trays);
  }
  // The pad page's medium takes the last page's name.
  TestJob job(0x24, MakePrinter({}));
  GReverseFilter filter;
  Output out;
  Send(filter, out, Start(job, {.reverse = 1, .duplex = 2, .medium = "Letterhead"}));
  SendPages(filter, out, {{1, 0, 7, "Letterhead"}, {2, 0, 7, "Plain Paper"}, {3, 0, 7, "Bond"}});
  Send(filter, out, new GDocumentEnd(0));
  ASSERT_EQ(out.Sequence(), "S 0 3 0 2 0 1 E");
  const GCommandRef pad = out.Leaves()[1];
  EXPECT_EQ(*GLayoutFilter::MediumOf(pad->GetState(), 259)->GetDeviceName(), RWCString("Bond"));
}

// The page lock is held from a page start to its page end, and given back
// on a failed page start and on a job abort in mid-page.
TEST(ReverseFilter, PageLockIsHeldForAWholePageAndAlwaysGivenBack) {
  TestJob job(0x25, MakePrinter({}));
  GReverseFilter filter;
  Output out;
  Send(filter, out, Start(job, {.reverse = 1}));
  Send(filter, out, new GPageStart(0));
  EXPECT_TRUE(filter.HoldsPageLock());
  EXPECT_EQ(GPageLock::HoldCount(), 1);
  Send(filter, out, new GJobAbort(0));
  EXPECT_FALSE(filter.HoldsPageLock());
  EXPECT_EQ(GPageLock::HoldCount(), 0);

  filter.Reset();  // as the chain does before each document
  Send(filter, out, Start(job, {.reverse = 1}));
  std::filesystem::remove_all(filter.SpoolDirectory());
  out.outs.clear();
  Send(filter, out, new GPageStart(0));
  ASSERT_EQ(out.outs.size(), 1u);
  EXPECT_EQ(out.outs[0]->ClassId(), GErrorCommand::kClassId);
  EXPECT_FALSE(filter.HoldsPageLock());
  EXPECT_EQ(GPageLock::HoldCount(), 0);
}

TEST(ReverseFilter, DrawingBetweenPagesPassesUnchanged) {
  TestJob job(0x26, MakePrinter({}));
  GReverseFilter filter;
  Output out;
  Send(filter, out, Start(job, {.reverse = 1}));
  SendPages(filter, out, {{1}});
  auto* between = new GNullCommand(5);
  const GCommandRef held(between);
  EXPECT_EQ(filter.ProcessCommand(between), between);
  SendPages(filter, out, {{2}});
  Send(filter, out, new GDocumentEnd(0));
  EXPECT_EQ(out.Sequence(), "S 2 1 E");
}

// ------------------------------------------------------------ copy page

TEST(CopyPageFilter, EachPageFollowsItselfAsTheSameSpooledPage) {
  TestJob job(0x31, MakePrinter({}));
  GCopyPageFilter filter;
  Output out;
  auto* start = Start(job, {.selection = 0, .copies = 3, .collated = 1});
  Send(filter, out, start);
  EXPECT_EQ(filter.GetAlteredFeatures(), 4u);
  SendPages(filter, out, {{1, 0, 7, nullptr, 3, 3}, {2, 0, 7, nullptr, 3}});
  Send(filter, out, new GDocumentEnd(0));
  EXPECT_EQ(out.Sequence(), "S 1 1 1 2 2 2 E");
  ASSERT_EQ(out.outs.size(), 1u);
  std::vector<MPersistentObject*> entries;
  std::unique_ptr<GCompositeIterator> it(out.outs[0]->CreateIterator());
  while (it->Advance()) entries.push_back(it->Current());
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[1], entries[3]);
  EXPECT_EQ(entries[4], entries[6]);
  EXPECT_NE(entries[3], entries[4]);
  // The printer is told one copy, of the document and of each page.
  EXPECT_EQ(GLayoutFilter::ValueOf(static_cast<GCommand*>(entries[0])->GetState(), 291, 0), 1);
  EXPECT_EQ(out.StartValues(257), (std::vector<int16_t>{1, 1, 1, 1, 1, 1}));
  for (const GCommandRef& c : out.Leaves()) {
    if (c->ClassId() == GPageEnd::kClassId) {
      EXPECT_LE(GLayoutFilter::ValueOf(c->GetState(), 257, 1), 1);
    }
  }
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
}

TEST(CopyPageFilter, CopiesComeFromThePageEndAndTheDocument) {
  struct Case {
    const char* what;
    Printer printer;
    Doc doc;
    const char* sequence;
  } cases[] = {
      {"page end asks 2 of 3", {}, {.selection = 0, .copies = 3}, "S 1 1 2 2 2 E"},
      {"one copy", {}, {.selection = 0, .copies = 1}, "S 1 2 E"},
      {"the printer collates them", {}, {.selection = 0, .copies = 3, .collated = 3}, "S 1 2 E"},
      {"HIGH", {}, {.selection = 1, .copies = 3}, "S 1 2 E"},
      {"no selection", {}, {.selection = -1, .copies = 3}, "S 1 2 E"},
      {"not exactly LOW", {.table = "LOW "}, {.selection = 0, .copies = 3}, "S 1 2 E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x32, MakePrinter(c.printer));
    GCopyPageFilter filter;
    Output out;
    Send(filter, out, Start(job, c.doc));
    SendPages(filter, out, {{1, 0, 7, nullptr, 0, 2}, {2}});
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), c.sequence);
  }
}

// On sheets the printer prints on both sides, the copies repeat sheets,
// not pages: a page once found its own copy on its back. A sheet with one
// page (the last of an odd count, a page followed by one printed on one
// side or copied a different number of times) gets a blank back with each
// copy but the job's last, with the page's own state. The list holds
// each page once whatever the copies (a last page of one side twice: with
// its blank backs, and alone).
TEST(CopyPageFilter, TwoSidedCopiesRepeatSheets) {
  struct Case {
    const char* what;
    int16_t duplex;
    int16_t copies;
    std::vector<Page> pages;
    const char* sequence;
    uint32_t children;  // of the list, between the document's start and end
  } cases[] = {
      {"long edge, odd count", 2, 2, {{1}, {2}, {3}}, "S 1 2 1 2 3 0 3 E", 5},
      {"short edge, whole sheets", 1, 3, {{1}, {2}, {3}, {4}}, "S 1 2 1 2 1 2 3 4 3 4 3 4 E", 4},
      {"one page", 2, 2, {{1}}, "S 1 0 1 E", 3},
      {"one-sided", 0, 2, {{1}, {2}, {3}}, "S 1 1 2 2 3 3 E", 3},
      {"a page on one side", 2, 2, {{1}, {.number = 2, .duplex = 0}, {3}}, "S 1 0 1 0 2 2 3 0 3 E", 6},
      {"a page copied more often", 2, 2, {{.number = 1, .endCopies = 3}, {2}, {3}}, "S 1 0 1 0 1 0 2 3 2 3 E", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x35, MakePrinter({}));
    GCopyPageFilter filter;
    Output out;
    Send(filter, out, Start(job, {.duplex = c.duplex, .selection = 0, .copies = c.copies}));
    for (const Page& p : c.pages) SendPages(filter, out, {p});
    auto* replay = dynamic_cast<GRepeatedList*>(filter.ReplayComposite());
    ASSERT_NE(replay, nullptr);
    const GCommandRef list(replay);
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), c.sequence);
    EXPECT_EQ(replay->Children().GetChildCount(), c.children + 2);
    EXPECT_EQ(out.StartValues(258), std::vector<int16_t>(out.StartValues(258).size(), 7));
    for (int16_t asked : out.SheetCopies()) EXPECT_LE(asked, 1);
  }
}

// Many copies of many pages: the filter's page list and its replay list
// hold each page once, whatever the copies, and a chain's walk meets every
// copy, each the page itself, with nothing kept for it.
TEST(CopyPageFilter, ListsHoldEachPageOnceWhateverTheCopies) {
  constexpr int16_t kPages = 40;
  constexpr int16_t kCopies = 250;
  TestJob job(0x34, MakePrinter({}));
  const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
  auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
  auto* copy = new GCopyPageFilter("Copy Page", nullptr, nullptr, 0);
  chain->Add(copy);
  auto* last = new zktest::RecordingPeripheral;
  chain->Add(last);
  chain->Reset();
  Output out;
  Send(*chain, out, Start(job, {.selection = 0, .copies = kCopies, .collated = 1}));
  for (int16_t n = 1; n <= kPages; ++n) {
    SendPages(*chain, out, {{n}});
    ASSERT_EQ(copy->Pages().size(), static_cast<size_t>(n));
  }
  const GCommandRef end(new GDocumentEnd(0));
  // The list the filter replays, before the chain walks it.
  auto* replay = dynamic_cast<GRepeatedList*>(copy->ReplayComposite());
  ASSERT_NE(replay, nullptr);
  Send(*chain, out, end.Get());
  EXPECT_EQ(replay->Children().GetChildCount(), static_cast<uint32_t>(kPages) + 2);
  EXPECT_EQ(replay->EntryCount(), uint64_t{kPages} * kCopies + 2);
  EXPECT_EQ(replay->ReplacedEntries(), 0u);
  // Each copy reached the last stage: its page start and its page end.
  size_t starts = 0;
  for (const zktest::HandlerCall& call : last->Calls()) starts += call.handler == "HandlePageStart";
  EXPECT_EQ(starts, size_t{kPages} * kCopies);
  ASSERT_EQ(out.outs.size(), 1u);
  EXPECT_NE(out.outs[0]->ClassId(), GErrorCommand::kClassId);
}

// An upstream replay: a whole page, a page split over two composites and
// a spooled page, each counted and copied; after the first half the
// document end sends only what came after it.
TEST(CopyPageFilter, TakesReplaysApartPageByPage) {
  TestJob job(0x33, MakePrinter({}));
  GReverseFilter upstream;  // makes the spooled page
  Output spooled;
  Send(upstream, spooled, Start(job, {.reverse = 1}));
  SendPages(upstream, spooled, {{4}});
  Send(upstream, spooled, new GDocumentEnd(0));
  auto* spooledReplay = static_cast<GCommandComposite*>(spooled.outs.at(0).Get());

  GCopyPageFilter filter;
  Output out;
  auto* first = new GCommandComposite(0);
  first->Add(Start(job, {.selection = 0, .copies = 2}));
  auto* whole = new GCommandComposite(0);
  for (GCommand* c : PageCommands({1})) whole->Add(c);
  first->Add(whole);
  auto page2 = PageCommands({2});
  auto* head = new GCommandComposite(0);
  head->Add(page2[0]);
  head->Add(page2[1]);
  auto* tail = new GCommandComposite(0);
  tail->Add(page2[2]);
  first->Add(head);
  first->Add(tail);
  first->Add(new GManualDuplexFirstHalf(0));
  Send(filter, out, first);
  EXPECT_TRUE(filter.FirstHalfSent());
  auto* second = new GCommandComposite(0);
  second->Add(spooledReplay->ChildAt(1));
  second->Add(new GDocumentEnd(0));
  Send(filter, out, second);
  EXPECT_EQ(out.Sequence(), "S 1 1 2 2 H 4 4 E");
}

// A page file whose header was forged between its spooling and its replay
// (its end far past its bytes) fails the job where it is walked, and
// nothing is written to it.
TEST(ReverseFilter, APageFileForgedBeforeItsReplayFailsTheJob) {
  const zktest::DecodedBudget budget(0);  // the replay reads the files
  TestJob job(0x27, MakePrinter({}));
  const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
  auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
  auto* reverse = new GReverseFilter("Reverse", nullptr, nullptr, 0);
  chain->Add(reverse);
  chain->Add(new zktest::RecordingPeripheral);
  chain->Reset();
  Output out;
  Send(*chain, out, Start(job, {.reverse = 1}));
  SendPages(*chain, out, {{1}, {2}});
  const std::string page = reverse->PageFileName().Std();
  std::string bytes = zktest::ReadFile(page);
  ASSERT_GT(bytes.size(), 12u);
  zktest::Put32(&bytes, 4, static_cast<int32_t>(bytes.size()) + (64 << 20));
  ASSERT_TRUE(zktest::WriteFile(page, bytes));
  RWClearInputErrors();
  Send(*chain, out, new GDocumentEnd(0));
  ASSERT_EQ(out.outs.size(), 1u);
  EXPECT_EQ(out.outs[0]->ClassId(), GErrorCommand::kClassId);
  EXPECT_GT(RWInputErrorCount(), 0u);
  EXPECT_EQ(zktest::ReadFile(page), bytes);
  out.outs.clear();
  Send(*chain, out, new GJobAbort(0));
}

// ------------------------------------------------------------ manual duplex

// Bin 1 stacks face down (extra value 1) and the duplex kind is 2: the
// second pass is kind 2; the tray is not one of the printer's, so the
// first pass is kind 1.
Printer ManualPrinter() { return {.duplexKind = 2, .duplexUnit = 0}; }

TEST(ManualDuplexFilter, FivePagesGoOutInTwoPasses) {
  for (int16_t duplex : {2, 1}) {
    SCOPED_TRACE(duplex);
    TestJob job(0x41, MakePrinter(ManualPrinter()));
    GManualDuplexFilter filter;
    Output out;
    Send(filter, out, Start(job, {.duplex = duplex}));
    ASSERT_EQ(filter.GetAlteredFeatures(), 4u);
    SendPages(filter, out, {{1, 90, 3}, {2, 90, 3}, {3, 90, 3}, {4, 90, 3}, {5, 90, 3}});
    EXPECT_EQ(filter.FirstPassKind(), 1);
    EXPECT_EQ(filter.SecondPassKind(), 2);
    Send(filter, out, new GManualDuplexFirstHalf(0));
    EXPECT_EQ(out.Sequence(), "S 5 3 1 H ");
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), "S 5 3 1 H 2 4 0 E");
    // The odd pages are turned (90 becomes 270) unless the duplex value
    // is 1; the blank page carries the first page's state.
    const int16_t turned = duplex == 1 ? 90 : 270;
    EXPECT_EQ(out.StartValues(265), (std::vector<int16_t>{turned, turned, turned, 90, 90, 90}));
    // The document end tells the printer's panel.
    const GCommandRef end = out.Leaves().back();
    ASSERT_EQ(end->ClassId(), GDocumentEnd::kClassId);
    EXPECT_EQ(GLayoutFilter::ValueOf(end->GetState(), 801, 0), 1);
    EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
  }
}

TEST(ManualDuplexFilter, WhichDocumentsAreCollected) {
  struct Case {
    const char* what;
    Printer printer;
    const char* medium;
    int16_t force;
    bool collects;
    int16_t duplexAfter;  // the document's 253 as it goes on
  } cases[] = {
      {"no duplex unit", ManualPrinter(), "Plain Paper", 0, true, 2},
      // Nobody turns them on a printer without a unit: one side is asked.
      {"transparency", ManualPrinter(), "Transparency", 0, false, 0},
      {"labels", ManualPrinter(), "Labels", 0, false, 0},
      {"the unit takes the paper", {.duplexKind = 2, .duplexMedia = true}, "Plain Paper", 0, false, 2},
      {"forced on the unit's paper", {.duplexKind = 2, .duplexMedia = true}, "Plain Paper", 1, true, 0},
      {"transparency with list 188", {.duplexKind = 2, .duplexMedia = true}, "Transparency", 0, false, 0},
      {"no manual duplex, the unit takes it", {.duplexMedia = true}, "Plain Paper", 0, false, 2},
      {"no manual duplex, no unit", {.duplexUnit = 0}, "Plain Paper", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x42, MakePrinter(c.printer));
    GManualDuplexFilter filter;
    Output out;
    Send(filter, out, Start(job, {.duplex = 2, .medium = c.medium, .force = c.force}));
    EXPECT_EQ(filter.IsCollecting(), c.collects);
    EXPECT_EQ(filter.GetAlteredFeatures(), c.collects ? 4u : 0u);
    Send(filter, out, new GDocumentEnd(0));
    ASSERT_FALSE(out.Leaves().empty());
    EXPECT_EQ(GLayoutFilter::ValueOf(out.Leaves().front()->GetState(), 253, -1), c.duplexAfter);
  }
}

// Trays: the document starts from the stored tray (the printer's, a = 1,
// so the passes are kinds 0 and 2); the first pass takes the first page's
// tray for its first sheet and the later pages' tray for the rest; a
// single-sheet tray feeds only the first sheet of the second pass.
TEST(ManualDuplexFilter, TraysOfThePasses) {
  struct Case {
    const char* what;
    int32_t capacity;
    std::vector<int16_t> trays;
  } cases[] = {
      {"a tray of 150", 150, {5, 8, 7, 7}},
      {"a single-sheet tray", 1, {5, 8, 7, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x43, MakePrinter({.duplexKind = 2, .duplexUnit = 0, .trayCapacity = c.capacity}));
    GManualDuplexFilter filter(RWCString("md"), nullptr, nullptr, 0, 7);
    Output out;
    Send(filter, out, Start(job, {.duplex = 2}));
    SendPages(filter, out, {{1, 0, 5}, {2, 0, 8}, {3, 0, 8}, {4, 0, 8}});
    EXPECT_EQ(filter.StartTrayCapacity(), c.capacity);
    EXPECT_EQ(filter.FirstPassKind(), 0);
    Send(filter, out, new GManualDuplexFirstHalf(0));
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), "S 1 3 H 2 4 E");
    EXPECT_EQ(out.StartValues(258), c.trays);
    // A stored tray: no message at the end.
    EXPECT_EQ(GLayoutFilter::ValueOf(out.Leaves().back()->GetState(), 801, 0), 0);
  }
}

// Without a first half the document still goes out whole, in order.
TEST(ManualDuplexFilter, DocumentEndWithoutAFirstHalfSendsTheDocument) {
  TestJob job(0x44, MakePrinter(ManualPrinter()));
  GManualDuplexFilter filter;
  Output out;
  Send(filter, out, Start(job, {.duplex = 2}));
  SendPages(filter, out, {{1, 90}, {2, 90}, {3, 90}});
  Send(filter, out, new GDocumentEnd(0));
  EXPECT_EQ(out.Sequence(), "S 1 2 3 E");
  EXPECT_EQ(out.StartValues(265), (std::vector<int16_t>{90, 90, 90}));
}

// The sides the first half closes make the passes: one side needs no
// second pass and no break (it once asked for a blank sheet); a page that
// comes after the first half (a back cover) follows the second pass with
// its own tray and rotation (it once took the turned stack's first sheet).
TEST(ManualDuplexFilter, OnlyTheSidesBeforeTheFirstHalfArePassed) {
  struct Case {
    const char* what;
    std::vector<Page> before, after;
    const char* sequence;
    std::vector<int16_t> rotations, trays;
  } cases[] = {
      {"one page", {{1, 90, 3}}, {}, "S 1 E", {90}, {3}},
      {"one page and a cover", {{1, 90, 3}}, {{6, 90, 9}}, "S 1 6 E", {90, 90}, {3, 9}},
      {"three pages and a cover", {{1, 90, 3}, {2, 90, 3}, {3, 90, 3}}, {{6, 90, 9}}, "S 3 1 H 2 0 6 E",
       {270, 270, 90, 90, 90}, {3, 3, 3, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x45, MakePrinter(ManualPrinter()));
    GManualDuplexFilter filter;
    Output out;
    Send(filter, out, Start(job, {.duplex = 2}));
    for (const Page& p : c.before) SendPages(filter, out, {p});
    Send(filter, out, new GManualDuplexFirstHalf(0));
    for (const Page& p : c.after) SendPages(filter, out, {p});
    Send(filter, out, new GDocumentEnd(0));
    EXPECT_EQ(out.Sequence(), c.sequence);
    EXPECT_EQ(out.StartValues(265), c.rotations);
    EXPECT_EQ(out.StartValues(258), c.trays);
  }
}

// ------------------------------------------------------------ letterhead

TEST(LetterheadFilter, TurnsTheDuplexLetterheadJobAndAsksReverseOrder) {
  struct Case {
    const char* what;
    int16_t allowed;  // 308
    Doc doc;
    bool acts;
  } cases[] = {
      {"duplex letterhead", 1, {.reverse = 0, .duplex = 2, .medium = "Letterhead"}, true},
      {"simplex", 1, {.reverse = 0, .duplex = 0, .medium = "Letterhead"}, false},
      {"plain paper", 1, {.reverse = 0, .duplex = 2}, false},
      {"905 set", 1, {.reverse = 0, .duplex = 2, .medium = "Letterhead", .force = 1}, false},
      {"710 already 1", 1, {.reverse = 1, .duplex = 2, .medium = "Letterhead"}, false},
      {"the printer has no letterhead handling", 0, {.reverse = 0, .duplex = 2, .medium = "Letterhead"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x51, MakePrinter({.letterhead = c.allowed}));
    GLetterheadFilter filter;
    Output out;
    Send(filter, out, Start(job, c.doc));
    SendPages(filter, out, {{1, 0}, {2, 90}, {3, 45}});
    EXPECT_EQ(GLayoutFilter::ValueOf(out.outs.at(0)->GetState(), 710, -1), c.acts ? 1 : c.doc.reverse);
    EXPECT_EQ(out.StartValues(265), c.acts ? (std::vector<int16_t>{180, 270, 45}) : (std::vector<int16_t>{0, 90, 45}));
  }
}

// ------------------------------------------------------------ chains

// The model's order: letterhead, reverse, manual duplex, copy page.
struct Chain {
  Chain() : chain(new GPeripheralComposite("chain", nullptr, nullptr, 0)) {
    chain->Add(letterhead = new GLetterheadFilter("Letterhead", nullptr, nullptr, 0));
    chain->Add(reverse = new GReverseFilter("Reverse", nullptr, nullptr, 0));
    chain->Add(duplex = new GManualDuplexFilter("Manual Duplex", nullptr, nullptr, 0));
    chain->Add(copy = new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
  }
  std::vector<std::string> Directories() const {
    return {reverse->SpoolDirectory(), duplex->SpoolDirectory(), copy->SpoolDirectory()};
  }
  GPeripheralComposite* chain;
  GLetterheadFilter* letterhead;
  GReverseFilter* reverse;
  GManualDuplexFilter* duplex;
  GCopyPageFilter* copy;
};

// The six-page job as the rendering library sends it: a first half before
// the document end.
std::vector<GCommand*> SixPageJob(TestJob& job) {
  std::vector<GCommand*> commands{Start(job, {.duplex = 2, .medium = "Letterhead", .selection = 0, .copies = 2})};
  for (int16_t n = 1; n <= 6; ++n) {
    for (GCommand* c : PageCommands({n, 0, 7, "Letterhead", 2})) commands.push_back(c);
  }
  commands.push_back(new GManualDuplexFirstHalf(0));
  commands.push_back(new GDocumentEnd(0));
  return commands;
}

size_t FilesIn(const std::set<std::string>& directories) {
  size_t files = 0;
  for (const std::string& d : directories) {
    std::error_code ec;
    if (d.empty() || !std::filesystem::exists(d, ec)) continue;
    for (auto it = std::filesystem::directory_iterator(d, ec); it != std::filesystem::directory_iterator(); ++it) {
      files += it->path().extension() != ".rft" && it->path().extension() != ".dft" &&
               it->path().extension() != ".cft";
    }
  }
  return files;
}

TEST(PageOrderChain, LetterheadReverseManualDuplexAndCopies) {
  TestJob job(0x61, MakePrinter({.duplexKind = 2, .duplexUnit = 0}));
  Chain c;
  const GCountedPtr hold(c.chain);
  c.chain->Reset();
  Output out;
  std::set<std::string> directories;
  for (GCommand* command : SixPageJob(job)) {
    Send(*c.chain, out, command);
    for (const std::string& d : c.Directories()) directories.insert(d);
  }
  // Reverse order gives 6 5 4 3 2 1; the tray is the printer's and the bin
  // face down, so the first pass takes positions 1 3 5 of that and the
  // second 2 4 6; each sheet twice.
  EXPECT_EQ(out.Sequence(), "S 6 6 4 4 2 2 H 5 5 3 3 1 1 E");
  // The letterhead turned every page; manual duplex turned one side back.
  EXPECT_EQ(out.StartValues(265), (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 180, 180, 180, 180, 180, 180}));
  for (const GCommandRef& leaf : out.Leaves()) {
    if (leaf->ClassId() == GPageStart::kClassId) {
      EXPECT_EQ(GLayoutFilter::ValueOf(leaf->GetState(), 257, 1), 1);
    }
  }
  EXPECT_EQ(GPageLock::HoldCount(), 0);
  out.outs.clear();
  EXPECT_EQ(FilesIn(directories), 0u);
}

// Each page draws the same logo and a picture of its own: reversed, or
// copied by the driver, every page that comes out has both, read from the
// pages' files however often and in whatever order they are walked.
TEST(PageOrderChain, EveryPageKeepsItsPictures) {
  const GBitmap logo = zktest::TestPicture(120, 90, 7);
  std::vector<GBitmap> own;
  for (uint32_t n = 1; n <= 3; ++n) own.push_back(zktest::TestPicture(40, 40, 100 + n));
  struct Case {
    const char* what;
    std::function<GPeripheral*()> filter;
    Doc doc;
    const char* sequence;
  };
  const Case cases[] = {
      {"reverse", [] { return new GReverseFilter; }, {.reverse = 1}, "S 3 2 1 E"},
      {"copies", [] { return new GCopyPageFilter; }, {.selection = 0, .copies = 3, .collated = 1},
       "S 1 1 1 2 2 2 3 3 3 E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestJob job(0x63, MakePrinter({}));
    const GCountedPtr filter(c.filter());
    auto& f = static_cast<GPeripheral&>(*filter.Get());
    Output out;
    Send(f, out, Start(job, c.doc));
    for (int16_t n = 1; n <= 3; ++n) {
      std::vector<GCommand*> page = PageCommands({n});
      page.insert(page.end() - 1, {zktest::DrawingOf(logo), zktest::DrawingOf(own[size_t(n - 1)])});
      for (GCommand* command : page) Send(f, out, command);
    }
    Send(f, out, new GDocumentEnd(0));
    ASSERT_EQ(out.Sequence(), c.sequence);
    // The pictures of each page in output order, after its number.
    std::vector<std::pair<int, std::vector<GBitmap>>> pages;
    for (const GCommandRef& leaf : out.Leaves()) {
      if (leaf->ClassId() == GNullCommand::kClassId && leaf->GetKey() >= 1000) {
        pages.push_back({static_cast<int>(leaf->GetKey() - 1000), {}});
      } else if (leaf->IsKindOf(GRasterGraphic::kClassId) && !pages.empty()) {
        pages.back().second.push_back(static_cast<GRasterGraphic*>(leaf.Get())->GetBitmap());
      }
    }
    ASSERT_FALSE(pages.empty());
    for (const auto& [number, pictures] : pages) {
      ASSERT_EQ(pictures.size(), 2u) << number;
      EXPECT_TRUE(zktest::SamePicture(pictures[0], logo)) << number;
      EXPECT_TRUE(zktest::SamePicture(pictures[1], own[size_t(number - 1)])) << number;
    }
  }
}

// Manual duplex ahead of reverse order: the second pass comes to a reverse
// filter that holds no document and goes on whole.
TEST(PageOrderChain, NoPageIsLostInTheOtherOrder) {
  TestJob job(0x62, MakePrinter({.duplexKind = 2, .duplexUnit = 0}));
  const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
  auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
  chain->Add(new GManualDuplexFilter("Manual Duplex", nullptr, nullptr, 0));
  chain->Add(new GReverseFilter("Reverse", nullptr, nullptr, 0));
  chain->Reset();
  Output out;
  Send(*chain, out, Start(job, {.reverse = 1, .duplex = 2}));
  for (int16_t n = 1; n <= 4; ++n) SendPages(*chain, out, {{n}});
  Send(*chain, out, new GManualDuplexFirstHalf(0));
  Send(*chain, out, new GDocumentEnd(0));
  EXPECT_EQ(out.Sequence(), "S 3 1 H 2 4 E");
}

// Sheets laid out n-up ahead of reverse order, manual duplex and copies,
// for documents of 1 to 9 pages: a last sheet that is not full ends with a
// page end put in front of the first half, which carries the reversed
// sheets nested in one composite; the passes still take one side of every
// sheet each, the first pass the odd positions last first and the second
// the even ones (the blank back of an odd count last), each sheet copied
// in a row, each asking the printer for one copy. A single side goes out
// without passes.
TEST(PageOrderChain, SheetsLaidOutAheadGoOutOneSideAPass) {
  TestJob job(0x64, MakePrinter(ManualPrinter()));
  for (int16_t nup : {1, 2, 4}) {
    for (int16_t reverse : {0, 1}) {
      for (int16_t copies : {1, 2}) {
        for (int16_t pages = 1; pages <= 9; ++pages) {
          SCOPED_TRACE(testing::Message() << pages << " pages, " << nup << " up, reverse " << reverse << ", copies "
                                          << copies);
          const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
          auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
          chain->Add(new GNupFilter("N-Up", nullptr, nullptr, 0));
          chain->Add(new GReverseFilter("Reverse", nullptr, nullptr, 0));
          chain->Add(new GManualDuplexFilter("Manual Duplex", nullptr, nullptr, 0));
          chain->Add(new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
          chain->Reset();
          Output out;
          GDocumentStart* start =
              Start(job, {.reverse = reverse, .duplex = 2, .selection = 0, .copies = copies});
          auto* group = new GAttributeComposite(GNupFilter::kGroupKey);
          group->Add(new GValueAttribute(nup, GNupFilter::kPagesKey));
          group->Add(new GValueAttribute(0, GNupFilter::kBordersKey));
          group->Add(new GValueAttribute(0, GNupFilter::kOrderKey));
          start->GetState()->Add(group);
          Send(*chain, out, start);
          for (int16_t n = 1; n <= pages; ++n) {
            // Each page end carries the copies, as the job gives them.
            for (GCommand* c : PageCommands({.number = n, .tray = 3, .medium = "Plain Paper", .endCopies = copies})) {
              Send(*chain, out, c);
            }
          }
          Send(*chain, out, new GManualDuplexFirstHalf(0));
          Send(*chain, out, new GDocumentEnd(0));
          // The sheets as n-up lays them out and reverse order sends them,
          // padded to whole sheets.
          std::vector<std::string> sides;
          for (int n = 1; n <= pages; n += nup) {
            std::string side;
            for (int k = n; k < n + nup && k <= pages; ++k) side += (side.empty() ? "" : "|") + std::to_string(k);
            sides.push_back("[" + side + "]");
          }
          if (reverse) std::reverse(sides.begin(), sides.end());
          std::string wanted = "S ";
          if (sides.size() == 1) {
            // One side: no passes, no break, no blank back.
            for (int16_t c = 0; c < copies; ++c) wanted += sides[0] + " ";
            EXPECT_EQ(out.Sheets(), wanted + "E");
            continue;
          }
          if (sides.size() % 2) sides.push_back("[]");
          const auto add = [&](size_t i) {
            for (int16_t c = 0; c < copies; ++c) wanted += sides[i] + " ";
          };
          const auto count = static_cast<int>(sides.size());
          for (int position = count - 1; position >= 1; position -= 2) add(size_t(position - 1));
          wanted += "H ";
          for (int position = 2; position <= count; position += 2) add(size_t(position - 1));
          wanted += "E";
          EXPECT_EQ(out.Sheets(), wanted);
          // The driver makes the copies: every sheet, the last one too
          // when it is not full, asks the printer for one.
          for (int16_t asked : out.SheetCopies()) EXPECT_LE(asked, 1);
          EXPECT_EQ(GPageLock::HoldCount(), 0);
        }
      }
    }
  }
}

// The printer's walk: every command of a list goes through it, and each
// list (a spooled page too) lets what it kept for the walks go once sent.
// The commands it met, in order, are in sent; the size of each spooled
// page's file as it was sent in sizes.
class SendingStage : public GPeripheral {
 public:
  GCommand* ProcessCommand(GCommand* command) override {
    const GCommandRef held(command);
    if (!command->IsComposite()) sent.outs.emplace_back(command);
    GCommandRef result(GPeripheral::ProcessCommand(command));
    if (command->ClassId() == GCommandCompositeOnDisk::kClassId) {
      std::error_code ignored;
      const std::string name = static_cast<GCommandCompositeOnDisk*>(command)->Holder().GetFileName().Data();
      sizes.push_back(std::filesystem::file_size(name, ignored));
    }
    if (command->IsComposite()) command->SentOn();
    return result.Release();
  }
  uint32_t GetAlteredFeatures() override { return 0; }
  Output sent;
  std::vector<uintmax_t> sizes;
};

// The start of a document printed as a booklet (left to right, outermost
// sheet first, on Letter).
GDocumentStart* BookletStart(TestJob& job, const Doc& d) {
  GDocumentStart* start = Start(job, d);
  start->GetState()->Add(new GValueAttribute(0, 265));
  start->GetState()->Add(new GValueAttribute(1, GBookletFilter::kBookletKey));
  start->GetState()->Add(new GValueAttribute(0, GBookletFilter::kSheetOrderKey));
  start->GetState()->Add(new GMedia("Letter", {5100, 6600}, {4800, 6180}, {150, 120}, 0, 1, 600, 600,
                                    GBookletFilter::kBookletMediumKey, 0, nullptr, ""));
  return start;
}

// The booklet, reverse order and copy page, in the model's order.
GCountedPtr BookletChain() {
  GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
  auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
  chain->Add(new GBookletFilter(0));
  chain->Add(new GReverseFilter("Reverse", nullptr, nullptr, 0));
  chain->Add(new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
  chain->Reset();
  return hold;
}

// A booklet whose copies the driver makes, alone and reversed, for
// documents of 1 to 8 pages, sent through a walk that lets each page go
// as the printer does: every copy of a side is that side as the booklet
// laid it out, the copies whole booklets one after the other (each side's
// copies in a row once gave sheets no booklet folds from), none asking
// the printer for copies. The later copies once lost the layout and the
// page ends' copy count, which the first walk had let go.
TEST(PageOrderChain, DriverCopiesOfABookletKeepItsSides) {
  TestJob job(0x65, MakePrinter({}));
  for (int16_t reverse : {0, 1}) {
    for (int16_t copies : {2, 3}) {
      for (int16_t pages = 1; pages <= 8; ++pages) {
        SCOPED_TRACE(testing::Message() << pages << " pages, reverse " << reverse << ", copies " << copies);
        const GCountedPtr hold = BookletChain();
        auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
        SendingStage printer;
        Output out;
        Send(*chain, out, BookletStart(job, {.reverse = reverse, .selection = 0, .copies = copies}));
        for (int16_t n = 1; n <= pages; ++n) {
          for (GCommand* c : PageCommands({.number = n, .medium = "Plain Paper", .endCopies = copies})) {
            Send(*chain, out, c);
          }
        }
        Send(*chain, out, new GDocumentEnd(0));
        Output answers;
        for (const GCommandRef& c : out.outs) Send(printer, answers, c.Get());
        // Outermost sheet first: its front carries the last and the first
        // page, its back the second and the last but one.
        const int n = (pages + 3) / 4 * 4;
        const auto cell = [pages](int number) { return number <= pages ? std::to_string(number) : std::string(); };
        const auto side = [&](int a, int b) {
          const std::string x = cell(a), y = cell(b);
          return "[" + x + (x.empty() || y.empty() ? "" : "|") + y + "]";
        };
        // A single page is a single side, one a sheet.
        std::vector<std::string> sides;
        if (pages == 1) sides.push_back(side(n, 1));
        for (int k = 0; k < n / 4 && pages > 1; ++k) {
          sides.push_back(side(n - 2 * k, 2 * k + 1));
          sides.push_back(side(2 * k + 2, n - 2 * k - 1));
        }
        if (reverse) std::reverse(sides.begin(), sides.end());
        std::string wanted = "S ";
        for (int16_t c = 0; c < copies; ++c) {
          for (const std::string& s : sides) wanted += s + " ";
        }
        wanted += "E";
        EXPECT_EQ(printer.sent.Sheets(), wanted);
        const std::vector<int16_t> asked = printer.sent.SheetCopies();
        EXPECT_EQ(asked.size(), sides.size() * static_cast<size_t>(copies));
        for (int16_t a : asked) EXPECT_LE(a, 1);
        EXPECT_EQ(GPageLock::HoldCount(), 0);
      }
    }
  }
}

// A long reversed booklet copied by the driver: what the chain holds when
// the document end comes out, before the printer walks the copies, grows by
// each page's own objects (0.8 KB). Reverse order looked for each side's
// page start and end in the two spooled pages the side holds and left them
// open, each holding its file's image in memory (and a descriptor) until
// the first copy's walk: 105 KB a page of the test page, 259 MB at 2,000
// pages. And each page that named the font state of the page before had
// marks of its own (1.2 KB a page), where one object serves them all.
TEST(PageOrderChain, ALongReversedBookletHoldsNoPageFileOpen) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps the heap's figures";
  // Nothing kept decoded: what is left is what the pages hold.
  const zktest::DecodedBudget budget(0);
  TestJob job(0x68, MakePrinter({}));
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // The heap the chain holds at the document end of a job of so many pages.
  const auto held = [&](int16_t pages) {
    const GCountedPtr hold = BookletChain();
    auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
    Output out;
    const size_t before = heap();
    Send(*chain, out, BookletStart(job, {.reverse = 1, .selection = 0, .copies = 20}));
    for (int16_t n = 1; n <= pages; ++n) {
      std::vector<GCommand*> page = PageCommands({.number = n, .medium = "Plain Paper"});
      // Page files of some size: 8 KB of drawing.
      for (uint32_t i = 0; i < 400; ++i) page.insert(page.end() - 1, new GNullCommand(2000 + i));
      for (GCommand* c : page) Send(*chain, out, c);
    }
    Send(*chain, out, new GDocumentEnd(0));
    const size_t after = heap();
    EXPECT_FALSE(out.outs.empty());
    EXPECT_EQ(GPageLock::HoldCount(), 0);
    return after - before;
  };
  held(8);  // what the first job makes once
  const size_t few = held(8);
  const size_t many = held(88);
  EXPECT_LT(many, few + 80 * (size_t{1} << 10)) << "each page more held " << (many - few) / 80 << " bytes";
}

// A stage that puts a mark (a null command keyed 999) ahead of each page's
// numbered null command, as the reducing filter puts the rectangles it
// held ahead of the next command: walked over its own answer it marks
// again. It takes lists child by child, or whole.
class MarkingStage : public GPeripheral {
 public:
  explicit MarkingStage(bool childByChild) : childByChild_(childByChild) {}
  bool TakesListsChildByChild() const override { return childByChild_; }
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override {
    if (command->ClassId() == GNullCommand::kClassId && command->GetKey() >= 1000 && command->GetKey() < 2000) {
      auto* marked = new GCommandComposite(0);
      marked->Add(new GNullCommand(999));
      marked->Add(command.Get());
      command.Reset(marked);
    }
    return command;
  }

 private:
  bool childByChild_;
};

// Copies made by the driver, walked by a stage that changes each page and
// by the printer: every copy comes out as the stage made the first, and
// when the stages take the copies one at a time, what a walk changed goes
// with the walk: the page file stays the size it had after the first copy.
// Each copy's changes once went into the page file, which the next copy's
// walk read and changed again: the file, held whole in memory while open,
// grew with every copy.
TEST(PageOrderChain, EachCopyIsWalkedAsThePageWasReplayed) {
  TestJob job(0x66, MakePrinter({}));
  constexpr int16_t kCopies = 6;
  for (const bool childByChild : {true, false}) {
    SCOPED_TRACE(childByChild ? "child by child" : "the list whole");
    const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
    auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
    chain->Add(new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
    chain->Add(new MarkingStage(childByChild));
    auto* printer = new SendingStage;
    chain->Add(printer);
    chain->Reset();
    Output out;
    Send(*chain, out, Start(job, {.selection = 0, .copies = kCopies}));
    for (int16_t n = 1; n <= 2; ++n) {
      std::vector<GCommand*> page = PageCommands({.number = n, .endCopies = kCopies});
      // Enough drawing for a file of some size.
      page.insert(page.end() - 1, zktest::DrawingOf(zktest::TestPicture(40, 40, static_cast<uint32_t>(n))));
      for (GCommand* c : page) Send(*chain, out, c);
    }
    Send(*chain, out, new GDocumentEnd(0));
    EXPECT_EQ(printer->sent.Sequence(), "S 1 1 1 1 1 1 2 2 2 2 2 2 E");
    // The marks on each page as the printer met them.
    std::vector<size_t> marks;
    for (const GCommandRef& c : printer->sent.Leaves()) {
      if (c->ClassId() == GPageStart::kClassId) marks.push_back(0);
      if (c->ClassId() == GNullCommand::kClassId && c->GetKey() == 999 && !marks.empty()) ++marks.back();
    }
    ASSERT_EQ(marks.size(), size_t{2 * kCopies});
    for (size_t m : marks) {
      if (childByChild) {
        EXPECT_EQ(m, 1u);
      } else {
        EXPECT_GE(m, 1u);
      }
    }
    // Every copy of a page alike.
    for (size_t i = 1; i < marks.size(); ++i) {
      if (i % kCopies != 0) {
        EXPECT_EQ(marks[i], marks[i - 1]) << i;
      }
    }
    if (childByChild) {
      ASSERT_EQ(printer->sizes.size(), size_t{2 * kCopies});
      for (size_t i = 1; i < printer->sizes.size(); ++i) {
        if (i % kCopies != 0) {
          EXPECT_EQ(printer->sizes[i], printer->sizes[i - 1]) << "copy " << i % kCopies + 1;
        }
      }
    }
    EXPECT_EQ(GPageLock::HoldCount(), 0);
  }
}

// Whether a command is a page's numbered null command (PageCommands).
bool IsNumbered(const GCommand* command) {
  return command->ClassId() == GNullCommand::kClassId && command->GetKey() >= 1000 && command->GetKey() < 2000;
}

// A stage that walks what it is given, counting the pages it meets.
class CountingStage : public GPeripheral {
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override {
    if (IsNumbered(command.Get())) ++met;
    return command;
  }
  size_t met = 0;
};

// The printer after it: for each page it meets, the pages the stage
// before had met by then.
class WatchingPrinter : public SendingStage {
 public:
  explicit WatchingPrinter(const CountingStage& before) : before_(before) {}
  GCommandRef& HandleCommand(GCommandRef& command) override {
    if (IsNumbered(command.Get())) metBefore.push_back(before_.met);
    return command;
  }
  std::vector<size_t> metBefore;

 private:
  const CountingStage& before_;
};

// A booklet whose later stages include page-order filters the document
// does not ask for (reverse order, copies by the driver): each page goes
// through every stage and out before the next is imposed. Those filters,
// not yet told of the document when the booklet's list came, once made
// the stages before them take the list whole, so that a long booklet was
// walked (and read from its files) once before its first page was sent.
TEST(PageOrderChain, ABookletPassesPageOrderFiltersItDoesNotAskForAPageAtATime) {
  TestJob job(0x67, MakePrinter({}));
  constexpr int16_t kPages = 8;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    const GCountedPtr hold(new GPeripheralComposite("chain", nullptr, nullptr, 0));
    auto* chain = static_cast<GPeripheralComposite*>(hold.Get());
    chain->Add(new GBookletFilter(0));
    auto* counting = new CountingStage;
    chain->Add(counting);
    chain->Add(new GReverseFilter("Reverse", nullptr, nullptr, 0));
    chain->Add(new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
    auto* printer = new WatchingPrinter(*counting);
    chain->Add(printer);
    chain->Reset();
    Output out;
    Send(*chain, out, BookletStart(job, {.reverse = reversed ? int16_t{1} : int16_t{0}, .selection = 0}));
    for (int16_t n = 1; n <= kPages; ++n) {
      for (GCommand* c : PageCommands({.number = n, .medium = "Plain Paper"})) Send(*chain, out, c);
    }
    Send(*chain, out, new GDocumentEnd(0));
    ASSERT_EQ(printer->metBefore.size(), size_t{kPages});
    for (size_t i = 0; i < printer->metBefore.size(); ++i) {
      if (reversed) {
        // Reversing holds every page: the stage has met them all.
        EXPECT_EQ(printer->metBefore[i], size_t{kPages}) << "page " << i + 1 << " out";
      } else {
        EXPECT_EQ(printer->metBefore[i], i + 1) << "page " << i + 1 << " out";
      }
    }
    EXPECT_EQ(GPageLock::HoldCount(), 0);
  }
}

// A job abort after any command of the job leaves no page file and no
// held lock.
TEST(PageOrderChain, JobAbortAtEveryPointLeavesNothing) {
  TestJob job(0x63, MakePrinter({.duplexKind = 2, .duplexUnit = 0}));
  const size_t length = 21;  // start, six pages, first half, end
  for (size_t stop = 1; stop < length; ++stop) {
    SCOPED_TRACE(stop);
    Chain c;
    const GCountedPtr hold(c.chain);
    c.chain->Reset();
    Output out;
    auto commands = SixPageJob(job);
    ASSERT_EQ(commands.size(), length);
    std::set<std::string> directories;
    for (size_t i = 0; i < commands.size(); ++i) {
      if (i < stop) {
        Send(*c.chain, out, commands[i]);
        for (const std::string& d : c.Directories()) directories.insert(d);
      } else {
        GCommandRef drop(commands[i]);
      }
    }
    Send(*c.chain, out, new GJobAbort(0));
    EXPECT_EQ(GPageLock::HoldCount(), 0);
    out.outs.clear();
    EXPECT_EQ(FilesIn(directories), 0u);
  }
}

// ------------------------------------------------------------ stored forms

TEST(PageOrderStoredForms, EveryFilterRoundTrips) {
  const GCountedPtr filters[] = {
      GCountedPtr(new GReverseFilter("Reverse", nullptr, nullptr, 1)),
      GCountedPtr(new GCopyPageFilter("Copy", nullptr, nullptr, 2)),
      GCountedPtr(new GManualDuplexFilter("Manual", nullptr, nullptr, 3, 18)),
      GCountedPtr(new GLetterheadFilter("Letterhead", nullptr, nullptr, 4)),
  };
  for (const GCountedPtr& f : filters) {
    SCOPED_TRACE(f->ClassId());
    zktest::ExpectRoundTrip(*f.Get());
  }
  // The stored tray is the manual duplex filter's only field.
  const GManualDuplexFilter other(RWCString("Manual"), nullptr, nullptr, 3, 19);
  EXPECT_FALSE(filters[2]->IsEqualTo(&other));
}

}  // namespace pageorder_test
}  // namespace
