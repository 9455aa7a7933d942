// The document events on a recording printer device context: the private
// escapes at the document start, the device-mode copy, the watermark, manual
// duplex and the job hooks.
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "modules/zkjhookctl.h"
#include "platform/ui/printdc.h"
#include "platform/win/module.h"
#include "services/devmode.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/ntuidoc.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace docevent_test {

// What the recording device saw.
struct DeviceLog {
  struct Escape {
    ULONG code;
    std::vector<uint8_t> in;
  };
  std::vector<Escape> escapes;
  std::vector<zkui::PrinterDevice::Text> texts;
  int escapeAnswer = 0;
  int width = 4800;
  int height = 6600;
  int dpi = 600;
};

class RecordingDevice : public zkui::PrinterDevice {
 public:
  explicit RecordingDevice(DeviceLog& log) : log_(log) {}
  int Caps(int index) override {
    switch (index) {
      case HORZRES: return log_.width;
      case VERTRES: return log_.height;
      case LOGPIXELSX:
      case LOGPIXELSY: return log_.dpi;
      default: return 0;
    }
  }
  bool Reset(const std::vector<uint8_t>&) override { return true; }
  bool StartDoc(const std::u16string&, const std::u16string&) override { return true; }
  bool StartPage() override { return true; }
  bool EndPage() override { return true; }
  bool EndDoc(bool) override { return true; }
  int Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>&) override {
    log_.escapes.push_back({code, in});
    return log_.escapeAnswer;
  }
  bool DrawText(const Text& text) override {
    log_.texts.push_back(text);
    return true;
  }

 private:
  DeviceLog& log_;
};

std::vector<uint8_t> Terminated(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// A value of a settings group, made when missing.
void Put(MPersistentObject* group, uint32_t key, int16_t value) {
  ASSERT_NE(group, nullptr);
  MPersistentObject* found = group->FindByKey(key);
  if (found && found->IsKindOf(GValueAttribute::kClassId)) {
    static_cast<GValueAttribute*>(found)->SetValue(value);
  } else {
    group->Add(new GValueAttribute(value, key));
  }
}

void PutText(MPersistentObject* group, uint32_t key, const char* text) {
  ASSERT_NE(group, nullptr);
  MPersistentObject* found = group->FindByKey(key);
  if (found && found->IsKindOf(GStringAttribute::kClassId)) {
    static_cast<GStringAttribute*>(found)->SetValue(RWCString(text));
  } else {
    group->Add(new GStringAttribute(RWCString(text), key));
  }
}

struct Definition {
  const char* name;
  int16_t angleMode = 1;
  int16_t size = 72;
  int16_t red = 1, green = 0, blue = 0, shade = 128;
  int16_t customAngle = 0;
};

MPersistentObject* MakeDefinition(const Definition& d) {
  auto* watermark = new GAttributeComposite(380);
  watermark->Add(new GStringAttribute(RWCString(d.name), 384));
  watermark->Add(new GStringAttribute(RWCString("DRAFT"), 385));
  watermark->Add(new GStringAttribute(RWCString("Arial"), 386));
  const int16_t values[][2] = {{387, 0},          {388, 3},          {390, d.size},  {392, 0},
                               {393, d.angleMode}, {394, d.customAngle}, {396, 5},  {397, 6},
                               {398, d.red},      {399, d.green},    {400, d.blue}, {403, d.shade}};
  for (const auto& v : values) watermark->Add(new GValueAttribute(v[1], static_cast<uint32_t>(v[0])));
  return watermark;
}

class DocumentEvents : public UIFixture {
 protected:
  void SetUp() override {
    UIFixture::SetUp();
    if (HasFatalFailure()) return;
    dc_ = zkui::CreateDeviceDC(std::make_unique<RecordingDevice>(log_));
    ASSERT_NE(dc_, nullptr);
    Acquire();
  }
  void TearDown() override {
    Release();
    if (dc_) DeleteDC(dc_);
    for (HMODULE module : modules) FreeLibrary(module);
    UIFixture::TearDown();
  }
  void Acquire() {
    auto* identity = new GPrinterIdentity(Printer(), RWWString(kReferencePrinter), 0);
    driver_ = dynamic_cast<GNTUIDriver*>(zkui::LibraryServer()->AcquireUIObject(identity, handle_));
    ASSERT_NE(driver_, nullptr);
  }
  void Release() {
    if (handle_) zkui::LibraryServer()->ReleaseUIObject(handle_);
    handle_ = 0;
    driver_ = nullptr;
  }
  // The library's own handling of an event (the test's driver object
  // otherwise scripts its answers).
  int32_t Event(int32_t code, uint32_t inputSize = 0, void* input = nullptr, uint32_t outputSize = 0,
                void* output = nullptr) {
    return driver_->GNTUIDriver::DocumentEvent(Printer(), dc_, code, inputSize, input, outputSize, output);
  }
  int32_t StartDocument(const DOCINFOW* info) {
    const DOCINFOW* given = info;
    return Event(DOCUMENTEVENT_STARTDOCPRE, sizeof given, &given);
  }
  MPersistentObject* Settings() { return driver_->GetCurrentSettings(); }
  // Selects the watermark by name (382: 0 every page, 1 the first only)
  // and lists the definitions.
  void SelectWatermark(const char* name, int16_t firstOnly, std::vector<Definition> definitions) {
    MPersistentObject* selection = Settings()->FindByKey(379);
    Put(selection, 381, 0);
    Put(selection, 382, firstOnly);
    PutText(selection, 383, name);
    MPersistentObject* group = Settings()->FindByKey(366);
    ASSERT_NE(group, nullptr);
    auto* list = new GAttributeComposite(378);
    for (const Definition& d : definitions) list->Add(MakeDefinition(d));
    group->Add(list);
  }
  // A document of pages pages: start, page starts and ends; the answers
  // of the page ends.
  std::vector<int32_t> RunPages(int pages) {
    Event(DOCUMENTEVENT_STARTDOCPOST);
    std::vector<int32_t> answers;
    for (int i = 0; i < pages; ++i) {
      Event(DOCUMENTEVENT_STARTPAGE);
      answers.push_back(Event(DOCUMENTEVENT_ENDPAGE));
    }
    return answers;
  }
  // The job-hook module of the tests copied in as zkjhook32; its control.
  ZkJobHookControl* InstallHook(const char* file) {
    const std::string mods = std::getenv("ZK_TEST_MODULES") ? std::getenv("ZK_TEST_MODULES") : "";
    std::filesystem::copy_file(mods + "/" + file, modules_.File("zkjhook32.so"),
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE module = LoadLibraryW(u"zkjhook32.dll");
    if (!module) return nullptr;
    modules.push_back(module);
    using ControlFn = ZkJobHookControl* (*)();
    auto control = reinterpret_cast<ControlFn>(GetProcAddress(module, "ZkJobHook"));
    if (!control) return nullptr;
    *control() = ZkJobHookControl{};
    control()->token = 41;
    return control();
  }

  DeviceLog log_;
  HDC dc_ = nullptr;
  GNTUIDriver* driver_ = nullptr;
  int32_t handle_ = 0;
  std::vector<HMODULE> modules;
};

TEST_F(DocumentEvents, DocumentStartTellsTheRenderingLibraryAboutTheJobInOrder) {
  DOCINFOW info{sizeof(DOCINFOW), u"Report", nullptr, nullptr, 0};
  ASSERT_EQ(StartDocument(&info), 1);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<DeviceLog::Escape> expected;
  if (std::strlen(entry->pw_name) < 22) expected.push_back({zkui::kEscapeUser, Terminated(entry->pw_name)});
  // The computer's name: the host's, at most 15 characters.
  host[15] = 0;
  expected.push_back({zkui::kEscapeComputer, Terminated(host)});
  expected.push_back({zkui::kEscapeOS, Terminated("OS Info: 5.0;2195;")});
  expected.push_back({zkui::kEscapeApplication, Terminated("Application Context not Available")});
  expected.push_back({zkui::kEscapeModule, Terminated(std::filesystem::path(self).filename().string())});
  expected.push_back({zkui::kEscapePort, Terminated("FILE:")});
  ASSERT_EQ(log_.escapes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log_.escapes[i].code, expected[i].code);
    EXPECT_EQ(log_.escapes[i].in, expected[i].in);
  }
  // The job's other events send nothing more without a watermark or
  // manual duplex.
  EXPECT_EQ(RunPages(2), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPRE), 0);
  EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPOST), 0);
  EXPECT_EQ(log_.escapes.size(), expected.size());
  EXPECT_TRUE(log_.texts.empty());
}

TEST(DocumentTexts, OperatingSystemAndFileNames) {
  EXPECT_EQ(zkui::OperatingSystemText(2, 5, 0, 2195), "OS Info: 5.0;2195;");
  EXPECT_EQ(zkui::OperatingSystemText(2, 4, 0, 0x05000565), "OS Info: WinNT Kernel;4.0;1381;");
  EXPECT_EQ(zkui::OperatingSystemText(1, 4, 10, 2222), "OS Info: 4.10;2222;");
  EXPECT_EQ(zkui::FileNameOfPath(u"C:\\Program Files\\Words\\words.exe"), u"words.exe");
  EXPECT_EQ(zkui::FileNameOfPath(u"zkprint"), u"zkprint");
  EXPECT_EQ(zkui::ApplicationText(nullptr), "Application Context not Available");
  EXPECT_EQ(zkui::ApplicationText(u"no-such-program"), "Application Context not Available");
}

// The device-mode copy of a creation or reset: at least 264 bytes, the
// application flags at 256 and the time-zone offset at 260, except for an
// information context; a device mode whose declared sizes do not hold is
// refused and nothing is copied.
TEST_F(DocumentEvents, DevModeCopyCarriesFlagsAndTimeZone) {
  Release();
  // Flags that change no answer of the library's (no short device mode).
  zkui::SetLibraryAppFlags(0x00A08001);
  DropObjects();
  Acquire();
  std::vector<uint8_t> full(zkdm::kTotalSize, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, nullptr, nullptr, 0),
            static_cast<LONG>(zkdm::kTotalSize));
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, full.data(), nullptr,
                                        zkui::DM_OUT_BUFFER),
            1);
  std::fill(full.begin() + 256, full.begin() + 264, uint8_t{0xEE});
  std::vector<uint8_t> small(full.begin(), full.begin() + zkdm::kPublicSize);
  zkdm::Put16(small.data(), zkdm::kDriverExtraAt, 0);
  const uint16_t zone = static_cast<uint16_t>(zkui::LocalTimeZoneMinutes());
  const std::vector<uint8_t> stamped{0x01, 0x80, 0xA0, 0x00, static_cast<uint8_t>(zone),
                                     static_cast<uint8_t>(zone >> 8)};
  struct Case {
    const char* what;
    int32_t code;
    std::vector<uint8_t>* dm;
    BOOL information;
    size_t size;
    bool stamped;
  } cases[] = {
      {"creation", DOCUMENTEVENT_CREATEDCPRE, &full, FALSE, zkdm::kTotalSize, true},
      {"information context", DOCUMENTEVENT_CREATEDCPRE, &full, TRUE, zkdm::kTotalSize, false},
      {"reset", DOCUMENTEVENT_RESETDCPRE, &full, FALSE, zkdm::kTotalSize, true},
      {"public part alone", DOCUMENTEVENT_CREATEDCPRE, &small, FALSE, 264, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DOCEVENT_CREATEDCPRE pre{nullptr, kReferencePrinter, reinterpret_cast<const DEVMODEW*>(c.dm->data()),
                             c.information};
    const uint8_t* given = c.dm->data();
    uint8_t* copy = nullptr;
    const int32_t answer = c.code == DOCUMENTEVENT_CREATEDCPRE
                               ? Event(c.code, sizeof pre, &pre, sizeof copy, &copy)
                               : Event(c.code, sizeof given, &given, sizeof copy, &copy);
    ASSERT_EQ(answer, 1);
    ASSERT_NE(copy, nullptr);
    // Public part and private part as given; bytes 256 to 263 stamped or kept.
    EXPECT_EQ(std::memcmp(copy, c.dm->data(), std::min<size_t>(c.dm->size(), 256)), 0);
    std::vector<uint8_t> words(copy + 256, copy + 262);
    if (c.stamped) {
      EXPECT_EQ(words, stamped);
    } else {
      EXPECT_EQ(words, std::vector<uint8_t>(6, 0xEE));
    }
    if (c.size > zkdm::kPublicSize) {
      EXPECT_EQ(std::memcmp(copy + 264, c.dm->data() + 264, c.size - 264), 0);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(copy + 220, copy + 256), std::vector<uint8_t>(36, 0));
    }
    // The context is made with the copy, which the library takes back.
    EXPECT_EQ(Event(c.code + 1, sizeof copy, &copy), 1);
  }
  // Declared sizes that do not hold: refused before a byte is copied.
  for (const auto& [publicSize, extra] : std::vector<std::pair<uint16_t, uint16_t>>{{40, 0}, {0xFFFF, 0xFFFF}}) {
    std::vector<uint8_t> bad = small;
    zkdm::Put16(bad.data(), zkdm::kSizeAt, publicSize);
    zkdm::Put16(bad.data(), zkdm::kDriverExtraAt, extra);
    DOCEVENT_CREATEDCPRE pre{nullptr, kReferencePrinter, reinterpret_cast<const DEVMODEW*>(bad.data()), FALSE};
    auto* copy = reinterpret_cast<uint8_t*>(uintptr_t{1});
    EXPECT_EQ(Event(DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof copy, &copy), -1) << publicSize;
    EXPECT_EQ(copy, nullptr);
  }
  // No device mode: none handed back.
  DOCEVENT_CREATEDCPRE none{nullptr, kReferencePrinter, nullptr, FALSE};
  auto* copy = reinterpret_cast<uint8_t*>(uintptr_t{1});
  EXPECT_EQ(Event(DOCUMENTEVENT_CREATEDCPRE, sizeof none, &none, sizeof copy, &copy), 1);
  EXPECT_EQ(copy, nullptr);
}

TEST(WatermarkColours, EveryRowOfTheTable) {
  struct Row {
    bool rule, red, green, blue;
    uint16_t shade;
    uint32_t rgb;  // 0xRRGGBB
  } rows[] = {
      {true, true, false, false, 100, 0x646464},  {false, true, false, false, 128, 0xFF8080},
      {false, true, false, false, 255, 0xFFE8E8}, {false, true, true, false, 128, 0xFFFF80},
      {false, false, true, false, 128, 0x80FF80}, {false, false, true, true, 128, 0x80FFFF},
      {false, false, false, true, 128, 0x8080FF}, {false, true, false, true, 128, 0xFF80FF},
      {false, false, false, false, 90, 0x5A5A5A}, {false, true, true, true, 90, 0x5A5A5A},
      {false, false, false, true, 0x1FF, 0xFFFFFF},  // components keep their low 8 bits
  };
  for (const Row& r : rows) {
    const uint32_t colorref = zkui::WatermarkColour(r.rule, r.red, r.green, r.blue, r.shade);
    const uint32_t rgb = (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
    EXPECT_EQ(rgb, r.rgb) << r.rule << r.red << r.green << r.blue << " " << r.shade;
  }
}

// The watermark at the page end: its escapes around the text, the
// escapement by angle mode, the height by the resolution, the text centred.
TEST_F(DocumentEvents, WatermarkDrawnCentredAtItsAngle) {
  struct Case {
    int16_t mode;
    int16_t custom;
    LONG escapement;
  } cases[] = {{0, 0, 0}, {1, 0, 530}, {2, 0, 900}, {3, 0, 3060}, {4, 45, 450}, {7, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    log_ = DeviceLog{};
    zksvc::Drop(Settings()->RemoveByKey(378));
    Definition d{"Mark"};
    d.angleMode = c.mode;
    d.customAngle = c.custom;
    SelectWatermark("Mark", 0, {Definition{"Other"}, d});
    EXPECT_EQ(RunPages(1), std::vector<int32_t>{1});
    ASSERT_EQ(log_.texts.size(), 1u);
    const auto& text = log_.texts[0];
    EXPECT_EQ(text.text, u"DRAFT");
    EXPECT_EQ(text.font.lfEscapement, c.escapement);
    EXPECT_EQ(text.font.lfOrientation, c.escapement);
    EXPECT_EQ(text.font.lfHeight, -600);  // 72 points at 600 dpi
    EXPECT_EQ(text.font.lfWeight, 700);   // style bits: bold, italic
    EXPECT_EQ(text.font.lfItalic, 1);
    EXPECT_EQ(std::u16string(text.font.lfFaceName), u"Arial");
    EXPECT_EQ(text.color, 0x8080FFu);  // red on, shade 128
    EXPECT_TRUE(text.clipped);
    EXPECT_EQ(text.clip.right, 4800);
    EXPECT_EQ(text.clip.bottom, 6600);
    ASSERT_EQ(log_.escapes.size(), 2u);
    EXPECT_EQ(log_.escapes[0].code, zkui::kEscapeWatermark);
    EXPECT_EQ(log_.escapes[0].in, Words({0xCFC14712, 1, 0x8080FF}));
    EXPECT_EQ(log_.escapes[1].in, Words({0xCFC14712, 0, 0x8080FF}));
    // The text's box, turned by the escapement, has its centre on the
    // page's: measured with the same font on the same context.
    const GWatermarkRecord* record = driver_->GetWatermarkRecord();
    ASSERT_NE(record, nullptr);
    LOGFONTW font = text.font;
    HFONT made = CreateFontIndirectW(&font);
    HGDIOBJ old = SelectObject(dc_, made);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"DRAFT", 5, &extent));
    SelectObject(dc_, old);
    DeleteObject(made);
    const double a = (c.escapement / 10) * 3.14159265358979323846 / 180;
    const double cx = record->x + std::cos(a) * extent.cx / 2 + std::sin(a) * extent.cy / 2;
    const double cy = record->y - std::sin(a) * extent.cx / 2 + std::cos(a) * extent.cy / 2;
    EXPECT_NEAR(cx, 2400, 2);
    EXPECT_NEAR(cy, 3300, 2);
  }
}

TEST_F(DocumentEvents, FirstPageOnlyAgainstEveryPage) {
  for (int16_t firstOnly : {1, 0}) {
    SCOPED_TRACE(firstOnly);
    log_ = DeviceLog{};
    zksvc::Drop(Settings()->RemoveByKey(378));
    SelectWatermark("Mark", firstOnly, {Definition{"Mark"}});
    EXPECT_EQ(RunPages(3), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(log_.texts.size(), firstOnly ? 1u : 3u);
    // A second document starts its pages again.
    EXPECT_EQ(RunPages(2), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(log_.texts.size(), firstOnly ? 2u : 5u);
  }
}

TEST_F(DocumentEvents, WatermarkNotDrawnWhenNotSelectedOrNowhereToDraw) {
  // Switched off (381 not 0), or a name no definition has: nothing drawn.
  SelectWatermark("Mark", 0, {Definition{"Mark"}});
  Put(Settings()->FindByKey(379), 381, 1);
  EXPECT_EQ(RunPages(1), std::vector<int32_t>{1});
  Put(Settings()->FindByKey(379), 381, 0);
  PutText(Settings()->FindByKey(379), 383, "Mar");
  EXPECT_EQ(RunPages(1), std::vector<int32_t>{1});
  EXPECT_TRUE(log_.texts.empty());
  // A device that reports no page draws nothing and divides by nothing.
  PutText(Settings()->FindByKey(379), 383, "Mark");
  log_.width = 0;
  EXPECT_EQ(RunPages(1), std::vector<int32_t>{1});
  EXPECT_TRUE(log_.texts.empty());
  EXPECT_TRUE(log_.escapes.empty());
}

// Selected while the printer keeps no definitions at all: the watermark is
// due with no record, and the page end says so.
TEST_F(DocumentEvents, DueWatermarkWithoutRecordFailsThePageEnd) {
  zksvc::Drop(Settings()->RemoveByKey(366));
  MPersistentObject* selection = Settings()->FindByKey(379);
  Put(selection, 381, 0);
  Put(selection, 382, 0);
  PutText(selection, 383, "Mark");
  EXPECT_EQ(RunPages(2), (std::vector<int32_t>{-1, -1}));
  EXPECT_TRUE(log_.texts.empty());
  EXPECT_TRUE(log_.escapes.empty());
}

// Manual duplex: the escape at the document's end when the settings ask
// for it, and the instructions (the page extension's code 30874) at once
// when the rendering library answered 1, or after the document when 1010
// is present whatever it answered.
TEST_F(DocumentEvents, ManualDuplexEscapeAndInstructions) {
  ScriptedDriver::extensions = {"zkuipages.dll"};
  struct Case {
    int16_t duplex, allowed;
    bool late;  // value 1010 present
    int answer;
    bool escape;
    int atEnd, afterEnd;  // instructions shown
  } cases[] = {
      {1, 1, false, 1, true, 1, 0}, {1, 1, false, 0, true, 0, 0}, {1, 1, true, 1, true, 0, 1},
      {1, 1, true, 0, true, 0, 1},  {0, 1, false, 1, false, 0, 0}, {1, 0, true, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.duplex) + std::to_string(c.allowed) + std::to_string(c.late) +
                 std::to_string(c.answer));
    log_ = DeviceLog{};
    log_.escapeAnswer = c.answer;
    Put(Settings(), 253, c.duplex);
    Put(Settings(), 245, c.allowed);
    zksvc::Drop(Settings()->RemoveByKey(1010));
    if (c.late) Put(Settings(), 1010, 1);
    Pages()->initializeCalls = 0;
    EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPRE), 0);
    if (c.escape) {
      ASSERT_EQ(log_.escapes.size(), 1u);
      EXPECT_EQ(log_.escapes[0].code, zkui::kEscapeManualDuplex);
      EXPECT_EQ(log_.escapes[0].in, Words({0xCFC14711, 1, 0}));
    } else {
      EXPECT_TRUE(log_.escapes.empty());
    }
    EXPECT_EQ(Pages()->initializeCalls, static_cast<uint32_t>(c.atEnd));
    EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPOST), 0);
    EXPECT_EQ(Pages()->initializeCalls, static_cast<uint32_t>(c.atEnd + c.afterEnd));
    if (Pages()->initializeCalls > 0) {
      EXPECT_EQ(Pages()->codes[0], 30874u);
    }
  }
}

// The job hooks: the job record and names at the start, every page end,
// the end (0) or abort (1); an older library gets the document name first.
TEST_F(DocumentEvents, JobHooksFollowTheDocument) {
  ZkJobHookControl* hook = InstallHook("zkjhook32.so");
  ASSERT_NE(hook, nullptr);
  DOCINFOW info{sizeof(DOCINFOW), u"Report", nullptr, nullptr, 0};
  ASSERT_EQ(StartDocument(&info), 1);
  EXPECT_EQ(hook->beginExCalls, 1);
  EXPECT_EQ(std::u16string(hook->texts[0]), u"Application");
  EXPECT_EQ(std::u16string(hook->texts[1]), u"Report");
  EXPECT_EQ(std::u16string(hook->texts[2]), std::u16string(kReferencePrinter));
  // No output name: the port, twice.
  EXPECT_EQ(std::u16string(hook->outputs[0]), u"FILE:");
  EXPECT_EQ(std::u16string(hook->outputs[1]), u"FILE:");
  ASSERT_NE(hook->record, nullptr);
  const std::vector<uint8_t> record(static_cast<uint8_t*>(hook->record), static_cast<uint8_t*>(hook->record) + 32);
  const std::vector<uint8_t> expected{0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 1, 0, 2, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0};
  EXPECT_EQ(record, expected);
  RunPages(2);
  EXPECT_EQ(hook->endPageCalls, 2);
  EXPECT_EQ(hook->pageToken, 41u);
  EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPOST), 0);
  EXPECT_EQ(hook->endJobCalls, 1);
  EXPECT_EQ(hook->endSuccess, 0u);

  // An aborted document ends its job with 1 and reports nothing more.
  DOCINFOW toFile{sizeof(DOCINFOW), u"Report", u"out.prn", nullptr, 0};
  ASSERT_EQ(StartDocument(&toFile), 1);
  EXPECT_EQ(std::u16string(hook->outputs[0]), u"out.prn");
  EXPECT_EQ(Event(DOCUMENTEVENT_ABORTDOC), 0);
  EXPECT_EQ(hook->endJobCalls, 2);
  EXPECT_EQ(hook->endSuccess, 1u);
  RunPages(1);
  EXPECT_EQ(Event(DOCUMENTEVENT_ENDDOCPOST), 0);
  EXPECT_EQ(hook->endPageCalls, 2);
  EXPECT_EQ(hook->endJobCalls, 2);
}

TEST_F(DocumentEvents, OlderAndIncompleteJobHookLibraries) {
  ZkJobHookControl* basic = InstallHook("zkjhookbasic.so");
  ASSERT_NE(basic, nullptr);
  DOCINFOW info{sizeof(DOCINFOW), u"Report", nullptr, nullptr, 0};
  ASSERT_EQ(StartDocument(&info), 1);
  EXPECT_EQ(basic->beginCalls, 1);
  EXPECT_EQ(std::u16string(basic->texts[1]), u"Report");
  EXPECT_EQ(std::u16string(basic->texts[0]), u"");
  EXPECT_EQ(std::u16string(basic->outputs[0]), u"FILE:");
  Event(DOCUMENTEVENT_ENDDOCPOST);
  EXPECT_EQ(basic->endJobCalls, 1);
  for (HMODULE module : modules) FreeLibrary(module);
  modules.clear();

  // Without "ksEndJob" the library is not used at all.
  ZkJobHookControl* noEnd = InstallHook("zkjhooknoend.so");
  ASSERT_NE(noEnd, nullptr);
  ASSERT_EQ(StartDocument(&info), 1);
  EXPECT_EQ(noEnd->beginExCalls, 0);
  EXPECT_EQ(noEnd->beginCalls, 0);
  RunPages(1);
  EXPECT_EQ(noEnd->endPageCalls, 0);
  EXPECT_EQ(driver_->GetJobHookLink() ? driver_->GetJobHookLink()->HasJob() : false, false);
}

}  // namespace docevent_test
}  // namespace
}  // namespace zktest
