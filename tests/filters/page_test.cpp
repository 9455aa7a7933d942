// Spooled pages and the spooling steps the page-order filters share: page
// ids, replay, font state, failures, and the page lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/gstate.h"
#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/mduplex.h"
#include "filters/spool.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/printer.h"
#include "jobstream/raster.h"
#include "pcl5/pcl5raster.h"
#include "rw/rwerr.h"
#include "spooltest.h"
#include "support/bytes.h"
#include "support/fsizelimit.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "winnt/rdfont.h"

namespace {
namespace page_test {

using Numbering = GSpoolingFilter::Numbering;
using LockSpan = GSpoolingFilter::LockSpan;

using zktest::TestJob;

// The smallest page-order filter: it collects every document it is asked
// to and replays the pages in order.
class TestSpooler : public GSpoolingFilter {
 public:
  explicit TestSpooler(Numbering numbering = Numbering::kStartedPages,
                       LockSpan span = LockSpan::kWithinHandler)
      : GSpoolingFilter(".tpg", ".tft", numbering, span) {}
  uint32_t GetAlteredFeatures() override { return IsEnabled() ? 4 : 0; }
  uint16_t HandleDocumentStart(GDocumentStart* start) override {
    if (collect) return BeginCollecting(start);
    PassDocument(start);
    return 0;
  }
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  using GSpoolingFilter::TakeApart;

  bool collect = true;
};

// Sends a command through the filter; the class id of what comes out.
struct Sent {
  GCommandRef out;
  RWClassID Id() const { return out ? out->ClassId() : 0; }
};
Sent Send(GPeripheral& filter, GCommand* command) {
  GCommandRef in(command);
  return Sent{GCommandRef(filter.ProcessCommand(command))};
}

const uint8_t kAppData[] = {'a', 'p', 'p', 0, 1, 2};

GCommand* PassThrough() { return new GPassThroughCommand(kAppData, sizeof kAppData, 788, 0); }

// The classes of a spooled page's commands, by walking it.
std::vector<RWClassID> Walk(GCommand* page, std::vector<GObjectRef>* objects = nullptr) {
  std::vector<RWClassID> ids;
  std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
  while (it->Advance()) {
    const GObjectRef o = it->CurrentCounted();
    ids.push_back(o ? o->ClassId() : 0);
    if (objects) objects->push_back(o);
  }
  return ids;
}

TEST(SpooledPage, PageIds) {
  struct Row {
    uint32_t number, handle;
    const char* id;
  };
  const Row rows[] = {{1, 0x2C, "2d"}, {0, 0x2C, "2c"}, {0x10, 0, "10"}, {1, 0xFFFFFFFF, "fffffffe"}};
  for (const Row& r : rows) EXPECT_EQ(GSpoolPageId(r.number, r.handle).ToUtf8(), r.id);

  // The first page's file in a filter counting started pages and in one
  // counting ended pages.
  for (const auto& [numbering, name] : {std::pair{Numbering::kStartedPages, "/2d.tpg"},
                                        std::pair{Numbering::kEndedPages, "/2c.tpg"}}) {
    TestJob job(0x2C);
    TestSpooler filter(numbering);
    Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
    Send(filter, new GPageStart(0));
    EXPECT_EQ(filter.PageFileName().Std(), filter.SpoolDirectory() + name);
    EXPECT_EQ(filter.FontFileName().Std(), filter.SpoolDirectory() + std::string(name, 3) + ".tft");
    Send(filter, new GPageEnd(0));
  }
}

TEST(SpooledPage, DocumentReplaysEqualToWhatWasSent) {
  TestJob job(0x51);
  TestSpooler filter;
  auto* start = new GDocumentStart(u"doc", u"out", &job, 0);
  EXPECT_EQ(Send(filter, start).Id(), GNoCommand::kClassId);
  // The spool directory is private.
  const auto perms = std::filesystem::status(filter.SpoolDirectory()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(Send(filter, new GPageStart(0)).Id(), GNoCommand::kClassId);
    EXPECT_EQ(Send(filter, PassThrough()).Id(), GNoCommand::kClassId);
    EXPECT_EQ(Send(filter, new GNullCommand(3)).Id(), GNoCommand::kClassId);
    EXPECT_EQ(Send(filter, new GPageEnd(0)).Id(), GNoCommand::kClassId);
  }
  const Sent end = Send(filter, new GDocumentEnd(0));
  ASSERT_EQ(end.Id(), GCommandComposite::kClassId);
  auto* replay = static_cast<GCommandComposite*>(end.out.Get());
  ASSERT_EQ(replay->Children().GetChildCount(), 4u);
  EXPECT_EQ(replay->ChildAt(0), start);
  EXPECT_EQ(replay->ChildAt(3)->ClassId(), GDocumentEnd::kClassId);

  // Each page holds its start, the marker, what was drawn, and its end.
  for (uint32_t i = 1; i <= 2; ++i) {
    GCommand* page = replay->ChildAt(i);
    ASSERT_EQ(page->ClassId(), GCommandCompositeOnDisk::kClassId);
    std::vector<GObjectRef> objects;
    EXPECT_EQ(Walk(page, &objects), (std::vector<RWClassID>{709, 712, 608, 712, 710}));
    const std::unique_ptr<GCommand> original(PassThrough());
    original->OwnData();  // what is read back owns its bytes
    EXPECT_TRUE(objects[2]->IsEqualTo(original.get()));
    EXPECT_EQ(objects[3]->GetKey(), 3u);
  }

  // Downstream, the replay is the document as sent.
  zktest::RecordingPeripheral downstream;
  const GCommandRef out(downstream.ProcessCommand(replay));
  std::vector<std::string> handlers;
  for (const auto& call : downstream.Calls()) handlers.push_back(call.handler);
  EXPECT_EQ(handlers, (std::vector<std::string>{"HandleDocumentStart", "HandlePageStart", "HandlePassThrough",
                                      "HandlePageEnd", "HandlePageStart", "HandlePassThrough",
                                      "HandlePageEnd", "HandleDocumentEnd"}));
  // The page files go with the pages.
  const std::string first = static_cast<GCommandCompositeOnDisk*>(replay->ChildAt(1))->Holder().GetFileName().Std();
  EXPECT_TRUE(zktest::FileExists(first));
}

TEST(SpooledPage, PageFilesGoWithTheirPages) {
  TestJob job(0x52);
  TestSpooler filter;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  Send(filter, new GPageStart(0));
  const std::string file = filter.PageFileName().Std();
  Send(filter, new GPageEnd(0));
  {
    const Sent end = Send(filter, new GDocumentEnd(0));
    EXPECT_TRUE(zktest::FileExists(file));
  }
  EXPECT_FALSE(zktest::FileExists(file));
}

// The spool folder is reached through the descriptor the job opened: a
// folder renamed under the job and another put in its place get none of
// the job's files, which only the user may read; the pages replay from
// where they were written.
TEST(SpooledPage, AFolderRenamedUnderTheJobDoesNotRedirectItsFiles) {
  TestJob job(0x53);
  auto spooler = std::make_unique<TestSpooler>();
  TestSpooler& filter = *spooler;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  const std::string folder = filter.SpoolDirectory();
  const std::string moved = folder + "-moved";
  ASSERT_EQ(std::rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  for (int page = 0; page < 2; ++page) {
    Send(filter, new GPageStart(0));
    Send(filter, PassThrough());
    Send(filter, new GPageEnd(0));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  int pageFiles = 0, fontFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(moved)) {
    const std::string name = entry.path().filename().string();
    pageFiles += name.size() > 4 && name.compare(name.size() - 4, 4, ".tpg") == 0;
    fontFiles += name.size() > 4 && name.compare(name.size() - 4, 4, ".tft") == 0;
    struct stat st;
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(pageFiles, 2);
  EXPECT_EQ(fontFiles, 1);  // the second page's fonts are the first's
  {
    const Sent end = Send(filter, new GDocumentEnd(0));
    ASSERT_EQ(end.Id(), GCommandComposite::kClassId);
    auto* replay = static_cast<GCommandComposite*>(end.out.Get());
    ASSERT_EQ(replay->Children().GetChildCount(), 4u);
    for (uint32_t i = 1; i <= 2; ++i) {
      EXPECT_EQ(Walk(replay->ChildAt(i)), (std::vector<RWClassID>{709, 712, 608, 710})) << i;
    }
  }
  spooler.reset();
  // The job's own files go; the folder put in its place is not the job's.
  EXPECT_TRUE(std::filesystem::is_empty(moved));
  EXPECT_TRUE(std::filesystem::exists(folder));
  std::filesystem::remove(moved);
  std::filesystem::remove(folder);
}

// A page marked with a font-state file and a device handle, walked twice.
TEST(SpooledPage, FontStateIsRestoredOncePerWalkForItsOwnJobOnly) {
  struct Row {
    const char* what;
    bool markHandle;     // the page names the job's handle
    bool jobWroteFile;   // the job's database saved the file itself
    bool restores;
  };
  const Row rows[] = {
      {"the job's own file", true, true, true},
      {"a file the job never wrote", true, false, false},
      {"no device handle", false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const zktest::SpoolDir dir;
    TestJob job(0x77);
    const RWWString fontFile = RWWString::FromUtf8(dir.File("1.tft"));
    if (r.jobWroteFile) {
      ASSERT_EQ(job.GetFontDatabase()->SaveToFile(fontFile), 1);
    }
    // The file is then unreadable, so that every restore reports itself.
    ASSERT_TRUE(zktest::WriteFile(dir.File("1.tft"), "bad"));

    GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("1.tpg")), 1, 0);
    auto* marks = new GGraphicBundle;
    marks->Add(new GStringAttribute(dir.File("1.tft").c_str(), 407));
    if (r.markHandle) marks->Add(new GStringAttribute("77", 408));
    page.AdoptState(marks);
    for (int i = 0; i < 3; ++i) page.AddCounted(GObjectRef(new GNullCommand(0)));
    page.Close();

    RWClearInputErrors();
    EXPECT_EQ(Walk(&page).size(), 3u);
    const uint32_t once = RWInputErrorCount();
    EXPECT_EQ(Walk(&page).size(), 3u);
    EXPECT_EQ(RWInputErrorCount(), 2 * once);
    EXPECT_EQ(once > 0, r.restores);
  }
}

// A page whose fonts did not change since the last font-state file names
// that file and writes none; every change of what a save writes makes a
// file of its own. Walked backwards once the fonts are gone, each page
// finds its fonts as they were when it was spooled.
TEST(SpooledPage, APageNamesTheLastFontFileUntilItsFontsChange) {
  TestJob job(0x64);
  TestSpooler filter;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  auto a = std::make_unique<GBitmapFont>(GFontDescription{}, &job);
  auto b = std::make_unique<GBitmapFont>(GFontDescription{}, &job);
  auto* manager = static_cast<GBitmapFontImp*>(a->GetRecord())->GetManager();
  ASSERT_TRUE(manager);
  const uint32_t idA = a->GetRecord()->GetUniqueId();
  enum : unsigned { kA = 1, kB = 2 };
  struct Row {
    const char* what;
    unsigned fonts;
    bool newGlyph;
    bool ownFile;
  };
  const Row rows[] = {
      {"the first page", kA, false, true},
      {"the same font", kA, false, false},
      {"a new glyph in it", kA, true, true},
      {"nothing new again", kA, false, false},
      {"a second font", kA | kB, false, true},
      {"both again", kA | kB, false, false},
      {"one font fewer", kB, false, true},
      {"no font", 0, false, true},
  };
  std::string last;
  uint16_t code = 40;
  std::vector<uint32_t> glyphs;  // of font a by page
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Send(filter, new GPageStart(0));
    const std::string own = filter.FontFileName().Std();
    if (r.fonts & kA) (void)zktest::Save(*a, zktest::StoredForm::kFile);
    if (r.fonts & kB) (void)zktest::Save(*b, zktest::StoredForm::kFile);
    if (r.newGlyph) {
      const uint8_t image[4] = {0x80, 0, 0, 0};
      manager->StoreGlyph(code++, image, sizeof image, GGlyphBox{0, 1, 32, 1, 1});
    }
    ASSERT_NE(Send(filter, new GPageEnd(0)).Id(), GErrorCommand::kClassId);
    EXPECT_EQ(zktest::FileExists(own), r.ownFile);
    EXPECT_EQ(filter.FontFileName().Std(), r.ownFile ? own : last);
    last = filter.FontFileName().Std();
    glyphs.push_back(manager->GetGlyphCount());
  }
  a.reset();
  b.reset();
  ASSERT_EQ(filter.Pages().size(), std::size(rows));
  GFontDatabase* fonts = job.GetFontDatabase();
  for (size_t i = std::size(rows); i-- > 0;) {
    SCOPED_TRACE(rows[i].what);
    Walk(filter.Pages()[i].Get());
    GFontImp* record = fonts->FindRecord(idA, 0);
    EXPECT_EQ(record != nullptr, (rows[i].fonts & kA) != 0);
    if (!record) continue;
    record->SetHandleCount(record->GetHandleCount() - 1);  // FindRecord's count
    GBitmapFontManager* kept = static_cast<GBitmapFontImp*>(record)->GetManager();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetGlyphCount(), glyphs[i]);
  }
}

TEST(SpooledPage, OnlyCommandsAreStored) {
  const zktest::SpoolDir dir;
  GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("c.tpg")), 1, 0);
  page.AddCounted(GObjectRef(new GValueAttribute(1, 1)));
  page.AddCounted(GObjectRef(new GNullCommand(2)));
  EXPECT_EQ(page.GetChildCount(), 1u);
  EXPECT_FALSE(page.FindByKeyCounted(1));
  EXPECT_EQ(page.HasError(), 0);
}

// A peripheral walking a spooled page may answer a new command for the one
// it was given (an n-up page start becomes a composite): the new one takes
// the old one's place in the page file, whatever its serial.
TEST(SpooledPage, AWalkPutsANewCommandInTheOldOnesPlace) {
  const zktest::SpoolDir dir;
  GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("r.tpg")), 1, 0);
  for (uint32_t key : {1u, 2u, 3u}) page.AddCounted(GObjectRef(new GNullCommand(key)));
  {
    std::unique_ptr<GCompositeIterator> it(page.CreateIterator());
    ASSERT_TRUE(it->Advance());
    ASSERT_TRUE(it->Advance());
    auto* composite = new GCommandComposite(0);
    composite->Add(new GPageStart(0));
    it->ReplaceCurrentCounted(GObjectRef(composite));
  }
  std::vector<GObjectRef> objects;
  EXPECT_EQ(Walk(&page, &objects), (std::vector<RWClassID>{712, GCommandComposite::kClassId, 712}));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]->GetKey(), 1u);
  EXPECT_EQ(objects[2]->GetKey(), 3u);
  EXPECT_EQ(page.HasError(), 0);
}

// A raster-mode page comes as bands of the page's size, mostly white: the
// page file keeps them packed, and what is read back is the very rows that
// were drawn, nested in a composite or not, and a strip of a band block is
// a strip of the same block again.
TEST(SpooledPage, RasterBandsAreKeptPackedAndReadBackRowByRow) {
  const zktest::SpoolDir dir;
  struct Case {
    const char* name;
    uint8_t bits;
    int16_t width;
    uint8_t background;
  };
  // Widths whose rows are padded to whole words, and backgrounds other than
  // white.
  const Case cases[] = {
      {"24 bits", 24, 2001, 0xFF},
      {"8 bits, black background", 8, 1999, 0x00},
      {"1 bit", 1, 4000, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int16_t height = 300;
    const size_t stride = (size_t(c.width) * c.bits + 31) / 32 * 4;
    const size_t unit = std::max<size_t>(1, c.bits / 8);
    std::vector<uint8_t> pixels(stride * height, c.background);
    for (size_t y = 7; y < size_t(height); y += 29) {
      uint8_t* row = pixels.data() + y * stride;
      // Noise, a flat colour and the same row again below.
      for (size_t x = 0; x < stride / 3; ++x) row[x] = static_cast<uint8_t>(x ^ y);
      for (size_t x = stride / 2; x + unit <= stride * 3 / 4; x += unit) {
        for (size_t k = 0; k < unit; ++k) row[x + k] = static_cast<uint8_t>(10 + 20 * k + y);
      }
      row[stride - 1] = static_cast<uint8_t>(~c.background);
      if (y + 1 < size_t(height)) std::memcpy(row + stride, row, stride);
    }
    GBitmapDescription d;
    d.data = pixels.data();  // the band surface's, as the renderer shares it
    d.dataSize = static_cast<uint32_t>(pixels.size());
    d.bounds = GRect(0, 0, c.width, height);
    d.bitsPerPixel = c.bits;
    const GBitmap band(d);
    ASSERT_EQ(band.GetRowStride(), stride);
    const GRect whole(0, 0, c.width, height);
    GRasterBandPart part;
    part.block = GRect(0, 0, c.width, 2 * height);
    part.first = true;
    const std::string file = dir.File("raster.tpg");
    {
      GCommandCompositeOnDisk page(RWWString::FromUtf8(file), 0, 0);
      auto* strip = new GPreScaledRasterGraphic(band, new GGraphicBundle(), whole, whole, GBitmap());
      strip->SetBandPart(part);
      page.AddCounted(GObjectRef(strip));
      auto* nested = new GCommandComposite(0);
      nested->Add(new GPreScaledRasterGraphic(band, new GGraphicBundle(), whole, whole, GBitmap()));
      page.AddCounted(GObjectRef(nested));
      page.Close();
      ASSERT_EQ(page.HasError(), 0);
    }
    EXPECT_LT(std::filesystem::file_size(file), pixels.size() / 5);
    // An application's image is kept as drawn.
    const std::string drawn = dir.File("drawn.tpg");
    {
      GCommandCompositeOnDisk page(RWWString::FromUtf8(drawn), 0, 0);
      page.AddCounted(GObjectRef(new GRasterGraphic(band, new GGraphicBundle(), whole, whole, GBitmap())));
      page.Close();
      ASSERT_EQ(page.HasError(), 0);
    }
    EXPECT_GT(std::filesystem::file_size(drawn), pixels.size());
    // The renderer's image is left as it was.
    EXPECT_EQ(band.GetCompression(), GBitmapImp::kNone);
    EXPECT_EQ(band.GetData(), pixels.data());

    const GSpoolRestoreScope trusted;
    GCommandCompositeOnDisk page(RWWString::FromUtf8(file), 1, 0);
    std::vector<GObjectRef> objects;
    ASSERT_EQ(Walk(&page, &objects),
              (std::vector<RWClassID>{GPreScaledRasterGraphic::kClassId, GCommandComposite::kClassId}));
    auto* nested = static_cast<GCommandComposite*>(objects[1].Get());
    ASSERT_EQ(nested->Children().GetChildCount(), 1u);
    for (GCommand* graphic : {static_cast<GCommand*>(objects[0].Get()), nested->ChildAt(0)}) {
      ASSERT_TRUE(graphic && graphic->IsKindOf(GRasterGraphic::kClassId));
      const GBitmap rows = static_cast<GRasterGraphic*>(graphic)->GetBitmap();
      ASSERT_EQ(rows.GetCompression(), GBitmapImp::kNone);
      ASSERT_EQ(rows.GetDataSize(), pixels.size());
      std::vector<uint8_t> row(stride);
      for (uint32_t y = 0; y < uint32_t(height); ++y) {
        const uint32_t n = rows.GetScanline(row.data(), 0, uint32_t(c.width), y, GBitmap::kColor);
        ASSERT_EQ(n, (size_t(c.width) * c.bits + 7) / 8) << y;
        EXPECT_TRUE(std::equal(row.begin(), row.begin() + n, pixels.begin() + ptrdiff_t(y * stride))) << y;
      }
      EXPECT_TRUE(rows.GetBounds() == whole);
      EXPECT_EQ(rows.GetStoredBitsPerPixel(), c.bits);
    }
    const GRasterBandPart* read = static_cast<GRasterGraphic*>(objects[0].Get())->GetBandPart();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->block == part.block);
    EXPECT_TRUE(read->first);
    EXPECT_FALSE(read->last);
    EXPECT_EQ(static_cast<GRasterGraphic*>(nested->ChildAt(0))->GetBandPart(), nullptr);
    EXPECT_EQ(page.HasError(), 0);
  }
}

// A peripheral that answers a larger command for every pass-through it is
// given, so that a walk of a spooled page writes each one again.
class Rewriter : public zktest::RecordingPeripheral {
 public:
  GCommand* ProcessCommand(GCommand* command) override {
    if (!command || command->IsComposite() || command->ClassId() != GPassThroughCommand::kClassId) {
      return GPeripheral::ProcessCommand(command);
    }
    // The command borrows its bytes: they outlive it.
    static const std::vector<uint8_t> bigger(4096, 0x5a);
    return new GPassThroughCommand(bigger.data(), static_cast<uint32_t>(bigger.size()), 788, 0);
  }
};

// The page file cannot take the walk's new commands: the walk answers the
// store's failure instead of going on as if the page had been sent whole.
TEST(SpooledPage, AWalkThatCannotWriteItsPageBackFails) {
  // Nothing kept decoded: each walk writes its page back at once.
  const zktest::DecodedBudget none(0);
  const zktest::SpoolDir dir;
  auto page = [&](const char* file) {
    auto* made = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File(file)), 1, 0);
    for (int i = 0; i < 3; ++i) made->AddCounted(GObjectRef(PassThrough()));
    made->Close();
    return made;
  };
  Rewriter rewriter;
  EXPECT_NE(Send(rewriter, page("roomy.tpg")).Id(), GErrorCommand::kClassId)
      << "a walk with room on the disk succeeds";
  GCommand* full = page("full.tpg");
  const zktest::FileSizeLimit limit(std::filesystem::file_size(dir.File("full.tpg")));
  ASSERT_TRUE(limit.Ok());
  const Sent out = Send(rewriter, full);
  ASSERT_EQ(out.Id(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(out.out.Get())->GetErrorCode(), 2);
}

// Answers a pass-through of its own size for every pass-through.
class Resizer : public zktest::RecordingPeripheral {
 public:
  explicit Resizer(size_t size) : bytes_(size, 0x33) {}
  GCommand* ProcessCommand(GCommand* command) override {
    if (!command || command->IsComposite() || command->ClassId() != GPassThroughCommand::kClassId) {
      return GPeripheral::ProcessCommand(command);
    }
    return new GPassThroughCommand(bytes_.data(), static_cast<uint32_t>(bytes_.size()), 788, 0);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The lengths of a spooled page's pass-throughs, by walking it.
std::vector<uint32_t> PassThroughLengths(GCommand* page) {
  std::vector<GObjectRef> objects;
  Walk(page, &objects);
  std::vector<uint32_t> lengths;
  for (const GObjectRef& o : objects) {
    if (auto* data = dynamic_cast<GPassThroughCommand*>(o.Get())) lengths.push_back(data->GetLength());
  }
  return lengths;
}

// A spooled page keeps the commands added to it decoded beside its file
// for its first walk, owning what they borrowed from their maker; past the
// budget, or for a page walked more than once (what a back end changes
// must not reach the next copy), walks read the file.
TEST(SpooledPage, CommandsAddedStayDecodedForASingleWalkWithinTheBudget) {
  const zktest::SpoolDir dir;
  struct Case {
    const char* what;
    uint64_t budget;
    bool walkedAgain;
    bool kept;
  } cases[] = {
      {"kept", uint64_t{1} << 30, false, true},
      {"past the budget", 1, false, false},
      {"walked more than once", uint64_t{1} << 30, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zktest::DecodedBudget budget(c.budget);
    uint8_t bytes[] = {'m', 'a', 'k', 'e', 'r'};
    {
      GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("k.tpg")), 1, 0));
      auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
      spooled->Holder().KeepAdded(true);
      GCommandRef added(new GPassThroughCommand(bytes, sizeof bytes, 788, 0));
      spooled->AddCounted(GObjectRef(added.Get()));
      spooled->AddCounted(GObjectRef(PassThrough()));
      spooled->Close();
      EXPECT_EQ(GDecodedStoreBytes() > 0, c.budget > 1);
      bytes[0] = 'X';  // the maker's buffer is used again
      if (c.walkedAgain) spooled->Holder().KeepDecoded(false);
      for (int walk = 0; walk < (c.walkedAgain ? 2 : 1); ++walk) {
        std::vector<GObjectRef> objects;
        EXPECT_EQ(Walk(page.Get(), &objects),
                  (std::vector<RWClassID>{GPassThroughCommand::kClassId, GPassThroughCommand::kClassId}));
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0].Get() == added.Get(), c.kept);
        const auto* data = static_cast<const GPassThroughCommand*>(objects[0].Get());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData()), data->GetLength()), "maker");
      }
    }
    EXPECT_EQ(GDecodedStoreBytes(), 0u) << "the page's last holder lets them go";
  }
}

// The printer is the last stage to walk a page: one replayed once lets its
// decoded objects go once the printer has sent it, and a later walk reads
// the file; a page not replayed yet keeps them for the walks to come.
TEST(SpooledPage, APageSentOnceLetsItsDecodedObjectsGoAtThePrinter) {
  const zktest::SpoolDir dir;
  const zktest::DecodedBudget budget(uint64_t{1} << 30);
  for (const bool replayed : {true, false}) {
    SCOPED_TRACE(replayed ? "replayed" : "not replayed");
    GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("s.tpg")), 1, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    spooled->Holder().KeepAdded(true);
    const GCommandRef added(PassThrough());
    spooled->AddCounted(GObjectRef(added.Get()));
    spooled->Close();
    if (replayed) spooled->Holder().SetReplayed();
    auto* replay = new GCommandComposite(0);
    replay->Add(page.Get());
    GPrinter printer;
    EXPECT_NE(Send(printer, replay).Id(), GErrorCommand::kClassId);
    EXPECT_EQ(GDecodedStoreBytes() == 0, replayed);
    std::vector<GObjectRef> objects;
    EXPECT_EQ(Walk(page.Get(), &objects), std::vector<RWClassID>{GPassThroughCommand::kClassId});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].Get() == added.Get(), !replayed) << "read from the file once let go";
  }
  EXPECT_EQ(GDecodedStoreBytes(), 0u);
}

// Past the budget, a replayed page is still kept decoded for its walks, a
// quarter of the budget beyond it at most: each later stage takes it from
// memory and none writes its changes back, until the printer lets it go.
// Pages not replayed, or past that quarter, take the changes in their files.
TEST(SpooledPage, AReplayedPagePastTheBudgetStaysDecodedUntilSent) {
  const zktest::SpoolDir dir;
  std::vector<GCommandRef> pages;
  auto make = [&](const std::string& name, bool replayed) {
    auto* spooled = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File(name.c_str())), 1, 0);
    pages.emplace_back(spooled);
    for (int i = 0; i < 3; ++i) spooled->AddCounted(GObjectRef(PassThrough()));
    spooled->Close();
    if (replayed) spooled->Holder().SetReplayed();
    return spooled;
  };
  make("size.tpg", false);
  const uint64_t size = zktest::ReadFile(dir.File("size.tpg")).size();
  ASSERT_GT(size, 0u);
  // Four pages fill the budget; a quarter of it takes one page more.
  const zktest::DecodedBudget budget(4 * size + 3);
  for (int i = 0; i < 4; ++i) Walk(make("fill" + std::to_string(i) + ".tpg", false));
  ASSERT_EQ(GDecodedStoreBytes(), 4 * size);
  const std::vector<uint32_t> resized(3, 700);
  // Whether a stage's walk of the page left its file as it was.
  auto walkKeepsFile = [&](GCommandCompositeOnDisk* page, const std::string& name) {
    const std::string before = zktest::ReadFile(dir.File(name.c_str()));
    Resizer stage(700);
    EXPECT_NE(Send(stage, page).Id(), GErrorCommand::kClassId);
    EXPECT_EQ(PassThroughLengths(page), resized);
    return zktest::ReadFile(dir.File(name.c_str())) == before;
  };
  GCommandCompositeOnDisk* first = make("first.tpg", true);
  EXPECT_TRUE(walkKeepsFile(first, "first.tpg"));
  EXPECT_EQ(GDecodedStoreBytes(), 5 * size);
  EXPECT_FALSE(walkKeepsFile(make("second.tpg", true), "second.tpg")) << "the quarter is taken";
  EXPECT_FALSE(walkKeepsFile(make("plain.tpg", false), "plain.tpg")) << "not replayed";
  EXPECT_EQ(GDecodedStoreBytes(), 5 * size);
  // The printer sends the first page: its quarter is free for the next.
  auto* replay = new GCommandComposite(0);
  replay->Add(first);
  GPrinter printer;
  EXPECT_NE(Send(printer, replay).Id(), GErrorCommand::kClassId);
  EXPECT_EQ(GDecodedStoreBytes(), 4 * size);
  EXPECT_TRUE(walkKeepsFile(make("third.tpg", true), "third.tpg"));
  pages.clear();
  EXPECT_EQ(GDecodedStoreBytes(), 0u);
}

// Walks after the first take a page's objects from memory, the new
// commands of a walk too, without writing them; the file gets them once
// anything else needs it, or when the last holder of a file that stays
// goes, and a failure to write them then fails the page.
// A page whose bands are read from the file at every walk keeps its other
// objects decoded all the same: a search or a replacement after a walk
// answers from memory and from the bands' records, and writes nothing.
TEST(SpooledPage, SearchesOfAPagePartlyKeptDecodedWriteNothing) {
  const zktest::SpoolDir dir;
  const std::string file = dir.File("partly.tpg");
  std::vector<uint8_t> pixels(16 * 2, 0x40);
  GBitmapDescription d;
  d.data = pixels.data();
  d.dataSize = static_cast<uint32_t>(pixels.size());
  d.bounds = GRect(0, 0, 16, 2);
  d.bitsPerPixel = 8;
  const GRect whole(0, 0, 16, 2);
  GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(file), 0, 0));
  auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
  spooled->AddCounted(GObjectRef(PassThrough()));
  spooled->AddCounted(
      GObjectRef(new GPreScaledRasterGraphic(GBitmap(d), new GGraphicBundle(), whole, whole, GBitmap())));
  spooled->AddCounted(GObjectRef(PassThrough()));
  spooled->Close();
  Resizer stage(700);
  ASSERT_NE(Send(stage, page.Get()).Id(), GErrorCommand::kClassId);
  const std::string walked = zktest::ReadFile(file);
  const GObjectRef data = spooled->FindByClassIdCounted(GPassThroughCommand::kClassId);
  ASSERT_TRUE(data);
  EXPECT_EQ(static_cast<GPassThroughCommand*>(data.Get())->GetLength(), 700u);
  const GObjectRef band = spooled->FindByClassIdCounted(GPreScaledRasterGraphic::kClassId);
  ASSERT_TRUE(band);
  EXPECT_EQ(static_cast<GPreScaledRasterGraphic*>(band.Get())->GetBitmap().GetDataSize(), pixels.size());
  EXPECT_FALSE(spooled->FindByKeyCounted(77));
  static const uint8_t kShort[] = {1, 2, 3};
  EXPECT_EQ(spooled->ReplaceByClassIdCounted(GPassThroughCommand::kClassId,
                                             GObjectRef(new GPassThroughCommand(kShort, 3, 788, 0))),
            1);
  spooled->Close();
  EXPECT_TRUE(zktest::ReadFile(file) == walked) << "the searches wrote the page";
  EXPECT_EQ(PassThroughLengths(page.Get()), (std::vector<uint32_t>{3, 700}));
}

TEST(SpooledPage, LaterWalksTakeTheObjectsOfTheWalkBeforeFromMemory) {
  const zktest::SpoolDir dir;
  const std::string file = dir.File("m.tpg");
  const std::vector<uint32_t> resized(2, 700);
  {
    GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(file), 0, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    for (int i = 0; i < 2; ++i) spooled->AddCounted(GObjectRef(PassThrough()));
    spooled->Close();
    const std::string closed = zktest::ReadFile(file);
    Resizer first(700);
    ASSERT_NE(Send(first, page.Get()).Id(), GErrorCommand::kClassId);
    EXPECT_GT(GDecodedStoreBytes(), 0u);
    EXPECT_TRUE(zktest::ReadFile(file) == closed) << "the walk's new commands wait in memory";
    EXPECT_EQ(PassThroughLengths(page.Get()), resized);
    // Searches and replacements of top-level objects stay in memory too.
    const GObjectRef found = spooled->FindByClassIdCounted(GPassThroughCommand::kClassId);
    ASSERT_TRUE(found);
    EXPECT_EQ(static_cast<GPassThroughCommand*>(found.Get())->GetLength(), 700u);
    EXPECT_FALSE(spooled->FindByKeyCounted(77));
    static const uint8_t kShort[] = {1, 2, 3};
    EXPECT_EQ(spooled->ReplaceByClassIdCounted(GPassThroughCommand::kClassId,
                                               GObjectRef(new GPassThroughCommand(kShort, 3, 788, 0))),
              1);
    EXPECT_EQ(PassThroughLengths(page.Get()), (std::vector<uint32_t>{3, 700}));
    spooled->Close();
    EXPECT_TRUE(zktest::ReadFile(file) == closed);
    // A removal reads the file: it holds them now.
    EXPECT_FALSE(spooled->RemoveByKeyCounted(77));
    EXPECT_EQ(GDecodedStoreBytes(), 0u);
    spooled->Close();
    EXPECT_TRUE(zktest::ReadFile(file) != closed);
    EXPECT_EQ(PassThroughLengths(page.Get()), (std::vector<uint32_t>{3, 700}));
    // Kept again by the next walk; the page's last holder writes them.
    Resizer second(900);
    ASSERT_NE(Send(second, page.Get()).Id(), GErrorCommand::kClassId);
  }
  EXPECT_EQ(GDecodedStoreBytes(), 0u);
  {
    GCommandCompositeOnDisk reopened(RWWString::FromUtf8(file), 1, 0);
    EXPECT_EQ(PassThroughLengths(&reopened), std::vector<uint32_t>(2, 900));
  }

  // Past the budget, or for a page sent more than once, a walk writes its
  // page back at once.
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "repeated" : "past the budget");
    const zktest::DecodedBudget small(repeated ? uint64_t{1} << 30 : 1);
    GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("b.tpg")), 1, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    spooled->AddCounted(GObjectRef(PassThrough()));
    spooled->Close();
    if (repeated) spooled->Holder().KeepDecoded(false);
    const std::string closed = zktest::ReadFile(dir.File("b.tpg"));
    Resizer first(700);
    ASSERT_NE(Send(first, page.Get()).Id(), GErrorCommand::kClassId);
    EXPECT_EQ(GDecodedStoreBytes(), 0u);
    EXPECT_TRUE(zktest::ReadFile(dir.File("b.tpg")) != closed);
  }

  // The file cannot take them when a search needs it: the page fails.
  GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("f.tpg")), 1, 0));
  auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
  for (int i = 0; i < 3; ++i) spooled->AddCounted(GObjectRef(PassThrough()));
  spooled->Close();
  const zktest::FileSizeLimit limit(std::filesystem::file_size(dir.File("f.tpg")));
  ASSERT_TRUE(limit.Ok());
  Resizer big(4096);
  ASSERT_NE(Send(big, page.Get()).Id(), GErrorCommand::kClassId);
  spooled->RemoveByKeyCounted(77);
  spooled->Close();
  EXPECT_NE(spooled->HasError(), 0);
}

// The lengths of the pass-throughs of the command list a spooled page
// holds first, by walking the page.
std::vector<uint32_t> FirstListLengths(GCommand* page, GObjectRef* list = nullptr) {
  std::vector<GObjectRef> objects;
  Walk(page, &objects);
  std::vector<uint32_t> lengths;
  auto* first = objects.empty() ? nullptr : dynamic_cast<GCommandComposite*>(objects[0].Get());
  if (!first) return lengths;
  if (list) *list = objects[0];
  for (uint32_t i = 0; i < first->Children().GetChildCount(); ++i) {
    if (auto* data = dynamic_cast<GPassThroughCommand*>(first->ChildAt(i))) lengths.push_back(data->GetLength());
  }
  return lengths;
}

// A page-order filter wraps a page's job commands in command lists; a later
// filter's replacement of one, on a page a walk keeps decoded, waits in
// memory too, in a copy of the list, and reaches the file as if written
// at once.
TEST(SpooledPage, ACommandInAListOfAKeptPageIsReplacedInMemory) {
  const zktest::SpoolDir dir;
  const std::string file = dir.File("l.tpg");
  static const uint8_t kShort[] = {1, 2, 3};
  {
    GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(file), 0, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    auto* list = new GCommandComposite(0);
    list->Add(new GPassThroughCommand(kAppData, sizeof kAppData, 788, 5));
    list->Add(PassThrough());
    spooled->AddCounted(GObjectRef(list));
    spooled->AddCounted(GObjectRef(PassThrough()));
    spooled->Close();
    const std::string closed = zktest::ReadFile(file);
    zktest::RecordingPeripheral walker;
    ASSERT_NE(Send(walker, page.Get()).Id(), GErrorCommand::kClassId);
    GObjectRef seen;
    ASSERT_EQ(FirstListLengths(page.Get(), &seen), (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(spooled->ReplaceByKeyCounted(5, GObjectRef(new GPassThroughCommand(kShort, 3, 788, 5))), 1);
    spooled->Close();
    EXPECT_TRUE(zktest::ReadFile(file) == closed) << "the replacement waits in memory";
    EXPECT_EQ(static_cast<GCommandComposite*>(seen.Get())->Children().GetChildCount(), 2u);
    EXPECT_EQ(static_cast<GPassThroughCommand*>(static_cast<GCommandComposite*>(seen.Get())->ChildAt(0))->GetLength(),
              6u)
        << "the list an earlier walk holds stays as it was";
    GObjectRef now;
    EXPECT_EQ(FirstListLengths(page.Get(), &now), (std::vector<uint32_t>{3, 6}));
    EXPECT_NE(now.Get(), seen.Get());
    const GObjectRef found = spooled->FindByKeyCounted(5);
    ASSERT_TRUE(found);
    EXPECT_EQ(static_cast<GPassThroughCommand*>(found.Get())->GetLength(), 3u);
    // Nothing of that key lies anywhere: nothing is replaced.
    EXPECT_EQ(spooled->ReplaceByKeyCounted(77, GObjectRef(PassThrough())), 0);
    spooled->Close();
  }
  EXPECT_EQ(GDecodedStoreBytes(), 0u);
  GCommandCompositeOnDisk reopened(RWWString::FromUtf8(file), 1, 0);
  EXPECT_EQ(FirstListLengths(&reopened), (std::vector<uint32_t>{3, 6}));
  EXPECT_EQ(PassThroughLengths(&reopened), (std::vector<uint32_t>{6}));
}

// Gives every command the key in place and marks it changed, answering
// the same command; with key 0 it changes nothing.
class KeyStamper : public zktest::RecordingPeripheral {
 public:
  explicit KeyStamper(uint32_t key) : key_(key) {}
  GCommand* ProcessCommand(GCommand* command) override {
    if (!command || command->IsComposite() || key_ == 0) return GPeripheral::ProcessCommand(command);
    command->SetKey(key_);
    command->SetChanged();
    return command;
  }

 private:
  uint32_t key_;
};

// A stage that changes a kept command in place leaves it in memory for the
// next walk, and the file gets it once anything else needs the file; a
// stage that changes nothing leaves nothing to write.
TEST(SpooledPage, ACommandChangedInPlaceReachesTheFileAndAnUnchangedOneWritesNothing) {
  const zktest::SpoolDir dir;
  const zktest::DecodedBudget budget(uint64_t{1} << 30);
  for (const uint32_t key : {0u, 9u}) {
    SCOPED_TRACE(key ? "changed in place" : "unchanged");
    const std::string file = dir.File(key ? "c9.tpg" : "c0.tpg");
    GCommandRef page(new GCommandCompositeOnDisk(RWWString::FromUtf8(file), 1, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    for (uint32_t k : {1u, 2u}) spooled->AddCounted(GObjectRef(new GNullCommand(k)));
    spooled->Close();
    const std::string closed = zktest::ReadFile(file);
    std::vector<GObjectRef> before;
    Walk(page.Get(), &before);
    KeyStamper stage(key);
    ASSERT_NE(Send(stage, page.Get()).Id(), GErrorCommand::kClassId);
    std::vector<GObjectRef> after;
    Walk(page.Get(), &after);
    ASSERT_EQ(after.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(after[i].Get(), before[i].Get()) << "taken from memory";
      EXPECT_EQ(after[i]->GetKey(), key ? key : i + 1);
    }
    spooled->Close();
    EXPECT_TRUE(zktest::ReadFile(file) == closed) << "the change waits in memory";
    // A removal needs the file: what changed goes there first.
    EXPECT_FALSE(spooled->RemoveByKeyCounted(77));
    spooled->Close();
    EXPECT_EQ(zktest::ReadFile(file) == closed, key == 0);
    std::vector<GObjectRef> reread;
    Walk(page.Get(), &reread);
    ASSERT_EQ(reread.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_NE(reread[i].Get(), before[i].Get()) << "read from the file";
      EXPECT_EQ(reread[i]->GetKey(), key ? key : i + 1);
    }
    EXPECT_EQ(spooled->HasError(), 0);
  }
}

// A step that names the class first takes the object in the same look: the
// object a read would answer, or the one put in its place at that step.
TEST(SpooledPage, AStepAnswersTheObjectItNamedOrWhatReplacedIt) {
  const zktest::SpoolDir dir;
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept decoded" : "read from the file");
    const zktest::DecodedBudget budget(kept ? uint64_t{1} << 30 : 0);
    GCommandRef page(
        new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File(kept ? "k.tpg" : "f.tpg")), 1, 0));
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
    for (uint32_t k : {1u, 2u}) spooled->AddCounted(GObjectRef(new GNullCommand(k)));
    spooled->Close();
    std::vector<GObjectRef> first;
    Walk(page.Get(), &first);
    std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
    ASSERT_TRUE(it->Advance());
    EXPECT_EQ(it->CurrentClassId(), GNullCommand::kClassId);
    const GObjectRef named = it->CurrentCounted();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetKey(), 1u);
    EXPECT_EQ(named.Get() == first[0].Get(), kept);
    EXPECT_TRUE(it->CurrentCounted()) << "asked again at the same step";
    ASSERT_TRUE(it->Advance());
    EXPECT_EQ(it->CurrentClassId(), GNullCommand::kClassId);
    it->ReplaceCurrentCounted(GObjectRef(new GPageStart(0)));
    const GObjectRef replaced = it->CurrentCounted();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->ClassId(), GPageStart::kClassId);
    EXPECT_EQ(it->CurrentClassId(), GPageStart::kClassId);
    EXPECT_FALSE(it->Advance());
    it.reset();
    EXPECT_EQ(spooled->HasError(), 0);
  }
}

TEST(SpooledPage, StateKeptInThePageFile) {
  const zktest::SpoolDir dir;
  GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("s.tpg")), 1, 0);
  for (int16_t value : {5, 6}) {
    auto* state = new GState(0);
    state->Add(new GValueAttribute(value, 1));
    page.SetState(GCountedPtr(state));
  }
  // The second state took the first one's place.
  const GCountedPtr state = page.GetStateRef();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->GetKey(), 406u);
  auto* value = dynamic_cast<GValueAttribute*>(state->FindByKey(1));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetValue(), 6);
  EXPECT_FALSE(page.GetStateRef());
}

TEST(SpooledPage, StaleFileIsRemovedBeforeThePageIsMade) {
  TestJob job(0x2C);
  TestSpooler filter;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  // A file of garbage where the first page's file goes.
  ASSERT_TRUE(zktest::WriteFile(filter.SpoolDirectory() + "/2d.tpg", std::string(300, '\x5a')));
  EXPECT_EQ(Send(filter, new GPageStart(0)).Id(), GNoCommand::kClassId);
  ASSERT_NE(filter.CurrentPage(), nullptr);
  EXPECT_EQ(filter.CurrentPage()->HasError(), 0);
}

// Failures abandon the document: the handler answers 2 and the rest of
// the document passes unchanged; the lock is always given back.
TEST(SpooledPage, FailuresAbandonTheDocument) {
  for (const LockSpan span : {LockSpan::kWithinHandler, LockSpan::kWholePage}) {
    SCOPED_TRACE(span == LockSpan::kWholePage ? "whole page" : "within handler");
    TestJob job(0x60);
    TestSpooler filter(Numbering::kStartedPages, span);
    Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
    Send(filter, new GPageStart(0));
    Send(filter, new GPageEnd(0));
    ASSERT_EQ(filter.Pages().size(), 1u);
    // The page file cannot be made.
    std::filesystem::remove_all(filter.SpoolDirectory());
    const Sent failed = Send(filter, new GPageStart(0));
    ASSERT_EQ(failed.Id(), GErrorCommand::kClassId);
    EXPECT_EQ(static_cast<GErrorCommand*>(failed.out.Get())->GetErrorCode(), 2);
    EXPECT_FALSE(filter.IsEnabled());
    EXPECT_TRUE(filter.Pages().empty());
    EXPECT_FALSE(filter.HoldsPageLock());
    EXPECT_EQ(Send(filter, PassThrough()).Id(), GPassThroughCommand::kClassId);
    EXPECT_EQ(Send(filter, new GDocumentEnd(0)).Id(), GDocumentEnd::kClassId);
  }
  EXPECT_EQ(GPageLock::HoldCount(), 0);
}

// The page file's index cannot be written when the page ends: the page
// would reopen empty, so the page end answers 2 and the document is
// abandoned.
TEST(SpooledPage, UnwrittenPageIndexFailsThePageEnd) {
  TestJob job(0x64);
  TestSpooler filter;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  Send(filter, new GPageStart(0));
  Send(filter, PassThrough());
  Sent end;
  {
    const zktest::FileSizeLimit full(0);
    ASSERT_TRUE(full.Ok());
    end = Send(filter, new GPageEnd(0));
  }
  ASSERT_EQ(end.Id(), GErrorCommand::kClassId);
  EXPECT_EQ(static_cast<GErrorCommand*>(end.out.Get())->GetErrorCode(), 2);
  EXPECT_FALSE(filter.IsEnabled());
  EXPECT_TRUE(filter.Pages().empty());
  EXPECT_FALSE(filter.HoldsPageLock());
}

TEST(SpooledPage, FailedFontSaveAnswers2AndKeepsThePage) {
  TestJob job(0x61);
  TestSpooler filter;
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  Send(filter, new GPageStart(0));
  // The font-state file's name is taken by a directory.
  std::filesystem::create_directory(filter.FontFileName().Std());
  const Sent end = Send(filter, new GPageEnd(0));
  ASSERT_EQ(end.Id(), GErrorCommand::kClassId);
  EXPECT_EQ(filter.Pages().size(), 1u);
  EXPECT_TRUE(filter.IsEnabled());
}

TEST(SpooledPage, JobAbortDropsThePagesAndTheirFiles) {
  TestJob job(0x62);
  TestSpooler filter(Numbering::kStartedPages, LockSpan::kWholePage);
  Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
  Send(filter, new GPageStart(0));
  const std::string first = filter.PageFileName().Std();
  Send(filter, new GPageEnd(0));
  Send(filter, new GPageStart(0));
  EXPECT_TRUE(filter.HoldsPageLock());
  EXPECT_EQ(Send(filter, new GJobAbort(0)).Id(), GJobAbort::kClassId);
  EXPECT_FALSE(filter.HoldsPageLock());
  EXPECT_FALSE(filter.IsEnabled());
  EXPECT_FALSE(zktest::FileExists(first));
  EXPECT_EQ(GPageLock::HoldCount(), 0);
}

TEST(SpooledPage, DocumentNotCollectedPassesUnchanged) {
  TestJob job(0x63);
  TestSpooler filter;
  filter.collect = false;
  auto* start = new GDocumentStart(u"doc", u"out", &job, 0);
  const Sent s = Send(filter, start);
  EXPECT_EQ(s.out.Get(), start);
  EXPECT_EQ(Send(filter, new GPageStart(0)).Id(), GPageStart::kClassId);
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
}

// Two jobs spooling at once on two threads, each through failure, abort
// and whole documents: every taker of the page lock gives it back.
TEST(SpooledPage, PageLockIsGivenBackOnEveryPathOnTwoThreads) {
  auto run = [](uint32_t handle, LockSpan span, int* failures) {
    for (int round = 0; round < 20; ++round) {
      TestJob job(handle);
      TestSpooler filter(Numbering::kStartedPages, span);
      Send(filter, new GDocumentStart(u"doc", u"out", &job, 0));
      Send(filter, new GPageStart(0));
      Send(filter, new GNullCommand(0));
      switch (round % 3) {
        case 0:
          Send(filter, new GPageEnd(0));
          Send(filter, new GDocumentEnd(0));
          break;
        case 1:
          Send(filter, new GJobAbort(0));
          break;
        case 2:
          Send(filter, new GPageEnd(0));
          std::filesystem::remove_all(filter.SpoolDirectory());
          Send(filter, new GPageStart(0));
          break;
      }
      if (filter.HoldsPageLock()) ++*failures;
    }
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(run, 0x100, LockSpan::kWholePage, &failuresA);
  std::thread b(run, 0x200, LockSpan::kWithinHandler, &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(failuresA + failuresB, 0);
  EXPECT_EQ(GPageLock::HoldCount(), 0);
}

// Two holders of one kept page walk it on two threads at once, each step
// naming the class, taking the object and putting it back unchanged in
// place: every step answers the page's own commands and the store stays
// sound.
TEST(SpooledPage, TwoHoldersWalkAKeptPageOnTwoThreadsAtOnce) {
  const zktest::SpoolDir dir;
  const zktest::DecodedBudget budget(uint64_t{1} << 30);
  GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("t.tpg")), 1, 0);
  for (uint32_t k = 1; k <= 20; ++k) page.AddCounted(GObjectRef(new GNullCommand(k)));
  page.Close();
  Walk(&page);
  auto walk = [&](int* wrong) {
    GCommandCompositeOnDisk holder(page);
    for (int round = 0; round < 30; ++round) {
      std::unique_ptr<GCompositeIterator> it(holder.CreateIterator());
      uint32_t key = 0;
      while (it->Advance()) {
        ++key;
        if (it->CurrentClassId() != GNullCommand::kClassId) ++*wrong;
        const GObjectRef current = it->CurrentCounted();
        if (!current || current->GetKey() != key) ++*wrong;
        if (current) it->ReplaceCurrentCounted(current);
      }
      if (key != 20) ++*wrong;
    }
  };
  int wrongA = 0, wrongB = 0;
  std::thread a(walk, &wrongA);
  std::thread b(walk, &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA + wrongB, 0);
  EXPECT_EQ(page.HasError(), 0);
  std::vector<GObjectRef> objects;
  EXPECT_EQ(Walk(&page, &objects).size(), 20u);
}

// A filter that takes an upstream replay apart keeps the children it is
// given until it disables itself.
class TakingApart : public TestSpooler {
 public:
  void TakeApartChild(GCommand* child, GCommandRef& outgoing) override {
    seen.push_back(child->ClassId());
    if (child->ClassId() == GDocumentEnd::kClassId) outgoing.Reset(child);
    if (child->ClassId() == GJobAbort::kClassId) Disable();
  }
  std::vector<RWClassID> seen;
};

TEST(SpooledPage, TakingApartWalksUntilTheFilterDisablesItself) {
  TakingApart filter;
  auto* replay = new GCommandComposite(0);
  replay->Add(new GNullCommand(0));
  auto* end = new GDocumentEnd(0);
  replay->Add(end);
  replay->Add(new GJobAbort(0));
  replay->Add(new GNullCommand(0));
  GCommandRef command(replay);
  filter.TakeApart(command);
  EXPECT_EQ(filter.seen, (std::vector<RWClassID>{712, 706, 713}));
  EXPECT_EQ(command.Get(), end);
}

// A page-order filter's change to a page start of a page spooled and
// closed (a pass's tray) goes to the page's file: the page stays closed,
// holding no image of its file in memory, and the page start read back
// carries the change.
struct EditProbe : GManualDuplexFilter {
  static bool Edit(GCommand* page, const std::function<bool(GState&)>& edit) {
    return EditPageCommand(page, GPageStart::kClassId, edit);
  }
};

TEST(SpooledPage, AnEditOfAClosedPageLeavesItClosed) {
  const zktest::SpoolDir dir;
  auto* spooled = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("e.tpg")), 1, 0);
  const GCommandRef page(spooled);
  spooled->AddCounted(GObjectRef(new GPageStart(0)));
  spooled->AddCounted(GObjectRef(new GPageEnd(0)));
  spooled->Close();
  ASSERT_TRUE(EditProbe::Edit(page.Get(), [](GState& state) {
    GSpoolingFilter::PutValue(state, 4711, 7);
    return true;
  }));
  EXPECT_FALSE(spooled->Holder().IsOpen());
  const GObjectRef start = spooled->FindByClassIdCounted(GPageStart::kClassId);
  auto* command = dynamic_cast<GCommand*>(start.Get());
  ASSERT_NE(command, nullptr);
  const auto* value = command->GetState() ? dynamic_cast<GValueAttribute*>(command->GetState()->FindByKey(4711)) : nullptr;
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetValue(), 7);
}

}  // namespace page_test
}  // namespace
