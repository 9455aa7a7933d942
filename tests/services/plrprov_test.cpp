/*
 * These tests run the polling-service provider against a small agent made of a window procedure. A
 * query writes placeholders and a raised request into the printer's data, signals the agent with 6
 * and then 1, and turns the values the agent wrote into options of a configuration. The variable
 * g_agent is shared by the window procedure and the tests, so answers must be set before Query and
 * are reset between tests. Later tests replace the exchange to check that queries on one printer
 * never overlap, and the last one stores a provider and reads it back.
 */
#include "services/plrprov.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/gconfig.h"
#include "config/paperdev.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "harness/paperunits.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/winuser.h"
#include "rw/bfile.h"
#include "services/provreg.h"
#include "support/osfixture.h"
#include "support/refprinter.h"
#include "support/tempdir.h"

namespace {
namespace plrprov_test {

using zktest::TestDriver;
using zktest::TestFactory;
using zktest::TestStore;

// ------------------------------------------------ the polling-service agent

// What the test agent writes into the printer's data when it is asked, and
// what it saw.
struct Answer {
  // Type and bytes are kept raw, not as a number or text, so that a test can also store a wrong
  // type, an odd size or a missing terminator.
  DWORD type;
  std::vector<uint8_t> bytes;
};
struct Agent {
  std::map<std::u16string, Answer> answers;
  // Holds the code of each request message in order of arrival, including those the agent does
  // nothing for. An empty list proves that the provider never signalled.
  std::vector<LPARAM> codes;
  // The window procedure returns this. With 0 the provider goes on with the query; a test sets 5
  // to play an agent that fails.
  LRESULT reply = 0;
  int requestsSeen = 0;  // signals that found the request raised
};
// A window procedure receives no pointer to the test, so both meet in this variable. It must be
// cleared before each test, or the codes and answers of the last one would count again.
Agent g_agent;

LRESULT AgentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only the registered message with wparam 3 is a request; anything else gets the default
  // handling and leaves no trace in codes.
  if (message != RegisterWindowMessageW(GPLRProvider::kRequestMessageName) || wparam != 3)
    return DefWindowProcW(window, message, wparam, lparam);
  g_agent.codes.push_back(lparam);
  // Code 1 alone makes the agent look at the printer's data. For another code, such as the 6 that
  // comes first, it notes the code and replies.
  if (lparam != 1) return g_agent.reply;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(TestStore::kPrinter, &printer, nullptr)) return 1;
  DWORD type = 0, request = 0, needed = 0;
  // The answers are written only while the request stands at 1. A provider that signalled before
  // raising it would get no values, and requestsSeen would fall short.
  if (GetPrinterDataW(printer, u"ZkrdbUpdateRequest", &type, reinterpret_cast<BYTE*>(&request), 4, &needed) ==
          ERROR_SUCCESS &&
      request == 1) {
    ++g_agent.requestsSeen;
    for (const auto& [name, answer] : g_agent.answers)
      SetPrinterDataW(printer, name.c_str(), answer.type, answer.bytes.data(), static_cast<DWORD>(answer.bytes.size()));
  }
  ClosePrinter(printer);
  return g_agent.reply;
}

// Stores the number with its low byte first, as the platform keeps a DWORD: 65536 becomes 0, 0, 1,
// 0.
Answer Number(uint32_t value) {
  return {REG_DWORD, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)}};
}
// Writes two bytes per character, low byte first, and no terminator: "ZK" becomes 'Z', 0, 'K', 0.
// A reader must therefore stop at the stored size.
Answer Text(const std::u16string& text) {
  Answer a{REG_SZ, {}};
  for (char16_t c : text) {
    a.bytes.push_back(static_cast<uint8_t>(c));
    a.bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return a;
}

// Registers the agent's class and opens its window.
HWND StartAgentWindow() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = &AgentProc;
  cls.lpszClassName = u"ZKPLR";  // the class is found whatever its case
  RegisterClassW(&cls);
  return CreateWindowExW(0, u"ZKPLR", u"Polling", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

// True only for a REG_DWORD that fits four bytes. The value is set to 0 first, so whatever the
// caller had in it is lost even when the read fails.
bool ReadPrinterNumber(HANDLE printer, const std::u16string& name, DWORD& value) {
  DWORD type = 0, needed = 0;
  value = 0;
  return GetPrinterDataW(printer, name.c_str(), &type, reinterpret_cast<BYTE*>(&value), 4, &needed) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
}

// Widens each char by itself, which is right for ASCII only. The callers pass decimal numbers.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ----------------------------------------------------- the configuration

struct Units {
  bool trays1And5 = false;      // a paper source (method 3) whose members hold trays
  bool detectDefault = false;   // a unit found by name (method 2) that picks its default
  // Matters only together with detectDefault: the unit's second member then gets the key 5, or 4
  // when this is false.
  bool defaultHasMember5 = true;
  bool bins = false;            // an installed output unit with three bins
};

using zkfuzz::AddPaperMember;
using zkfuzz::AddTray;

// Group 228 with every option the agent fills, the index ranges 1 to 3 and
// the supported models "ZK 5000" and "ZK 6000".
std::unique_ptr<GConfiguration> MakeConfiguration(const Units& units = {}) {
  auto config = std::make_unique<GConfiguration>();
  auto* group = new GAttributeComposite(228);
  group->Add(new GStringAttribute("", 229));
  group->Add(new GValueAttribute(0, 313));
  // Most values start at 7, which none of the answers in these tests produces, so an option that
  // still reads 7 was left alone. Option 313 starts at 0 instead, because it shows how far a query
  // got.
  group->Add(new GValueAttribute(7, 201));
  group->Add(new GRangeAttribute(0, 100, 1, 5, 202));
  group->Add(new GValueAttribute(7, 204));
  group->Add(new GValueAttribute(7, 231));
  group->Add(new GValueAttribute(7, 980));
  group->Add(new GValueAttribute(7, 441));
  group->Add(new GValueAttribute(7, 226));
  group->Add(new GValueAttribute(7, 1011));
  auto* media = new GAttributeComposite(701);
  // One old name is put in, so that a test can tell a replaced group from one that was merely
  // added to.
  media->Add(new GStringAttribute("old", 0));
  group->Add(media);
  auto* paper = new GAttributeComposite(90);
  if (units.trays1And5) {
    auto* unit = new GPaperHandlingDevice(RWCString("Feeder"), GPaperHandlingDevice::kPaperSource, 1, 0, 3, 0, 91);
    // Both members have a tray 1 for 250 sheets and differ only in tray 5, 100 against 500. The
    // capacity reported for that tray is what decides between them.
    GAttributeComposite* small = AddPaperMember(*unit, 1);
    AddTray(small, 1, 250);
    AddTray(small, 5, 100);
    GAttributeComposite* large = AddPaperMember(*unit, 2);
    AddTray(large, 1, 250);
    AddTray(large, 5, 500);
    paper->Add(unit);
  }
  if (units.detectDefault) {
    auto* unit = new GPaperHandlingDevice(RWCString("ZK Duplexer"), GPaperHandlingDevice::kPaperSource, 1, 0, 2, 1, 92);
    AddPaperMember(*unit, 2);
    AddPaperMember(*unit, units.defaultHasMember5 ? 5 : 4);
    paper->Add(unit);
  }
  if (units.bins) {
    auto* unit = new GPaperHandlingDevice(RWCString("Stacker"), GPaperHandlingDevice::kOutput, 0, 1, 0, 0, 93);
    GAttributeComposite* member = AddPaperMember(*unit, 1);
    for (int16_t id = 1; id <= 3; ++id) member->Add(new GBin(RWCString("bin"), id, static_cast<uint32_t>(id)));
    paper->Add(unit);
  }
  group->Add(paper);
  config->Add(group);
  // These ranges give the indices that are put behind numbered value names. With 1 to 3, key 236
  // stands for hrDiskStorageMedia1 to hrDiskStorageMedia3 and key 233 for the input capacities.
  for (uint32_t key : {232u, 233u, 234u, 236u, 700u}) config->Add(new GRangeAttribute(1, 3, 1, 1, key));
  auto* models = new GAttributeComposite(230);
  models->Add(new GStringAttribute("ZK 5000", 0));
  models->Add(new GStringAttribute("ZK 6000", 0));
  config->Add(models);
  return config;
}

// Reads an option of either kind. A missing option is noted as a failure and gives -1, so the test
// goes on and names the key.
int16_t ValueOf(GConfiguration& config, uint32_t key) {
  MPersistentObject* o = config.FindByKey(key);
  if (auto* v = dynamic_cast<GValueAttribute*>(o)) return v->GetValue();
  if (auto* r = dynamic_cast<GRangeAttribute*>(o)) return r->GetValue();
  ADD_FAILURE() << "no option " << key;
  return -1;
}

// ------------------------------------------------------------- the fixture

class AgentQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    zkui::script::Reset();
    g_agent = Agent{};
    factory_ = new TestFactory;
    driver_ = std::make_unique<TestDriver>(std::u16string(TestStore::kPrinter));
    ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer_, nullptr));
  }
  void TearDown() override {
    ClosePrinter(printer_);
    // The driver goes before the factory, the reverse of the order in which SetUp made them.
    driver_.reset();
    delete factory_;
    zkui::script::Reset();
  }

  // Not part of SetUp, because some tests need a printer whose agent is not running.
  void StartAgent() {
    agentWindow_ = StartAgentWindow();
    ASSERT_NE(agentWindow_, nullptr);
  }
  // Each call opens a new session that belongs to the caller. Written as Session()->Query(...),
  // the session lives until the end of that statement.
  std::unique_ptr<GChannelBase> Session() {
    return std::unique_ptr<GChannelBase>(
        provider_.OpenQueryChannel(driver_.get(), RWCString("ZKPLR 1.0"), kGDeviceQueryKind, RWWString(u"IP_1")));
  }
  bool ReadNumber(const std::u16string& name, DWORD& value) { return ReadPrinterNumber(printer_, name, value); }

  TestStore store_;
  TestFactory* factory_ = nullptr;
  std::unique_ptr<TestDriver> driver_;
  HANDLE printer_ = nullptr;
  HWND agentWindow_ = nullptr;
  GPLRProvider provider_;
};

TEST_F(AgentQuery, WithoutTheAgentTheRequestGoesBackDown) {
  EXPECT_EQ(provider_.Supports(kGDeviceQueryKind), 0);
  auto session = Session();
  auto config = MakeConfiguration();
  // Query changes the configuration in place, so a copy is taken beforehand to show that a failed
  // query changed no option.
  const std::unique_ptr<GConfiguration> before(static_cast<GConfiguration*>(config->Clone()));
  EXPECT_EQ(session->Query(config.get(), 1), GPLRSession::kAgentNotSignalled);
  DWORD request = 99;
  ASSERT_TRUE(ReadNumber(u"ZkrdbUpdateRequest", request));
  // The request was raised before the signal and must be lowered when nobody takes it. Otherwise
  // an agent started later would find a request that no session waits for.
  EXPECT_EQ(request, 0u);
  EXPECT_TRUE(config->IsEqualTo(before.get()));
  // The placeholders were written all the same.
  DWORD placeholder = 0;
  ASSERT_TRUE(ReadNumber(u"hrMemorySize", placeholder));
  EXPECT_EQ(placeholder, GPLRSession::kNoNumber);
  // Index 3 is the end of the range, so the placeholders reach the last name too.
  ASSERT_TRUE(ReadNumber(u"hrDiskStorageMedia3", placeholder));
  EXPECT_EQ(placeholder, GPLRSession::kNoNumber);
}

TEST_F(AgentQuery, TheAgentsAnswersFillTheOptions) {
  StartAgent();
  EXPECT_EQ(provider_.Supports(kGDeviceQueryKind), 1);
  // The kind has to match as a whole; one more bit set in it is enough for a refusal.
  EXPECT_EQ(provider_.Supports(kGDeviceQueryKind | 1), 0);
  // Sizes are scaled and capped: hrMemorySize 65536 gives 65536 / 1024 = 64, and 10486 * 40 gives
  // 40. With 0xFFFFFFFF the first stops at 0x7FFF, the largest int16_t, and the second at 100, the
  // maximum of its range. Option 226 counts the disk media that answered 3, which are two of 3, 4,
  // 3. HELD-JOB-ENABLE sets option 441 to 1 for 2 and to 0 for 1, and leaves it alone for 3.
  const struct {
    const char* what;
    std::map<std::u16string, Answer> answers;
    // In these rows 0 goes with a model that was accepted and readable numbers, 1 with an answer
    // that is absent or malformed, and 8 with a model outside the supported list. Option 313 ends
    // at 2 in the first case and at 1 in the others.
    uint16_t code;
    std::map<uint32_t, int16_t> options;  // what they hold afterwards (7 before)
  } rows[] = {
      {"model left as the placeholder", {{u"hrMemorySize", Number(65536)}}, 1,
       {{313, 1}, {201, 7}, {202, 5}, {204, 7}, {231, 7}, {441, 7}, {226, 7}, {1011, 7}}},
      {"nothing answered but the model",
       {{u"MODEL_NAME", Text(u"zk 5000")}},
       0,
       {{313, 2}, {201, 7}, {202, 5}, {204, 0}, {231, 0}, {980, 0}, {441, 7}, {226, 0}, {1011, 0}}},
      {"memory, collation, held jobs",
       {{u"MODEL_NAME", Text(u"ZK 6000")},
        {u"hrMemorySize", Number(65536)},
        {u"HOST-APPLICATION-AVAILABLE-MEMORY", Number(10486 * 40)},
        {u"MOPY_MODE", Number(6)},
        {u"HELD-JOB-ENABLE", Number(3)},
        {u"prtMediaPathType2", Number(0)},
        {u"prtInputMaxCapacity1", Number(250)},
        {u"NOT-READY-SOURCE-SCANNER", Text(u"ready")}},
       0,
       {{313, 2}, {201, 64}, {202, 40}, {204, 1}, {231, 0}, {980, 1}, {441, 7}, {1011, 1}}},
      {"collating printer, held jobs on, memory beyond the range",
       {{u"MODEL_NAME", Text(u"ZK 6000")},
        {u"MOPY_MODE", Number(4)},
        {u"HELD-JOB-ENABLE", Number(2)},
        {u"HOST-APPLICATION-AVAILABLE-MEMORY", Number(0xFFFFFFFF)},
        {u"hrMemorySize", Number(0xFFFFFFFF)}},
       0,
       {{231, 1}, {441, 1}, {202, 100}, {201, 0x7FFF}}},
      {"held jobs off", {{u"MODEL_NAME", Text(u"ZK 6000")}, {u"HELD-JOB-ENABLE", Number(1)}}, 0, {{441, 0}}},
      {"disk count",
       {{u"MODEL_NAME", Text(u"ZK 6000")},
        {u"hrDiskStorageMedia1", Number(3)},
        {u"hrDiskStorageMedia2", Number(4)},
        {u"hrDiskStorageMedia3", Number(3)}},
       0,
       {{226, 2}}},
      {"a model not supported", {{u"MODEL_NAME", Text(u"ZK 7000")}, {u"hrMemorySize", Number(65536)}}, 8,
       {{313, 1}, {201, 7}}},
      {"numbers of the wrong type or size are no answers",
       {{u"MODEL_NAME", Text(u"ZK 6000")},
        {u"hrMemorySize", Text(u"64")},
        {u"MOPY_MODE", Answer{REG_DWORD, {4, 0}}},
        {u"HELD-JOB-ENABLE", Answer{REG_BINARY, {2, 0, 0, 0}}}},
       1,
       {{313, 1}, {201, 7}, {231, 7}, {441, 7}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_agent.answers = row.answers;
    // Session and configuration are new for each row, so every option starts from its first value
    // and nothing carries over from the row before.
    auto session = Session();
    auto config = MakeConfiguration();
    EXPECT_EQ(session->Query(config.get(), 1), row.code);
    for (const auto& [key, value] : row.options) EXPECT_EQ(ValueOf(*config, key), value) << "option " << key;
    // Between queries the agent's answers of the last one stay: clear them.
    for (const auto& [name, answer] : row.answers) DeletePrinterDataW(printer_, name.c_str());
  }
  // One per row: each query had its request raised when the second signal came, also in the rows
  // that end in an error.
  EXPECT_EQ(g_agent.requestsSeen, static_cast<int>(std::size(rows)));
  // Two signals a query: 6, then 1.
  ASSERT_GE(g_agent.codes.size(), 2u);
  EXPECT_EQ(g_agent.codes[0], 6);
  EXPECT_EQ(g_agent.codes[1], 1);
}

TEST_F(AgentQuery, TheModelIsCheckedOnlyWhenAskedAndKeptInItsOption) {
  StartAgent();
  g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 7000")}};
  auto session = Session();
  auto config = MakeConfiguration();
  // With 0 as the second argument the model is not compared with the supported list. "ZK 7000"
  // would give 8 with a 1 there, as the table above shows.
  EXPECT_EQ(session->Query(config.get(), 0), 0);
  EXPECT_EQ(static_cast<GStringAttribute*>(config->FindByKey(229))->GetValue(), RWCString("ZK 7000"));
  // The next session knows the model from the start.
  EXPECT_FALSE(session->IsReady());
  // MODEL_NAME still holds the agent's answer, since nothing in this test deletes it, so a session
  // opened now can read the model without a query.
  EXPECT_TRUE(Session()->IsReady());
  EXPECT_EQ(Session()->GetSecondText(), RWCString("ZK 7000"));
}

TEST_F(AgentQuery, MediaNamesReplaceTheGroup) {
  StartAgent();
  g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},
                     {u"MEDIA1-NAME", Text(u"Glossy")},
                     {u"MEDIA3-NAME", Answer{REG_SZ, {'M', 0, 'a', 0, 't', 0, 0, 0, 'x', 0}}}};
  auto session = Session();
  auto config = MakeConfiguration();
  ASSERT_EQ(session->Query(config.get(), 1), 0);
  auto* media = static_cast<GAttributeComposite*>(config->FindByKey(701));
  // Of the three indices only 1 and 3 have an answer. Index 2 leaves no empty entry, and the name
  // "old" is gone.
  ASSERT_EQ(media->GetChildCount(), 2u);
  EXPECT_EQ(static_cast<GStringAttribute*>(media->AttributeAt(0))->GetValue(), RWCString("Glossy"));
  // The stored text has a terminator after "Mat" and more bytes behind it. The name ends at the
  // terminator, although the size goes further.
  EXPECT_EQ(static_cast<GStringAttribute*>(media->AttributeAt(1))->GetValue(), RWCString("Mat"));
  EXPECT_EQ(media->AttributeAt(1)->GetKey(), 0u);
}

TEST_F(AgentQuery, UntrustedTextsAreRefusedOneByOne) {
  StartAgent();
  // One character over the limit, so the length is the only fault in this answer.
  std::vector<uint8_t> huge(GPLRSession::kMaxValueBytes + 2, 'a');
  g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},
                     {u"MEDIA1-NAME", Answer{REG_SZ, {'A', 0, 'B'}}},  // odd size
                     {u"MEDIA2-NAME", Answer{REG_SZ, huge}},
                     {u"MEDIA3-NAME", Answer{REG_BINARY, {'C', 0}}},
                     {u"NOT-READY-SOURCE-SCANNER", Answer{REG_DWORD, {1, 0, 0, 0}}}};
  auto session = Session();
  auto config = MakeConfiguration();
  // The scanner's text did not read: a failed child.
  EXPECT_EQ(session->Query(config.get(), 1), 1);
  // Each media name fails for a reason of its own: an odd size, too many bytes, the wrong type.
  // The group is still replaced, so it ends up empty and does not keep "old".
  EXPECT_EQ(static_cast<GAttributeComposite*>(config->FindByKey(701))->GetChildCount(), 0u);
  // A scanner text that cannot be read leaves the option at 7. That differs from no answer at all,
  // which sets it to 0 in the table test.
  EXPECT_EQ(ValueOf(*config, 1011), 7);
}

TEST_F(AgentQuery, AnAccessoryFoundByNameChoosesItsDefault) {
  StartAgent();
  const struct {
    bool hasMember5;
    // The bytes choose a tray key, which counts only if the unit has such a member. 1, 3, 0 means
    // 5, so it fails without member 5; 1, 1, 0 means 4, which the unit with member 5 lacks. Two
    // bytes are too few, and a first byte of 2 is not accepted.
    std::vector<uint8_t> memory;
    int16_t defaultKey;
  } rows[] = {
      {true, {1, 3, 0}, 5}, {false, {1, 3, 0}, 0}, {true, {1, 1, 0}, 0},
      {true, {1, 3}, 0},    {true, {2, 3, 0}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "member 5: " << row.hasMember5 << ", bytes " << row.memory.size());
    g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},
                       {u"PHD2-MODEL", Text(u"zk duplexer")},
                       {u"PHD2-DEVICE-MEMORY", Answer{REG_BINARY, row.memory}},
                       {u"prtInputMaxCapacity1", Number(250)},
                       {u"prtInputMaxCapacity2", Number(6400)},
                       {u"prtInputMaxCapacity3", Number(500)}};
    Units units;
    units.detectDefault = true;
    units.defaultHasMember5 = row.hasMember5;
    auto config = MakeConfiguration(units);
    ASSERT_EQ(Session()->Query(config.get(), 1), 0);
    auto* unit = static_cast<GPaperHandlingDevice*>(config->FindByKey(92));
    // Installed in every row: the name alone decides that, without regard to case. Bytes that name
    // no member only leave the default key at 0.
    EXPECT_EQ(unit->IsInstalled(), 1);
    EXPECT_EQ(unit->GetDefaultMemberKey(), row.defaultKey);
    // Values stay in the printer's data after a query, so they are removed to keep one row's
    // answers out of the next.
    for (const auto& [name, answer] : g_agent.answers) DeletePrinterDataW(printer_, name.c_str());
  }
  // A model of another name leaves the accessory uninstalled.
  g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},
                     {u"PHD1-MODEL", Text(u"ZK Duplexer 2")},
                     {u"prtInputMaxCapacity1", Number(250)},
                     {u"prtInputMaxCapacity2", Number(250)},
                     {u"prtInputMaxCapacity3", Number(250)}};
  Units units;
  units.detectDefault = true;
  auto config = MakeConfiguration(units);
  ASSERT_EQ(Session()->Query(config.get(), 1), 0);
  // "ZK Duplexer 2" only begins with the unit's name. The whole name has to match, so the
  // accessory stays out.
  EXPECT_EQ(static_cast<GPaperHandlingDevice*>(config->FindByKey(92))->IsInstalled(), 0);
}

TEST_F(AgentQuery, TrayCapacitiesChooseTheMember) {
  GPaperHandlingDevice unit(RWCString("Feeder"), GPaperHandlingDevice::kPaperSource, 1, 0, 3, 0, 91);
  GAttributeComposite* member = AddPaperMember(unit, 1);
  AddTray(member, 1, 250);
  AddTray(member, 5, 500);
  // The list pairs an input index with its capacity, and the indices are not the tray ids: index 2
  // belongs to tray 1 and index 4 to tray 5. Both trays hold what was reported, so the member
  // fits.
  EXPECT_EQ(GPLRSession::MatchTrayCapacities(&unit, {{2, 250}, {4, 500}}), 1);
  EXPECT_EQ(GPLRSession::MatchTrayCapacities(&unit, {{2, 250}, {4, 100}}), 0);
  EXPECT_EQ(GPLRSession::MatchTrayCapacities(&unit, {{2, 250}}), 1);  // an unlisted place matches
  AddTray(member, 7, 10);  // a tray of no known place
  EXPECT_EQ(GPLRSession::MatchTrayCapacities(&unit, {{2, 250}, {4, 500}}), 0);
  GPaperHandlingDevice empty(RWCString("Empty"), GPaperHandlingDevice::kPaperSource, 1, 0, 3, 0, 94);
  AddPaperMember(empty, 1);
  // A member without trays must not match. With nothing to compare, an empty list would otherwise
  // fit it at once and install the unit.
  EXPECT_EQ(GPLRSession::MatchTrayCapacities(&empty, {}), 0);

  // Through a query: the member whose trays hold what the printer reported.
  StartAgent();
  // 500 fits the second member and 100 the first. 300 fits neither, so the feeder stays
  // uninstalled while its default key reads 1.
  for (uint32_t capacity : {500u, 100u, 300u}) {
    SCOPED_TRACE(capacity);
    g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},
                       {u"prtInputMaxCapacity2", Number(250)},
                       {u"prtInputMaxCapacity4", Number(capacity)},
                       {u"prtInputMaxCapacity1", Number(6400)},
                       {u"prtInputMaxCapacity3", Number(6400)}};
    Units units;
    units.trays1And5 = true;
    auto config = MakeConfiguration(units);
    // The capacity range has to reach index 4.
    static_cast<GRangeAttribute*>(config->FindByKey(233))->SetMaximum(4);
    ASSERT_EQ(Session()->Query(config.get(), 1), 0);
    auto* feeder = static_cast<GPaperHandlingDevice*>(config->FindByKey(91));
    EXPECT_EQ(feeder->IsInstalled(), capacity == 300 ? 0 : 1);
    EXPECT_EQ(feeder->GetDefaultMemberKey(), capacity == 500 ? 2 : 1);
  }
}

TEST_F(AgentQuery, OutputNamesGoToTheBinsInOrder) {
  StartAgent();
  g_agent.answers = {{u"MODEL_NAME", Text(u"ZK 6000")},  {u"prtInputMaxCapacity1", Number(1)},
                     {u"prtInputMaxCapacity2", Number(1)}, {u"prtInputMaxCapacity3", Number(1)},
                     {u"prtOutputName1", Text(u"Top")},    {u"prtOutputName3", Text(u"Side")}};
  Units units;
  units.bins = true;
  auto config = MakeConfiguration(units);
  ASSERT_EQ(Session()->Query(config.get(), 1), 0);
  auto* member = static_cast<GPaperHandlingDevice*>(config->FindByKey(93))->FindMember(1);
  auto* bins = static_cast<GAttributeComposite*>(member);
  EXPECT_EQ(*static_cast<GBin*>(bins->AttributeAt(0))->GetName(), RWCString("Top"));
  // No name was reported for index 2, so the second bin gets an empty one. Skipping it would have
  // moved "Side" to the wrong bin.
  EXPECT_EQ(*static_cast<GBin*>(bins->AttributeAt(1))->GetName(), RWCString(""));
  EXPECT_EQ(*static_cast<GBin*>(bins->AttributeAt(2))->GetName(), RWCString("Side"));
}

TEST_F(AgentQuery, DeviceMemoryNamesTheDefaultTray) {
  const struct {
    // A valid answer has three bytes and begins with 1; the second byte is looked up: 1 gives 4, 2
    // gives 3, 3 gives 5 and 4 gives 2. Any other input listed here, the empty one included, gives
    // 0 for no default.
    std::vector<uint8_t> bytes;
    int16_t key;
  } rows[] = {{{1, 1, 0}, 4}, {{1, 2, 0}, 3}, {{1, 3, 0}, 5}, {{1, 4, 0}, 2},
              {{1, 5, 0}, 0}, {{1, 3}, 0},    {{0, 3, 0}, 0}, {{}, 0}};
  for (const auto& row : rows) EXPECT_EQ(GPLRSession::DecodeDefaultTray(row.bytes), row.key);
}

TEST_F(AgentQuery, AHugeIndexRangeIsCut) {
  StartAgent();
  auto config = MakeConfiguration();
  // The full int16_t range would mean 65536 names to write. The session starts at the minimum and
  // stops after kMaxIndices of them.
  static_cast<GRangeAttribute*>(config->FindByKey(236))->SetMinimum(-32768);
  static_cast<GRangeAttribute*>(config->FindByKey(236))->SetMaximum(32767);
  EXPECT_EQ(Session()->Query(config.get(), 1), 1);  // no model answer
  DWORD value = 0;
  // The last index inside the limit has its placeholder and the next one has none. The query
  // itself ended with 1, so the placeholders were written in spite of that.
  EXPECT_TRUE(ReadNumber(u"hrDiskStorageMedia" + Wide(std::to_string(-32768 + GPLRSession::kMaxIndices - 1)), value));
  EXPECT_FALSE(ReadNumber(u"hrDiskStorageMedia" + Wide(std::to_string(-32768 + GPLRSession::kMaxIndices)), value));
}

TEST_F(AgentQuery, AnUnopenedPrinterAnswersOneAndWritesNothing) {
  StartAgent();
  TestDriver stranger(u"No Such Printer");
  std::unique_ptr<GChannelBase> session(
      provider_.OpenQueryChannel(&stranger, RWCString("ZKPLR 1.0"), kGDeviceQueryKind, RWWString(u"IP_1")));
  // A printer that cannot be opened still yields a session. The failure shows only in Query, which
  // returns 1 before any signal and leaves option 313 at its first value.
  ASSERT_NE(session, nullptr);
  auto config = MakeConfiguration();
  EXPECT_EQ(session->Query(config.get(), 1), 1);
  EXPECT_EQ(static_cast<GPLRSession*>(session.get())->GetPrinterHandle(), nullptr);
  EXPECT_TRUE(g_agent.codes.empty());
  EXPECT_EQ(ValueOf(*config, 313), 0);
}

TEST_F(AgentQuery, WithoutAnOptionsGroupNothingIsAsked) {
  StartAgent();
  GConfiguration none;
  GConfiguration wrongKind;
  // Key 228 is present here but holds a single value and not a group. That must be treated like a
  // missing group, and so must a null configuration.
  wrongKind.Add(new GValueAttribute(1, 228));
  for (GConfiguration* config : {&none, &wrongKind}) EXPECT_EQ(Session()->Query(config, 1), 1);
  EXPECT_EQ(Session()->Query(nullptr, 1), 1);
  EXPECT_TRUE(g_agent.codes.empty());
}

TEST_F(AgentQuery, AnAgentThatFailsOrWentAwayIsNotSignalled) {
  StartAgent();
  g_agent.reply = 5;
  auto config = MakeConfiguration();
  // Any window that answers the signal is not enough; its reply has to report success. After a
  // failed reply the request goes back to 0, as it does without an agent.
  EXPECT_EQ(Session()->Query(config.get(), 1), GPLRSession::kAgentNotSignalled);
  DWORD request = 9;
  ASSERT_TRUE(ReadNumber(u"ZkrdbUpdateRequest", request));
  EXPECT_EQ(request, 0u);
  // A window gone since it was found answers no signal ...
  g_agent.reply = 0;
  ASSERT_EQ(provider_.FindAgent(), 1);
  DestroyWindow(agentWindow_);
  // The provider remembers the window it found. When the signal fails it forgets that window,
  // which is what lets the next call look for a new one.
  EXPECT_EQ(provider_.SignalAgent(1), 0);
  EXPECT_EQ(provider_.IsAgentKnown(), 0);
  // ... and a new window of the agent is found again.
  agentWindow_ = CreateWindowExW(0, u"ZKPLR", u"Polling", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // No FindAgent is needed in between: with no window known, SignalAgent searches by itself.
  EXPECT_EQ(provider_.SignalAgent(6), 1);
}

// The reference printer's services find the provider in the registry.
TEST(PLRProvider, QueryDeviceReachesTheRegisteredProvider) {
  zkui::script::Reset();
  g_agent = Agent{};
  zktest::ReferencePrinter printer;
  GDriverServices* services = printer.Services();
  ASSERT_NE(services, nullptr);
  GPLRProvider provider;
  // With no provider registered under the name there is no channel to ask. The same answer at the
  // end of the test shows that Unregister took effect.
  EXPECT_EQ(services->QueryDevice(), GDriverServices::kNoQueryChannel);
  ASSERT_EQ(GetProviderRegistry()->Register(&provider, RWCString(GPLRProvider::kRegisteredName)), 0);
  ASSERT_NE(StartAgentWindow(), nullptr);
  const uint16_t code = services->QueryDevice();
  // The registry was given a pointer to a local object, so the entry must go before provider
  // leaves its scope.
  GetProviderRegistry()->Unregister(RWCString(GPLRProvider::kRegisteredName));
  EXPECT_NE(code, GDriverServices::kNoQueryChannel);
  EXPECT_EQ(g_agent.codes.size(), 2u);  // it reached the agent
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &handle, nullptr));
  DWORD type = 0, needed = 0;
  // No buffer is passed, so ERROR_MORE_DATA is the good answer here: the value exists and is not
  // empty.
  EXPECT_EQ(GetPrinterDataW(handle, u"RegistryAgentName", &type, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  ClosePrinter(handle);
  EXPECT_EQ(services->QueryDevice(), GDriverServices::kNoQueryChannel);
  zkui::script::Reset();
}

// ---------------------------------------------------- one query at a time

// Notes when two steps counted on one pair run at the same moment.
struct Overlaps {
  // Atomic, because the case to be caught is two threads in here at once; plain counters could
  // then miss it.
  std::atomic<int> inside{0};
  std::atomic<int> seen{0};
};
Overlaps g_overlaps;

// A session whose exchange only notes overlaps.
class OverlapSession : public GPLRSession {
 public:
  OverlapSession(GPLRProvider* provider, GDriverServices* services,
                 Overlaps* overlaps = &g_overlaps)
      : GPLRSession(provider, RWCString("ZKPLR 1.0"), services, RWWString(u"IP_1"),
                    reinterpret_cast<HANDLE>(uintptr_t{1})),
        overlaps_(overlaps) {}

 protected:
  // Answers that no value exists, so a query runs through its steps without a spooler. The handle
  // value 1 given to the base class names no printer, and these overrides do not use it.
  DWORD GetValue(const char16_t*, DWORD*, BYTE*, DWORD, DWORD*) override {
    Step(false);
    return ERROR_FILE_NOT_FOUND;
  }
  DWORD SetValue(const char16_t*, DWORD, const BYTE*, DWORD) override {
    Step(false);
    return ERROR_SUCCESS;
  }
  // Reports success so that the query goes on, and takes the slow step, which gives a second
  // thread time to run into it.
  int32_t SignalAgent(int32_t) override {
    Step(true);
    return 1;
  }

 private:
  void Step(bool slow) {
    // fetch_add returns the count before the addition. Anything but 0 means that another step on
    // the same pair has not ended yet.
    if (overlaps_->inside.fetch_add(1) != 0) ++overlaps_->seen;
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(500));
    overlaps_->inside.fetch_sub(1);
  }

  Overlaps* overlaps_;
};

TEST(PLRProvider, TwoQueriesOnOnePrinterFromTwoThreadsRunOneAtATime) {
  GPLRProvider provider;
  // The names differ only in case and must lead to the same lock, because the spooler treats them
  // as one printer.
  TestDriver first(u"Shared Printer"), second(u"shared printer");
  auto run = [&provider](GDriverServices* services) {
    for (int i = 0; i < 20; ++i) {
      // Each round has its own session and configuration, so the lock behind the printer's name is
      // all that keeps the two threads apart.
      OverlapSession session(&provider, services);
      auto config = MakeConfiguration();
      session.Query(config.get(), 0);
    }
  };
  std::thread a(run, &first), b(run, &second);
  a.join();
  b.join();
  EXPECT_EQ(g_overlaps.seen.load(), 0);
}

// Sessions on many printers opened and closed on several threads, all
// walking the same names at once, while two sessions of one printer stay
// open: the table keeps only the printers in use, and sessions of one
// printer alive at once still share their lock.
TEST(PLRProvider, PrinterLocksOfClosedSessionsGoOnManyThreads) {
  constexpr int kNames = 100;
  GPLRProvider provider;
  // The lock table is shared by the whole process, so the test compares with the number found at
  // the start and does not expect 0.
  const size_t before = GPLRSession::PrinterLocksForTest();
  // Built at its full size, since the atomics inside can be neither copied nor moved and the
  // vector could not grow.
  std::vector<Overlaps> perName(kNames);
  Overlaps kept;
  TestDriver keptServices(u"Kept Printer"), keptAgain(u"KEPT printer");
  {
    OverlapSession one(&provider, &keptServices, &kept), two(&provider, &keptAgain, &kept);
    // Two open sessions add one entry: both spellings of the printer share it.
    EXPECT_EQ(GPLRSession::PrinterLocksForTest(), before + 1);
    auto churn = [&](OverlapSession* open) {
      auto config = MakeConfiguration();
      for (int i = 0; i < 2 * kNames; ++i) {
        // Each name is used twice in a row: rounds 0 and 1 take name 0, rounds 198 and 199 take
        // name 99. The lock of a name is thus given up and needed again right away, while other
        // threads may be using it.
        const int name = i / 2;
        TestDriver services(u"Printer " +
                            std::u16string(1, static_cast<char16_t>(u'0' + name / 10)) +
                            std::u16string(1, static_cast<char16_t>(u'0' + name % 10)));
        OverlapSession session(&provider, &services, &perName[name]);
        session.Query(config.get(), 0);
        // Every twentieth round, ten times per thread, the session that stays open is queried too.
        // The first two threads do this through different sessions of one printer, so they compete
        // for its lock while other entries come and go.
        if (open && i % 20 == 0) open->Query(config.get(), 0);
      }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(churn, &one);
    threads.emplace_back(churn, &two);
    for (int t = 0; t < 2; ++t) threads.emplace_back(churn, nullptr);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kept.seen.load(), 0);
    for (int name = 0; name < kNames; ++name) EXPECT_EQ(perName[name].seen.load(), 0) << name;
    // The churned sessions are closed and only the kept printer's entry is left. Once this block
    // ends and closes the last two, the table is back at its first size.
    EXPECT_EQ(GPLRSession::PrinterLocksForTest(), before + 1);
  }
  EXPECT_EQ(GPLRSession::PrinterLocksForTest(), before);
}

// ----------------------------------------------------------- stored form

TEST(PLRProvider, StoredFormRoundTrips) {
  GPLRProvider provider;
  // The lists differ in length and in kind of content, so a reader that swapped them or lost an
  // entry would not compare equal.
  provider.GetFirstList().Add(new GValueAttribute(3, 11));
  provider.GetSecondList().Add(new GStringAttribute("agent", 12));
  provider.GetSecondList().Add(new GValueAttribute(4, 13));
  provider.SetKey(957);
  EXPECT_TRUE(provider.IsKindOf(957));
  EXPECT_TRUE(provider.IsKindOf(952));
  EXPECT_TRUE(provider.IsKindOf(751));
  EXPECT_EQ(provider.GetCapabilities(), 0x10000u);
  EXPECT_EQ(provider.Supports(1), 0);

  zktest::TempDir dir;
  const std::string path = dir.File("provider.bin");
  {
    // The writer lives in a block of its own, so it is gone before the same path is opened for
    // reading.
    RWBinaryFile file(path.c_str(), "wb");
    provider.WriteObjectToFile(file);
  }
  RWBinaryFile file(path.c_str(), "rb");
  RWCollectable* read = nullptr;
  ReadObjectPointerFromFile(file, read);
  // The reader creates the object and hands it out through a plain pointer; from here on the
  // unique_ptr owns it.
  std::unique_ptr<RWCollectable> back(read);
  ASSERT_NE(back, nullptr);
  // Checked before the static_cast below, which would not notice an object of another class.
  ASSERT_EQ(back->ClassId(), GPLRProvider::kClassId);
  auto* restored = static_cast<GPLRProvider*>(back.get());
  EXPECT_TRUE(restored->IsEqualTo(&provider));
  EXPECT_EQ(restored->GetSecondList().GetChildCount(), 2u);
  EXPECT_EQ(restored->ContentsSize(), provider.ContentsSize());
  std::unique_ptr<RWCollectable> clone(provider.Clone());
  EXPECT_TRUE(static_cast<GPLRProvider*>(clone.get())->IsEqualTo(&provider));
  // A change to the original must not reach the restored provider. It also shows that IsEqualTo
  // looks into the first list.
  provider.GetFirstList().Add(new GValueAttribute(5, 14));
  EXPECT_FALSE(restored->IsEqualTo(&provider));
}

}  // namespace plrprov_test
}  // namespace
