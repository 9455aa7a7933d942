// The images of spooled pages kept once a document: equal pictures share
// their pixels in the image file, every page reads its own back in any
// order and as often as it is walked, and a reference restores only what a
// live store wrote.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filters/cmddisk.h"
#include "filters/huefiltr.h"
#include "filters/pcdisk.h"
#include "filters/reducing.h"
#include "filters/spoolimg.h"
#include "jobstream/raster.h"
#include "spooltest.h"
#include "support/roundtrip.h"
#include "support/zkrun.h"

namespace {
namespace spoolimg_test {

using zktest::DrawingOf;
using zktest::SamePicture;
using zktest::TestPicture;

// The pictures a walk of the page reads, in order.
std::vector<GBitmap> PicturesOf(GCommand* page) {
  std::vector<GBitmap> pictures;
  std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
  while (it->Advance()) {
    const GObjectRef o = it->CurrentCounted();
    if (o && o->IsKindOf(GRasterGraphic::kClassId)) {
      pictures.push_back(static_cast<GRasterGraphic*>(o.Get())->GetBitmap());
    }
  }
  EXPECT_FALSE(it->Failed());
  return pictures;
}

class BudgetScope {
 public:
  explicit BudgetScope(uint64_t bytes) : before_(GSpooledImages::SetMemoryBudget(bytes)) {}
  ~BudgetScope() { GSpooledImages::SetMemoryBudget(before_); }

 private:
  uint64_t before_;
};

// Three pages draw the same logo and a picture of their own (the second
// one the logo twice and a small icon); read back in another order and one
// page twice, each has its pictures, with the pixels in memory or only in
// the file.
TEST(SpooledImages, EqualPicturesAreKeptOnceAndEveryPageReadsItsOwn) {
  for (const uint64_t budget : {uint64_t{16} << 20, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    const BudgetScope scope(budget);
    const zktest::SpoolDir dir;
    const std::string file = dir.File("images.img");
    std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(file, nullptr);
    ASSERT_TRUE(images);
    const GBitmap logo = TestPicture(200, 100, 1);
    const GBitmap icon = TestPicture(8, 8, 2);  // too small to share
    std::vector<std::vector<GBitmap>> drawn;
    std::vector<std::unique_ptr<GCommandCompositeOnDisk>> pages;
    for (int n = 0; n < 3; ++n) {
      const std::string name = dir.File(("p" + std::to_string(n) + ".tpg").c_str());
      auto page = std::make_unique<GCommandCompositeOnDisk>(RWWString::FromUtf8(name), 1, 0);
      page->KeepImagesIn(images);
      std::vector<GBitmap> pictures{logo, TestPicture(64, 64, 10 + n)};
      if (n == 1) pictures.insert(pictures.end(), {icon, logo});
      for (const GBitmap& picture : pictures) page->AddCounted(GObjectRef(DrawingOf(picture)));
      page->Close();
      ASSERT_EQ(page->HasError(), 0);
      EXPECT_LT(std::filesystem::file_size(name), logo.GetDataSize());
      drawn.push_back(pictures);
      pages.push_back(std::move(page));
    }
    EXPECT_EQ(std::filesystem::file_size(file), logo.GetDataSize() + 3u * 64 * 64 * 4);

    images.reset();  // the pages hold the store
    for (const int n : {2, 0, 1, 0}) {
      SCOPED_TRACE(n);
      const std::vector<GBitmap> read = PicturesOf(pages[size_t(n)].get());
      ASSERT_EQ(read.size(), drawn[size_t(n)].size());
      for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(SamePicture(read[i], drawn[size_t(n)][i])) << i;
    }
    pages.clear();
    EXPECT_FALSE(zktest::FileExists(file));
  }
}

// A page that keeps its drawings decoded for its walk keeps one only while
// the image store holds the picture's pixels in its memory: pixels beyond
// that budget stay in the file, and the drawing is read back from it.
TEST(SpooledImages, ADrawingStaysDecodedOnlyWhileTheStoreCountsItsPixels) {
  for (const uint64_t budget : {uint64_t{16} << 20, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    const BudgetScope scope(budget);
    const zktest::SpoolDir dir;
    std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(dir.File("images.img"), nullptr);
    ASSERT_TRUE(images);
    const GBitmap picture = TestPicture(200, 100, 3);
    GCommandCompositeOnDisk page(RWWString::FromUtf8(dir.File("p.tpg")), 1, 0);
    page.KeepImagesIn(images);
    page.Holder().KeepAdded(true);
    const GObjectRef drawing(DrawingOf(picture));
    page.AddCounted(drawing);
    page.Close();
    std::unique_ptr<GCompositeIterator> it(page.CreateIterator());
    ASSERT_TRUE(it->Advance());
    const GObjectRef walked = it->CurrentCounted();
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked.Get() == drawing.Get(), budget > 0);
    EXPECT_TRUE(SamePicture(static_cast<GRasterGraphic*>(walked.Get())->GetBitmap(), picture));
  }
}

// Pages of photographs walked after the store's memory is full (a manual
// duplex job walks them all before it prints the first side): each walk
// reads its picture back, and the page does not keep it decoded, since only
// the picture's place counts against the decoded budget (twelve pages held
// their 3 MB of pixels; a document of photographs hundreds of MB).
TEST(SpooledImages, PicturesReadBackAreNotKeptDecodedBeyondTheStoresBudget) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps the heap's figures";
  const BudgetScope scope(0);
  const zktest::SpoolDir dir;
  std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(dir.File("images.img"), nullptr);
  ASSERT_TRUE(images);
  std::vector<std::unique_ptr<GCommandCompositeOnDisk>> pages;
  for (int n = 0; n < 12; ++n) {
    const std::string name = dir.File(("p" + std::to_string(n) + ".tpg").c_str());
    auto page = std::make_unique<GCommandCompositeOnDisk>(RWWString::FromUtf8(name), 1, 0);
    page->KeepImagesIn(images);
    page->AddCounted(GObjectRef(DrawingOf(TestPicture(256, 256, 20 + n))));
    page->Close();
    ASSERT_EQ(page->HasError(), 0);
    pages.push_back(std::move(page));
  }
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = heap();
  for (int n = 0; n < 12; ++n) {
    const std::vector<GBitmap> read = PicturesOf(pages[size_t(n)].get());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(SamePicture(read[0], TestPicture(256, 256, 20 + n))) << n;
  }
  const size_t after = heap();
  EXPECT_LT(after, before + (size_t{512} << 10)) << "the heap grew by " << (after - before) / 1024 << " KB";
}

// A long document whose pages each draw a picture of their own and a logo:
// the store's memory after 60 pages is what it was after 10 (it kept every
// picture's pixels up to 16 MB, a long job's memory growing with its
// pages); the logo, used last, stays in memory, and the first picture reads
// back from the file.
TEST(SpooledImages, MemoryDoesNotGrowWithThePicturesOfALongDocument) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps the heap's figures";
  const zktest::SpoolDir dir;
  std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(dir.File("images.img"), nullptr);
  ASSERT_TRUE(images);
  const GBitmap logo = TestPicture(200, 100, 1);
  const GBitmap first = TestPicture(256, 256, 100);
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const auto keepPages = [&](int from, int to) {
    for (int n = from; n < to; ++n) {
      images->Keep(logo);
      images->Keep(n == 0 ? first : TestPicture(256, 256, 100 + n));
    }
    return heap();
  };
  const size_t early = keepPages(0, 10);
  const size_t late = keepPages(10, 60);
  EXPECT_LT(late, early + (size_t{512} << 10)) << "the heap grew by " << (late - early) / 1024 << " KB";
  const GBitmap kept = images->Keep(logo);
  const auto* spooled = dynamic_cast<const GSpooledBitmapImp*>(kept.GetImp());
  ASSERT_TRUE(spooled);
  EXPECT_TRUE(spooled->HoldsStoreCopy());
  const GBitmap read = images->Keep(first);
  EXPECT_TRUE(SamePicture(read, first));
}

// An application that draws every page from one buffer: a buffer met
// again is taken for the picture it held only while its bytes are still
// those; changed, it is kept as the new picture, and changed back it is the
// first one again. With the pixels in memory or only in the file (a
// picture larger than a slice of the file's comparison changed past its
// first slice too).
TEST(SpooledImages, ABufferDrawnAgainIsComparedWithWhatItHeld) {
  struct Case {
    uint64_t budget;
    int16_t width, height;
  } cases[] = {{uint64_t{16} << 20, 64, 32}, {0, 64, 32}, {0, 256, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget << ", " << c.width << " x " << c.height);
    const BudgetScope scope(c.budget);
    const zktest::SpoolDir dir;
    const std::string file = dir.File("images.img");
    std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(file, nullptr);
    ASSERT_TRUE(images);
    const GBitmap drawn = TestPicture(c.width, c.height, 5);
    const uint32_t size = drawn.GetDataSize();
    auto* buffer = const_cast<uint8_t*>(drawn.GetData());
    const std::vector<uint8_t> first(buffer, buffer + size);
    struct Step {
      const char* what;
      uint8_t change;  // xor-ed into the buffer's bytes from the middle on
      uintmax_t fileSize;
    };
    const Step steps[] = {{"first", 0, size},
                          {"unchanged", 0, size},
                          {"changed", 0x5A, 2 * uintmax_t{size}},
                          {"changed back", 0, 2 * uintmax_t{size}},
                          {"changed again", 0x5A, 2 * uintmax_t{size}}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      std::memcpy(buffer, first.data(), size);
      for (uint32_t i = size / 2; i < size; ++i) buffer[i] ^= step.change;
      const GBitmap kept = images->Keep(drawn);
      ASSERT_EQ(kept.GetImp()->ClassId(), GSpooledBitmapImp::kClassId);
      EXPECT_EQ(std::filesystem::file_size(file), step.fileSize);
      // What a page reads back is what the buffer held then.
      std::unique_ptr<RWCollectable> back(
          zktest::Restore(zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile), zktest::StoredForm::kFile));
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(static_cast<GBitmapImp*>(back.get())->IsEqualTo(drawn.GetImp()));
    }
  }
}

// The stored form round-trips while the store lives; a reference to a
// place, hash or file the store did not write, or to a store that is gone,
// restores nothing.
TEST(SpooledImages, AReferenceRestoresOnlyWhatItsLiveStoreWrote) {
  const zktest::SpoolDir dir;
  const std::string file = dir.File("images.img");
  std::shared_ptr<GSpooledImages> images = GSpooledImages::Make(file, nullptr);
  ASSERT_TRUE(images);
  images->Keep(TestPicture(40, 40, 3));
  const GBitmap picture = TestPicture(50, 30, 4);
  const GBitmap kept = images->Keep(picture);
  ASSERT_EQ(kept.GetImp()->ClassId(), GSpooledBitmapImp::kClassId);
  EXPECT_TRUE(SamePicture(kept, picture));
  zktest::ExpectRoundTrip(*kept.GetImp());

  const uint64_t offset = 40 * 40 * 4;
  const uint64_t hash = GSpooledImages::Hash(picture.GetData(), picture.GetDataSize());
  {
    const GSpooledBitmapImp right(picture, file, offset, hash);
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(right, zktest::StoredForm::kFile),
                                                        zktest::StoredForm::kFile));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(static_cast<GBitmapImp*>(back.get())->IsEqualTo(picture.GetImp()));
  }
  struct Forged {
    const char* what;
    std::string name;
    uint64_t offset, hash;
  };
  const Forged forged[] = {{"hash", file, offset, hash ^ 1},
                           {"place", file, 0, hash},
                           {"place past the end", file, offset * 4, hash},
                           {"file", dir.File("other.img"), offset, hash}};
  for (const Forged& f : forged) {
    const GSpooledBitmapImp reference(picture, f.name, f.offset, f.hash);
    for (const zktest::StoredForm form : zktest::AllForms()) {
      std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(reference, form), form));
      EXPECT_EQ(back, nullptr) << f.what << " " << zktest::FormName(form);
    }
  }
  const std::string bytes = zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile);
  images.reset();
  EXPECT_FALSE(zktest::FileExists(file));
  std::unique_ptr<RWCollectable> gone(zktest::Restore(bytes, zktest::StoredForm::kFile));
  EXPECT_EQ(gone, nullptr);
}

// A band keeps its rows and its block through its stored form; a save cut
// short or with a byte changed in its packed rows restores nothing, or an
// image of the band's size (never rows beyond it).
TEST(SpooledBands, PackedRowsRoundTripAndForgedOnesAreRefused) {
  const int16_t width = 301, height = 12;
  const size_t stride = (size_t{width} * 3 + 3) / 4 * 4;
  std::vector<uint8_t> pixels(stride * height, 0xFF);
  for (size_t y = 2; y < 9; ++y) {
    for (size_t x = 30; x < 400; ++x) pixels[y * stride + x] = static_cast<uint8_t>(y < 5 ? x * 7 : x % 3);
  }
  GBitmapDescription d;
  d.data = pixels.data();
  d.dataSize = static_cast<uint32_t>(pixels.size());
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 24;
  const GBitmap band(d);
  GRasterBandPart part;
  part.block = GRect(0, 24, width, 60);
  part.last = true;
  const GBitmap kept = GSpooledBandImp::Keep(band, &part);
  ASSERT_EQ(kept.GetImp()->ClassId(), GSpooledBandImp::kClassId);
  const std::string bytes = zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile);
  // Met outside the store's own reads (a device mode, printer data) it is
  // refused.
  EXPECT_EQ(std::unique_ptr<RWCollectable>(zktest::Restore(bytes, zktest::StoredForm::kFile)), nullptr);

  const GSpoolRestoreScope trusted;
  zktest::ExpectRoundTrip(*kept.GetImp());
  std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, zktest::StoredForm::kFile));
  ASSERT_NE(back, nullptr);
  const auto* read = static_cast<const GSpooledBandImp*>(back.get());
  EXPECT_TRUE(read->IsEqualTo(band.GetImp()));
  ASSERT_NE(read->Part(), nullptr);
  EXPECT_TRUE(read->Part()->block == part.block);
  EXPECT_FALSE(read->Part()->first);
  EXPECT_TRUE(read->Part()->last);

  for (size_t cut = bytes.size() - 200; cut < bytes.size(); ++cut) {
    std::unique_ptr<RWCollectable> shorter(zktest::Restore(bytes.substr(0, cut), zktest::StoredForm::kFile));
    EXPECT_EQ(shorter, nullptr) << cut;
  }
  for (size_t at = bytes.size() - 200; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x81);
    std::unique_ptr<RWCollectable> other(zktest::Restore(changed, zktest::StoredForm::kFile));
    if (other) {
      EXPECT_FALSE(static_cast<const GBitmapImp*>(other.get())->IsEqualTo(band.GetImp())) << at;
    }
  }
}

// Read back, a band makes its rows as they are read: every row, in part or
// whole, in either colour order, short runs and a row-long one, reads as
// the band's; rows that repeat read
// the same; a copy of it, shared or deep, is the band again. Rows of
// several planes are made whole on reading.
TEST(SpooledBands, ReadBackRowsAreTheBandsInEveryLayout) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t planes;
    int32_t bottomUp;
  };
  const Case cases[] = {
      {"24 bits", 24, 1, 0}, {"24 bits bottom-up", 24, 1, 1}, {"8 bits", 8, 1, 0},
      {"1 bit", 1, 1, 0},    {"8 bits, 3 planes", 8, 3, 0},   {"32 bits", 32, 1, 0},
  };
  const GSpoolRestoreScope trusted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int16_t width = 173, height = 40;
    const size_t stride = (size_t{width} * c.bits + 31) / 32 * 4;
    const size_t span = stride * c.planes;
    std::vector<uint8_t> pixels(span * height, 0xFF);
    // Background rows, a row repeated, then rows of flat runs and noise.
    for (size_t y = 5; y < size_t{height}; ++y) {
      const size_t from = y < 12 ? 5 : y;
      for (size_t x = 3 + y % 4; x < span - 2; ++x) {
        if (x % 61 > 45) continue;
        pixels[y * span + x] = static_cast<uint8_t>(x % 29 < 12 ? from * 3 : (x * 131 + from * 7) >> 2);
      }
    }
    // Pixels of several bytes repeated: one colour across a row (a long
    // repeat), then runs of seven pixels of a colour.
    const size_t unit = std::max<size_t>(c.bits / 8, 1);
    for (size_t x = 0; x < span; ++x) {
      pixels[30 * span + x] = static_cast<uint8_t>(0x30 + 0x45 * (x % unit));
      pixels[31 * span + x] = static_cast<uint8_t>(x / unit / 7 * 37 + x % unit * 91);
    }
    GBitmapDescription d;
    d.data = pixels.data();
    d.dataSize = static_cast<uint32_t>(pixels.size());
    d.bounds = GRect(0, 0, width, height);
    d.bitsPerPixel = c.bits;
    d.planes = c.planes;
    d.bottomUp = c.bottomUp;
    const GBitmap band(d);
    ASSERT_TRUE(band.GetImp()->RowsReadable());
    const GBitmap kept = GSpooledBandImp::Keep(band, nullptr);
    ASSERT_EQ(kept.GetImp()->ClassId(), GSpooledBandImp::kClassId);
    std::unique_ptr<RWCollectable> back(
        zktest::Restore(zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile), zktest::StoredForm::kFile));
    ASSERT_NE(back, nullptr);
    const auto* read = static_cast<const GSpooledBandImp*>(back.get());
    std::vector<uint8_t> got(size_t{width} * 3 + 8), want(got.size());
    for (uint32_t y = 0; y < uint32_t(height); ++y) {
      for (const int32_t mode : {GBitmap::kColor, GBitmap::kColorSwapped}) {
        for (const auto& [x0, x1] : {std::pair<uint32_t, uint32_t>{0, width}, {7, width - 3u}}) {
          const uint32_t n = band.GetScanline(want.data(), x0, x1, y, mode);
          ASSERT_GT(n, 0u);
          ASSERT_EQ(read->GetScanline(got.data(), x0, x1, y, mode), n) << y;
          EXPECT_EQ(std::memcmp(got.data(), want.data(), n), 0) << y << " " << x0;
        }
      }
      if (y > 0 && c.planes == 1) {
        EXPECT_EQ(read->SameRows(y - 1, y, 0, width), band.GetImp()->SameRows(y - 1, y, 0, width)) << y;
      }
    }
    EXPECT_TRUE(read->IsEqualTo(band.GetImp()));
    const GSpooledBandImp shared(*read);
    EXPECT_TRUE(shared.IsEqualTo(band.GetImp()));
    const GBitmapImp deep(*read);
    EXPECT_TRUE(deep.RowsReadable());
    EXPECT_TRUE(deep.IsEqualTo(band.GetImp()));
  }
}

// Rows are looked at a word or four at a time: ink, gaps and repeats of
// every length around a word, the gap that ends a span and four words, at
// every offset and at the row's ends, read back as they were; a gap, a
// flat colour or a band of background costs a few bytes.
TEST(SpooledBands, RunsAndGapsOfEveryLengthReadBack) {
  struct Case {
    const char* name;
    uint32_t bits;
    int16_t width;
  };
  const Case cases[] = {{"8 bits, narrow", 8, 20},   {"8 bits, one window", 8, 64},
                        {"8 bits", 8, 1001},          {"24 bits", 24, 130},
                        {"24 bits, wide", 24, 700},   {"32 bits", 32, 97}};
  // Lengths around a word (8), the gap that ends a span (32) and two
  // groups of four words (64).
  const size_t lengths[] = {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 130};
  const GSpoolRestoreScope trusted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t stride = (size_t{uint16_t(c.width)} * c.bits + 31) / 32 * 4;
    const size_t unit = c.bits / 8;
    const size_t rows = 2 * std::size(lengths) * std::size(lengths) + 2;
    std::vector<uint8_t> pixels(stride * rows, 0xFF);
    size_t y = 0;
    for (const size_t first : lengths) {
      for (const size_t second : lengths) {
        // Gaps of first bytes between runs of second noisy bytes, and runs
        // of second repeated pixels between noise of first bytes; each row
        // starts further in.
        uint8_t* gaps = &pixels[y++ * stride];
        for (size_t x = y % 70, n = 0; x < stride; ++n) {
          for (size_t k = 0; k < second && x < stride; ++k, ++x) gaps[x] = uint8_t(x * 37 + n);
          x += first;
        }
        uint8_t* runs = &pixels[y++ * stride];
        for (size_t x = y % 70 + unit; x < stride;) {
          for (size_t k = 0; k < first && x < stride; ++k, ++x) runs[x] = uint8_t(x * 53 + y);
          for (size_t k = 0; k < second * unit && x < stride; ++k, ++x) runs[x] = runs[x - unit];
        }
      }
    }
    // Ink in the last byte alone, and in the first alone.
    pixels[y++ * stride + stride - 1] = 0;
    pixels[y * stride] = 0;
    GBitmapDescription d;
    d.data = pixels.data();
    d.dataSize = static_cast<uint32_t>(pixels.size());
    d.bounds = GRect(0, 0, c.width, static_cast<int16_t>(rows));
    d.bitsPerPixel = c.bits;
    const GBitmap band(d);
    const GBitmap kept = GSpooledBandImp::Keep(band, nullptr);
    ASSERT_EQ(kept.GetImp()->ClassId(), GSpooledBandImp::kClassId);
    std::unique_ptr<RWCollectable> back(
        zktest::Restore(zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile), zktest::StoredForm::kFile));
    ASSERT_NE(back, nullptr);
    const auto* read = static_cast<const GSpooledBandImp*>(back.get());
    std::vector<uint8_t> got(stride), want(stride);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t n = band.GetScanline(want.data(), 0, uint32_t(c.width), r, GBitmap::kColorSwapped);
      ASSERT_GT(n, 0u);
      ASSERT_EQ(read->GetScanline(got.data(), 0, uint32_t(c.width), r, GBitmap::kColorSwapped), n);
      EXPECT_EQ(got, want) << "row " << r;
    }
    EXPECT_TRUE(read->IsEqualTo(band.GetImp()));
  }

  // A wide band of background with a flat colour across one row and a
  // single byte of ink far from it.
  const int16_t width = 2000, height = 16;
  const size_t stride = size_t{width} * 3;
  std::vector<uint8_t> pixels(stride * height, 0xFF);
  for (size_t x = 0; x < stride; ++x) pixels[3 * stride + x] = static_cast<uint8_t>(0x20 + 0x31 * (x % 3));
  pixels[9 * stride + 4000] = 0;
  GBitmapDescription d;
  d.data = pixels.data();
  d.dataSize = static_cast<uint32_t>(pixels.size());
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 24;
  const GBitmap band(d);
  const GBitmap kept = GSpooledBandImp::Keep(band, nullptr);
  const std::string bytes = zktest::Save(*kept.GetImp(), zktest::StoredForm::kFile);
  EXPECT_LT(bytes.size(), zktest::Save(*band.GetImp(), zktest::StoredForm::kFile).size() - pixels.size() + 200);
  std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, zktest::StoredForm::kFile));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(static_cast<const GBitmapImp*>(back.get())->IsEqualTo(band.GetImp()));
}

// A filter that notes the class of every command it handles.
template <class Filter>
class Watched : public Filter {
 public:
  std::vector<RWClassID> seen;
  GCommandRef& HandleCommand(GCommandRef& command) override {
    seen.push_back(command->ClassId());
    return Filter::HandleCommand(command);
  }
};

// What a filter of the kind handles of a page on disk (the page itself
// comes back).
template <class Filter>
std::vector<RWClassID> SeenBy(GCommand* page) {
  Watched<Filter> filter;
  GCommandRef out(filter.ProcessCommand(page));
  EXPECT_EQ(out.Get(), page);
  return filter.seen;
}

// Band blocks of a replayed page are read by the printer alone: the
// reducing filter, with nothing stored, and the Huewise filter let them
// through unread, while the walk still names the class of every child, a
// replaced one's included.
TEST(SpooledBands, FiltersBeforeThePrinterLeaveBandBlocksUnread) {
  const zktest::SpoolDir dir;
  const GBitmap band = TestPicture(40, 8, 3);
  const GRect whole(0, 0, 40, 8);
  auto* page = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("bands.tpg")), 1, 0);
  const GCommandRef held(page);
  page->AddCounted(GObjectRef(new GPreScaledRasterGraphic(band, new GGraphicBundle(), whole, whole, GBitmap())));
  page->AddCounted(GObjectRef(DrawingOf(band)));
  page->AddCounted(GObjectRef(new GPreScaledRasterGraphic(band, new GGraphicBundle(), whole, whole, GBitmap())));
  ASSERT_EQ(page->HasError(), 0);
  const RWClassID drawing = GObjectRef(DrawingOf(band))->ClassId();
  ASSERT_NE(drawing, GPreScaledRasterGraphic::kClassId);

  std::vector<RWClassID> named;
  {
    std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
    EXPECT_EQ(it->CurrentClassId(), 0u);  // before the first
    while (it->Advance()) named.push_back(it->CurrentClassId());
  }
  EXPECT_EQ(named, (std::vector<RWClassID>{GPreScaledRasterGraphic::kClassId, drawing,
                                           GPreScaledRasterGraphic::kClassId}));

  struct Filter {
    const char* name;
    std::vector<RWClassID> (*seenBy)(GCommand*);
  };
  const Filter filters[] = {{"reducing", &SeenBy<GReducingFilter>}, {"Huewise", &SeenBy<GHuewiseFilter>}};
  for (const Filter& f : filters) EXPECT_EQ(f.seenBy(page), std::vector<RWClassID>{drawing}) << f.name;

  // A replaced child is named by its new class.
  {
    std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
    ASSERT_TRUE(it->Advance());
    it->ReplaceCurrentCounted(GObjectRef(DrawingOf(band)));
    EXPECT_EQ(it->CurrentClassId(), drawing);
  }
  for (const Filter& f : filters) {
    EXPECT_EQ(f.seenBy(page), (std::vector<RWClassID>{drawing, drawing})) << f.name;
  }
}

}  // namespace spoolimg_test
}  // namespace
