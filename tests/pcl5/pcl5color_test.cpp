// The PCL 5 colour back end's colours: the colour mode a page takes, the
// nine palettes and their calibration, pen and brush colours in colour,
// grey and monochrome modes (exact PC / SV / FT / CF / *v sequences, and the
// caches that suppress repeats), dither and bitmap patterns with the reuse
// of pattern ids, transparency and raster operations. What the stream sets
// is replayed by the test-side palette tracker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/rasterop.h"
#include "pcl5/pcl5color.h"
#include "pcl5/pcl5e.h"
#include "pcl5model.h"
#include "persist/passoc.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/pclpalette.h"

namespace {
namespace pcl5color_test {

// A Job builds a back end with known calibration lists and a known dither matrix, starts a
// document and a page, and lets the tests call the colour methods directly. Take returns the bytes
// written since the previous Take, so an expected string covers one step only. InGL2 and InPCL
// choose the language and discard the switch. A pen colour is written at once, while a brush
// colour is only remembered until SetPaletteColor paints with it. Longer streams are parsed by
// ReadPcl and replayed by TrackPalettes, which checks the resulting state instead of the bytes.
const std::string kEsc = "\x1b";
const std::string kToPCL = "\x1b%0A";
const std::string kToGL2 = "\x1b%B";

// A back end whose pattern paints download a one-row pattern, as the
// raster writer does.
class ColourPcl5e : public GPcl5e {
 public:
  using GPcl5e::colorServices_;
  using GPcl5e::pendingGL2_;
  using GPcl5e::pendingPCL_;
  // Decides whether a pattern paint becomes kColorMaskPattern or kColorOpaquePattern.
  bool mask = false;
  bool empty = false;  // the paint has no bitmap
  std::vector<int32_t> downloaded;

 protected:
  // The paint is ignored here and in DrawPatternBitmap, which is why tests can pass a null paint.
  bool IsMaskPattern(GRasterPaint*) override { return mask; }
  bool DrawPatternBitmap(GRasterPaint*, int32_t id) override {
    // Nothing is written and false is returned, so the caller must not refer to this id
    // afterwards.
    if (empty) return false;
    downloaded.push_back(id);
    // The download is a PCL command, so GL/2 has to be left before it is written.
    EnterPCL(0, false);
    // For id 2 this comes out as ESC*c2G and ESC*c9W with nine data bytes: an eight-byte header
    // and the single row A5.
    Run("#1B*c%fA%A0G#1B*c9W#00#00#01#00#00#01#00#08#A5", {id});
    return true;
  }
};

// The test's own choice of job. These are not the numbers GetColorMode returns, which are 1 for
// colour, 0 for grey and 2 for monochrome.
enum class Mode { kColour, kGrey, kMonochrome };

// Tests fill this with designated initialisers, which must follow the declaration order, so moving
// a field can break their compilation.
struct Options {
  Mode mode = Mode::kColour;
  bool calibrated = true;  // pairs 1 and 2 differ: two palettes
  bool enhanced = false;
  // The raster operation tests pass {1} alone for a device without ROPs, where a source copy
  // forces black.
  std::vector<uint32_t> deviceSettings = {1, 2};
  int16_t modeValue = -2;            // document attribute 296: -2 from mode, -1 none
  int32_t services = -1;             // -1 from mode
  int16_t calibration = 1;           // document attribute 304
  bool firstPageAdjustment = false;  // attribute 208 as well
};

// Maps 0 to 19 onto the same value plus an offset, so a number in the stream shows both the
// attribute value and the list it went through: 101 is value 1 with offset 100.
MAssociationList* ValueList(uint32_t key, int16_t add) {
  auto* list = new MAssociationList(key);
  for (int16_t v = 0; v < 20; ++v) {
    list->AddAssociation(
        new MPersistentAssociation(new GValueAttribute(v, 0), new GValueAttribute(v + add, 0), 0));
  }
  return list;
}

struct Job {
  // Declared first, so it is built before the back end and destroyed after it.
  zktest::MemoryProvider provider;
  ColourPcl5e* pcl = new ColourPcl5e;
  GCountedPtr hold{pcl};

  explicit Job(const Options& o = {}) {
    zktest::Pcl5ModelOptions model;
    model.deviceSettings = o.deviceSettings;
    GConfiguration* configuration = zktest::Pcl5Configuration(model);
    // The test's calibration lists stand in for the model's.
    for (const uint32_t key : {533u, 537u, 543u, 545u, 547u}) {
      // The configuration's own entry is taken out first, so that only the test's list is found
      // under the key.
      if (MPersistentObject* node = configuration->RemoveByKey(key)) {
        MPersistentObject::DeleteIfUnheld(node);
      }
      // List 533 adds 200 and the other four add 100, which keeps the render algorithm apart from
      // the other calibration values.
      configuration->Add(ValueList(key, key == 533 ? 200 : 100));
    }
    // A ramp in place of the model's matrices: cell (row, column) =
    // (8 row + column) x 4, so every grey range below is plain to see.
    if (MPersistentObject* node = configuration->RemoveByKey(330)) {
      MPersistentObject::DeleteIfUnheld(node);
    }
    auto* matrices = new MPersistentComposite(330);
    uint8_t ramp[64];
    // The largest cell is 63 x 4 = 252, which fits a byte; no cell exceeds a grey of 252 or more,
    // so such greys set no bit.
    for (uint8_t i = 0; i < 64; ++i) ramp[i] = static_cast<uint8_t>(i * 4);
    matrices->Add(new GDitherMatrix(8, 8, ramp, 600, 600, 2, 1, 0, 0));
    configuration->Add(matrices);
    pcl->SetConfiguration(configuration);
    GState* document = zktest::Pcl5DocumentState();
    // Colour gives 0, grey 1 and monochrome 3, unless the test names a value itself.
    const int16_t modeValue = o.modeValue != -2         ? o.modeValue
                              : o.mode == Mode::kColour ? 0
                              : o.mode == Mode::kGrey   ? 1
                                                        : 3;
    // A value of -1 adds no attribute, which tests the back end's default.
    if (modeValue >= 0) document->Add(new GValueAttribute(modeValue, 296));
    // An uncalibrated job gets none of the attributes 304, 208 and 295, and then uses one palette
    // for everything.
    if (o.calibrated) {
      document->Add(new GValueAttribute(o.calibration, 304));
      if (o.firstPageAdjustment) document->Add(new GHuewiseAttribute(208, 11, 12, 13, 14, 15, 16));
      if (o.enhanced) {
        document->Add(new GHuewiseEnhancedAttribute(295, 1, 2, 3, 4, 5, 6, 7, 8));
      } else {
        document->Add(new GHuewiseAttribute(295, 1, 2, 3, 4, 5, 6));
      }
    }
    GCommandRef started(
        pcl->ProcessCommand(new GDocumentStart(u"doc", u"out", nullptr, document, 0)));
    // Set after the document start and before Page(), because it helps to decide the colour mode
    // that the page takes.
    pcl->colorServices_ = o.services >= 0 ? o.services : o.mode == Mode::kGrey ? 0 : 2;
    Page();
  }

  // The name is the medium name; a page whose name differs from the previous one has its palettes
  // defined again.
  void Page(const char* deviceName = nullptr) {
    zktest::Pcl5Page page;
    page.deviceName = deviceName;
    GCommandRef result(pcl->ProcessCommand(new GPageStart(zktest::Pcl5PageState(page), 0)));
  }
  std::string Take() {
    // Flushed first, so that bytes still held in the back end land in this step and not in the
    // next one.
    pcl->Flush();
    std::string bytes = provider.log->bytes;
    provider.log->bytes.clear();
    return bytes;
  }
  // Into GL/2 with the page's GL/2 initialisation behind us.
  void InGL2() {
    pcl->EnterGL2(0);
    Take();
  }
  void InPCL() {
    pcl->EnterPCL(0, false);
    Take();
  }
  uint16_t Pen(uint8_t r, uint8_t g, uint8_t b) {
    GColorPaint paint(new GRGBColor(r, g, b, 255));
    // From GL/2 this writes straight away, unless the pen cache already holds the colour.
    return pcl->SetPenColor(&paint);
  }
  uint16_t Brush(uint8_t r, uint8_t g, uint8_t b) {
    GColorPaint paint(new GRGBColor(r, g, b, 255));
    // Only records the colour. SetPaletteColor with kUseBrush writes it later.
    return pcl->SetBrushColor(&paint);
  }
};

// The bytes of a dither pattern of the model's 8 x 8 matrix (cell (row,
// column) = (8 row + column) x 4, read transposed) for a grey.
std::string DitherDownload(int32_t id, uint32_t grey) {
  std::string s = kEsc + "*c" + std::to_string(id) + "G" + kEsc + "*c20W";
  // The length is given because the header contains zero bytes. Twelve header bytes and eight rows
  // make the 20 of *c20W; 0x0258 is the resolution of 600, given twice.
  s += std::string("\x14\x00\x01\x00\x00\x08\x00\x08\x02\x58\x02\x58", 12);
  for (uint32_t r = 0; r < 8; ++r) {
    uint8_t byte = 0;
    for (uint32_t c = 0; c < 8; ++c) {
      // A bit is set where the cell exceeds the grey, so darker greys set more bits. For grey 76,
      // row 0 has cells 0, 32, 64, 96 and up, giving 0x1F; in row 4 the third cell is 80, giving
      // 0x3F.
      if ((c * 8 + r) * 4 > grey) byte |= static_cast<uint8_t>(0x80u >> c);
    }
    s += static_cast<char>(byte);
  }
  return s;
}

// ------------------------------------------------------------- colour mode

TEST(Pcl5eColourMode, DocumentValueAndServicesGiveTheMode) {
  struct Case {
    int16_t value;  // -1: no attribute
    int32_t services;
    int32_t mode;
    bool writesGreyCommand;
  };
  // With value 1 the services decide: 0 gives grey without the command, 1 gives grey with it, and
  // 2 ends in monochrome. A missing value and the values 3 and 7 give monochrome.
  const Case cases[] = {{-1, 2, 2, false}, {0, 2, 1, false}, {0, 1, 1, false}, {1, 1, 0, true},
                        {1, 0, 0, false},  {1, 2, 2, false}, {3, 0, 2, false}, {7, 0, 2, false}};
  for (const Case& c : cases) {
    Job job({.calibrated = false, .modeValue = c.value, .services = c.services});
    const std::string out = job.Take();
    EXPECT_EQ(job.pcl->GetColorMode(), c.mode) << c.value << " " << c.services;
    EXPECT_EQ(out.find(kEsc + "&b1M") != std::string::npos, c.writesGreyCommand) << c.value;
    // Monochrome defines no palettes.
    EXPECT_EQ(out.find("*v6W") != std::string::npos, c.mode != 2) << c.value;
  }
}

// --------------------------------------------------------------- palettes

TEST(Pcl5eColourPalettes, PageStartDefinesNinePalettesAndSelectsTheFirst) {
  Job job;
  const std::string out = job.Take();
  // The third calibration byte 0x65 is 101, value 1 through a list that adds 100, and *t202J is
  // value 2 through list 533.
  EXPECT_NE(
      out.find(kEsc + "&p1i6c1S" + kEsc + "*v6W" + std::string("\x02\x03\x08\x08\x08\x08", 6) +
               kEsc + "*o3W\x06\x04\x65" + kEsc + "*t202J"),
      std::string::npos);
  const zktest::PclReading reading = zktest::ReadPcl(out);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(reading);
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  EXPECT_EQ(t.active, 1);
  ASSERT_EQ(t.palettes.size(), 10u);  // the reset's palette 0 and nine
  // Encoding and bits per index; the calibration pair of the palette.
  const int32_t encoding[10] = {0, 3, 3, 3, 1, 1, 1, 1, 1, 1};
  const int32_t bits[10] = {0, 8, 8, 8, 1, 4, 8, 1, 4, 8};
  const int32_t pair[10] = {0, 1, 2, 3, 3, 3, 3, 2, 2, 2};
  for (int32_t id = 1; id <= 9; ++id) {
    const zktest::PclPalette& p = t.palettes.at(id);
    ASSERT_EQ(p.configuration.size(), 6u);
    EXPECT_EQ(p.configuration[0], 2) << id;
    EXPECT_EQ(p.configuration[1], encoding[id]) << id;
    EXPECT_EQ(p.configuration[2], bits[id]) << id;
    ASSERT_EQ(p.driverConfiguration.size(), 1u) << id;
    // Attribute 295 holds the pairs 1 and 2, 3 and 4, 5 and 6. Pair 3 therefore gives 5 + 100 =
    // 105 here, which is 99 + 2 x 3, and 6 + 200 = 206 as the render algorithm.
    EXPECT_EQ(p.driverConfiguration[0][2], 99 + 2 * pair[id]) << id;
    EXPECT_EQ(p.renderAlgorithm, 200 + 2 * pair[id]) << id;
  }
}

TEST(Pcl5eColourPalettes, EnhancedCalibrationFollowsTheNineDefinitions) {
  Job job({.enhanced = true});
  const zktest::PclReading reading = zktest::ReadPcl(job.Take());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  std::vector<std::vector<uint8_t>> blocks;
  size_t lastDefinition = 0;
  size_t firstBlock = 0;
  for (size_t i = 0; i < reading.commands.size(); ++i) {
    const zktest::PclCommand& c = reading.commands[i];
    // Overwritten at each definition, so it ends at the last one, while firstBlock is taken only
    // once. Comparing the two shows that no block comes between definitions.
    if (c.Name() == "*vW") lastDefinition = i;
    if (c.Name() == "*oW") {
      if (blocks.empty()) firstBlock = i;
      blocks.push_back(c.data);
    }
  }
  ASSERT_EQ(blocks.size(), 9u);
  EXPECT_LT(lastDefinition, firstBlock);
  // The last byte is the attribute value plus its list's offset: 1 gives 101, 2 gives 202, and 7
  // and 8 give 107 and 108. The seventh block ends in a plain 1.
  const std::vector<std::vector<uint8_t>> expected = {
      {9, 4, 0, 101}, {9, 0, 0, 202}, {9, 4, 1, 103}, {9, 0, 1, 204}, {9, 4, 2, 105},
      {9, 0, 2, 206}, {9, 2, 3, 1},   {9, 3, 3, 107}, {9, 1, 3, 108}};
  EXPECT_EQ(blocks, expected);
}

TEST(Pcl5eColourPalettes, FirstPageCalibrationCanComeFromItsOwnAttribute) {
  // Value 10 puts attribute 208 in place of the adjustment on the first
  // page only; value 9 on every later page only.
  for (const int16_t value : {10, 9}) {
    Job job({.calibration = value, .firstPageAdjustment = true});
    std::vector<int32_t> firstValues;
    for (const char* name : {"", "Glossy"}) {
      // "Glossy" is a new medium name; without one the second page would not define its palettes
      // again and would add no value to the list.
      if (*name) job.Page(name);
      const zktest::PclReading reading = zktest::ReadPcl(job.Take());
      for (const zktest::PclCommand& c : reading.commands) {
        // The first three-byte block of a page belongs to its first palette, so one value per page
        // is enough.
        if (c.Name() == "*oW" && c.data.size() == 3) {
          firstValues.push_back(c.data[2]);
          break;
        }
      }
    }
    // 111 is 11 + 100, from attribute 208, and 101 is 1 + 100, from attribute 295.
    const std::vector<int32_t> expected =
        value == 10 ? std::vector<int32_t>{111, 101} : std::vector<int32_t>{101, 111};
    EXPECT_EQ(firstValues, expected) << value;
  }
}

TEST(Pcl5eColourPalettes, DefinedAgainOnlyForANewMediumName) {
  // The page started by the constructor has no medium name, so "Plain" already counts as a change.
  Job job({.calibrated = false});
  job.Page("Plain");
  EXPECT_NE(job.Take().find("*v6W"), std::string::npos);
  job.Page("Plain");
  EXPECT_EQ(job.Take().find("*v6W"), std::string::npos);
  job.Page("Glossy");
  const std::string out = job.Take();
  EXPECT_NE(out.find("*v6W"), std::string::npos);
  // Without calibration there is no calibration data.
  EXPECT_EQ(out.find("*o3W"), std::string::npos);
}

// ----------------------------------------------------------- pen colours

struct PenCase {
  const char* name;
  Mode mode;
  bool calibrated;
  uint8_t r, g, b;
  std::string expected;  // written from GL/2
};

TEST(Pcl5eColourPen, ColourGreyAndMonochromeSequences) {
  // Full red counts as grey 76 and full blue, further down, as 28. In monochrome, black and white
  // are plain shadings; another grey needs a pattern, which is downloaded in PCL and then named by
  // SV22 with its id, hence the trip out of GL/2 and back.
  const PenCase cases[] = {
      {"colour red", Mode::kColour, true, 255, 0, 0, "PC1,255,0,0"},
      // Black stays in palette 2 while palette 2 is in use.
      {"colour black", Mode::kColour, true, 0, 0, 0, "PC1,0,0,0"},
      // One palette for all: the pen goes to palette 1.
      {"single palette", Mode::kColour, false, 10, 20, 30,
       kToPCL + kEsc + "&p1S" + kToGL2 + "SP1PC1,10,20,30"},
      {"grey red", Mode::kGrey, true, 255, 0, 0, "PC1,76,76,76"},
      {"mono black", Mode::kMonochrome, true, 0, 0, 0, "SV1,100"},
      {"mono white", Mode::kMonochrome, true, 255, 255, 255, "SV1,0"},
      {"mono red", Mode::kMonochrome, true, 255, 0, 0,
       kToPCL + DitherDownload(1, 76) + kToGL2 + "SV22,1"},
  };
  for (const PenCase& c : cases) {
    Job job({.mode = c.mode, .calibrated = c.calibrated});
    job.InGL2();
    EXPECT_EQ(job.Pen(c.r, c.g, c.b), 0);
    EXPECT_EQ(job.Take(), c.expected) << c.name;
    EXPECT_EQ(job.pcl->GetPenColorKind(), GPcl5e::kColorSolid);
  }
}

TEST(Pcl5eColourPen, CachesSuppressRepeats) {
  {
    Job job;
    job.InGL2();
    job.Pen(255, 0, 0);
    job.Take();
    // The colour and the selected pen both match the cache, so nothing at all is written.
    job.Pen(255, 0, 0);
    EXPECT_EQ(job.Take(), "");
    job.Pen(0, 255, 0);
    EXPECT_EQ(job.Take(), "PC1,0,255,0");
    // Another pen selected in between: only the selection comes again.
    job.pcl->SelectPen(2);
    job.Take();
    // Pen 1 still has this colour in the palette, so PC1 would be wasted.
    job.Pen(0, 255, 0);
    EXPECT_EQ(job.Take(), "SP1");
  }

  // Monochrome: a second grey in the same range reuses the pattern.
  Job mono({.mode = Mode::kMonochrome});
  mono.InGL2();
  mono.Pen(255, 0, 0);  // grey 76: thresholds 76 and 80 bound it
  mono.Take();
  mono.Pen(0, 0, 255);  // grey 28: another range
  EXPECT_EQ(mono.Take(), kToPCL + DitherDownload(2, 28) + kToGL2 + "SV22,2");
  // Cells are multiples of 4, so greys 76 to 79 set the same bits. Pattern 1 is named again
  // without a download or a change of language.
  mono.Pen(78, 78, 78);  // grey 78: the first range again
  EXPECT_EQ(mono.Take(), "SV22,1");
}

TEST(Pcl5eColourPen, TrackerSeesThePenColourInThePaletteInUse) {
  Job job;
  // InGL2 would discard the bytes so far, and with them the palette definitions that the tracker
  // needs.
  job.pcl->EnterGL2(0);
  job.Pen(12, 34, 56);
  const zktest::PclReading reading = zktest::ReadPcl(job.Take());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(reading);
  EXPECT_TRUE(t.problems.empty());
  EXPECT_EQ(t.active, 2);
  EXPECT_EQ(t.pen, 1);
  EXPECT_EQ(t.Color(1), (zktest::PclRgb{12, 34, 56}));
}

// --------------------------------------------------------- brush colours

struct BrushCase {
  const char* name;
  Mode mode;
  // The language the job is in before the brush is set; the same colour takes quite different
  // commands in each.
  bool gl2;
  uint8_t r, g, b;
  std::string expected;
};

TEST(Pcl5eColourBrush, ColourGreyAndMonochromeSequences) {
  // Pen 2 holds the brush colour in GL/2, which leaves pen 1 to strokes. In PCL the three
  // components are assigned to index 2 before *v2S makes it the foreground, and a pattern's id is
  // given before *v4T selects it.
  const BrushCase cases[] = {
      {"GL/2 colour", Mode::kColour, true, 0, 0, 255, "FT1SP2PC2,0,0,255"},
      {"GL/2 grey", Mode::kGrey, true, 0, 0, 255, "FT1SP2PC2,28,28,28"},
      {"PCL colour", Mode::kColour, false, 1, 2, 3,
       kEsc + "*v0T" + kEsc + "*v1a2b3c2I" + kEsc + "*v2S"},
      {"GL/2 mono black", Mode::kMonochrome, true, 0, 0, 0, "FT10,100CF2"},
      {"GL/2 mono white", Mode::kMonochrome, true, 255, 255, 255, "FT10,0CF2"},
      {"GL/2 mono grey", Mode::kMonochrome, true, 0, 0, 255,
       kToPCL + DitherDownload(1, 28) + kToGL2 + "FT22,1CF2"},
      {"PCL mono black", Mode::kMonochrome, false, 0, 0, 0, kEsc + "*v0T"},
      {"PCL mono white", Mode::kMonochrome, false, 255, 255, 255, kEsc + "*v1T"},
      {"PCL mono grey", Mode::kMonochrome, false, 0, 0, 255,
       DitherDownload(1, 28) + kEsc + "*c1G" + kEsc + "*v4T"},
  };
  for (const BrushCase& c : cases) {
    Job job({.mode = c.mode});
    if (c.gl2) {
      job.InGL2();
    } else {
      job.InPCL();
    }
    job.Brush(c.r, c.g, c.b);
    EXPECT_EQ(job.Take(), "") << c.name;  // nothing until the fill is painted
    job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
    EXPECT_EQ(job.Take(), c.expected) << c.name;
    // The same fill again: its type, pen and colour are all cached, so no bytes may follow.
    job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
    EXPECT_EQ(job.Take(), "") << c.name << " repeated";
  }
}

TEST(Pcl5eColourBrush, PCLForegroundGoesToPaletteOne) {
  Job job;
  job.InGL2();  // palette 2 in use
  job.pcl->EnterPCL(0, false);
  job.Take();
  job.Brush(9, 8, 7);
  job.pcl->SetPaletteColor(GPcl5e::kColorSolid, GPcl5e::kUseBrush, false);
  const std::string out = job.Take();
  // Palette 1 has to be selected first because GL/2 left palette 2 in use. A job that was never in
  // GL/2 writes the same colour without this selection.
  EXPECT_EQ(out, kEsc + "&p1S" + kEsc + "*v0T" + kEsc + "*v9a8b7c2I" + kEsc + "*v2S");
  // Take has already removed the page's palette definitions, so the stream gets one for palette 1
  // in front; the tracker needs it to place the colour.
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(zktest::ReadPcl(
      kEsc + "&p1i6c1S" + kEsc + "*v6W" + std::string("\x02\x03\x08\x08\x08\x08", 6) + out));
  EXPECT_TRUE(t.problems.empty());
  EXPECT_EQ(t.foreground, (zktest::PclRgb{9, 8, 7}));
}

TEST(Pcl5eColourBrush, ANewColourIsWrittenAgainAndTheSameIsNot) {
  Job job;
  job.InGL2();
  job.Brush(1, 1, 1);
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, false);
  job.Take();
  job.Brush(2, 1, 1);
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, false);
  // Fill type and pen are still as the first fill left them, so only the colour is written.
  EXPECT_EQ(job.Take(), "PC2,2,1,1");
  // No brush colour object at all: the cached colour, written again
  // after the colour change.
  GColorPaint empty;
  job.pcl->SetBrushColor(&empty);
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "PC2,2,1,1");
  // Kind 3 paints with nothing.
  job.pcl->SetPaletteColor(GPcl5e::kColorNone, GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "");
}

TEST(Pcl5eColourBrush, AStrokeBeforeAFillLeavesTheFillColourToBeWritten) {
  Job job;
  job.InGL2();
  job.Pen(0, 0, 0);
  job.Brush(100, 0, 0);
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  // Recorded but not yet written, so pen 2 in the printer still has 100, 0, 0 when the stroke
  // comes.
  job.Brush(200, 0, 0);
  job.Take();
  job.pcl->SetPaletteColor(job.pcl->GetPenColorKind(), GPcl5e::kUsePen, false);
  EXPECT_EQ(job.Take(), "SP1");
  // The stroke must not have marked the brush as written. Pen 2 is selected again and gets the new
  // colour, while FT1 is left out because the fill type did not change.
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "SP2PC2,200,0,0");
}

TEST(Pcl5eColourBrush, RestoreSelectsThePaletteBackAfterAWrite) {
  Job job;
  job.InGL2();
  job.pcl->EnterPCL(0, false);
  job.Take();
  job.Brush(5, 6, 7);
  // The last argument asks for the former palette back: palette 1 is selected for the write and
  // palette 2 again after it.
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, true);
  EXPECT_EQ(job.Take(),
            kEsc + "&p1S" + kEsc + "*v0T" + kEsc + "*v5a6b7c2I" + kEsc + "*v2S" + kEsc + "&p2S");
  EXPECT_EQ(job.pcl->GetPaletteInUse(), 2);
  // Nothing to write: the palette stays.
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, true);
  EXPECT_EQ(job.Take(), "");
}

TEST(Pcl5eColourBrush, TrackerFollowsAPageOfPenBrushAndForegroundColours) {
  Job job;
  // Entered directly, so that the page's palette definitions stay in the stream to be replayed.
  job.pcl->EnterGL2(0);
  job.Pen(255, 0, 0);
  job.Brush(0, 0, 255);
  job.pcl->SetPaletteColor(GPcl5e::kColorSolid, GPcl5e::kUseBrush, false);
  job.pcl->SetPaletteColor(GPcl5e::kColorSolid, GPcl5e::kUsePen, false);
  job.pcl->EnterPCL(0, false);
  job.Brush(0, 128, 0);
  job.pcl->SetPaletteColor(GPcl5e::kColorSolid, GPcl5e::kUseBrush, false);
  const zktest::PclReading reading = zktest::ReadPcl(job.Take());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(reading);
  EXPECT_TRUE(t.problems.empty());
  // Index 1 of palette 2 is the pen and index 2 the brush. The PCL foreground uses index 2 of
  // palette 1, so it does not disturb the GL/2 brush.
  EXPECT_EQ(t.palettes.at(2).colors.at(1), (zktest::PclRgb{255, 0, 0}));
  EXPECT_EQ(t.palettes.at(2).colors.at(2), (zktest::PclRgb{0, 0, 255}));
  EXPECT_EQ(t.palettes.at(1).colors.at(2), (zktest::PclRgb{0, 128, 0}));
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.foreground, (zktest::PclRgb{0, 128, 0}));
  // The pen was painted with after the brush, so pen 1 is the last one selected.
  EXPECT_EQ(t.pen, 1);
  EXPECT_EQ(t.fillType, std::vector<double>{1});
}

// --------------------------------------------------------------- patterns

TEST(Pcl5eColourPatterns, DitherPatternMatchesTheMatrixAndItsGreyRange) {
  Job job({.mode = Mode::kMonochrome});
  job.InPCL();
  EXPECT_EQ(job.pcl->PatternForColour(100, 100, 100), 1);
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(zktest::ReadPcl(job.Take()));
  ASSERT_EQ(t.patterns.count(1), 1u);
  const zktest::PclUserPattern& p = t.patterns.at(1);
  ASSERT_EQ(p.width, 8);
  ASSERT_EQ(p.height, 8);
  EXPECT_EQ(p.resolution, 600);
  for (int32_t y = 0; y < 8; ++y) {
    // The cell with x 3 and y 1 is exactly 100 and stays clear, because only cells above the grey
    // set a bit.
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(p.Bit(x, y), (x * 8 + y) * 4 > 100) << x << y;
  }
  // Greys 100 to 103 share the pattern; 104 does not.
  EXPECT_EQ(job.pcl->PatternForColour(103, 103, 103), 1);
  // The next cell is 26 x 4 = 104. It is set for grey 103 but not for 104, so the bits differ and
  // a second pattern is needed.
  EXPECT_EQ(job.pcl->PatternForColour(104, 104, 104), 2);
  // A grey above every threshold is its own range, 255 included.
  EXPECT_EQ(job.pcl->PatternForColour(254, 254, 254), 3);
  EXPECT_EQ(job.pcl->PatternForColour(255, 255, 255), 3);
}

TEST(Pcl5eColourPatterns, BrushPatternIsPaintedFromThePatternRecord) {
  Job job;
  job.InGL2();
  job.pcl->mask = true;
  EXPECT_EQ(job.pcl->SetBrushPattern(nullptr), 0);
  EXPECT_EQ(job.pcl->GetBrushColorKind(), GPcl5e::kColorMaskPattern);
  EXPECT_EQ(job.pcl->GetUserPatternId(), 1);
  job.Take();
  // A brush's pattern is tiled from the brush origin, as the other
  // languages tile it, not from the halftone cell (10 to 13 mil off).
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "AC0,0FT22,1CF2");
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "");
  // The pattern is already in the printer; after the switch to PCL it only has to be named there.
  job.pcl->EnterPCL(0, false);
  job.Take();
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), kEsc + "*c1G" + kEsc + "*v4T");

  job.pcl->mask = false;
  EXPECT_EQ(job.pcl->SetPenPattern(nullptr), 0);
  EXPECT_EQ(job.pcl->GetPenColorKind(), GPcl5e::kColorOpaquePattern);
  // A pen pattern is written at once, unlike a brush pattern. The string needs its length of 9
  // because it contains zero bytes.
  EXPECT_EQ(job.Take(), kEsc + "*c2G" + kEsc + "*c9W" + std::string("\0\0\1\0\0\1\0\x08\xA5", 9) +
                            kToGL2 + "SV22,2");  // the fill's anchor still holds
}

TEST(Pcl5eColourPatterns, AnEmptyPatternPaintIsNeverReferredTo) {
  Job job;
  job.InGL2();
  job.pcl->empty = true;
  // An empty paint is no error: the call still returns 0.
  EXPECT_EQ(job.pcl->SetPenPattern(nullptr), 0);
  EXPECT_EQ(job.pcl->SetBrushPattern(nullptr), 0);
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);
  const std::string out = job.Take();
  EXPECT_EQ(out.find("SV22"), std::string::npos);
  EXPECT_EQ(out.find("FT22"), std::string::npos);
  // The record is marked as unused, which keeps a later fill or stroke from naming an id that was
  // never downloaded.
  EXPECT_EQ(job.pcl->GetColorState().patterns.ForId(1)->kind, GPcl5ePalette::kUnused);
}

TEST(Pcl5eColourPatterns, The257thPatternTakesTheOldestIdNotInUse) {
  // Nothing refers to pattern 1 any more: the 257th pattern takes its id.
  {
    Job job;
    job.InGL2();
    // SetBrushPattern alone does not tie an id to the fill, so all 256 ids stay free to be taken
    // again.
    for (int i = 0; i < 256; ++i) job.pcl->SetBrushPattern(nullptr);
    EXPECT_EQ(job.pcl->GetUserPatternId(), 256);
    job.pcl->SetBrushPattern(nullptr);
    EXPECT_EQ(job.pcl->GetUserPatternId(), 1);
  }
  // The GL/2 pen still strokes with pattern 1 and the fill with pattern 2:
  // both are passed over.
  Job job({.mode = Mode::kMonochrome});
  job.InGL2();
  job.Pen(128, 128, 128);  // dither pattern 1, "SV22,1"
  job.pcl->SetBrushPattern(nullptr);
  job.pcl->SetPaletteColor(job.pcl->GetBrushColorKind(), GPcl5e::kUseBrush, false);  // FT22,2
  // Two ids are taken, so 254 more patterns fill the table up to 256.
  for (int i = 0; i < 254; ++i) job.pcl->SetBrushPattern(nullptr);
  EXPECT_EQ(job.pcl->GetUserPatternId(), 256);
  // The search starts at the oldest id: 1 is the pen's, 2 is the fill's, and 3 is the first that
  // can be given up.
  job.pcl->SetBrushPattern(nullptr);
  EXPECT_EQ(job.pcl->GetUserPatternId(), 3);
  const zktest::PclPaletteTracker t = zktest::TrackPalettes(zktest::ReadPcl(job.Take()));
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  // One dither pattern, the first brush pattern, 254 more and the last one make 257.
  EXPECT_EQ(t.patternDownloads, 257);
  ASSERT_EQ(t.screen.size(), 2u);
  EXPECT_EQ(t.screen[1], 1);
  // The pen's grey still finds its pattern, on the halftone cell again
  // after the brush's pattern was tiled from the brush origin.
  job.Pen(128, 128, 128);
  EXPECT_EQ(job.Take(), "AC6,4SV22,1");
}

// ------------------------------------------------- transparency and ROPs

TEST(Pcl5eColourTransparency, PrinterValueDiffersUntilTheNextContextSwitch) {
  Job job;
  job.InPCL();
  // The method's 0 means opaque. PCL counts the other way round and writes 1 for it, while GL/2
  // below writes TR0.
  job.pcl->SetPatternTransparency(0);
  EXPECT_EQ(job.Take(), kEsc + "*v1O");
  job.pcl->SetPatternTransparency(0);  // already so
  EXPECT_EQ(job.Take(), "");
  job.pcl->EnterPCL(GPcl5e::kPendPatternTransparency, false);  // the flag comes back
  EXPECT_EQ(job.Take(), kEsc + "*v0O");
  job.pcl->SetPatternTransparency(0);
  job.pcl->SetPatternTransparency(1);  // back to the flag: nothing pending
  // Both calls are written, but the second restores the value of the flag, so no pending bit is
  // left for the next switch.
  EXPECT_EQ(job.Take(), kEsc + "*v1O" + kEsc + "*v0O");
  EXPECT_EQ(job.pcl->pendingPCL_, 0u);

  job.InGL2();
  job.pcl->SetPatternTransparency(0);
  EXPECT_EQ(job.Take(), "TR0");
  EXPECT_EQ(job.pcl->pendingGL2_, GPcl5e::kPendPatternTransparency);

  // The source: from GL/2 through PCL.
  job.pcl->SetSourceTransparency(0);
  EXPECT_EQ(job.Take(), kToPCL + kEsc + "*v1N");
  // The pending value is restored before the switch, while PCL commands can still be written.
  job.pcl->EnterGL2(GPcl5e::kPendSourceTransparency);  // made transparent first
  EXPECT_EQ(job.Take(), kEsc + "*v0N" + kToGL2);
}

TEST(Pcl5eColourRasterOperation, CodesSetTransparencyPendingBitsAndForceBlack) {
  struct Case {
    const char* name;
    std::vector<uint32_t> settings;
    uint16_t code;
    int32_t kind;
    int32_t rop;
    int32_t patternTransparent;
    uint32_t pendingPCL;
    uint32_t pendingGL2;
    bool forceBlack;
  };
  // Code 240 is the operation in force at the start. For kind 1 the low byte is the operation:
  // 0xA0CC gives 0xCC. With ROPs, an operation other than 240 sets bit 4 for both languages, and
  // the opaque mix adds bit 2. Without ROPs, a source copy leaves bit 4 clear and forces black
  // instead. The last row ignores its code, because its kind is kNotSet.
  const Case cases[] = {
      {"ternary with ROPs", {1, 2}, 0xCC, 0, 0xCC, 1, 1 | 4, 4, false},
      {"unchanged with ROPs", {1, 2}, 240, 0, 240, 1, 1, 0, false},
      {"mix, transparent range", {1, 2}, 0xA0CC, 1, 0xCC, 1, 1 | 4, 4, false},
      {"mix, opaque", {1, 2}, 0x0D88, 1, 0x88, 0, 1 | 2 | 4, 2 | 4, false},
      {"source copy without ROPs", {1}, 0xCC, 0, 0xCC, 1, 1, 0, true},
      {"pattern copy without ROPs", {1}, 0xF0, 0, 0xF0, 1, 1, 0, false},
      {"not set", {1, 2}, 0xCC, GRasterOperation::kNotSet, 240, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    Job job({.deviceSettings = c.settings});
    GRasterOperation rop(c.code, c.kind);
    // Handling clears this mark in every row, even where the operation is not set.
    rop.SetPending(1);
    EXPECT_EQ(job.pcl->HandleRasterOperation(&rop), 0);
    EXPECT_EQ(rop.IsPending(), 0) << c.name;
    EXPECT_EQ(job.pcl->GetRasterOperation(), c.rop) << c.name;
    EXPECT_EQ(job.pcl->GetPatternTransparency(), c.patternTransparent) << c.name;
    EXPECT_EQ(job.pcl->pendingPCL_, c.pendingPCL) << c.name;
    EXPECT_EQ(job.pcl->pendingGL2_, c.pendingGL2) << c.name;
    EXPECT_EQ(job.pcl->IsForceBlack(), c.forceBlack) << c.name;
  }
}

TEST(Pcl5eColourRasterOperation, ForceBlackPaintsBlackAndIsWrittenOnChange) {
  Job job({.deviceSettings = {1}});
  job.InGL2();
  job.Brush(0, 200, 0);
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "FT1SP2PC2,0,200,0");
  GRasterOperation sourceCopy(0xCC, 0);
  job.pcl->HandleRasterOperation(&sourceCopy);
  // Any kind paints black now, patterns too.
  job.pcl->SetPaletteColor(GPcl5e::kColorMaskPattern, GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "PC2,0,0,0");
  GRasterOperation patternCopy(0xF0, 0);
  job.pcl->HandleRasterOperation(&patternCopy);
  // The brush colour was kept while black was forced. It is written again because pen 2 in the
  // printer now holds black.
  job.pcl->SetPaletteColor(0, GPcl5e::kUseBrush, false);
  EXPECT_EQ(job.Take(), "PC2,0,200,0");
}

// ------------------------------------------------------------- page start

TEST(Pcl5eColourPage, PageStartForgetsTheCachesAndGL2SelectsPaletteTwo) {
  Job job;
  job.InGL2();
  job.Pen(1, 2, 3);
  job.Take();
  job.Page();
  job.Take();
  job.pcl->EnterGL2(0);
  EXPECT_EQ(job.pcl->GetPaletteInUse(), 2);
  job.Take();
  // The same colour as before the page start: with the old cache nothing would be written, and the
  // new page would stroke with an undefined colour.
  job.Pen(1, 2, 3);
  EXPECT_EQ(job.Take(), "PC1,1,2,3");
  // A reset back end has no colour state left.
  job.pcl->Reset();
  // After a reset no kind, palette or pattern may be left over, or the next job could skip
  // commands its printer state needs.
  EXPECT_EQ(job.pcl->GetPenColorKind(), GPcl5e::kColorNone);
  EXPECT_EQ(job.pcl->GetBrushColorKind(), GPcl5e::kColorNone);
  EXPECT_EQ(job.pcl->GetPaletteInUse(), GPcl5e::kPaletteUnknown);
  EXPECT_EQ(job.pcl->GetColorState().patterns.GetUsed(), 0);
}

}  // namespace pcl5color_test
}  // namespace
