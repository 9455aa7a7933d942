// The PJL job header and trailer: golden headers over a table of document
// states, the job-information lines, checksums, and values that try to
// break out of their line.
#include "jobstream/pjl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlgen.h"
#include "jobstream/printer.h"
#include "persist/outchan.h"
#include "support/memchan.h"
#include "support/roundtrip.h"

namespace {
namespace pjl_test {

// The exit sequence opens the header, and it both opens and closes the trailer. The hex escape
// stops at the percent sign, which is no hex digit, so the string starts with the single byte
// 0x1B.
const std::string kUEL = "\x1b%-12345X";

// Answering false means there is no time to write, so the golden headers hold no time stamp line
// and stay the same from run to run.
bool NoClock(GDateTimeRecord&, int16_t&) { return false; }

// 3 December 2026, 09:05:07, at 90 minutes ahead of UTC. The one-digit day, hour, minute and
// second make missing zero padding show up in the output.
bool FixedClock(GDateTimeRecord& t, int16_t& offset) {
  t = GDateTimeRecord{2026, 12, 3, 9, 5, 7, 0, 4};
  offset = 90;
  return true;
}

// The clock is shared by all GPJL objects, so it is put back even when a failed ASSERT leaves the
// test early. The destructor sets null rather than the previous clock, so scopes must not be
// nested.
struct ClockScope {
  explicit ClockScope(GPJL::Clock clock) { GPJL::SetClock(clock); }
  ~ClockScope() { GPJL::SetClock(nullptr); }
};

// A setting of the document state.
struct Setting {
  uint32_t key;
  // Ignored when text is set; the tables write 0 there.
  int16_t value;
  const char* text;  // a string attribute when not null
};

// The caller gets a state that nobody holds yet: hand it to a document start, or keep it in a
// GCountedPtr as UsageLine does. Its key, 246, is the one used later to find the document state
// inside the node.
GState* DocumentState(std::initializer_list<Setting> settings) {
  auto* state = new GState(246);
  for (const Setting& s : settings) {
    // The test is for null, not for empty: {440, 0, ""} still adds a string attribute, and the
    // "hold store" case relies on that to get its USERNAME line.
    if (s.text) {
      state->Add(new GStringAttribute(s.text, s.key));
    } else {
      state->Add(new GValueAttribute(s.value, s.key));
    }
  }
  return state;
}

// A PJL node on its own, with the language name in its state.
struct Node {
  // Declared before pjl so that it is built first and destroyed last; the node's output is
  // collected in its log.
  zktest::MemoryProvider provider;
  GPJL pjl{106};
  // This setting supplies the PCL of the closing ENTER LANGUAGE line.
  Node() { pjl.GetCurrentState()->Add(new GStringAttribute("PCL", 373)); }

  // Returns everything logged so far, not just this call's bytes, so use a fresh Node for each
  // header or clear the log in between.
  std::string Header(std::initializer_list<Setting> settings, const char* name = "doc") {
    GCommandRef start(new GDocumentStart(RWWString::FromUtf8(name), u"out", nullptr,
                                         DocumentState(settings), 0));
    // No printer stands above this node, so the test itself merges the document's settings into it
    // before sending the command. They can afterwards be read back with GetState(246).
    pjl.MergeState(start->GetState());
    GCommandRef result(pjl.ProcessCommand(start.Get()));
    // A failure would come back as a command of another class, so a header that was only partly
    // written does not pass unnoticed.
    EXPECT_EQ(result->ClassId(), GDocumentStart::kClassId);
    return provider.log->bytes;
  }
};

// Each line gets its own CR LF, the last one too, so results can be joined directly; an empty list
// gives an empty string.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

struct HeaderCase {
  const char* name;
  // A vector, because the test parameters are copied and kept beyond the expression that builds
  // them; an initializer_list here would point at an array already gone.
  std::vector<Setting> settings;
  std::string lines;  // between the comment and the resolution line
};

class HeaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, Golden) {
  const ClockScope clock(NoClock);
  Node node;
  const HeaderCase& c = GetParam();
  std::vector<Setting> settings = c.settings;
  // Fixes the text of the COMMENT line that each expected header contains.
  settings.push_back({1007, 0, "OS"});
  // Built by hand because DocumentState takes an initializer_list, which cannot be made from a
  // vector filled at run time.
  auto* state = new GState(246);
  for (const Setting& s : settings) {
    if (s.text) {
      state->Add(new GStringAttribute(s.text, s.key));
    } else {
      state->Add(new GValueAttribute(s.value, s.key));
    }
  }
  GCommandRef start(new GDocumentStart(u"doc", u"out", nullptr, state, 0));
  node.pjl.MergeState(start->GetState());
  GCommandRef result(node.pjl.ProcessCommand(start.Get()));
  // The whole output is compared, so a case with empty lines proves that its settings write
  // nothing, not merely that no wrong value appears.
  const std::string expected = kUEL + Lines({"@PJL JOB NAME=\"doc\"", "@PJL COMMENT \"OS\""}) +
                               c.lines +
                               Lines({"@PJL SET RESOLUTION=600", "@PJL ENTER LANGUAGE=PCL"});
  EXPECT_EQ(node.provider.log->bytes, expected);
}

// Many rows sit on the edge of a range. One copy writes nothing while two write QTY=2. Output bins
// from 12 are numbered from 1, so 12 gives OPTIONALOUTBIN1, 13 gives 2 and 29 gives 18 (the bin
// less 11), while bin 7 writes no line. In "hold private" the key 12"34 contains a quote, so
// HOLDKEY is written with empty quotes.
INSTANTIATE_TEST_SUITE_P(
    PJL, HeaderCases,
    ::testing::Values(
        HeaderCase{"plain", {}, ""},
        HeaderCase{"one copy", {{247, 1, nullptr}}, ""},
        HeaderCase{"copies", {{247, 2, nullptr}}, Lines({"@PJL SET QTY=2"})},
        HeaderCase{"duplex without a unit", {{253, 2, nullptr}}, Lines({"@PJL SET DUPLEX=OFF"})},
        HeaderCase{"smx", {{250, 3, nullptr}}, Lines({"@PJL SET SMX=DARK"})},
        HeaderCase{"smx out of range", {{250, 5, nullptr}}, ""},
        HeaderCase{"back side and cleaning",
                   {{245, 0, nullptr}, {703, 1, nullptr}},
                   Lines({"@PJL SET PRINTONBACKSIDE=OFF", "@PJL SET CLEANING=ON"})},
        HeaderCase{"speed mode out of range", {{1009, 4, nullptr}}, ""},
        HeaderCase{"lean mode", {{252, 1, nullptr}}, Lines({"@PJL SET LEANMODE=ON"})},
        HeaderCase{"bin 12 stapled",
                   {{248, 12, nullptr}, {278, 1, nullptr}, {289, 9, nullptr}},
                   Lines({"@PJL SET OUTBIN=OPTIONALOUTBIN1",
                          "@PJL SET PROCESSINGTYPE=\"FACE_DOWN\"",
                          "@PJL SET PROCESSINGOPTION=\"FACE_DOWN\"",
                          "@PJL SET PROCESSINGTYPE=\"STAPLING\"",
                          "@PJL SET PROCESSINGOPTION=\"TWO_STAPLES\"",
                          "@PJL SET PROCESSINGBOUNDARY=MOPY"})},
        HeaderCase{"bin 13", {{248, 13, nullptr}}, Lines({"@PJL SET OUTBIN=OPTIONALOUTBIN2"})},
        HeaderCase{"bin 29", {{248, 29, nullptr}}, Lines({"@PJL SET OUTBIN=OPTIONALOUTBIN18"})},
        HeaderCase{"bin 7 has no name", {{248, 7, nullptr}}, ""},
        HeaderCase{"bin 1 without staples",
                   {{248, 1, nullptr}, {278, 0, nullptr}, {289, 3, nullptr}},
                   Lines({"@PJL SET OUTBIN=UPPER", "@PJL SET FINISH=NONE",
                          "@PJL SET STAPLEOPTION=NONE"})},
        HeaderCase{"stapling", {{278, 1, nullptr}, {289, 2, nullptr}},
                   Lines({"@PJL SET FINISH=STAPLE", "@PJL SET STAPLEOPTION=ONEANGLED"})},
        HeaderCase{"page protection", {{251, 9, nullptr}}, Lines({"@PJL SET PAGEPROTECT=AUTO"})},
        HeaderCase{"hold store",
                   {{287, 3, nullptr}, {440, 0, ""}},
                   Lines({"@PJL SET HOLD=STORE", "@PJL SET USERNAME=\"?\"",
                          "@PJL SET JOBNAME=\"\""})},
        HeaderCase{"hold private",
                   {{287, 4, nullptr}, {440, 0, "ann"}, {282, 0, "job"}, {284, 0, "12\"34"}},
                   Lines({"@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PRIVATE",
                          "@PJL SET HOLDKEY=\"\"", "@PJL SET USERNAME=\"ann\"",
                          "@PJL SET JOBNAME=\"job\""})},
        HeaderCase{"user and computer",
                   {{975, 0, "ann"}, {1000, 0, "pc"}},
                   Lines({"@PJL COMMENT \"Username: ann\"", "@PJL SET JOBATTR=\"JobAcct1=ann\"",
                          "@PJL SET JOBATTR=\"JobAcct2=pc\""})},
        HeaderCase{"raw lines", {{240, 0, "@PJL SET A=1\r\n"}}, "@PJL SET A=1\r\n"},
        // A refused value keeps its line with empty quotes.
        HeaderCase{"user name refused",
                   {{975, 0, "a\"b"}},
                   Lines({"@PJL COMMENT \"Username: \"", "@PJL SET JOBATTR=\"JobAcct1=\""})},
        HeaderCase{"display refused", {{800, 0, "a\nb"}}, Lines({"@PJL RDYMSG DISPLAY = \"\""})},
        HeaderCase{"binder off", {{612, 3, nullptr}}, Lines({"@PJL SET FINISH=NONE"})}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
      // GoogleTest takes only letters, digits and underscores in a name, so "bin 13" becomes
      // bin_13. Case names must still differ after this replacement.
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += isalnum(*p) ? *p : '_';
      return name;
    });

// The header takes a binder's "off" and a booklet value that names no
// booklet maker back to 0 in the document state, for the rest of the job;
// what it writes lines for stays as it was.
TEST(PJL, HeaderResetsTheFinishingValuesItDoesNotWrite) {
  const ClockScope clock(NoClock);
  const struct {
    const char* what;
    // The arrays behind these lists live as long as cases does; a row copied out to live longer
    // would be left with a dangling list.
    std::initializer_list<Setting> settings;
    uint32_t key;
    int16_t after;
  } cases[] = {
      {"binder off", {{612, 3, nullptr}}, 612, 0},
      {"binder on", {{612, 1, nullptr}}, 612, 1},
      {"binder 2", {{612, 2, nullptr}}, 612, 2},
      {"booklet maker", {{248, 9, nullptr}, {982, 1, nullptr}}, 982, 1},
      {"booklet 2", {{248, 9, nullptr}, {982, 2, nullptr}}, 982, 0},
      {"booklet -1", {{248, 12, nullptr}, {982, -1, nullptr}}, 982, 0},
      // Outside the finishing bins the booklet value is not read.
      {"booklet 2, bin 1", {{248, 1, nullptr}, {982, 2, nullptr}}, 982, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    const std::string header = node.Header(c.settings);
    // The booklet maker line must appear exactly when key 982 ends as 1. "booklet 2, bin 1" keeps
    // its 2 and still gets no such line.
    EXPECT_EQ(header.find("BOOKLET_MAKER") != std::string::npos, c.key == 982 && c.after == 1);
    GState* document = node.pjl.GetState(246);
    ASSERT_NE(document, nullptr);
    // A reset leaves the setting in place with the value 0; removing it would give null here and
    // fail the row.
    const auto* value = dynamic_cast<const GValueAttribute*>(document->FindByKey(c.key));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValue(), c.after);
  }
}

// Edge to edge sits after the resolution line: checked on its own.
TEST(PJL, EdgeToEdgeFollowsTheResolution) {
  const ClockScope clock(NoClock);
  Node node;
  const std::string header = node.Header({{1007, 0, "OS"}, {442, 1, nullptr}});
  // Searching for both lines as one string also proves that nothing stands between them.
  EXPECT_NE(header.find("RESOLUTION=600\r\n@PJL SET EDGETOEDGE=YES\r\n"), std::string::npos);
}

// Each value tries to end its line early or to leave PJL; none of it may
// reach the output, and its line is left out.
TEST(PJL, ValuesThatWouldBreakALineAreLeftOut) {
  const ClockScope clock(NoClock);
  // The CR LF ends the line the value sits in, and the rest would then be read as a command of its
  // own.
  const std::string payload = "X\r\n@PJL SET EVIL=1";
  const std::string exit = kUEL + "EVIL";
  const struct {
    uint32_t key;
    std::string value;
  } cases[] = {
      {975, payload},        {1000, "a\"b"},       {999, payload},  {800, payload},
      {956, payload},        {1007, "OS\nEVIL"},   {1008, payload}, {240, exit + "\r\n"},
      {240, "@PJL SET A=1"}, {240, "EVIL=1\r\n"},  {596, "@EVIL=#D\r\n"},
      {282, payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Node node;
    // Key 287 joins each row because the golden table shows the job name, key 282, written beside
    // a hold setting.
    const std::string header = node.Header({{c.key, 0, c.value.c_str()}, {287, 1, nullptr}});
    EXPECT_EQ(header.find("EVIL"), std::string::npos) << header;
    // The search starts at 1 to skip the exit sequence that rightly opens the header at 0; a
    // second one would end PJL early.
    EXPECT_EQ(header.find(kUEL, 1), std::string::npos);
  }
}

// A name the code page cannot hold, or that would break the line, is
// escaped character by character, never dropped.
TEST(PJL, JobNameIsEscapedWhereItWouldNotFit) {
  const ClockScope clock(NoClock);
  const struct {
    const char* utf8;
    const char* written;
  } cases[] = {{"a\"b\nc", "a\\u0022b\\u000Ac"},
               {"\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.txt", "\\u30C6\\u30B9\\u30C8.txt"},
               {"Caf\xc3\xa9 \xf0\x9f\x98\x80", "Caf\xe9 \\U0001F600"},
               {"\x1b%-12345X@PJL", "\\u001B%-12345X@PJL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Node node;
    const std::string header = node.Header({{1007, 0, "OS"}}, c.utf8);
    // The start of the next line is included, so the closing quote and the line end are checked
    // along with the name.
    const std::string line = "@PJL JOB NAME=\"" + std::string(c.written) + "\"\r\n@PJL";
    EXPECT_EQ(header.substr(0, kUEL.size() + line.size()), kUEL + line);
    // The node keeps the escaped form, not the name as it was given.
    EXPECT_EQ(std::string(node.pjl.GetJobName().Data()), c.written);
  }
}

TEST(PJL, TrailerEndsTheJob) {
  const ClockScope clock(NoClock);
  Node node;
  // The trailer repeats the job name, so a header has to run first; its bytes are then cleared to
  // leave only the trailer for the comparison.
  node.Header({{1007, 0, "OS"}}, "Report");
  node.provider.log->bytes.clear();
  GCommandRef end(new GDocumentEnd);
  GCommandRef result(node.pjl.ProcessCommand(end.Get()));
  EXPECT_EQ(node.provider.log->bytes, kUEL + "@PJL EOJ NAME=\"Report\"\r\n" + kUEL);
  EXPECT_EQ(node.provider.log->ended, 1);  // it opened the channel itself
}

TEST(PJL, SwitchedOffWritesNothing) {
  const ClockScope clock(NoClock);
  Node node;
  // The document start still passes through unchanged, which Header checks; only the output is
  // missing.
  EXPECT_EQ(node.Header({{579, 0, nullptr}}), "");
  EXPECT_EQ(node.provider.log->opened, 0);
}

TEST(PJL, TimeStampAndDateLines) {
  const ClockScope clock(FixedClock);
  Node node;
  // In the template, text before the first @ is dropped and each @NAME=value part becomes a SET
  // line. DATE stands first here, yet the TIME line comes out first. Only the first #D is
  // replaced, by 03, and the second stays as it is.
  const std::string header =
      node.Header({{1007, 0, "OS"}, {596, 0, "lead@DATE=#D.#MO.#Y #D@TIME=#H:#MN:#S #G"}});
  EXPECT_NE(header.find("@PJL SET JOBATTR=\"JobAcct4=20261203090507\"\r\n"), std::string::npos);
  EXPECT_NE(header.find("@PJL SET TIME=09:05:07 +01:30\r\n@PJL SET DATE=03.12.2026 #D\r\n"),
            std::string::npos)
      << header;
  EXPECT_EQ(header.find("lead"), std::string::npos);
}

TEST(PJL, UtcOffsets) {
  const GDateTimeRecord t{2026, 1, 1, 0, 0, 0, 0, 0};
  // The first pair spells out its type so that the others can be plain braces. 330 minutes are 5
  // hours and 30 minutes, hence -05:30; zero takes the minus sign, so only offsets above zero get
  // a plus.
  for (const auto& [offset, text] : {std::pair<int16_t, const char*>{90, "+01:30"},
                                     {-330, "-05:30"}, {0, "-00:00"}}) {
    std::string h;
    GPJL::AppendDateLines(h, "@Z=#G", t, offset);
    EXPECT_EQ(h, std::string("@PJL SET Z=") + text + "\r\n");
  }
}

TEST(PJL, UsageLine) {
  GState* state = DocumentState({{1016, 0, ""}, {956, 0, "Zeta 6190 Color"}, {253, 1, nullptr}});
  // Nothing else owns the state, so this holder keeps it alive through the call and frees it
  // afterwards.
  GCountedPtr hold(state);
  GPJL pjl;
  std::string line;
  pjl.WriteUsageLine(line, state, nullptr);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(line.rfind("@PJL USAGE=TAVR,,,08,", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 3), ",\r\n");  // no services: no port field
  std::string none;
  GState* empty = DocumentState({});
  GCountedPtr holdEmpty(empty);
  pjl.WriteUsageLine(none, empty, nullptr);
  EXPECT_TRUE(none.empty());
}

TEST(PJL, Checksums) {
  EXPECT_EQ(ComputeCRC16("123456789"), 0xBB3D);
  // 0xBB3D is the usual check value of a CRC-16 that starts at 0, which would leave 0 for empty
  // text. The 0xFFFF is therefore an answer of its own for empty input.
  EXPECT_EQ(ComputeCRC16(""), 0xFFFF);
  EXPECT_EQ(IsValidPJLString("tab\tand \x7f\x80"), 1);
  EXPECT_EQ(IsValidPJLString("a\"b"), 0);
  // The length is given because a plain literal would end at the NUL and test an empty string
  // instead.
  EXPECT_EQ(IsValidPJLString(std::string_view("\0", 1)), 0);
}

// ------------------------------------------------------------ a whole job

class Marker : public GPDLGenerator {
 public:
  // The key marks this member as the printer's back end. The scripted job sets no language in any
  // state, so the PCL in its header comes from this name.
  Marker() {
    SetKey(GPrinter::kBackEndKey);
    SetName("PCL");
  }
  GCommand* ProcessCommand(GCommand* command) override { return GPeripheral::ProcessCommand(command); }
  // The base goes first, and a non-zero code from it is passed on without writing the marker.
  uint16_t HandleDocumentStart(GDocumentStart* command) override {
    const uint16_t code = GPDLGenerator::HandleDocumentStart(command);
    return code ? code : Write("<start>");
  }
  uint16_t HandlePageStart(GPageStart*) override { return Write("<page>"); }
  uint16_t HandlePageEnd(GPageEnd*) override { return Write(failPageEnd ? nullptr : "</page>"); }
  uint16_t HandleDocumentEnd(GDocumentEnd*) override { return Write("<end>"); }
  // 0 is the success code, so this and the four methods below accept their input and write
  // nothing.
  uint16_t RemoveFont(GFontDownloadState*) override { return 0; }
  uint16_t SetPenPattern(GRasterPaint*) override { return 0; }
  uint16_t SetPenColor(GColorPaint*) override { return 0; }
  uint16_t SetBrushPattern(GRasterPaint*) override { return 0; }
  uint16_t SetBrushColor(GColorPaint*) override { return 0; }
  bool failPageEnd = false;

 private:
  // Null text stands for a failed write and gives 7; a missing channel gives 1; otherwise the
  // channel's own code is returned. Any code but 0 counts as a failure.
  uint16_t Write(const char* text) {
    if (!text) return 7;
    uint32_t written = 0;
    return GetOutputChannel() ? GetOutputChannel()->WriteString(text, written) : 1;
  }
};

TEST(PJL, ScriptedJobThroughThePrinterNode) {
  const ClockScope clock(NoClock);
  zktest::MemoryProvider provider;
  GPrinter printer;
  // The PJL node is added before the back end, and its header comes before <start>. At the
  // document end the order is reversed: <end> is written first and the trailer closes the job.
  printer.Add(new GPJL(106));
  auto* backEnd = new Marker;
  printer.Add(backEnd);
  const auto send = [&](GCommand* command) {
    GCommandRef result(printer.ProcessCommand(command));
    return result->ClassId();
  };
  auto* state = new GState(246);
  state->Add(new GStringAttribute("OS", 1007));
  EXPECT_EQ(send(new GDocumentStart(u"job", u"out", nullptr, state, 0)), GDocumentStart::kClassId);
  for (int page = 0; page < 2; ++page) {
    send(new GPageStart);
    send(new GPageEnd);
  }
  EXPECT_EQ(send(new GDocumentEnd), GDocumentEnd::kClassId);
  const std::string expected =
      kUEL + Lines({"@PJL JOB NAME=\"job\"", "@PJL COMMENT \"OS\"", "@PJL SET RESOLUTION=600",
                    "@PJL ENTER LANGUAGE=PCL"}) +
      "<start><page></page><page></page><end>" + kUEL + "@PJL EOJ NAME=\"job\"\r\n" + kUEL;
  EXPECT_EQ(provider.log->bytes, expected);
  // One channel serves the header, the pages and the trailer; a second opening would split the
  // job.
  EXPECT_EQ(provider.log->opened, 1);
  EXPECT_EQ(provider.log->ended, 1);

  // A failing page: one error comes back; the abort that follows is one.
  provider.log->bytes.clear();
  send(new GDocumentStart(u"job", u"out", nullptr, nullptr, 0));
  // Set only after the document start, so the job opens normally and the page end is the first
  // thing to fail.
  backEnd->failPageEnd = true;
  send(new GPageStart);
  // The 7 from Write reaches the sender as an error command in place of the page end.
  EXPECT_EQ(send(new GPageEnd), GErrorCommand::kClassId);
  send(new GJobAbort);
  EXPECT_EQ(provider.log->aborted, 1);
  // Only the bytes were cleared, so this counter covers both jobs: one channel for the finished
  // document and one for the aborted one.
  EXPECT_EQ(provider.log->deleted, 2);
}

}  // namespace pjl_test
}  // namespace
