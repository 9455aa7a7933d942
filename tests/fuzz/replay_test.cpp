// Replays every fuzz body over its seed corpus and over the inputs that once
// crashed or hung it, and checks what each body established: the reader
// refused the input cleanly, or what it read was written and read back the
// same.
#include <gtest/gtest.h>
#include <cups/raster.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "harness/harness.h"
#include "jobstream/pcomp.h"
#include "persist/pcomposite.h"
#include "rw/rwerr.h"
#include "support/bytes.h"
#include "support/docfiles.h"
#include "support/roundtrip.h"
#include "support/ttbuild.h"

namespace {
namespace replay_test {

using Body = ZkFuzzOutcome (*)(const uint8_t*, size_t);

struct Reader {
  const char* corpus;  // folder under fuzz/corpus
  Body body;
  // False for the stream body, whose scripted reads fail on purpose before
  // its writers' round trip.
  bool quietWhenSound = true;
};

const Reader kReaders[] = {
    {"objfile", &ZkFuzzObjFile},       {"objbinary", &ZkFuzzObjBinary},
    {"objendian", &ZkFuzzObjEndian},   {"objtext", &ZkFuzzObjText},
    {"containers", &ZkFuzzContainers}, {"pipeline", &ZkFuzzPipeline},
    {"cfgcodec", &ZkFuzzCfgCodec},     {"disktree", &ZkFuzzDiskTree},
    {"streams", &ZkFuzzStreams, false}, {"strings", &ZkFuzzStrings},
    {"decimal", &ZkFuzzDecimal},
    {"lzw", &ZkFuzzLzw},               {"zlibstream", &ZkFuzzZlibStream},
    {"pcl5enc", &ZkFuzzPcl5Enc},       {"graphics", &ZkFuzzGraphics},
    {"fontmtrc", &ZkFuzzFontMetrics},
    {"truetype", &ZkFuzzTrueType},
    {"softfont", &ZkFuzzSoftFont},
    {"xlfont", &ZkFuzzXLFont},
    {"psfont", &ZkFuzzPsFont},
    {"keyedcol", &ZkFuzzKeyedCollection},
    {"engine", &ZkFuzzEngine},
    {"fontstate", &ZkFuzzFontState},
    {"pcl5raster", &ZkFuzzPcl5Raster},
    {"xlraster", &ZkFuzzXLRaster},
    {"devmode", &ZkFuzzDevMode},
    {"appdevmode", &ZkFuzzAppDevMode},
    {"bltsource", &ZkFuzzBltSource},
    {"enginefont", &ZkFuzzEngineFont},
    {"pdfdoc", &ZkFuzzPdfDocument},
    {"glyphnode", &ZkFuzzGlyphNode},
    {"uires", &ZkFuzzUiResources},
    {"documents", &ZkFuzzDocuments},
};

const Reader& ReaderOf(Body body) {
  for (const Reader& r : kReaders) {
    if (r.body == body) return r;
  }
  throw std::invalid_argument("body without a row");
}

std::filesystem::path CorpusRoot() {
  // ZK_TEST_DATA is <root>/tests/data, which need not exist.
  const char* data = std::getenv("ZK_TEST_DATA");
  return std::filesystem::path(data ? data : "").parent_path().parent_path() / "fuzz" / "corpus";
}

// Runs the body (which traps on anything it cannot establish); the input
// errors it reported stay readable afterwards.
ZkFuzzOutcome Replay(const Reader& r, const std::string& input) {
  RWClearInputErrors();
  return r.body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Seeds whose readers still refuse them without saying why (an empty or
// public-only device mode, an empty zlib block, a forged string length);
// every other refused seed must leave its reason.
bool QuietRefusal(const std::string& corpus, const std::string& seed) {
  static const std::pair<const char*, const char*> kQuiet[] = {
      {"strings", "forged"},          {"zlibstream", "empty"},  {"devmode", "lzw-layout"},
      {"devmode", "public-only"},     {"devmode", "shorter"},
  };
  for (const auto& [c, name] : kQuiet) {
    if (corpus == c && seed == name) return true;
  }
  return false;
}

TEST(FuzzReplay, SeedsAreRefusedWithAReasonOrRoundTrip) {
  ASSERT_NE(std::getenv("ZK_TEST_DATA"), nullptr);
  for (const Reader& r : kReaders) {
    const auto dir = CorpusRoot() / r.corpus;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int roundTripped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      const bool sound = Replay(r, zktest::ReadFile(entry.path().string())) == kZkRoundTripped;
      // What round-trips was read without a complaint; what is refused says why.
      if (sound && r.quietWhenSound) {
        EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
      } else if (!sound && !QuietRefusal(r.corpus, entry.path().filename().string())) {
        EXPECT_GT(RWInputErrorCount(), 0u) << "refused without a reason";
      }
      roundTripped += sound;
    }
    // Seeds are mostly sound data: a body that refuses them all is broken.
    EXPECT_GT(roundTripped, 0) << r.corpus;
  }
}

// One row per input that once crashed or hung a body.
struct Regression {
  const char* what;
  Body body;
  std::string bytes;
  ZkFuzzOutcome expected;
};

std::string HexBytes(const char* text) {
  const std::vector<uint8_t> bytes = zktest::Hex(text);
  return std::string(bytes.begin(), bytes.end());
}

// A PWG raster page whose colour space field says 247, a number of no
// colour space.
std::string RasterOfColourSpace247() {
  std::string raster = zktest::RasterFile({zktest::Picture::Marked(4, 3, 10)});
  // The field's big-endian value, after the stream's four-byte start.
  raster[4 + offsetof(cups_page_header2_t, cupsColorSpace) + 3] = '\xF7';
  return raster;
}

// A PWG raster page of 4 x 3 pixels whose header says its rows take 4 GB,
// by which libcups sized its row buffers before the reader checked it.
std::string RasterOf4GBRows() {
  std::string raster = zktest::RasterFile({zktest::Picture::Marked(4, 3, 10)});
  for (size_t i = 0; i < 4; ++i) raster[4 + offsetof(cups_page_header2_t, cupsBytesPerLine) + i] = '\xFF';
  return raster;
}

// A 2.5 KB font whose glyph 1 places glyph 2 forty times, glyph 2 glyph 3
// forty times, and so on eight levels down to an empty glyph: a walk as a
// tree reads 40^8 glyphs.
std::string CompositeTreeFont() {
  zktest::FontBuilder font;
  font.glyphs.push_back(zktest::SimpleGlyph());
  for (uint16_t level = 1; level <= 8; ++level) {
    font.glyphs.push_back(zktest::CompositeGlyph(
        std::vector<std::pair<uint16_t, uint16_t>>(40, {static_cast<uint16_t>(level + 1), 0})));
  }
  font.glyphs.push_back({});
  font.codes = {{0x41, 1}};
  const zktest::Bytes bytes = font.Build();
  return std::string(bytes.begin(), bytes.end());
}

const Regression kRegressions[] = {
    // A dialog item with empty texts takes 22 bytes; the count check took
    // 26 a item and refused a whole template that its own writer wrote.
    {"dialog item with empty texts", &ZkFuzzUiResources,
     HexBytes("5a 4b 52 53 01 00 00 00 01 00 00 00 01 00 01 00 2e 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00 00 01 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00 00"),
     kZkRoundTripped},
    // Two strings of one number: lookups read the first for both, so the
    // second was lost without a word; such a form is refused.
    {"two resources of one type and number", &ZkFuzzUiResources,
     HexBytes("5a 4b 52 53 01 00 00 00 02 00 00 00 02 00 07 00 04 00 00 00 01 00 61 00 "
              "02 00 07 00 04 00 00 00 01 00 62 00"),
     kZkRefused},
    // Three 8-bit planes read as grey came out three bytes a pixel into a
    // row sized for one.
    {"grey read of three 8-bit planes", &ZkFuzzPcl5Raster,
     HexBytes("b9 80 01 00 00 01 04 01 00 00 00 01 05 01 b7 ce 05 00 01 01 00 00 01 04 01 00 00 00 01 "
              "05 01 b7 ce 02 00"),
     kZkRoundTripped},
    // A text string far shorter than its stored length (59 MB) was taken at
    // that length, and its saved form (every missing byte escaped) hung the
    // round trip.
    {"text string shorter than its length", &ZkFuzzObjText,
     HexBytes("3a 33 32 32 35 39 0a 5c 5b 35 39 33 32 32 35 39 31 0a 22 37 22 5c 5d"), kZkRefused},
    // A dither matrix record of another version restored as the empty 0 x 0
    // matrix, whose saved form the size check then refused.
    {"empty dither matrix", &ZkFuzzObjFile, HexBytes("88 88 00 00 06 03 02 00 00 00 00 00 00 00"),
     kZkRoundTripped},
    // A glyph image node of another version kept its image with no box.
    {"glyph node of another version", &ZkFuzzGlyphNode,
     HexBytes("3a 67 03 7b 01 00 00 00 00 00 00 00 07 00 00 00 01 00 00 00 08 00 00 00 f0 f0 f0 f0 "
              "f0 f0 f0 f0 00 00 00 00 00 01 00 00 7d"),
     kZkRefused},
    // A store holder of another version restored as the factory's holder
    // without a file, whose saved form the reader then refused.
    {"store holder of another version", &ZkFuzzObjBinary, HexBytes("3a 0d 03 7b ff 7b ff 29 7d 7d 29 7d 7d"),
     kZkRoundTripped},
    // A harness holder refused the page start inside it (another class than
    // it holds), and the body, which takes neither, freed only the holder.
    {"holder of a page start", &ZkFuzzGlyphNode,
     HexBytes(
              "3a 04 7e 7b 3a c5 02 7b 01 00 00 00 00 00 00 00 19 00 00 00 01 00 00 00 3a f6 02 7b 01 00 00 00 "
              "00 01 00 00 16 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 3a fb 02 7b 01 00 00 00 "
              "01 00 00 00 17 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 7d 3a 08 03 7b 01 00 00 00 02 "
              "00 00 00 18 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 78 7d 01 00 00 "
              "00 7d 01 00 00 00 01 00 00 00 7d 7d"),
     kZkRefused},
    {"empty settings stream", &ZkFuzzCfgCodec, "", kZkRefused},
    {"one stream byte", &ZkFuzzStreams, std::string("\x00", 1), kZkRoundTripped},
    // Endian header with impossible widths, then reads of every kind.
    {"impossible endian widths", &ZkFuzzStreams,
     std::string("\x06\x00\x01\x0e\x0d\x14\x05" "es\x01\x00\x00\xff\x00\x02\x00", 16), kZkRoundTripped},
    // Text: a string whose rest holds an escaped quote, cut inside an escape.
    {"text cut inside an escape", &ZkFuzzStreams, std::string("\x02\x0d\x02" "\"abcdef\\\"gh\\", 14),
     kZkRoundTripped},
    {"empty spool file", &ZkFuzzDiskTree, "", kZkRefused},
    {"spool header of ff bytes", &ZkFuzzDiskTree, std::string(12, '\xff'), kZkRefused},
    // A dashed pen's count of two billion lengths in a stream that cannot
    // tell its length allocated them all before reading one.
    {"dash count beyond the data", &ZkFuzzGraphics,
     HexBytes("00 3a cb 00 7b 01 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 "
              "01 00 00 00 01 00 40 00 00 00 00 01 00 00 00 00 00 ff ff ff 7f 07 00 7d"),
     kZkRefused},
    // Metrics files that claim more than they hold: a record count whose
    // table wraps 32 bits, and a record with 17 symbol sets.
    {"metrics record count wrapping the table size", &ZkFuzzFontMetrics,
     HexBytes("00 00 00 00 24 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "01 00 00 40 24 00 00 00"),
     kZkRefused},
    {"metrics record with 17 symbol sets", &ZkFuzzFontMetrics,
     HexBytes("00 00 00 00 5a 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "01 00 00 00 24 00 00 00 00 00 00 00 01 00 32 00 00 00 01 00 32 00 00 00 90 01 00 00 "
              "20 02 00 00 11 00 05 00 05 00 05 00 05 00 05 00 05 00 05 00 05 00 05 00 05 00 05 00 "
              "05 00 05 00 05 00 05 00 05 00 05 00"),
     kZkRefused},
    {"empty font file", &ZkFuzzTrueType, "", kZkRefused},
    // A height of INT_MIN made the harness's own first-row offset overflow.
    {"bitmap height of INT_MIN", &ZkFuzzBltSource, HexBytes("00 80 08 00 00 00 00 00 00 80 00"), kZkRefused},
    // A composite glyph that names itself as its component.
    {"composite glyph of itself", &ZkFuzzTrueType,
     HexBytes("00 01 00 00 00 03 00 00 00 00 00 00 67 6c 79 66 00 00 00 00 00 00 00 3c 00 00 00 10 68 65 61 64 "
              "00 00 00 00 00 00 00 4c 00 00 00 36 6c 6f 63 61 00 00 00 00 00 00 00 84 00 00 00 08 ff ff 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
              "00 00 00 00 00 00 00 00 00 00 00 10"),
     kZkRefused},
    // The Type 1 conversion of a composite walked every placement of every
    // component and never ended.
    {"composites forty wide and eight deep", &ZkFuzzPsFont, CompositeTreeFont(), kZkRoundTripped},
    // The reader took the colour space field as its enumeration.
    {"raster page of colour space 247", &ZkFuzzDocuments, RasterOfColourSpace247(), kZkRoundTripped},
    {"raster page of 4 GB rows", &ZkFuzzDocuments, RasterOf4GBRows(), kZkRoundTripped},
    // FreeType walks it the same way: the engine refuses the font.
    {"composites forty wide and eight deep, realised", &ZkFuzzEngineFont, CompositeTreeFont(), kZkRefused},
    // A keyed spool file whose second value is cut short was refused
    // without a reason.
    {"keyed value cut short", &ZkFuzzKeyedCollection,
     HexBytes("03 00 00 00 03 00 00 00 88 88 00 00 22 03 01 00 00 00 00 00 00 00 08 00 00 00 01 00 00 00 "
              "03 00 02 00 00 00 10 00 00 00 41 00 00 e0 42 30 07 00 00 00 88 88 00 00 0a 03 01 00 00 00 "
              "00 fb"),
     kZkRefused},
};

TEST(FuzzReplay, Regressions) {
  for (const Regression& r : kRegressions) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Replay(ReaderOf(r.body), r.bytes), r.expected);
  }
}

// The pipeline once read back the framework's own save of a peripheral
// whose configuration shares a part with a later object: rebuilding the
// configuration let go of the part, and the later reference named a
// deleted object.
TEST(FuzzReplay, PipelineReadsAPartTheRebuildLetGo) {
  auto* composite = new GPeripheralComposite(7);
  auto* extra = new GState(41);
  composite->GetConfiguration()->Add(extra);
  MPersistentComposite list(1);
  list.Add(composite);
  list.Add(extra);
  const std::string bytes = zktest::Save(list, zktest::StoredForm::kBinaryStream);
  EXPECT_EQ(Replay(ReaderOf(&ZkFuzzPipeline), bytes), kZkRoundTripped);
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
}

// Spool files made from the seeds with one forged header field each.
TEST(FuzzReplay, ForgedSpoolHeadersAreRefused) {
  const Reader& r = ReaderOf(&ZkFuzzDiskTree);
  struct Forgery {
    const char* what;
    std::vector<std::pair<size_t, int32_t>> fields;  // offset from the tree header
    bool inFileHeader;
    bool reported;  // the library itself must refuse it
  };
  const Forgery forgeries[] = {
      {"end far past the file", {{4, 0x7FFFFFF0}}, true, false},
      // 16h + 8 + 2hL once wrapped past the node size limit, and the node
      // buffers' allocation ended the process.
      {"half order and key length of 0x7FFFFFFF", {{16, 0x7FFFFFFF}, {20, 0x7FFFFFFF}}, false, true},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    int forged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusRoot() / r.corpus)) {
      std::string bytes = zktest::ReadFile(entry.path().string());
      if (bytes.size() < 12) continue;
      const int64_t header = f.inFileHeader ? 0 : zktest::Get32(bytes, 0);
      if (header < 0 || header + 40 > static_cast<int64_t>(bytes.size())) continue;
      if (!f.inFileHeader && zktest::Get32(bytes, static_cast<size_t>(header) + 8) != 512) continue;
      for (const auto& [at, value] : f.fields) zktest::Put32(&bytes, static_cast<size_t>(header) + at, value);
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(Replay(r, bytes), kZkRefused);
      if (f.reported) {
        EXPECT_GT(RWInputErrorCount(), 0u);
      }
      ++forged;
    }
    EXPECT_GT(forged, 0);
  }
}

}  // namespace replay_test
}  // namespace
