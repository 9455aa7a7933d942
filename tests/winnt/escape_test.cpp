// The rendering device's escapes: every code with its input absent, short,
// exact and long; raw data in its place among the job's commands; the job
// information and watermark escapes; the first half of a manual duplex job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "drawdev.h"
#include "jobstream/pcomp.h"
#include "platform/win/winerror.h"
#include "support/recperiph.h"

namespace {
namespace escape_test {

using zktest::DrawingFixture;

// Sends escapes to a rendering device opened by the drawing fixture and judges them by the return
// value, the last error, the output buffer and what reaches the job or the device's settings. The
// byte helpers build inputs of an exact size, because many refusals turn on size. Marker texts in
// raw data are then searched for in the fixture's output to see where they landed. The last test
// puts a recording filter into the configuration before opening the device, since the
// manual-duplex escape acts by notifying that filter.
constexpr DWORD kUntouched = 0xABCD;
constexpr DWORD kInvalidParameter = 87;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Dwords(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    // Least significant byte first, as Windows lays out a DWORD: 0x4A51 becomes 51 4A 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// A count word, then the data.
std::vector<uint8_t> Counted(const std::string& text) {
  // The count is stored low byte first and leaves itself out: "ABC" becomes 03 00 41 42 43. It has
  // 16 bits, so it is true only for texts below 65536 bytes.
  std::vector<uint8_t> bytes(text.size() + 2);
  bytes[0] = static_cast<uint8_t>(text.size());
  bytes[1] = static_cast<uint8_t>(text.size() >> 8);
  std::copy(text.begin(), text.end(), bytes.begin() + 2);
  return bytes;
}

class Escapes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fixture_.Open(1), ""); }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  // The escape with the input (absent when null) and an output of outSize.
  ULONG Call(ULONG code, const std::vector<uint8_t>* in, std::vector<uint8_t>& out) {
    // The escape gets a copy, so the caller's vector stays as it was. An absent input is a null
    // pointer with size 0, and an empty output vector also becomes a null pointer.
    std::vector<uint8_t> input = in ? *in : std::vector<uint8_t>{};
    return Device().Escape(code, static_cast<ULONG>(input.size()), in ? input.data() : nullptr,
                           static_cast<ULONG>(out.size()), out.empty() ? nullptr : out.data());
  }
  std::string Text362(uint32_t key) {
    // A missing setting and one that is not a string both give "(none)". The stored length is
    // used, so surplus bytes would show in a comparison.
    auto* found = dynamic_cast<GStringAttribute*>(Device().DocumentSetting(key));
    return found ? std::string(found->GetValue().Data(), found->GetValue().Length()) : "(none)";
  }

  DrawingFixture fixture_;
};

// Zero comes in two kinds: a known code that refuses its input leaves the last error alone, while
// a code this device does not take also sets 87. Size rules differ by code: copies wants exactly 4
// bytes and refuses 8, caps reads a 2-byte index and ignores what follows. Technology needs 7
// bytes for "PCL 5c" and its terminator; with fewer it answers 6, the length of the text.
TEST_F(Escapes, EveryCodeWithItsInputAbsentShortExactAndLong) {
  const std::vector<uint8_t> none;
  struct Case {
    const char* name;
    ULONG code;
    std::vector<uint8_t> in;
    bool absent;
    size_t outSize;
    ULONG result;
    DWORD lastError;
    std::function<void(const std::vector<uint8_t>& out)> check;
  };
  const std::vector<Case> cases = {
      {"support: absent", 8, {}, true, 0, 0, kUntouched, {}},
      {"support: short", 8, {20, 0}, false, 0, 0, kUntouched, {}},
      {"support: technology", 8, Dwords({20}), false, 0, 1, kUntouched, {}},
      {"support: block, long input", 8, Dwords({0x4A51, 7}), false, 0, 1, kUntouched, {}},
      // Asked by its low 16 bits, the watermark code is the form cache's.
      {"support: watermark", 8, Dwords({0x303EB8ED}), false, 0, 0, kUntouched, {}},
      {"support: unknown", 8, Dwords({0x1234}), false, 0, 0, kUntouched, {}},
      {"copies: absent", 17, {}, true, 4, 0, kUntouched, {}},
      {"copies: short", 17, {3, 0}, false, 4, 0, kUntouched, {}},
      {"copies: exact",
       17,
       Dwords({3}),
       false,
       4,
       1,
       kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(out, Dwords({3})); }},
      {"copies: long", 17, Dwords({3, 0}), false, 4, 0, kUntouched, {}},
      {"copies: output of 2", 17, Dwords({3}), false, 2, 0, kUntouched, {}},
      {"passthrough: absent", 19, {}, true, 0, 0, kUntouched, {}},
      {"passthrough: one byte", 19, {5}, false, 0, 0, kUntouched, {}},
      {"passthrough: count only", 19, {0, 0}, false, 0, 0, kUntouched, {}},
      {"passthrough: exact", 19, Counted("ABC"), false, 0, 3, kUntouched, {}},
      {"technology: no buffer", 20, {}, true, 0, 6, kUntouched, {}},
      {"technology: one short", 20, {}, true, 6, 6, kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(out, std::vector<uint8_t>(6, 0)); }},
      {"technology: exact",
       20,
       {},
       true,
       7,
       1,
       kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(std::string(out.begin(), out.end()), std::string("PCL 5c", 7)); }},
      {"caps: absent", 4099, {}, true, 4, 0, kUntouched, {}},
      {"caps: short", 4099, {2}, false, 4, 0, kUntouched, {}},
      {"caps: index 2",
       4099,
       {2, 0},
       false,
       4,
       1,
       kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(out, Dwords({0x80008})); }},
      {"caps: index 6, output kept",
       4099,
       {6, 0},
       false,
       4,
       0,
       kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(out, std::vector<uint8_t>(4, 0xEE)); }},
      {"caps: index 7, long input",
       4099,
       {7, 0, 9, 9},
       false,
       4,
       1,
       kUntouched,
       [](const std::vector<uint8_t>& out) { EXPECT_EQ(out, Dwords({7})); }},
      {"caps: no output", 4099, {2, 0}, false, 0, 0, kUntouched, {}},
      {"block: absent", 0x4A51, {}, true, 0, 0, kUntouched, {}},
      {"block: exact", 0x4A51, Bytes("XYZ"), false, 0, 3, kUntouched, {}},
      {"user: absent", 0x303EB8EF, {}, true, 0, 0, kUntouched, {}},
      {"watermark: eleven bytes", 0x303EB8ED, Cut(Dwords({0xCFC14712, 1, 0x00FF}), 11), false, 0, 0,
       kUntouched, {}},
      {"first half: absent", 0x303EB8EE, {}, true, 0, 0, kUntouched, {}},
      {"first half: exact, no filter", 0x303EB8EE, Dwords({0xCFC14711, 1, 0}), false, 0, 0, kUntouched, {}},
      {"PostScript data without PostScript", 37, Counted("%!"), false, 0, 0, kInvalidParameter, {}},
      {"form caps without PostScript", 0x504D, {}, true, 2, 0, kInvalidParameter, {}},
      {"unknown code", 0x1234, Dwords({1}), false, 0, 0, kInvalidParameter, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> in = c.in;
    // Filled with a marker so that an escape that writes nothing can be told from one that writes
    // zeros.
    std::vector<uint8_t> out(c.outSize, 0xEE);
    if (c.code == 20) std::fill(out.begin(), out.end(), 0);
    // Set again for each row, so that 87 from one row cannot satisfy or spoil the next.
    SetLastError(kUntouched);
    EXPECT_EQ(Call(c.code, c.absent ? nullptr : &in, out), c.result);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (c.check) c.check(out);
  }
  // The requests refused above must leave no state behind; 975 is the setting that code 0x303EB8EF
  // writes when it has input.
  EXPECT_FALSE(Device().IsWatermarkActive());
  EXPECT_EQ(Text362(975), "(none)");
}

TEST_F(Escapes, RawDataKeepsItsPlaceAndItsSize) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> first = Counted("<<FIRST>>");
  ASSERT_EQ(Call(19, &first, out), 9u);
  // A block goes after what the pass-through escape still held.
  const std::vector<uint8_t> second = Bytes("<<SECOND>>");
  ASSERT_EQ(Call(0x4A51, &second, out), 10u);
  // Past 16 bits: all of it arrives, in pieces, through both roads.
  std::vector<uint8_t> big(70000 + 2, 'x');
  // The count word here is two 'x' bytes, 0x7878 or 30840, yet 70000 bytes are taken: the size
  // comes from the input's size less 2, not from the count.
  ASSERT_EQ(Call(19, &big, out), 70000u);
  std::vector<uint8_t> block(70001, 'y');
  ASSERT_EQ(Call(0x4A51, &block, out), 70001u);
  ASSERT_TRUE(fixture_.Close());
  const std::string& job = fixture_.Output();
  const size_t a = job.find("<<FIRST>>"), b = job.find("<<SECOND>>");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_NE(job.find(std::string(70000, 'x')), std::string::npos);
  // A longer run would mean that bytes of the count word were printed as data.
  EXPECT_EQ(job.find(std::string(70001, 'x')), std::string::npos);
  EXPECT_NE(job.find(std::string(70001, 'y')), std::string::npos);
  EXPECT_LT(b, job.find(std::string(70000, 'x')));
}

// A document that ends without a page sends nothing, its raw data included:
// what it held does not turn up in the next document.
TEST_F(Escapes, RawDataOfADocumentWithoutPagesIsDropped) {
  // Ends the document that SetUp opened, so the test can run documents of its own on the same
  // device.
  ASSERT_TRUE(fixture_.Close());
  std::u16string name = u"Empty";
  std::vector<uint8_t> out;
  ASSERT_TRUE(Device().StartDoc(name.data(), 2));
  const std::vector<uint8_t> left = Counted("<<LEFT>>");
  // The data is accepted and counted although it will be dropped, so the return value does not
  // tell a caller that it was printed.
  EXPECT_EQ(Call(19, &left, out), 8u);
  ASSERT_TRUE(Device().EndDoc(0));
  ASSERT_TRUE(Device().StartDoc(name.data(), 3));
  // Data ahead of the first page waits for the document's start.
  const std::vector<uint8_t> early = Counted("<<EARLY>>"), kept = Counted("<<KEPT>>");
  EXPECT_EQ(Call(19, &early, out), 9u);
  EXPECT_EQ(Call(19, &kept, out), 8u);
  ASSERT_TRUE(Device().StartPage(fixture_.Surface()));
  ASSERT_TRUE(Device().SendPage());
  ASSERT_TRUE(Device().EndDoc(0));
  const std::string& job = fixture_.Output();
  EXPECT_EQ(job.find("<<LEFT>>"), std::string::npos);
  // The output gathers several documents, so the last language line is taken, the one that belongs
  // to the document with a page.
  const size_t language = job.rfind("@PJL ENTER LANGUAGE");
  ASSERT_NE(language, std::string::npos);
  ASSERT_NE(job.find("<<EARLY>>"), std::string::npos);
  // Ahead of the language line the data would land among the PJL commands instead of in the page
  // language.
  EXPECT_GT(job.find("<<EARLY>>"), language);
  EXPECT_GT(job.find("<<KEPT>>"), job.find("<<EARLY>>"));
  EXPECT_NE(job.find("<<KEPT>>"), std::string::npos);
}

TEST_F(Escapes, JobInformationIsReadWithinItsInput) {
  std::vector<uint8_t> out;
  struct Case {
    ULONG code;
    uint32_t key;
  } cases[] = {{0x303EB8E9, 1008}, {0x303EB8EB, 999},  {0x303EB8EC, 1000},
               {0x303EB8EF, 975},  {0x303EB8F0, 1007}, {0x303EB8F9, 1017}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // No terminator: the text ends with the input.
    std::vector<uint8_t> in = Bytes("alice");
    // The answer is 0 even though the text is stored, so only reading the setting back shows the
    // effect.
    EXPECT_EQ(Call(c.code, &in, out), 0u);
    EXPECT_EQ(Text362(c.key), "alice");
    // A later escape replaces the value; text after a terminator is not read.
    in = Bytes(std::string("bob\0tail", 8));
    EXPECT_EQ(Call(c.code, &in, out), 0u);
    // The shorter text replaces the longer one in full, giving "bob" and not "bobce".
    EXPECT_EQ(Text362(c.key), "bob");
  }
  std::vector<uint8_t> port = Bytes(std::string("LPT1:\0", 6));
  EXPECT_EQ(Call(0x303EB8E8, &port, out), 0u);
  EXPECT_EQ(Device().GetFourthName().ToUtf8(), "LPT1:");
}

TEST_F(Escapes, WatermarkModeThroughBothEscapes) {
  std::vector<uint8_t> out;
  // The three DWORDs are the marker, the on or off flag and the colour.
  std::vector<uint8_t> on = Dwords({0xCFC14712, 1, 0x0030A0FF});
  EXPECT_EQ(Call(0x303EB8ED, &on, out), 0u);
  EXPECT_TRUE(Device().IsWatermarkActive());
  EXPECT_EQ(Device().GetWatermarkColor(), 0x0030A0FFu);
  std::vector<uint8_t> wrongMarker = Dwords({0xCFC14711, 0, 0});
  // The flag is 0, so the watermark would go off if the marker were not compared. The answer is 0
  // either way, which is why the device's state is checked next.
  EXPECT_EQ(Device().DrawEscape(0x303EB8ED, 12, wrongMarker.data()), 0u);
  EXPECT_TRUE(Device().IsWatermarkActive());
  std::vector<uint8_t> off = Dwords({0xCFC14712, 0, 0});
  EXPECT_EQ(Device().DrawEscape(0x303EB8ED, 12, off.data()), 0u);
  EXPECT_FALSE(Device().IsWatermarkActive());
  SetLastError(kUntouched);
  // Escape answers code 20 with the technology text, but DrawEscape does not take it and reports
  // an invalid parameter.
  EXPECT_EQ(Device().DrawEscape(20, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kInvalidParameter);
  std::vector<uint8_t> block = Bytes("DRAWN");
  EXPECT_EQ(Device().DrawEscape(0x4A51, 5, block.data()), 5u);
}

TEST(EscapesInRaster, NoExtendedCaps) {
  DrawingFixture raster;
  ASSERT_EQ(raster.Open(3), "");
  std::vector<uint8_t> in{2, 0};
  uint32_t out = 0xEEEEEEEE;
  // The same index 2 succeeds in the table test on a device opened with 1; opened with 3, the
  // device refuses it and leaves the output alone.
  EXPECT_EQ(raster.Device().Escape(4099, 2, in.data(), 4, &out), 0u);
  EXPECT_EQ(out, 0xEEEEEEEEu);
}

// The manual-duplex filter is found by its class number and told through
// the job stream; a stand-in takes its place here.
class DuplexStandIn : public zktest::RecordingPeripheral {
 public:
  using RecordingPeripheral::RecordingPeripheral;
  RWClassID ClassId() const override { return 1110; }
};

TEST(ManualDuplexEscape, SentOnlyWithAnEnabledFilterAndBothSettings) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "filter enabled" : "filter disabled");
    DrawingFixture fixture;
    GPeripheral* root = fixture.Device().GetConfigurationRoot();
    ASSERT_TRUE(root);
    // The model's own manual-duplex filter makes way for the stand-in.
    MPersistentObject::DeleteIfUnheld(root->RemoveByClassId(1110));
    auto* filter = new DuplexStandIn(RWCString("duplex"), nullptr, nullptr, 0, 0, 6, 2);
    root->Add(filter);
    ASSERT_EQ(fixture.Open(1), "");
    // Disabled only after opening, so the two rounds differ in nothing but the filter's state.
    if (!enabled) filter->Disable();
    zktest::DrawingDevice& device = fixture.Device();
    auto count = [&] {
      size_t n = 0;
      // Adds 1 for a recorded call to this handler and 0 for another, since the job may reach the
      // filter through other handlers too.
      for (const auto& call : filter->Calls()) n += call.handler == "HandleManualDuplexFirstHalf";
      return n;
    };
    std::vector<uint8_t> request = Dwords({0xCFC14711, 1, 0});
    std::vector<uint8_t> second0 = Dwords({0xCFC14711, 0, 0});
    auto set = [&](uint32_t key, int16_t value) {
      MPersistentObject* group = device.SettingsGroup(362);
      ASSERT_TRUE(group);
      // The old attribute is taken out first, so that the new value does not stand beside an
      // earlier one under the same key.
      MPersistentObject::DeleteIfUnheld(group->RemoveByKey(key));
      group->Add(new GValueAttribute(value, key));
    };
    set(253, 0);
    set(245, 1);
    // The request is well formed, so the refusal comes from setting 253, which is 0 while 245 is
    // 1.
    EXPECT_EQ(device.Escape(0x303EB8EE, 12, request.data(), 0, nullptr), 0u);
    set(253, 2);
    // With 253 at 2 the settings allow the escape, so the next three refusals come from the input:
    // absent, a second word of 0, and 11 bytes instead of 12.
    EXPECT_EQ(device.Escape(0x303EB8EE, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(device.Escape(0x303EB8EE, 12, second0.data(), 0, nullptr), 0u);
    EXPECT_EQ(device.Escape(0x303EB8EE, 11, request.data(), 0, nullptr), 0u);
    EXPECT_EQ(count(), 0u);
    // Settings and request are now both right, so the filter's state alone decides between 1 and
    // 0.
    EXPECT_EQ(device.Escape(0x303EB8EE, 12, request.data(), 0, nullptr), enabled ? 1u : 0u);
    EXPECT_EQ(count(), enabled ? 1u : 0u);
    // Support is asked of the form cache: no PostScript, no support.
    EXPECT_EQ(device.QueryEscapeSupport(0xB8EE), 0u);
  }
}

}  // namespace escape_test
}  // namespace
