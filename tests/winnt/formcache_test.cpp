// The PostScript escapes and the variable-data form cache, on the
// reference printer with the PostScript back end: the text each form
// escape sends, the names the printer's disk gets, and Ghostscript
// running the job with a scratch folder as that disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "drawdev.h"
#include "platform/win/winerror.h"
#include "support/tempdir.h"

namespace {
namespace formcache_test {

using zktest::DrawingFixture;

// Drives the device's Escape entry with hand-built form records and checks its return values, the
// PostScript added to the raw list and the records handed back. FormRecord lays out the input,
// DefineText spells the text expected for a definition, and the FormCache fixture opens a job with
// the cache switched on. A form goes through define (0x5048), raw content (4115), end (0x5049),
// place (0x504A) and delete (0x504C), and each step depends on what the device kept from the
// earlier ones. The last test closes such a job, has Ghostscript render it and reads pixels back
// from the page.
constexpr int kPostScript = 2;

// Offsets in the 76-byte record: its own size at 0, the name at 4 to 35, the intent at 38, four
// box words at 40 to 47 and six matrix floats at 52 to 75. Numbers are stored low byte first.
struct FormRecord {
  // Sized before the constructor body runs, because Word and Matrix write at fixed offsets without
  // growing it. Bytes that nothing writes, such as 36, 37 and 48 to 51, stay zero.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(76, 0);
  FormRecord(const std::string& name, uint16_t intent = 1, std::vector<int16_t> box = {0, 0, 612, 792}) {
    Word(0, 76);
    // A name of 32 bytes or more fills the field and leaves no terminator; a shorter one is ended
    // by the zero fill.
    std::memcpy(bytes.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
    Word(38, intent);
    // The cast keeps the bits of negative coordinates: -5 becomes 0xFFFB, stored as FB FF.
    for (size_t i = 0; i < box.size(); ++i) Word(40 + 2 * i, static_cast<uint16_t>(box[i]));
    Matrix({1, 0, 0, 1, 0, 0});
  }
  void Word(size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Needs six values. The bits are taken through memcpy and written byte by byte, so 1.0f
  // (0x3F800000) lands as 00 00 80 3F whatever the host's byte order.
  void Matrix(std::vector<float> m) {
    for (size_t i = 0; i < 6; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &m[i], 4);
      for (int b = 0; b < 4; ++b) bytes[52 + 4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
  }
  // The bound of 32 keeps a name that fills its field from running on into the words behind it.
  std::string Name() const { return std::string(reinterpret_cast<const char*>(bytes.data() + 4), strnlen(reinterpret_cast<const char*>(bytes.data() + 4), 32)); }
};

// The name appears as the resource's key, as the file PaintProc runs and as the file STORE writes,
// each time inside a PostScript string. The matrix is fixed at identity, so this matches only
// records that keep the default one. The box must end with a blank, as in "0 0 612 792 ", since
// the bracket follows directly.
std::string DefineText(const std::string& name, int intent, const std::string& box) {
  // STORE copies the job text that follows it into the named file until %%VDP_ENDFORM, in pieces
  // of up to 2024 bytes. When readstring reports the end, the last partial piece is written unless
  // it is empty, and both files are closed.
  return "            /STORE % <pathname> store -\n"
         "            {\n"
         "                /tempstr 2024 string def\n"
         "                /tmpfile exch (w)file def\n"
         "                /srcfile currentfile 0 (%%VDP_ENDFORM) /SubFileDecode filter def\n"
         "                {\n"
         "                    srcfile tempstr readstring\n"
         "                    {tmpfile exch writestring}\n"
         "                    {dup length 0 ne\n"
         "                        {tmpfile exch writestring}\n"
         "                        {pop}ifelse\n"
         "                        tmpfile flushfile tmpfile closefile\n"
         "                        srcfile closefile exit\n"
         "                    }ifelse\n"
         "                }loop\n"
         "            } bind def\n"
         "            \n"
         "            /nfexec { /Form findresource /ZK_execform where {pop ZK_execform}\n"
         "                {execform}ifelse } bind def\n"
         "            \n"
         "            (" +
         name + ") cvn\n<<\n /FormType 1\n /Matrix [ 1 0 0 1 0 0 ]\n /FormIntent " + std::to_string(intent) +
         "\n  /PaintProc\n {\n    begin\n     1 dict begin\n     gsave\n     (%disk0%ZK_VDP1.0/" + name +
         ".ps) run\n     grestore\n     end\n    end\n } bind\n /BBox [ " + box +
         "]\n>> /Form defineresource pop\n(%disk0%ZK_VDP1.0/" + name + ".ps) STORE\n\n  /showpage {} def\n";
}

class FormCache : public ::testing::Test {
 protected:
  FormCache() : fixture_(kPostScript) {}
  void SetUp() override {
    ASSERT_EQ(fixture_.Open(1), "");
    ASSERT_EQ(Device().GetBackEndClass(), 768);
    Enable(true);
  }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  // Off means that attribute 702 is absent from the group, not that it holds 0. Removing it first
  // also keeps a repeated Enable(true) from adding a second one.
  void Enable(bool on) {
    MPersistentObject* group = Device().SettingsGroup(362);
    ASSERT_TRUE(group);
    MPersistentObject::DeleteIfUnheld(group->RemoveByKey(702));
    if (on) group->Add(new GValueAttribute(1, 702));
  }
  // The sizes come from the vectors, so a test sends a short record by passing a short vector. The
  // input is not const because a definition may rewrite the name in the caller's record.
  ULONG Escape(ULONG code, std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr) {
    return Device().Escape(code, static_cast<ULONG>(in.size()), in.data(), out ? static_cast<ULONG>(out->size()) : 0,
                           out ? out->data() : nullptr);
  }
  ULONG Raw(const std::string& text) {
    std::vector<uint8_t> in(text.begin(), text.end());
    return Escape(4115, in);
  }
  // Gives an empty string when nothing was sent, since back() on an empty vector is undefined.
  std::string LastRaw() { return Device().raw.empty() ? "" : Device().raw.back(); }

  DrawingFixture fixture_;
};

// The first character is a blank or the minus sign and a blank ends the text. Whole numbers get no
// fraction; others get four digits, cut off rather than rounded: 3.0009765625 gives 3.0009, not
// 3.0010. A zero before the point is dropped, NaN becomes 0, and values too large stop at
// 2147483647 with their sign.
TEST(FormatReal, TheFormMatrixNumbers) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {{1.5f, " 1.5000 "},        {-0.25f, "-.2500 "},          {2.0f, " 2 "},
               {0.0f, " 0 "},             {-0.0f, " 0 "},               {0.0625f, " .0625 "},
               {3.0009765625f, " 3.0009 "}, {-12.5f, "-12.5000 "},       {0.5f, " .5000 "},
               {std::nanf(""), " 0 "},    {inf, " 2147483647 "},        {-inf, "-2147483647 "},
               {1e20f, " 2147483647 "},   {-3e12f, "-2147483647 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const RWCString text = GRenderDevice::FormatReal(c.value);
    EXPECT_EQ(std::string(text.Data(), text.Length()), c.text);
  }
}

TEST_F(FormCache, NamesThePrintersDiskCannotTakeAreReplaced) {
  const std::string longest(32, 'a');
  const struct {
    std::string name;
    const char* kept;  // null: replaced by the next generated name
  } cases[] = {{"Invoice", "Invoice"},
               {"with blank", nullptr},
               {"", nullptr},
               {longest, longest.c_str()},
               {std::string(33, 'b'), nullptr},
               {"a(b", nullptr},
               {"close)", nullptr},
               {"100%", nullptr},
               {"../../etc/passwd", nullptr},
               {"back\\slash", nullptr},
               {"tab\there", nullptr},
               // Delimiters of names are kept: the name is sent as a string.
               {"Q{<494E4A454354>=}exec", "Q{<494E4A454354>=}exec"}};
  // Only replaced names use up a number: "with blank" becomes ZKVDPFORM1, the empty name
  // ZKVDPFORM2, and the 33 letters ZKVDPFORM3, although the 32-letter name was checked in between.
  int generated = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 64 zeroed bytes leave even the 33-letter name terminated and give a generated name room to
    // be written in place.
    std::vector<char> field(64, 0);
    std::memcpy(field.data(), c.name.data(), c.name.size());
    // The result is 1 for kept and replaced names alike, so only the field's content tells them
    // apart.
    EXPECT_EQ(Device().ValidateFormName(field.data(), field.size()), 1);
    const std::string result(field.data());
    if (c.kept) {
      EXPECT_EQ(result, c.kept);
    } else {
      EXPECT_EQ(result, "ZKVDPFORM" + std::to_string(generated++));
    }
  }
  EXPECT_EQ(Device().ValidateFormName(nullptr, 32), 0);
}

TEST_F(FormCache, DefineEndExecuteDeleteSendTheirText) {
  FormRecord form("Invoice", 2, {-5, 10, 612, 792});
  ASSERT_EQ(Escape(0x5048, form.bytes), 1u);
  EXPECT_TRUE(Device().IsFormOpen());
  EXPECT_EQ(LastRaw(), DefineText("Invoice", 2, "-5 10 612 792 "));
  // A second definition waits for the end of the first.
  FormRecord other("Other");
  EXPECT_EQ(Escape(0x5048, other.bytes), 0u);
  ASSERT_EQ(Raw("0 0 moveto\n"), 11u);

  // The 0xEE fill shows that the bytes checked below were written by the escape.
  std::vector<uint8_t> out(76, 0xEE);
  ASSERT_EQ(Escape(0x5049, form.bytes, &out), 1u);
  EXPECT_FALSE(Device().IsFormOpen());
  ASSERT_GE(Device().raw.size(), 2u);
  EXPECT_EQ(Device().raw[Device().raw.size() - 2], "0 0 moveto\n");
  EXPECT_EQ(LastRaw(), "%%VDP_ENDFORM\n");
  FormRecord stored("Invoice");
  EXPECT_EQ(out[0], 76);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 4)), "Invoice");
  // The shift binds before the or, so this reads a word low byte first: 0x00 at 36 and 0x06 at 37.
  EXPECT_EQ(out[36] | out[37] << 8, 0x600);

  form.Matrix({1, 0, 0, 1, 0, 0});
  ASSERT_EQ(Escape(0x504A, form.bytes), 1u);
  EXPECT_EQ(LastRaw(), "gsave\n[  1   0   0   1   0   0   ] concat\n(Invoice) cvn nfexec\ngrestore\n");
  form.Matrix({0.5f, 0, 0, -0.25f, 72, 1.5f});
  ASSERT_EQ(Escape(0x504A, form.bytes), 1u);
  // The minus takes the place of the leading blank FormatReal gives other numbers, so -.2500 has
  // two blanks before it where 72 has three.
  EXPECT_EQ(LastRaw(), "gsave\n[  .5000   0   0  -.2500   72   1.5000   ] concat\n(Invoice) cvn nfexec\ngrestore\n");

  std::vector<uint8_t> caps(2, 0xEE);
  EXPECT_EQ(Device().Escape(0x504D, 0, nullptr, 2, caps.data()), 1u);
  EXPECT_EQ(caps, std::vector<uint8_t>(2, 0));

  // Deleting names the file as a string, then the form is gone.
  ASSERT_EQ(Escape(0x504C, form.bytes), 1u);
  EXPECT_EQ(LastRaw(), "(%disk0%ZK_VDP1.0/Invoice.ps) deletefile\n");
  // The first delete removed the form from the device's list, so the same record now fails for
  // deleting and for placing.
  EXPECT_EQ(Escape(0x504C, form.bytes), 0u);
  EXPECT_EQ(Escape(0x504A, form.bytes), 0u);
  EXPECT_EQ(Device().GetFormCount(), 0u);
}

TEST_F(FormCache, BadRecordsAndStatesSendNothing) {
  const size_t before = Device().raw.size();
  FormRecord good("Good");
  // One byte short of a record, though its size word still says 76; wrongTag is the reverse, a
  // full record whose size word says 75.
  std::vector<uint8_t> shortRecord(good.bytes.begin(), good.bytes.begin() + 75);
  FormRecord wrongTag("Tag");
  wrongTag.Word(0, 75);
  FormRecord badIntent("Intent", 4);
  std::vector<uint8_t> none;
  // Cleared first, so that the 87 must come from this call.
  SetLastError(0);
  EXPECT_EQ(Escape(0x5048, shortRecord), 0u);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(Escape(0x5048, wrongTag.bytes), 0u);
  EXPECT_EQ(Escape(0x5048, badIntent.bytes), 0u);
  EXPECT_EQ(Escape(0x5048, none), 0u);
  // No form open: nothing to end; unknown names are neither placed nor deleted.
  EXPECT_EQ(Escape(0x5049, good.bytes), 0u);
  EXPECT_EQ(Escape(0x504A, good.bytes), 0u);
  EXPECT_EQ(Escape(0x504C, good.bytes), 0u);
  // One count covers all the refused calls above: none of them may add to the raw list.
  EXPECT_EQ(Device().raw.size(), before);
  // An end whose name is not the one defined drops the form.
  ASSERT_EQ(Escape(0x5048, good.bytes), 1u);
  FormRecord stranger("Stranger");
  EXPECT_EQ(Escape(0x5049, stranger.bytes), 0u);
  EXPECT_FALSE(Device().IsFormOpen());
  EXPECT_EQ(Escape(0x504A, good.bytes), 0u);
  // With the cache off every form code answers 0.
  Enable(false);
  // The same record was accepted while the cache was on, so the refusal comes from the setting.
  EXPECT_EQ(Escape(0x5048, good.bytes), 0u);
  std::vector<uint8_t> caps(2);
  EXPECT_EQ(Device().Escape(0x504D, 0, nullptr, 2, caps.data()), 0u);
}

TEST_F(FormCache, UnsafeNamesAreRewrittenInTheRecordAndTheText) {
  FormRecord form("../x) deletefile (y");
  ASSERT_EQ(Escape(0x5048, form.bytes), 1u);
  EXPECT_EQ(form.Name(), "ZKVDPFORM1");
  EXPECT_EQ(LastRaw(), DefineText("ZKVDPFORM1", 1, "0 0 612 792 "));
  // The end names the form as the application first did; the record that
  // comes back carries the name it got.
  FormRecord original("../x) deletefile (y");
  std::vector<uint8_t> out(76);
  // The record in form already holds ZKVDPFORM1, so a fresh one carries the first name here.
  ASSERT_EQ(Escape(0x5049, original.bytes, &out), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 4)), "ZKVDPFORM1");
}

TEST_F(FormCache, PostScriptEscapesAndTheirSupport) {
  std::vector<uint8_t> word{1, 0}, zero{0, 0}, value{0x78, 0x56, 0x34, 0x12};
  for (ULONG code : {36u, 42u, 4100u, 4101u, 4105u, 4107u, 4108u, 4109u, 4114u, 4116u}) {
    EXPECT_EQ(Device().Escape(code, 0, nullptr, 0, nullptr), 1u) << code;
  }
  EXPECT_EQ(Escape(33, value), 1u);
  EXPECT_EQ(Escape(33, word), 0u);
  EXPECT_EQ(Escape(38, word), 1u);
  EXPECT_EQ(Device().GetSuppressDrawing(), 1);
  EXPECT_EQ(Escape(38, zero), 1u);
  EXPECT_EQ(Device().GetSuppressDrawing(), 0);
  EXPECT_EQ(Escape(4110, zero), 1u);
  EXPECT_EQ(Device().GetDocumentCounter(), 2);
  EXPECT_EQ(Escape(4112, zero), 1u);
  EXPECT_EQ(Device().GetDocumentCounter(), 0);
  std::vector<uint8_t> header{0, 0};
  std::vector<uint8_t> name(64, 0xEE);
  EXPECT_EQ(Escape(4111, header, &name), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name.data())), "ZK_Standard_Proc");
  std::vector<uint8_t> tiny(4, 0xEE);
  // Four bytes cannot hold the 16-letter name, so the buffer gets an empty string and the call
  // still answers 1.
  EXPECT_EQ(Escape(4111, header, &tiny), 1u);
  EXPECT_EQ(tiny[0], 0);
  // The first two bytes are the count, 3, and the data follows; the result is that count, not the
  // vector's 5 bytes.
  std::vector<uint8_t> data{3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(Escape(37, data), 3u);
  // 20552 to 20557 are the form codes 0x5048 to 0x504D in decimal; 20555 (0x504B) is missing here
  // and answers 0 below.
  for (ULONG code : {33u, 36u, 37u, 38u, 42u, 513u, 514u, 4096u, 4097u, 4098u, 4100u, 4101u, 4105u, 4107u,
                     4116u, 20552u, 20553u, 20554u, 20556u, 20557u}) {
    std::vector<uint8_t> query{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 0, 0};
    EXPECT_EQ(Escape(8, query), 1u) << code;
  }
  for (ULONG code : {34u, 4099u + 100, 4106u, 20555u, 20558u}) {
    EXPECT_EQ(Device().QueryPostScriptEscape(code), 0u) << code;
  }
  // The device form of font management asks the same question.
  uint32_t ask = 4115;
  EXPECT_EQ(Device().FontManagement(nullptr, 8, 4, &ask, 0, nullptr), 1u);
  ask = 4099;
  EXPECT_EQ(Device().FontManagement(nullptr, 8, 4, &ask, 0, nullptr), 0u);
  EXPECT_EQ(Device().FontManagement(nullptr, 8, 2, &ask, 0, nullptr), 0u);
  SetLastError(0);
  EXPECT_EQ(Device().FontManagement(nullptr, 0x1234, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
}

// Ghostscript runs the job with a scratch folder as the printer's disk:
// the form's content is stored there, placed on the page, and deleted. A
// name that would end a bare PostScript name and run code stays a name.
class FormCacheGhostscript : public FormCache, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Names, FormCacheGhostscript,
                         ::testing::Values("Square", "Q{<494E4A454354>=}exec"));

TEST_P(FormCacheGhostscript, DrawsTheFormAndDeletesItsFile) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "no Ghostscript";
  const std::string name = GetParam();
  FormRecord form(name);
  ASSERT_EQ(Escape(0x5048, form.bytes), 1u);
  ASSERT_GT(Raw("0 0 0 setrgbcolor 100 100 moveto 300 100 lineto 300 300 lineto 100 300 lineto closepath fill\n"),
            0u);
  std::vector<uint8_t> out(76);
  ASSERT_EQ(Escape(0x5049, form.bytes, &out), 1u);
  ASSERT_EQ(Escape(0x504A, form.bytes), 1u);
  ASSERT_EQ(Escape(0x504C, form.bytes), 1u);
  ASSERT_TRUE(fixture_.Close());

  zktest::TempDir dir;
  const std::string disk = dir.File("disk") + "/";
  std::filesystem::create_directories(disk + "ZK_VDP1.0");
  std::string job = fixture_.Output();
  const size_t begin = job.find("%!PS"), end = job.rfind("%%EOF");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The 5 is the length of "%%EOF", which stays in; whatever the job holds around the PostScript
  // is cut off.
  std::string ps = job.substr(begin, end + 5 - begin);
  // Each 7-character "%disk0%" becomes the scratch folder's path, so STORE, run and deletefile all
  // reach the same real file.
  for (size_t at = ps.find("%disk0%"); at != std::string::npos; at = ps.find("%disk0%", at)) {
    ps.replace(at, 7, disk);
  }
  const std::string input = dir.File("job.ps"), picture = dir.File("page.pgm");
  std::ofstream(input, std::ios::binary) << ps;
  if (const char* keep = std::getenv("ZK_TEST_KEEP_PS")) std::ofstream(keep, std::ios::binary) << ps;
  // NOSAFER lets the job write and delete files, 72 dpi makes one pixel of one PostScript unit,
  // and pgmraw writes one grey byte per pixel.
  const std::string command = "/usr/bin/gs -q -dNOSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=" +
                              picture + " " + input + " >" + dir.File("gs.log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ps;
  EXPECT_FALSE(std::filesystem::exists(disk + "ZK_VDP1.0/" + name + ".ps"));
  std::stringstream log;
  log << std::ifstream(dir.File("gs.log")).rdbuf();
  EXPECT_EQ(log.str().find("INJECT"), std::string::npos) << log.str();
  std::ifstream pgm(picture, std::ios::binary);
  // The header's words, past the comment lines Ghostscript writes.
  std::vector<std::string> header;
  while (header.size() < 4 && pgm) {
    std::string word;
    pgm >> word;
    if (!word.empty() && word[0] == '#') {
      std::getline(pgm, word);
      continue;
    }
    header.push_back(word);
  }
  // Skips the single whitespace byte after the header; skipping more could swallow pixels whose
  // values look like whitespace.
  pgm.get();
  ASSERT_EQ(header.size(), 4u);
  const std::string magic = header[0];
  const int width = std::atoi(header[1].c_str()), height = std::atoi(header[2].c_str());
  ASSERT_EQ(magic, "P5");
  ASSERT_GT(width, 400) << std::ifstream(dir.File("gs.log")).rdbuf();
  ASSERT_GT(height, 400);
  std::vector<unsigned char> pixels(size_t(width) * size_t(height));
  pgm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  // The picture's rows run from the top while PostScript's y runs upwards: in a page 792 high, y
  // 200 is row 591.
  auto at = [&](int x, int y) { return pixels[size_t(height - 1 - y) * size_t(width) + size_t(x)]; };
  EXPECT_EQ(at(200, 200), 0);   // inside the square
  EXPECT_EQ(at(400, 400), 255);  // outside
}

}  // namespace formcache_test
}  // namespace
