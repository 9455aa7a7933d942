// The table and glyph caches, the font-file pool's counting, saving and
// merging, and the pool and its files used from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "jobstream/ttflpool.h"
#include "jobstream/ttimage.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/osfactry.h"
#include "support/bytes.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "support/tempdir.h"
#include "support/ttbuild.h"

namespace {
namespace ttflpool_test {

using zktest::Bytes;

// Copies the characters without a terminating zero, so the buffer's length is exactly s.size():
// "loca" gives 4 bytes.
GByteBuffer* Buffer(const std::string& s) {
  auto* block = new uint8_t[s.size()];
  std::copy(s.begin(), s.end(), block);
  return new GByteBuffer(block, static_cast<uint32_t>(s.size()), 1);
}

// Takes ownership and deletes the buffer after copying its bytes, so results of Get can be passed
// straight in. A null buffer reads as "<null>", which keeps it apart from a buffer of length 0.
std::string Text(GByteBuffer* buffer) {
  std::unique_ptr<GByteBuffer> hold(buffer);
  if (!buffer) return "<null>";
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetLength());
}

// Saves through the file form and restores; the restored object or null.
template <class T>
std::unique_ptr<T> RoundTrip(const T& object, const std::string& path) {
  {
    // The inner scope closes the file before it is opened again for reading; otherwise bytes could
    // still sit in the writer's buffer.
    RWBinaryFile out(path.c_str(), "wb");
    WriteObjectPointerToFile(out, &object);
  }
  RWBinaryFile in(path.c_str(), "rb");
  RWCollectable* back = nullptr;
  ReadObjectPointerFromFile(in, back);
  return std::unique_ptr<T>(dynamic_cast<T*>(back));
}

// ------------------------------------------------------------------ caches

TEST(TrueTypeCaches, TableCacheKeepsAbsentTablesAndMerges) {
  GTTTableCache cache;
  // A buffer of length 0 records that the font lacks this table. Slot 3 then counts as loaded and
  // returns an empty buffer, while slot 4, never put, returns null.
  cache.Put(3, new GByteBuffer(nullptr, 0, 1));
  cache.Put(5, Buffer("loca"));
  cache.Put(5, Buffer("again"));  // a loaded slot keeps its bytes
  std::unique_ptr<GByteBuffer> empty(cache.Get(3));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetLength(), 0u);
  EXPECT_EQ(cache.Get(4), nullptr);
  EXPECT_EQ(Text(cache.Get(5)), "loca");
  // The count follows the calls, not the filled slots: the second put to slot 5 stored nothing but
  // is counted.
  EXPECT_EQ(cache.GetPutCount(), 3u);

  GTTTableCache other;
  other.Put(5, Buffer("other"));
  other.Put(7, Buffer("cvt "));
  // Merging moves a buffer only into a slot that is not loaded here. Slot 7 therefore leaves the
  // other cache, while its slot 5 stays behind because this cache already has one.
  cache.MergeFrom(other);
  EXPECT_EQ(Text(cache.Get(5)), "loca");
  EXPECT_EQ(Text(cache.Get(7)), "cvt ");
  EXPECT_FALSE(other.IsLoaded(7));
  EXPECT_TRUE(other.IsLoaded(5));

  zktest::TempDir dir;
  auto back = RoundTrip(cache, dir.File("tables"));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsEqualTo(&cache));
  EXPECT_TRUE(back->IsLoaded(3));
  EXPECT_FALSE(back->IsEqualTo(&other));
}

TEST(TrueTypeCaches, GlyphNodesFillOnlyWhatTheyLack) {
  GGlyphCache cache;
  cache.Put(300, new GGlyphCacheNode(Buffer("outline"), nullptr));
  // The node for glyph 300 already has an outline but no image, so only the image is taken from
  // this second node.
  cache.Put(300, new GGlyphCacheNode(Buffer("other outline"), Buffer("image")));
  const GGlyphCacheNode* node = cache.Get(300);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Text(node->GetData()), "outline");
  EXPECT_EQ(Text(node->GetImage()), "image");
  EXPECT_EQ(cache.GetPutCount(), 2u);
  EXPECT_EQ(cache.GetGlyphCount(), 1u) << "a merged node is no new glyph";
  EXPECT_EQ(cache.Get(301), nullptr);
  RWClearInputErrors();
  // kGlyphLimit is the first index past the valid range. Put returns false and reports an input
  // error, which is why the error count is cleared just before.
  EXPECT_FALSE(cache.Put(GGlyphCache::kGlyphLimit, new GGlyphCacheNode(Buffer("x"), nullptr)));
  EXPECT_GT(RWInputErrorCount(), 0u);

  // Images are not compared.
  GGlyphCache other;
  other.Put(300, new GGlyphCacheNode(Buffer("outline"), nullptr));
  EXPECT_TRUE(other.IsEqualTo(&cache));
  other.Put(5, new GGlyphCacheNode(Buffer("five"), nullptr));
  EXPECT_FALSE(other.IsEqualTo(&cache));
  // Glyph 5 moves across, but 300 stays in the other cache because its outline is already present
  // here. That leaves two glyphs here and one there.
  cache.MergeFrom(other);  // makes page 0 here
  EXPECT_EQ(Text(cache.Get(5)->GetData()), "five");
  EXPECT_EQ(other.Get(5), nullptr);
  // The counts follow the nodes that moved, into copies and stored forms.
  EXPECT_EQ(cache.GetGlyphCount(), 2u);
  EXPECT_EQ(other.GetGlyphCount(), 1u);
  EXPECT_EQ(GGlyphCache(cache).GetGlyphCount(), 2u);
  zktest::TempDir dir;
  {
    RWBinaryFile out(dir.File("glyphs").c_str(), "wb");
    cache.WriteContentsToFile(out);
  }
  GGlyphCache back;
  // This glyph is put in first to show that reading replaces the contents instead of merging into
  // them: the count afterwards is 2, not 3, and glyph 7 is gone.
  back.Put(7, new GGlyphCacheNode(Buffer("replaced"), nullptr));
  RWBinaryFile in(dir.File("glyphs").c_str(), "rb");
  back.ReadContentsFromFile(in);
  EXPECT_EQ(back.GetGlyphCount(), 2u);
  EXPECT_EQ(back.Get(7), nullptr);
}

TEST(TrueTypeCaches, SavedGlyphCacheMarksOnlyItsPage) {
  GGlyphCache cache;
  cache.Put(300, new GGlyphCacheNode(Buffer("outline"), Buffer("image")));
  zktest::TempDir dir;
  {
    RWBinaryFile out(dir.File("glyphs").c_str(), "wb");
    cache.WriteContentsToFile(out);
  }
  const std::string bytes = zktest::ReadFile(dir.File("glyphs"));
  ASSERT_EQ(bytes.size(), cache.ContentsSize());
  // Base part (version, key, serial), version, 256 and 256, the put count.
  size_t at = 12 + 4 + 2 + 2 + 4;
  int pages = 0, nodes = 0;
  // Each page has a four-byte flag, and a present page is followed by 256 slots with a flag each.
  // An absent page takes no more than its flag, so the loop's own step is enough to pass it.
  for (int p = 0; p < 256; ++p, at += 4) {
    const int32_t present = zktest::Get32(bytes, at);
    ASSERT_TRUE(present == 0 || present == 1);
    if (!present) continue;
    ++pages;
    EXPECT_EQ(p, 1);
    at += 4;
    for (int i = 0; i < 256; ++i, at += 4) {
      if (zktest::Get32(bytes, at) == 1) {
        ++nodes;
        // Glyph 300 lies on page 300 / 256 = 1, in slot 300 - 256 = 44.
        EXPECT_EQ(i, 300 - 256);
        // Skips the stored node that follows its flag; the flag itself is passed by the loop's
        // step.
        at += cache.Get(300)->ObjectStoredSize();
      }
    }
    // The inner loop leaves the position at the next page's flag already, so this cancels the step
    // the outer loop is about to add.
    at -= 4;
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(nodes, 1);
  auto back = RoundTrip(cache, dir.File("again"));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsEqualTo(&cache));
  // Equality ignores images, so the image needs a check of its own after the round trip.
  EXPECT_EQ(Text(back->Get(300)->GetImage()), "image");
}

TEST(TrueTypeCaches, StoredCountsOtherThanTheFixedOnesAreRefused) {
  zktest::TempDir dir;
  GTTTableCache tables;
  tables.Put(1, Buffer("head"));
  {
    RWBinaryFile out(dir.File("t").c_str(), "wb");
    WriteObjectPointerToFile(out, &tables);
  }
  std::string bytes = zktest::ReadFile(dir.File("t"));
  // The slot count byte follows the base part and the version.
  const size_t slots = bytes.find(std::string("\x1a\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 13));
  ASSERT_NE(slots, std::string::npos);
  std::string forged = bytes;
  // Only the slot count is altered, so the refusal can have no other cause.
  forged[slots] = 27;
  ASSERT_TRUE(zktest::WriteFile(dir.File("forged"), forged));
  RWClearInputErrors();
  RWBinaryFile in(dir.File("forged").c_str(), "rb");
  RWCollectable* back = nullptr;
  ReadObjectPointerFromFile(in, back);
  EXPECT_EQ(back, nullptr);
  EXPECT_GT(RWInputErrorCount(), 0u);
  // A length past the data is refused before anything is allocated.
  forged = bytes;
  // The search pattern is 13 bytes long, so this overwrites the four bytes right after it, the
  // length of the stored table. It starts again from the unaltered bytes, or the forged slot count
  // would be refused first.
  zktest::Put32(&forged, slots + 13, 0x7FFFFFF0);
  ASSERT_TRUE(zktest::WriteFile(dir.File("long"), forged));
  RWClearInputErrors();
  RWBinaryFile in2(dir.File("long").c_str(), "rb");
  ReadObjectPointerFromFile(in2, back);
  EXPECT_EQ(back, nullptr);
  EXPECT_GT(RWInputErrorCount(), 0u);
}

// Every stored form of each cache class and of a handle without a file.
TEST(TrueTypeCaches, EveryClassRoundTripsInEveryForm) {
  GTTTableCache tables;
  tables.Put(0, Buffer("cmap bytes"));
  tables.Put(5, new GByteBuffer(nullptr, 0, 1));
  GGlyphCache glyphs;
  glyphs.Put(3, new GGlyphCacheNode(Buffer("outline"), Buffer("image")));
  // Glyph 70 * 256 + 1 = 17921 falls on page 70, slot 1, so the cache has two pages far apart, and
  // one node with an image but no outline.
  glyphs.Put(70 * 256 + 1, new GGlyphCacheNode(nullptr, Buffer("image only")));
  const GGlyphCacheNode node(Buffer("outline"), nullptr);
  const GTTFontFile handle;
  const std::vector<const MPersistentObject*> objects = {&tables, &glyphs, &node, &handle};
  std::set<std::string> names;
  for (const MPersistentObject* object : objects) {
    names.insert(RWClassIdToStringId(object->ClassId()).Std());
    // The number of names so far tells which object of the list a failure belongs to.
    SCOPED_TRACE(names.size());
    zktest::ExpectRoundTrip(*object);
  }
  // The two sets must match exactly, so a class with a kept row but no object in the list above
  // fails here.
  EXPECT_EQ(names, zktest::RowsKeptIn("jobstream/fonts"));
}

// ------------------------------------------------------------------- pool

// A lock over a standard mutex.
class TestLock : public GMutex {
 public:
  // A standard mutex is not recursive: a thread that holds this lock must release it before
  // acquiring it again.
  int32_t Acquire() override {
    mutex_.lock();
    return 0;
  }
  int32_t Release() override {
    mutex_.unlock();
    return 0;
  }

 private:
  std::mutex mutex_;
};

// A font file over a made font, counted while it lives, restorable.
class TestFontFile : public GTTFontFileImage {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(TestFontFile)

 public:
  // Built on the first call and shared by all files; the language guards a local static's
  // initialisation, so two threads creating files at once still get one image. Glyph 0 is empty, 1
  // is simple and 2 is a composite built on 1, with 'A' mapped to 1 and 'B' to 2. The tests rely
  // on these numbers.
  static const Bytes& Image() {
    static const Bytes image = [] {
      zktest::FontBuilder b;
      b.glyphs = {Bytes{}, zktest::SimpleGlyph(), zktest::CompositeGlyph({{1, 0}})};
      b.codes = {{'A', 1}, {'B', 2}};
      return b.Build();
    }();
    return image;
  }
  TestFontFile() : GTTFontFileImage(Image().data(), static_cast<uint32_t>(Image().size()), 0, new TestLock) {
    ++live;
  }
  ~TestFontFile() override { --live; }
  // Atomic because the two-job test creates and deletes files on both threads.
  static inline std::atomic<int> live{0};
};

RW_DEFINE_COLLECTABLE_OWN_CLONE(TestFontFile, 0x7E51, "ZkTestFontFile")

// Fonts are told apart by their id's address; one file a font.
class TestPool : public GTTFontFilePool {
 public:
  TestPool() : GTTFontFilePool(new TestLock) {}
  // Resets while made_ and the DropEntry override still exist. Once the base destructor runs,
  // virtual calls no longer reach this class.
  ~TestPool() override { Reset(); }
  GTTFontFile* FindOrCreate(GTTFontId font) override {
    // The lock covers both the search and the creation, so two threads asking for the same font at
    // once cannot each make a file for it.
    LockPool();
    GTTFontFileImp* file = nullptr;
    for (auto& [id, f] : made_) {
      if (id == font) file = f;
    }
    if (!file) {
      file = new TestFontFile;
      file->SetFileId(NextFileId());
      made_.emplace_back(font, file);
      AddEntry(new GTTPoolEntry(file));
    }
    GTTFontFile* handle = MakeHandle(file);
    UnlockPool();
    return handle;
  }
  void DropEntry(GTTFontFileImp* file) override {
    // made_ holds plain pointers, so the file's pair has to go with its entry; a later
    // FindOrCreate would otherwise hand out a deleted file.
    std::erase_if(made_, [file](const auto& e) { return e.second == file; });
    GTTFontFilePool::DropEntry(file);
  }

 private:
  std::vector<std::pair<GTTFontId, GTTFontFileImp*>> made_;
};

class TrueTypePool : public ::testing::Test {
 protected:
  // The live count is shared by all tests in the program, so a file left over from an earlier one
  // is caught here and not blamed on this test.
  void SetUp() override { ASSERT_EQ(TestFontFile::live.load(), 0); }
  void TearDown() override {
    // The pool goes first because files registered to a job stay alive in it without a handle.
    // Handles local to the test body are already destroyed by now.
    pool_.reset();
    EXPECT_EQ(TestFontFile::live.load(), 0);
  }
  std::unique_ptr<TestPool> pool_ = std::make_unique<TestPool>();
  zktest::TempDir dir_;
  int fontA_ = 0, fontB_ = 0;
};

TEST_F(TrueTypePool, HandlesAndThePoolCountTheirFile) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  std::unique_ptr<GTTFontFile> b(pool_->FindOrCreate(&fontA_));
  GTTFontFileImp* file = a->GetFile();
  ASSERT_EQ(file, b->GetFile());
  EXPECT_EQ(file->GetHandleCount(), 2);
  EXPECT_EQ(a->GetGlyphIndex(&fontA_, 0, 'A', 16), 1u);
  a->Register(7);
  // Two handles and one registration make 3. When both handles are dropped below, the registration
  // alone keeps the file alive, until job 7 is forgotten.
  EXPECT_EQ(file->GetHandleCount(), 3);
  EXPECT_TRUE(pool_->HoldsFile(file));
  a->Register(7);  // once a job
  EXPECT_EQ(file->GetHandleCount(), 3);
  a.reset();
  b.reset();
  EXPECT_EQ(file->GetHandleCount(), 1);
  EXPECT_EQ(TestFontFile::live.load(), 1);
  pool_->ForgetOwner(0);
  EXPECT_EQ(TestFontFile::live.load(), 1);
  pool_->ForgetOwner(7);
  EXPECT_EQ(TestFontFile::live.load(), 0);
  EXPECT_EQ(pool_->GetFileCount(), 0u);
  // Its entry went with it: the font gets a new file.
  std::unique_ptr<GTTFontFile> c(pool_->FindOrCreate(&fontA_));
  // The first file had id 0, and ids are not handed out again after a file is deleted.
  EXPECT_EQ(c->GetFile()->GetFileId(), 1u);
}

TEST_F(TrueTypePool, LastHandleOfAFileThePoolDoesNotHoldDeletesIt) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  EXPECT_EQ(TestFontFile::live.load(), 1);
  // No job was registered, so this handle was the file's only user and dropping it deletes the
  // file.
  a.reset();
  EXPECT_EQ(TestFontFile::live.load(), 0);
  // A handle copied from another shares and counts.
  std::unique_ptr<GTTFontFile> b(pool_->FindOrCreate(&fontB_));
  auto copy = std::make_unique<GTTFontFile>(*b);
  b.reset();
  EXPECT_EQ(TestFontFile::live.load(), 1);
  EXPECT_EQ(copy->GetGlyphIndex(nullptr, 0, 'B', 16), 2u);
}

TEST_F(TrueTypePool, AJobWithoutFilesSavesACountOfZero) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  a->Register(5);
  {
    RWBinaryFile out(dir_.File("state").c_str(), "wb");
    // Only job 5 uses a file. Saving for job 9 still succeeds and writes the four-byte count, so a
    // reader always finds one.
    EXPECT_EQ(pool_->SaveState(out, 9), 1);
  }
  EXPECT_EQ(zktest::ReadFile(dir_.File("state")), std::string(4, '\0'));
}

TEST_F(TrueTypePool, SavedFilesComeBackAndTheNewerVersionWins) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  // Capturing a glyph raises the file's version above 0 and fills its glyph cache; the checks on
  // the restored file below depend on both.
  a->CaptureGlyph(nullptr, 2, 'B', 0, 16, nullptr);
  a->Register(5);
  GTTFontFileImp* file = a->GetFile();
  const uint32_t version = file->GetVersion();
  ASSERT_GT(version, 0u);
  {
    RWBinaryFile out(dir_.File("state").c_str(), "wb");
    ASSERT_EQ(pool_->SaveState(out, 5), 1);
  }
  // Saving ends the job's use of the file, and the handle is what keeps it alive from here on.
  // This is also why the second save finds nothing to write.
  EXPECT_FALSE(file->HasUser(5));
  // A second save for the job writes nothing more.
  {
    RWBinaryFile out(dir_.File("empty").c_str(), "wb");
    ASSERT_EQ(pool_->SaveState(out, 5), 1);
  }
  EXPECT_EQ(zktest::ReadFile(dir_.File("empty")).size(), 4u);

  // The same version again keeps the present file.
  {
    RWBinaryFile in(dir_.File("state").c_str(), "rb");
    EXPECT_EQ(pool_->RestoreState(in), 1);
  }
  EXPECT_EQ(pool_->FindFile(file->GetFileId(), version), file);
  // A file got from FindFile counts as used until it is given back here. The handle still holds
  // it, so one file stays alive.
  pool_->ReleaseFile(file);
  EXPECT_EQ(TestFontFile::live.load(), 1);

  // Into an empty pool: a handle read back finds it by id and version.
  std::unique_ptr<GTTFontFile> copy(RoundTrip(*a, dir_.File("handle")));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetFile(), file);
  // Both handles have to go before the reset, so that nothing but the pool is left to hold the
  // file.
  copy.reset();
  a.reset();
  pool_->Reset();
  EXPECT_EQ(TestFontFile::live.load(), 0);
  {
    RWBinaryFile in(dir_.File("state").c_str(), "rb");
    EXPECT_EQ(pool_->RestoreState(in), 1);
  }
  EXPECT_EQ(TestFontFile::live.load(), 1);
  GTTFontFileImp* restored = pool_->FindFile(0, version);
  ASSERT_NE(restored, nullptr);
  // The version must match exactly; a request for a newer one finds nothing.
  EXPECT_EQ(pool_->FindFile(0, version + 1), nullptr);
  GByteBuffer* data = nullptr;
  // Glyph 1 was never captured directly. It was cached as a component of composite glyph 2, so
  // finding it shows that the whole glyph cache went through the saved state.
  EXPECT_GT(restored->GetCachedGlyphData(1, &data), 0u);
  delete data;
  pool_->ReleaseFile(restored);
}

TEST_F(TrueTypePool, ANewerFileMergesIntoOneInUse) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  a->Register(5);
  {
    RWBinaryFile out(dir_.File("old").c_str(), "wb");
    ASSERT_EQ(pool_->SaveState(out, 5), 1);
  }
  // A copy that learnt more: a higher version with a glyph cached.
  auto* newer = new TestFontFile;  // the other pool's
  // Files are matched by id, so the copy needs the same id for the restore to merge it into the
  // file in use.
  newer->SetFileId(a->GetFile()->GetFileId());
  newer->CaptureGlyph(nullptr, 2, 'B', 0, 16, nullptr);
  // Set after the capture, which changes the version itself. The margin of 10 makes this copy
  // clearly the newer one.
  newer->SetVersion(a->GetFile()->GetVersion() + 10);
  const uint32_t newest = newer->GetVersion();
  // SaveState writes only the files its job uses, so without this user the saved state would be
  // empty.
  newer->AddUser(6);
  TestPool other;
  other.AddFile(newer);
  {
    RWBinaryFile out(dir_.File("new").c_str(), "wb");
    ASSERT_EQ(other.SaveState(out, 6), 1);
  }
  {
    RWBinaryFile in(dir_.File("new").c_str(), "rb");
    EXPECT_EQ(pool_->RestoreState(in), 1);
  }
  // Still the file the handle holds, now with the glyph and the version.
  GTTFontFileImp* file = a->GetFile();
  EXPECT_EQ(file->GetVersion(), newest);
  GByteBuffer* data = nullptr;
  // This pool's file never captured glyph 2, so the data can only have come from the merge. The
  // buffer passes to the caller, who deletes it.
  EXPECT_GT(file->GetCachedGlyphData(2, &data), 0u);
  delete data;
  // An older one read back later changes nothing.
  {
    RWBinaryFile in(dir_.File("old").c_str(), "rb");
    EXPECT_EQ(pool_->RestoreState(in), 1);
  }
  EXPECT_EQ(a->GetFile(), file);
  EXPECT_EQ(file->GetVersion(), newest);
}

TEST_F(TrueTypePool, TruncatedStateStopsTheRestore) {
  std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&fontA_));
  a->Register(5);
  {
    RWBinaryFile out(dir_.File("state").c_str(), "wb");
    ASSERT_EQ(pool_->SaveState(out, 5), 1);
  }
  // The handle and the pool's contents are cleared so that any file counted after a failed restore
  // must come from that restore.
  a.reset();
  pool_->Reset();
  const std::string bytes = zktest::ReadFile(dir_.File("state"));
  // The cuts fall inside the four-byte count, two bytes after it, halfway through and one byte
  // before the end. Each must return 0 and leave no partly read file in the pool.
  for (size_t cut : {size_t{2}, size_t{6}, bytes.size() / 2, bytes.size() - 1}) {
    ASSERT_TRUE(zktest::WriteFile(dir_.File("cut"), bytes.substr(0, cut)));
    RWBinaryFile in(dir_.File("cut").c_str(), "rb");
    EXPECT_EQ(pool_->RestoreState(in), 0) << cut;
    EXPECT_EQ(pool_->GetFileCount(), 0u);
  }
  EXPECT_EQ(TestFontFile::live.load(), 0);
}

// Two jobs share one font's file and each have one of their own: handles
// made and dropped, lookups, registration, saves and forgetting, all at
// once. The pool's lock is always taken before a file's.
TEST_F(TrueTypePool, TwoJobsUseThePoolAtOnce) {
  int shared = 0;
  std::atomic<int> failures{0};
  auto job = [&](uint32_t id, int* own) {
    // Each job writes to its own path, so the threads meet only in the pool and the shared file.
    const std::string path = dir_.File("job" + std::to_string(id));
    for (int round = 0; round < 200; ++round) {
      std::unique_ptr<GTTFontFile> a(pool_->FindOrCreate(&shared));
      std::unique_ptr<GTTFontFile> b(pool_->FindOrCreate(own));
      uint16_t advance = 0;
      int16_t bearing = 0;
      // Failures are counted in an atomic and checked after the threads end, so the threads
      // themselves make no test assertions.
      if (a->GetGlyphIndex(&shared, 0, 'A', 16) != 1 || b->GetHMetrics(own, 1, &advance, &bearing) != 1) ++failures;
      a->CaptureGlyph(&shared, 2, 'B', 0, 16, nullptr);
      a->Register(id);
      b->Register(id);
      // Saving every third round and forgetting every fifth makes the job's registrations end at
      // varying points: round 3 only saves, round 5 only forgets and round 15 does both. The other
      // thread may be using the shared file at any of them.
      if (round % 3 == 0) {
        RWBinaryFile out(path.c_str(), "wb");
        if (pool_->SaveState(out, id) != 1) ++failures;
      }
      // The result does not matter; the comparison is made so that reading two files at once runs
      // against the other thread's changes.
      const bool same = a->IsEqualTo(b.get());
      (void)same;
      a.reset();
      b.reset();
      if (round % 5 == 0) pool_->ForgetOwner(id);
    }
  };
  int ownA = 0, ownB = 0;
  std::thread first(job, 1u, &ownA);
  std::thread second(job, 2u, &ownB);
  // Both threads use locals of this test by reference, so they must end before those go out of
  // scope and before the failures are read.
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  pool_->ForgetOwner(1);
  EXPECT_EQ(TestFontFile::live.load(), 0);
}

}  // namespace ttflpool_test
}  // namespace
