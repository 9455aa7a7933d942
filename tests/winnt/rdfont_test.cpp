// The renderer's font classes over engine fonts of DejaVu Sans and IPA
// Gothic: kinds and TrueType data against FreeType, captures (mode bits, a
// failing glyph amid others, versions), a record handing its manager over,
// and the records' stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "jobstream/ftdtabse.h"
#include "jobstream/textstr.h"
#include "jobstream/ttcache.h"
#include "platform/engine/engfont.h"
#include "rw/byteord.h"
#include "support/bytes.h"
#include "support/ftref.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "support/tempdir.h"
#include "winnt/ntfntmtr.h"
#include "winnt/rdfont.h"
#include "winnt/ttflplnt.h"
#include "winnt/txtfntrc.h"

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

namespace {
namespace rdfont_test {

using rwbytes::BE32;

using zkeng::Font;

constexpr int32_t kCharSet1252 = 4;

// The counterpart of BE32: the highest byte goes first, as font files store their numbers, so
// 0x7FFFFFF0 becomes 7F FF FF F0. Four bytes must be writable at the pointer.
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// An engine font with its per-font record; view, when given, replaces the
// file the engine maps (a font the test made), and the face is then a file
// of its own for the pool.
struct Engine {
  std::shared_ptr<Font> font;
  FONTOBJ* fo = nullptr;
  // The font's record points straight into this buffer, so the bytes must stay where they are for
  // as long as the Engine lives and must not be resized after construction.
  std::vector<uint8_t> view;
  Engine(const std::u16string& family, LONG em, std::vector<uint8_t> made = {}) : view(std::move(made)) {
    zkeng::FontSpec spec;
    spec.family = family;
    spec.emHeight = em;
    font = Font::Realise(spec, SIZEL{600, 600}, nullptr);
    // A font that could not be realised leaves the object pointer null, which is why the tests
    // assert it before they ask for a description.
    if (!font) return;
    fo = font->Object();
    TextFontRecord* record = TextFontRecordOf(fo);
    if (!view.empty()) {
      record->fileView = view.data();
      record->fileSize = static_cast<uint32_t>(view.size());
      // The changed number makes the altered font a different face. Without it the pool could
      // answer with the file it already holds for the unaltered font.
      fo->iTTUniq += 0x10000;
    }
  }
  // The body runs before the members are destroyed, so the record is freed while the font that
  // owns the object still exists.
  ~Engine() { FreeTextFontRecord(fo); }
  GFontDescription Description() const {
    GFontDescription d;
    // The address of the engine's font object serves as the provider's font identifier. A font
    // made from this description may therefore ask the engine for glyphs only while the Engine is
    // alive.
    d.providerFontId = reinterpret_cast<GProviderFontId>(fo);
    d.metrics.height = static_cast<int16_t>(font->Spec().emHeight);
    d.metrics.weight = 400;
    d.metrics.characterSet = kCharSet1252;
    d.metrics.yResolution = d.metrics.xResolution = 600;
    d.style.weight = 400;
    return d;
  }
};

std::vector<uint8_t> FileOf(const Font& font) {
  // The extra parentheses around the first iterator keep the statement from being parsed as a
  // function declaration.
  std::ifstream in(font.Location().path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The table directory entry of a tag in a plain font file; null if absent.
uint8_t* DirectoryEntry(std::vector<uint8_t>& file, uint32_t tag) {
  // The number of tables is a big-endian 16-bit value at byte 4, and the 16-byte entries start at
  // byte 12, so the third one lies at 12 + 16 * 2 = 44. Inside an entry the tag comes first and
  // the table's offset stands at byte 8. The result points into the vector, so writing through it
  // alters the font, and a vector that grows makes it invalid.
  const uint32_t count = uint32_t{file[4]} << 8 | file[5];
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = file.data() + 12 + 16 * i;
    if (BE32(e) == tag) return e;
  }
  return nullptr;
}

class RendererFonts : public testing::Test {
 protected:
  // The fonts find their pool through Instance(), so the fixture's member must be the current one
  // before a font is made. It also outlives the fonts, which are locals of the test bodies.
  void SetUp() override { ASSERT_EQ(GTTFontFilePool::Instance(), &pool_) << "the fonts take files from this pool"; }
  GTTFontFilePoolNT pool_;
};

TEST_F(RendererFonts, KindsAndTrueTypeDataAreTheFontsOwn) {
  for (const std::u16string family : {u"DejaVu Sans", u"IPAGothic"}) {
    SCOPED_TRACE(std::string(family.begin(), family.end()));
    Engine e(family, 100);
    ASSERT_TRUE(e.fo);
    GBitmapFont bitmap(e.Description(), nullptr);
    GTTFont truetype(e.Description(), nullptr);
    EXPECT_EQ(bitmap.GetFontKind(), GFont::kBitmapFont);
    EXPECT_EQ(truetype.GetFontKind(), GFont::kTrueTypeFont);
    EXPECT_EQ(bitmap.IsFontDataAvailable(), 1);
    EXPECT_EQ(truetype.IsFontDataAvailable(), 1);
    // The handle and its record are separate class families: the handle answers to 853, 857 and
    // 851, its record to 854, 858 and 852, and both to 751. The bitmap font lacks the first
    // identifier of each family.
    for (RWClassID id : {853, 857, 851, 751}) EXPECT_TRUE(truetype.IsKindOf(id)) << id;
    EXPECT_FALSE(bitmap.IsKindOf(853));
    for (RWClassID id : {854, 858, 852, 751}) EXPECT_TRUE(truetype.GetRecord()->IsKindOf(id)) << id;
    EXPECT_FALSE(bitmap.GetRecord()->IsKindOf(854));
    // A bitmap font has no TrueType data.
    GByteBuffer* none = nullptr;
    EXPECT_EQ(bitmap.GetTable(kTTHead, 1, &none), 0u);
    EXPECT_EQ(none, nullptr);

    // Tables, glyph indices and glyph data as FreeType reads them.
    fttest::Face ref(e.font->Location().path, e.font->Location().index);
    FT_ULong headLength = 0;
    // With no buffer and a length of 0 FreeType only reports the size of the table, which is all
    // the comparison needs.
    ASSERT_EQ(FT_Load_Sfnt_Table(ref.Get(), TTAG_head, 0, nullptr, &headLength), 0);
    EXPECT_EQ(truetype.GetTableLength(kTTHead), headLength);
    GByteBuffer* head = nullptr;
    EXPECT_EQ(truetype.GetTable(kTTHead, 1, &head), headLength);
    ASSERT_TRUE(head);
    // The buffers these calls hand out belong to the caller, so each one is deleted after use.
    delete head;
    const uint32_t glyph = truetype.GetGlyphIndex('A', kCharSet1252);
    EXPECT_EQ(glyph, ref.GlyphOf(U'A'));
    uint16_t count = 0;
    EXPECT_EQ(truetype.GetNumGlyphs(&count), 1);
    EXPECT_EQ(count, ref.Get()->num_glyphs);
    uint16_t advance = 0;
    int16_t bearing = 0;
    EXPECT_EQ(truetype.GetHMetrics(glyph, &advance, &bearing), 1);
    FT_Fixed units = 0;
    // FT_LOAD_NO_SCALE asks for the advance in font units, the same units GetHMetrics answers in;
    // a scaled advance would depend on the em height.
    FT_Get_Advance(ref.Get(), glyph, FT_LOAD_NO_SCALE, &units);
    EXPECT_EQ(advance, units);
    GByteBuffer* data = nullptr;
    EXPECT_GT(truetype.GetGlyphData(1, glyph, &data), 0u);
    delete data;
    // Glyph images come from the engine, for either kind.
    for (GBitmapFont* f : {static_cast<GBitmapFont*>(&bitmap), static_cast<GBitmapFont*>(&truetype)}) {
      GGlyphRect rect;
      GByteBuffer* image = nullptr;
      const uint32_t size = f->GetGlyphBitmap(static_cast<uint16_t>(glyph), 1, rect, &image);
      ASSERT_TRUE(image);
      EXPECT_EQ(size, image->GetLength());
      // Rows are padded to 32 bits and the width reported is the padded one. An image 64 wide and
      // 73 high would thus take 64 / 8 * 73 = 584 bytes.
      EXPECT_EQ(rect.width % 32, 0);
      EXPECT_EQ(size, static_cast<uint32_t>(rect.width / 8 * rect.height));
      EXPECT_GT(rect.height, 50);
      delete image;
    }
  }
  // A font made without 'hmtx' lacks a required table.
  Engine probe(u"DejaVu Sans", 40);
  std::vector<uint8_t> file = FileOf(*probe.font);
  uint8_t* hmtx = DirectoryEntry(file, TTAG_hmtx);
  ASSERT_TRUE(hmtx);
  // Changing the last letter of the tag hides the table from a lookup by name and leaves the rest
  // of the file as it was. The font then reports no usable data but keeps its kind.
  hmtx[3] = 'X';
  Engine made(u"DejaVu Sans", 40, file);
  GTTFont lacking(made.Description(), nullptr);
  EXPECT_EQ(lacking.IsFontDataAvailable(), 0);
  EXPECT_EQ(lacking.GetFontKind(), GFont::kTrueTypeFont);
}

TEST_F(RendererFonts, CapturesFollowTheModeBitsAndVisitEveryCode) {
  Engine e(u"DejaVu Sans", 40);
  ASSERT_TRUE(e.fo);
  // The handle takes the record over, so the test does not delete it and keeps the pointer only to
  // look inside.
  auto* bitmap = new GBitmapFontImp(e.Description());
  GBitmapFont b(bitmap, nullptr);
  const uint32_t version = bitmap->GetVersion();
  // Without its bit a mode renders nothing.
  for (int32_t mode : {0, GFont::kCaptureTrueType}) {
    // A mode the record does not serve counts as success with nothing to do, so the answer is 1
    // even though no glyph is captured and the version stays.
    EXPECT_EQ(bitmap->CaptureCodeRange(mode, kCharSet1252), 1) << mode;
    EXPECT_EQ(bitmap->GetManager()->GetGlyphCount(), 0u) << mode;
  }
  EXPECT_EQ(bitmap->GetVersion(), version);
  EXPECT_EQ(bitmap->CaptureCodeRange(GFont::kCaptureBitmap, kCharSet1252), 1);
  EXPECT_EQ(bitmap->GetManager()->GetGlyphCount(), 224u) << "codes 32 to 255";
  const uint32_t grown = bitmap->GetVersion();
  EXPECT_GT(grown, version);
  // Code 40 lies within the range just captured, so this is a repeat. It succeeds without raising
  // the version, which moves only when something is added.
  EXPECT_EQ(bitmap->CaptureCodeGlyph(40, kCharSet1252), 1);
  EXPECT_EQ(bitmap->GetVersion(), grown) << "nothing new was cached";

  // A TrueType font whose glyph of code 200 cannot be read still captures
  // the codes after it, and answers 0.
  Engine plain(u"DejaVu Sans", 40);
  GTTFont probe(plain.Description(), nullptr);
  const uint32_t broken = probe.GetGlyphIndex(200, kCharSet1252);
  const uint32_t last = probe.GetGlyphIndex(255, kCharSet1252);
  ASSERT_NE(broken, 0u);
  // A loca entry is both the end of one glyph and the start of the next, so spoiling entry broken
  // + 1 also spoils the glyph after it. If code 255 mapped to that neighbour, its failure would
  // say nothing about whether the capture went on.
  ASSERT_GT(last, broken + 1) << "the glyph after the broken one fails with it";
  std::vector<uint8_t> file = FileOf(*plain.font);
  uint8_t* head = DirectoryEntry(file, TTAG_head);
  uint8_t* loca = DirectoryEntry(file, TTAG_loca);
  ASSERT_TRUE(head && loca);
  // The format of loca stands in bytes 50 and 51 of the head table, where 1 means 32-bit offsets.
  // The factor 4 in the next step depends on it.
  ASSERT_EQ(file[BE32(head + 8) + 51], 1) << "DejaVu Sans has long loca entries";
  // The entry marks the end of the broken glyph and now points far beyond the file. For glyph 100
  // it would be entry 101, at byte 404 of the table.
  PutBE32(file.data() + BE32(loca + 8) + 4 * (broken + 1), 0x7FFFFFF0);
  Engine made(u"DejaVu Sans", 40, file);
  auto* tt = new GTTFontImp(made.Description());
  GTTFont t(tt, nullptr);
  EXPECT_EQ(tt->CaptureCodeGlyph(200, kCharSet1252), 0);
  EXPECT_EQ(tt->CaptureCodeRange(GFont::kCaptureBitmap, kCharSet1252), 1) << "not its bit";
  // The range answers 0 because one of its codes failed, but it runs to the end: the glyph of code
  // 255 is in the cache afterwards, and the broken one is not.
  EXPECT_EQ(tt->CaptureCodeRange(GFont::kCaptureTrueType, kCharSet1252), 0);
  GByteBuffer* cached = nullptr;
  EXPECT_GT(tt->GetFontFile()->GetCachedGlyphData(last, &cached), 0u) << "code 255 was visited after the failure";
  delete cached;
  EXPECT_EQ(tt->GetFontFile()->GetCachedGlyphData(broken, &cached), 0u);
  delete cached;
}

TEST_F(RendererFonts, ARecordThatTookAManagerAnswersFromItsCache) {
  Engine e(u"IPAGothic", 60);
  ASSERT_TRUE(e.fo);
  const auto h = static_cast<uint16_t>(e.font->GlyphOf(u'H'));
  const auto i = static_cast<uint16_t>(e.font->GlyphOf(u'I'));
  auto* older = new GBitmapFontImp(e.Description());
  GBitmapFont olderFont(older, nullptr);
  ASSERT_EQ(older->CaptureCodeGlyph(h, kCharSet1252), 1);
  GBitmapFontManager* manager = older->GetManager();
  auto* newer = new GTTFontImp(e.Description());
  GTTFont newerFont(newer, nullptr);
  // The manager itself changes hands and is not copied: the newer record holds the same pointer as
  // remembered above, and the older one is left with null. The two records need not be of the same
  // kind.
  newer->MergeFrom(*older);
  EXPECT_EQ(newer->GetManager(), manager);
  EXPECT_EQ(older->GetManager(), nullptr);
  // The record left without a manager answers empty glyphs.
  GGlyphBox box{1, 1, 1, 1, 1};
  GByteBuffer* image = nullptr;
  EXPECT_EQ(older->GetGlyphBitmap(h, 1, &box, &image), 0u);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(box.height, 0);
  EXPECT_EQ(older->CaptureCodeGlyph(h, kCharSet1252), 0);
  EXPECT_EQ(olderFont.GetGlyphBox(h, &box), 0);
  // Without its engine font the receiving record still answers the glyph
  // it took, and renders nothing new.
  newer->SetProviderFontId(0);
  EXPECT_GT(newer->GetGlyphBitmap(h, 1, &box, &image), 0u);
  ASSERT_TRUE(image);
  EXPECT_GT(box.height, 30);
  delete image;
  EXPECT_EQ(newer->GetGlyphBitmap(i, 1, &box, &image), 0u);
  delete image;
  EXPECT_EQ(manager->GetGlyphCount(), 1u);
  // A handle on a record of another kind has no TrueType data.
  GTTFont mismatched(new GBitmapFontImp(e.Description()), nullptr);
  // The handle's type does not make up for its record's: the TrueType questions answer 0, and
  // GetFontKind reports the kind of the record.
  EXPECT_EQ(mismatched.GetTableLength(kTTHead), 0u);
  EXPECT_EQ(mismatched.GetGlyphIndex('A', kCharSet1252), 0u);
  EXPECT_EQ(mismatched.GetFontKind(), GFont::kBitmapFont);
}

TEST_F(RendererFonts, ATextCapturedAgainAfterItsFontDataChangedCapturesItsGlyphsAgain) {
  Engine e(u"DejaVu Sans", 40);
  ASSERT_TRUE(e.fo);
  auto* record = new GTTFontImp(e.Description());
  GTTFont truetype(record, nullptr);
  const uint8_t word[] = {'W', 'W'};
  const GTextString text(GCodeBuffer(word, 2), 2, GTextString::kBytes, kCharSet1252);
  const auto glyphW = static_cast<uint16_t>(truetype.GetGlyphIndex('W', kCharSet1252));
  GGlyphBox box{};
  ASSERT_EQ(record->CaptureTextGlyphs(text, GFont::kCaptureTrueType), 1);
  // A capture in TrueType mode also leaves the glyph's image in the manager, not just its outline
  // data in the font file. The later steps depend on that image.
  ASSERT_TRUE(record->GetManager()->FindGlyphBox(glyphW, &box));
  // Again, with everything held: nothing changes.
  const uint64_t changes = GFontDataChangeCount();
  EXPECT_EQ(record->CaptureTextGlyphs(text, GFont::kCaptureTrueType), 1);
  EXPECT_EQ(GFontDataChangeCount(), changes);
  // The record takes an empty manager, as from a restored font state: the
  // text brings its glyph image into it again.
  auto* empty = new GBitmapFontImp(e.Description());
  GBitmapFont emptyFont(empty, nullptr);
  record->MergeFrom(*empty);
  // The font file still holds the outline here, and only the image has gone with the old manager.
  // A capture that looked at the outline alone would skip the text, so it has to notice the change
  // of manager.
  ASSERT_FALSE(record->GetManager()->FindGlyphBox(glyphW, &box));
  EXPECT_EQ(record->CaptureTextGlyphs(text, GFont::kCaptureTrueType), 1);
  EXPECT_TRUE(record->GetManager()->FindGlyphBox(glyphW, &box));
  EXPECT_EQ(record->CaptureTextGlyphs(text, 0), 1) << "without its bit nothing is asked";
}

TEST_F(RendererFonts, RecordsRoundTripWithTheirGlyphsAndFiles) {
  // The expected set names the classes whose stored form this source keeps. A class added there
  // has to be added here and given a round trip below.
  EXPECT_EQ(zktest::RowsKeptIn("winnt/rdfont"),
            (std::set<std::string>{"GBitmapFont", "GTTFont", "GBitmapFontImp", "GTTFontImp", "GFontMetricsNT"}));
  Engine e(u"DejaVu Sans", 40);
  ASSERT_TRUE(e.fo);
  GBitmapFontImp bitmap(e.Description());
  bitmap.CaptureCodeRange(GFont::kCaptureBitmap, kCharSet1252);
  zktest::ExpectRoundTrip(bitmap);
  std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(bitmap, zktest::StoredForm::kFile),
                                                      zktest::StoredForm::kFile));
  ASSERT_TRUE(back);
  auto* restored = static_cast<GBitmapFontImp*>(back.get());
  ASSERT_TRUE(restored->GetManager());
  EXPECT_EQ(restored->GetManager()->GetGlyphCount(), 224u) << "the glyphs come back";
  // Default-made records have no engine font and no captured glyphs, so this covers the stored
  // form in which those parts are empty.
  GBitmapFontImp empty;
  zktest::ExpectRoundTrip(empty);

  GTTFontImp tt(e.Description());
  tt.MarkSaved(1);
  tt.CaptureCodeGlyph('A', kCharSet1252);
  zktest::ExpectRoundTrip(tt);
  GTTFontImp noFile;
  zktest::ExpectRoundTrip(noFile);
  GFontMetricsNT metrics;
  zktest::ExpectRoundTrip(metrics);
  // The handles store their version after the base part.
  GBitmapFont handle;
  GTTFont ttHandle;
  zktest::ExpectRoundTrip(handle);
  zktest::ExpectRoundTrip(ttHandle);
}

// A job with its font database over the test's pool.
class Job : public GFontOwner {
 public:
  // The database is given a pointer to its owner while the owner is still being built; the job is
  // registered only once both members exist.
  Job(uint32_t handle, GTTFontFilePool* pool) : handle_(handle), database_(this, pool) { RegisterFontOwner(this); }
  // Taken off the register first, because the database is destroyed after this body and must not
  // be reachable through the register by then.
  ~Job() override { UnregisterFontOwner(this); }
  uint32_t GetFontOwnerHandle() const override { return handle_; }
  GFontDatabase* GetFontDatabase() override { return &database_; }

 private:
  uint32_t handle_;
  GFontDatabase database_;
};

TEST_F(RendererFonts, FontsSpooledWithAPageComeBackWithTheirGlyphs) {
  zktest::TempDir dir;
  const std::string page = dir.File("page.fnt");
  Engine dejavu(u"DejaVu Sans", 40), ipa(u"IPAGothic", 40);
  ASSERT_TRUE(dejavu.fo && ipa.fo);
  uint32_t bitmapId = 0, trueTypeId = 0, glyphA = 0;
  uint16_t glyphW = 0, glyphH = 0;
  // Declared outside the inner block, so the database and its page files outlast the handles that
  // fill it. When the block ends, the saved file is what the second job has to work from.
  Job writer(0xF01, &pool_);  // its page files go with it
  {
    GBitmapFont bitmap(ipa.Description(), &writer);
    GTTFont truetype(dejavu.Description(), &writer);
    ASSERT_EQ(bitmap.PrepareFaceForSpool(GFont::kCaptureBitmap, kCharSet1252), 1);
    glyphA = truetype.GetGlyphIndex('A', kCharSet1252);
    ASSERT_EQ(truetype.GetRecord()->CaptureCodeGlyph('A', kCharSet1252), 1);
    // Text spooled with a page brings the images a back end drawing the
    // font with bitmaps asks for, by glyph index: of a text in the font's
    // character set and of a glyph-index text.
    glyphW = static_cast<uint16_t>(truetype.GetGlyphIndex('W', kCharSet1252));
    glyphH = static_cast<uint16_t>(truetype.GetGlyphIndex('H', kCharSet1252));
    const uint8_t word[] = {'W'};
    const uint16_t indices[] = {glyphH};
    const GTextString text(GCodeBuffer(word, 1), 1, GTextString::kBytes, kCharSet1252);
    const GTextString byIndex(GCodeBuffer(indices, 1), 1, GTextString::kUnits16, GTextString::kGlyphIndices);
    ASSERT_EQ(truetype.PrepareTextForSpool(text, truetype.CaptureMode()), 1);
    ASSERT_EQ(truetype.PrepareTextForSpool(byIndex, truetype.CaptureMode()), 1);
    // Written into a page, each handle enters its record in the database.
    (void)zktest::Save(bitmap, zktest::StoredForm::kFile);
    (void)zktest::Save(truetype, zktest::StoredForm::kFile);
    bitmapId = bitmap.GetRecord()->GetUniqueId();
    trueTypeId = truetype.GetRecord()->GetUniqueId();
    ASSERT_EQ(writer.GetFontDatabase()->SaveToFile(RWWString::FromUtf8(page)), 1);
  }
  Job reader(0xF02, &pool_);
  ASSERT_EQ(reader.GetFontDatabase()->RestoreFromFile(RWWString::FromUtf8(page)), 1);
  GFontImp* b = reader.GetFontDatabase()->FindRecord(bitmapId, 0);
  GFontImp* t = reader.GetFontDatabase()->FindRecord(trueTypeId, 0);
  ASSERT_TRUE(b && t);
  GBitmapFont bitmapBack(b, &reader), trueTypeBack(t, &reader);
  // FindRecord adds a count for its caller, and the handles made just above add their own. The
  // caller's count is given back only after the handles exist; before that it could be the last
  // one, and afterwards the records go with their handles.
  b->SetHandleCount(b->GetHandleCount() - 1);  // FindRecord's count
  t->SetHandleCount(t->GetHandleCount() - 1);
  ASSERT_TRUE(b->IsKindOf(GBitmapFontImp::kClassId));
  ASSERT_TRUE(t->IsKindOf(GTTFontImp::kClassId));
  // No engine font is left: what comes back is what was captured.
  EXPECT_EQ(b->GetProviderFontId(), 0u);
  const auto* bitmapRecord = static_cast<GBitmapFontImp*>(b);
  ASSERT_TRUE(bitmapRecord->GetManager());
  EXPECT_EQ(bitmapRecord->GetManager()->GetGlyphCount(), 224u);
  GGlyphRect rect;
  GByteBuffer* image = nullptr;
  // The engine font is used only to look up the number of the glyph. The image itself comes from
  // the restored record, which has no engine font.
  EXPECT_GT(bitmapBack.GetGlyphBitmap(static_cast<uint16_t>(ipa.font->GlyphOf(u'H')), 1, rect, &image), 0u);
  delete image;
  const auto* trueTypeRecord = static_cast<GTTFontImp*>(t);
  ASSERT_TRUE(trueTypeRecord->GetFontFile());
  GByteBuffer* data = nullptr;
  EXPECT_GT(trueTypeRecord->GetFontFile()->GetCachedGlyphData(glyphA, &data), 0u);
  delete data;
  EXPECT_EQ(trueTypeBack.GetFontKind(), GFont::kTrueTypeFont);
  // These two images came in through PrepareTextForSpool, one by character code and one by glyph
  // index. The letter A was captured for its outline and is checked above.
  for (uint16_t glyph : {glyphW, glyphH}) {
    GGlyphRect box;
    GByteBuffer* bits = nullptr;
    EXPECT_GT(trueTypeBack.GetGlyphBitmap(glyph, 1, box, &bits), 0u) << "glyph " << glyph;
    EXPECT_GT(box.height, 20) << "glyph " << glyph;
    delete bits;
  }
}

// Between two pages' saves of a job's fonts: what a page changes and
// whether the database then says a save would write the last file again
// (and then, settled, writes just that), or a new one.
TEST_F(RendererFonts, TheChangeCountTellsWhenASaveWouldWriteTheLastFileAgain) {
  Engine dejavu(u"DejaVu Sans", 40), ipa(u"IPAGothic", 40);
  ASSERT_TRUE(dejavu.fo && ipa.fo);
  const auto held = static_cast<uint16_t>(ipa.font->GlyphOf(u'H'));
  const auto unheld = static_cast<uint16_t>(ipa.font->GlyphOf(u'K'));
  // The values are single bits so that a page can write any mix of fonts; kTT | kBitmap is 3.
  enum : unsigned { kTT = 1, kBitmap = 2, kThird = 4 };
  struct Fonts {
    Job& job;
    GTTFont& tt;
    GBitmapFont& bitmap;
    GBitmapFont& third;
    GFontDescription fresh;
  };
  struct Row {
    const char* what;
    unsigned first, second;  // the fonts the two pages write
    // A plain function pointer, so the lambdas in the table cannot capture. What a change needs
    // has to come in through these parameters.
    void (*change)(Fonts&, uint16_t held, uint16_t unheld, const std::string& earlier);
    bool counted;      // the change count moves
    bool repeats;
    // Kept apart from repeats, since the answer errs on one side only: after a restore the
    // database does not promise a repeat, although the bytes come out the same. Where it does
    // promise one, the bytes must match.
    bool formChanges;  // a save writes other bytes than the last
  };
  const Row rows[] = {
      {"nothing", kTT | kBitmap, kTT | kBitmap, [](Fonts&, uint16_t, uint16_t, const std::string&) {}, false, true, false},
      {"glyphs held captured again", kTT | kBitmap, kTT | kBitmap,
       [](Fonts& f, uint16_t h, uint16_t, const std::string&) {
         f.tt.GetRecord()->CaptureCodeGlyph('A', kCharSet1252);
         f.bitmap.GetRecord()->CaptureCodeGlyph(h, kCharSet1252);
       },
       false, true, false},
      {"a new font", kTT, kTT,
       [](Fonts& f, uint16_t, uint16_t, const std::string&) {
         GBitmapFont another(f.fresh, &f.job);
         (void)zktest::Save(another, zktest::StoredForm::kFile);
       },
       true, false, true},
      {"a new glyph in a bitmap font", kTT | kBitmap, kTT | kBitmap,
       [](Fonts& f, uint16_t, uint16_t u, const std::string&) { f.bitmap.GetRecord()->CaptureCodeGlyph(u, kCharSet1252); },
       true, false, true},
      {"a new glyph in a TrueType font", kTT | kBitmap, kTT | kBitmap,
       [](Fonts& f, uint16_t, uint16_t, const std::string&) { f.tt.GetRecord()->CaptureCodeGlyph('Q', kCharSet1252); },
       true, false, true},
      {"an image of a TrueType glyph held cached for a back end", kTT, kTT,
       [](Fonts& f, uint16_t, uint16_t, const std::string&) {
         GTTGlyphRequest request;
         // Asks for the image to be kept with the font. The outline of A is already held, so the
         // cached image is what moves the change count.
         request.cache = 1;
         request.glyph = f.tt.GetGlyphIndex('A', kCharSet1252);
         request.code = 'A';
         request.charSet = kCharSet1252;
         GByteBuffer* image = nullptr;
         EXPECT_GT(f.tt.GetGlyphImage(request, &image), 0u);
         delete image;
       },
       true, false, true},
      {"a font the last file held is not used", kTT | kBitmap, kTT, [](Fonts&, uint16_t, uint16_t, const std::string&) {},
       false, false, true},
      {"a font the last file lacked is used again", kTT, kTT | kThird,
       [](Fonts&, uint16_t, uint16_t, const std::string&) {}, false, false, true},
      {"an earlier file restored", kTT | kBitmap, kTT | kBitmap,
       [](Fonts& f, uint16_t, uint16_t, const std::string& earlier) {
         ASSERT_EQ(f.job.GetFontDatabase()->RestoreFromFile(RWWString::FromUtf8(earlier)), 1);
       },
       true, false, false},
  };
  uint32_t handle = 0xC10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    zktest::TempDir dir;
    // Raised before use, so the first row's job gets 0xC11 and no two rows share an owner handle.
    Job job(++handle, &pool_);
    GFontDatabase& fonts = *job.GetFontDatabase();
    GTTFont tt(dejavu.Description(), &job);
    GBitmapFont bitmap(ipa.Description(), &job);
    GBitmapFont third(ipa.Description(), &job);
    ASSERT_EQ(tt.GetRecord()->CaptureCodeGlyph('A', kCharSet1252), 1);
    ASSERT_EQ(bitmap.GetRecord()->CaptureCodeGlyph(held, kCharSet1252), 1);
    auto write = [&](unsigned which) {
      // Saving a handle as part of a page marks its record as used by that page; the stored bytes
      // themselves are not needed.
      if (which & kTT) (void)zktest::Save(tt, zktest::StoredForm::kFile);
      if (which & kBitmap) (void)zktest::Save(bitmap, zktest::StoredForm::kFile);
      if (which & kThird) (void)zktest::Save(third, zktest::StoredForm::kFile);
    };
    auto save = [&](const char* name) {
      EXPECT_EQ(fonts.SaveToFile(RWWString::FromUtf8(dir.File(name))), 1);
      return zktest::ReadFile(dir.File(name));
    };
    // Every font is in the database before the two pages.
    write(kTT | kBitmap | kThird);
    save("0.fnt");
    write(r.first);
    const std::string first = save("1.fnt");
    // Taken right after the save, so it stands for the state of the fonts that 1.fnt holds.
    const uint64_t count = fonts.GetChangeCount();
    write(r.second);
    Fonts f{job, tt, bitmap, third, ipa.Description()};
    // The change comes after the second page has written its fonts, so what the database answers
    // next reflects both the fonts used and the change.
    r.change(f, held, unheld, dir.File("0.fnt"));
    EXPECT_EQ(fonts.GetChangeCount() != count, r.counted);
    EXPECT_EQ(fonts.RepeatsSave(count), r.repeats);
    if (r.repeats) {
      // Settled as the save was: the next page's save writes the same.
      write(r.second);
      EXPECT_EQ(save("2.fnt"), first);
      // The old count no longer refers to the latest save, so the answer is false even though the
      // file just written has the same bytes.
      EXPECT_FALSE(fonts.RepeatsSave(count)) << "a save came between";
    } else {
      // Compared with the flag and not simply expected to differ, because the restored row writes
      // the same bytes again.
      EXPECT_EQ(save("2.fnt") != first, r.formChanges);
    }
  }
}

}  // namespace rdfont_test
}  // namespace
