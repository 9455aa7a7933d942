/*
 * Exercises the extension manager from registration to the end of a document, through a scripted
 * driver module whose answers are set in driver_ and whose counters are read back. A test fills
 * driver_ first, since a registration reads the names, trays, bins and default settings from it,
 * and then checks the record list, the settings blocks, the paper-handling units, the tray and bin
 * maps and what was stored. The document tests start from one registered extension and pass
 * document and page commands to the manager, checking which events reach the driver and where its
 * answers end up. State lives in the fixture's printer, so Fresh() or printer_.reset() ends the
 * life of the services and of the manager taken from them.
 */
#include "services/extmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "support/extfixture.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"

namespace {
namespace extmgr_test {

using zktest::ExtensionFixture;
using zktest::Put;

// Helpers that script the driver or look into the result. Trays, Bins and Defaults change nothing
// on the printer by themselves; they take effect at the next registration. The Drop functions
// remove maps that a registration with trays or bins depends on.
class Extensions : public ExtensionFixture {
 public:
  // The paper-handling unit of the name and kind in the bin pool in use.
  GPaperHandlingDevice* Unit(const char* name, int32_t kind) {
    // The iterator belongs to this function and stands before the first unit, so Advance comes
    // before Current. The unit returned stays with the pool and must not be deleted by the caller.
    std::unique_ptr<GCompositeIterator> it(services_->GetPaperHandlingUnits()->CreateIterator());
    while (it->Advance()) {
      auto* unit = dynamic_cast<GPaperHandlingDevice*>(it->Current());
      RWCString unitName;
      if (unit && unit->GetKind() == kind && unit->GetName(unitName) == name) return unit;
    }
    return nullptr;
  }
  // Fills one tray group, giving each entry a code of its number plus 100, so that number 19 can
  // later be recognised by code 119. The list must fit the entries array, because the length is
  // not checked here.
  void Trays(std::initializer_list<uint16_t> numbers) {
    driver_->info.flags |= ZKEXT_HAS_TRAYS;
    driver_->trayGroupCount = 1;
    ZkExtListGroup& group = driver_->trays[0];
    Put(group.name, "Big Feeder");
    group.count = 0;
    for (uint16_t n : numbers) {
      ZkExtListEntry& entry = group.entries[group.count++];
      Put(entry.name, ("Feeder " + std::to_string(n)).c_str());
      entry.number = n;
      entry.code = static_cast<uint16_t>(n + 100);
    }
  }
  // Numbers run on across the groups instead of starting again in each. With two groups of three,
  // group 1 holds bins 3, 4 and 5, so a map entry identifies its bin without the group.
  void Bins(uint16_t groups, uint16_t perGroup) {
    driver_->info.flags |= ZKEXT_HAS_BINS;
    driver_->binGroupCount = groups;
    for (uint16_t g = 0; g < groups; ++g) {
      ZkExtListGroup& group = driver_->bins[g];
      Put(group.name, ("Stacker " + std::to_string(g)).c_str());
      group.count = perGroup;
      for (uint16_t e = 0; e < perGroup; ++e) {
        ZkExtListEntry& entry = group.entries[e];
        const uint16_t n = static_cast<uint16_t>(g * perGroup + e);
        Put(entry.name, ("Bin " + std::to_string(n)).c_str());
        Put(entry.pjl, ("OUTBIN" + std::to_string(n)).c_str());
        entry.number = n;
      }
    }
  }
  // The block is a repeating alphabet, so a partial copy can be read off: 12 bytes give
  // "abcdefghijkl". The length must fit the defaults array even when the registration is meant to
  // refuse it.
  void Defaults(uint16_t length) {
    driver_->hasDefaults = true;
    driver_->defaultsLength = length;
    for (uint16_t i = 0; i < length; ++i) driver_->defaults[i] = static_cast<uint8_t>('a' + i % 26);
  }
  // Tells whether anything can be restored under the name. The restored object is only a probe, so
  // it is released at once unless something else holds it, and callers get no pointer to it.
  bool Stored(const char16_t* name) {
    MPersistentObject* object = GetOSFactory()->RestoreObject(services_, RWWString(name), 0);
    MPersistentObject::DeleteIfUnheld(object);
    return object != nullptr;
  }
  // Takes away both maps that trays are entered in: the services' tray mapping and the back end's
  // list 85. RemoveByKey hands the removed list back, so it has to be released here.
  void DropTrayMaps() {
    services_->SetTrayMapping(nullptr);
    MPersistentObject::DeleteIfUnheld(
        services_->GetMemberConfiguration(GDriverServices::kBackEndKey)->RemoveByKey(85));
  }
  // A text of the device settings (365) of the current settings.
  RWCString DeviceText(uint32_t key) {
    MPersistentObject* device = services_->GetCurrentSettings()->FindByKey(365);
    auto* text = dynamic_cast<GStringAttribute*>(device ? device->FindByKey(key) : nullptr);
    return text ? text->GetValue() : RWCString("<none>");
  }
  void DropBinMap() {
    MPersistentObject::DeleteIfUnheld(
        services_->GetMemberConfiguration(GDriverServices::kJobLanguageKey)->RemoveByKey(93));
  }
};

// One case of the registration table. The setup may be null, and otherwise runs on the new printer
// before the registration under test.
struct RegistrationRow {
  const char* what;
  std::function<void(Extensions&)> setup;
  const char16_t* module;
  uint16_t result;
};

// Each row on a new printer: the answer, and either the whole registration
// (record, settings block, saved group) or nothing of it.
TEST_F(Extensions, RegistrationResults) {
  // Fills the first slots with other names, then sets the name back to "Ext A" so that the row's
  // own registration uses it. With a count of 1, "Other 0" takes slot 0 and "Ext A" gets slot 1.
  auto registerOthers = [](Extensions& t, int count) {
    for (int i = 0; i < count; ++i) {
      t.Name(("Other " + std::to_string(i)).c_str());
      ASSERT_EQ(t.Register(), 0);
    }
    t.Name("Ext A");
  };
  const RegistrationRow rows[] = {
      {"registered", [](Extensions& t) { t.Defaults(12); }, u"zkextdrv.dll", 0},
      {"no module", nullptr, u"nothere.dll", 1},
      {"no entry", nullptr, u"zktestmod.dll", 1},
      {"leaves the directory", nullptr, u"..\\..\\zkextdrv.dll", 1},
      {"support off",
       [](Extensions& t) {
         static_cast<GValueAttribute*>(t.services_->GetPrinterConfiguration()->FindByKey(984))->SetValue(0);
       },
       u"zkextdrv.dll", 5},
      {"query refused", [](Extensions& t) { t.driver_->queryResult = 6; }, u"zkextdrv.dll", 6},
      {"info refused", [](Extensions& t) { t.driver_->infoResult = 12; }, u"zkextdrv.dll", 12},
      {"trays without maps",
       [](Extensions& t) {
         // Default settings are declared as well, so a registration that stopped halfway could
         // show up as a leftover settings block.
         t.Defaults(4);
         t.Trays({1});
         t.DropTrayMaps();
       },
       u"zkextdrv.dll", 7},
      {"bins without map",
       [](Extensions& t) {
         t.Defaults(4);
         t.Bins(1, 1);
         t.DropBinMap();
       },
       u"zkextdrv.dll", 8},
      {"a fifth", [&](Extensions& t) { registerOthers(t, 4); }, u"zkextdrv.dll", 9},
      {"a name twice",
       [&](Extensions& t) {
         registerOthers(t, 1);
         ASSERT_EQ(t.Register(), 0);
       },
       u"zkextdrv.dll", 13},
      {"an empty text", [](Extensions& t) { t.driver_->info.fourthLine[0] = 0; }, u"zkextdrv.dll", 14},
      {"no driver module name", [](Extensions& t) { t.driver_->info.driverModule[0] = 0; },
       u"zkextdrv.dll", 14},
      {"a 51-byte block", [](Extensions& t) { t.Defaults(51); }, u"zkextdrv.dll", 15},
  };
  for (const RegistrationRow& row : rows) {
    SCOPED_TRACE(row.what);
    Fresh();
    if (row.setup) row.setup(*this);
    // A failed ASSERT inside a setup returns only from that lambda, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    // Counted after the setup, which may have registered extensions already. In the row "a name
    // twice" the starting point is two records, not none.
    const uint32_t records = RecordCount();
    const uint32_t blocks = BlockCount();
    const int registered = driver_->registered;
    EXPECT_EQ(services_->RegisterExtension(RWWString(row.module), 0), row.result);
    if (row.result == 0) {
      EXPECT_EQ(RecordCount(), records + 1);
      // A new record takes the next free slot, which equals the number of records before it: 0 on
      // an empty list.
      EXPECT_EQ(SlotOf("Ext A"), static_cast<int32_t>(records));
      EXPECT_EQ(BlockCount(), blocks + 1);
      EXPECT_EQ(driver_->registered, registered + 1);
      // Saved with the printer: a new services object reads it back.
      MPersistentObject* saved = GetOSFactory()->RestoreObject(services_, RWWString(u"368"), 0);
      ASSERT_NE(saved, nullptr);
      // List 987 in the saved group must already hold the new record, which shows that saving
      // comes after adding.
      EXPECT_EQ(saved->FindByKey(987)->GetChildCount(), records + 1);
      MPersistentObject::DeleteIfUnheld(saved);
    } else {
      EXPECT_EQ(RecordCount(), records);
      EXPECT_EQ(BlockCount(), blocks);
      // Only the row with result 13 has an "Ext A" from its setup, in slot 1 behind "Other 0".
      // That earlier registration must survive the refusal.
      EXPECT_EQ(SlotOf("Ext A"), row.result == 13 ? 1 : -1);
      EXPECT_EQ(driver_->registered, registered);
      EXPECT_FALSE(Stored(u"DEKBinPool"));
    }
  }
}

// An empty module name is a question, not a registration. The answer is the value of printer
// attribute 984, which is 1 on the fixture's printer and 3 once changed, and no record is added.
TEST_F(Extensions, EmptyNameAnswersTheSupportLevel) {
  EXPECT_EQ(services_->RegisterExtension(RWWString(), 0), 1);
  static_cast<GValueAttribute*>(services_->GetPrinterConfiguration()->FindByKey(984))->SetValue(3);
  EXPECT_EQ(services_->RegisterExtension(RWWString(), 1), 3);
  EXPECT_EQ(RecordCount(), 0u);
}

// A list may hold an entry with kPlaceholderSlot in place of real extensions. The first
// registration must replace it: appending would leave two records and put "Ext A" in slot 1.
TEST_F(Extensions, PlaceholderListIsReplaced) {
  auto* placeholder = new GAttributeComposite(0);
  placeholder->Add(new GStringAttribute("stale", 989));
  placeholder->Add(new GValueAttribute(GExtensionManager::kPlaceholderSlot, GExtensionManager::kSlotKey));
  Records()->Add(placeholder);
  auto* blockPlaceholder = new GAttributeComposite(0);
  blockPlaceholder->Add(new GValueAttribute(GExtensionManager::kPlaceholderSlot, GExtensionManager::kSlotKey));
  Blocks()->Add(blockPlaceholder);
  // The extension needs a settings block of its own, so that the block list's placeholder is put
  // to the test too.
  Defaults(3);
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(RecordCount(), 1u);
  EXPECT_EQ(SlotOf("Ext A"), 0);
  EXPECT_EQ(SlotOf("stale"), -1);
  EXPECT_EQ(BlockCount(), 1u);
}

// Both fields are filled to the last byte with no terminating zero. Reading must stop at the
// field's end and keep one character less than its size, without running into the next field.
TEST_F(Extensions, InfoTextsAreCutToTheirFields) {
  std::memset(driver_->info.name, 'N', sizeof driver_->info.name);
  std::memset(driver_->info.driverModule, 'M', sizeof driver_->info.driverModule);
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(SlotOf(std::string(sizeof driver_->info.name - 1, 'N').c_str()), 0);
  auto* module = dynamic_cast<GStringAttribute*>(Records()->FindByKey(992));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetValue().Length(), sizeof driver_->info.driverModule - 1);
}

TEST_F(Extensions, UnregisteringRenumbersTheLaterSlots) {
  Defaults(2);
  for (const char* name : {"Ext A", "Ext B", "Ext C"}) {
    Name(name);
    // Character 4 of the name is its letter, so the first byte of each block tells whose block it
    // is: "Ext B" stores a block starting with 'B'.
    driver_->defaults[0] = static_cast<uint8_t>(name[4]);
    ASSERT_EQ(Register(), 0);
  }
  Name("Ext B");
  EXPECT_EQ(Unregister(), 0);
  EXPECT_EQ(driver_->unregistered, 1);
  EXPECT_EQ(RecordCount(), 2u);
  EXPECT_EQ(SlotOf("Ext A"), 0);
  EXPECT_EQ(SlotOf("Ext B"), -1);
  EXPECT_EQ(SlotOf("Ext C"), 1);
  // The blocks follow: C's block now has slot 1.
  ASSERT_EQ(BlockCount(), 2u);
  std::unique_ptr<GCompositeIterator> it(Blocks()->CreateIterator());
  std::string order;
  while (it->Advance()) {
    auto* block = dynamic_cast<GStringAttribute*>(it->Current()->FindByKey(998));
    ASSERT_NE(block, nullptr);
    // Joins the owner's letter and the slot. "A0C1" therefore proves that B's block is gone, that
    // the order is kept and that C moved from slot 2 to 1.
    order += std::string(1, block->GetValue().Data()[0]) + std::to_string(ExtensionSlotOf(it->Current()));
  }
  EXPECT_EQ(order, "A0C1");
  // The name is no longer registered, which gives 10, while a module that cannot be loaded gives 1
  // as it does for registering. Neither may disturb the two remaining records.
  EXPECT_EQ(Unregister(), 10);
  EXPECT_EQ(Unregister(u"nothere.dll"), 1);
  EXPECT_EQ(RecordCount(), 2u);
}

// Number 19 is the last one accepted. Number 20 is dropped silently: the registration still
// answers 0, but the tray reaches neither the unit nor the tray mapping.
TEST_F(Extensions, TraysAboveNumber19AreLeftOut) {
  Trays({19, 20});
  ASSERT_EQ(Register(), 0);
  GPaperHandlingDevice* unit = Unit("Big Feeder", GPaperHandlingDevice::kPaperSource);
  ASSERT_NE(unit, nullptr);
  MPersistentObject* members = unit->FindMember(0);
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->GetChildCount(), 1u);
  auto* tray = dynamic_cast<GTray*>(members->FindByClassId(GTray::kClassId));
  ASSERT_NE(tray, nullptr);
  // Tray number 19 becomes tray id 47, and this id ties the tables together: it is the source code
  // in the tray mapping and the key in the back end's list.
  EXPECT_EQ(tray->GetTrayId(), 47);
  EXPECT_EQ(*tray->GetName(), RWCString("Feeder 19"));
  // The mapping has its own numbering: tray 19 is found under 10569 and maps to code 303.
  GResourceMapping* mapping = services_->GetTrayMapping()->FindById(19 + 10550);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->GetMappedCode(), 19 + 284);
  EXPECT_EQ(mapping->GetSourceCode(), 47);
  EXPECT_EQ(services_->GetTrayMapping()->FindById(20 + 10550), nullptr);
  auto* pdl = dynamic_cast<MAssociationList*>(
      services_->GetMemberConfiguration(GDriverServices::kBackEndKey)->FindByKey(85));
  ASSERT_NE(pdl, nullptr);
  // The list compares keys by value, so a local attribute holding 47 is enough for the lookup. It
  // finds 119, the code that Trays gave to number 19.
  const GValueAttribute key(47, 0);
  auto* code = dynamic_cast<GValueAttribute*>(pdl->FindValue(&key));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetValue(), 119);
  for (const char16_t* name : {u"DEKBinPool", u"DEKOSTrayMap", u"DEKPDLTrayMap"}) {
    EXPECT_TRUE(Stored(name)) << RWWString(name).ToUtf8();
  }
  // Only the maps that were changed are saved. Without bins the job language's bin map stays
  // unsaved, just as the tray map does in the test with bins only.
  EXPECT_FALSE(Stored(u"DEKPJLBinMap"));
  EXPECT_EQ(DeviceText(315), RWCString("Big Feeder"));  // was empty
  EXPECT_EQ(DeviceText(316), RWCString(""));

  // Unregistering takes the unit and the map entries out again.
  ASSERT_EQ(Unregister(), 0);
  EXPECT_EQ(Unit("Big Feeder", GPaperHandlingDevice::kPaperSource), nullptr);
  EXPECT_EQ(services_->GetTrayMapping()->FindById(19 + 10550), nullptr);
}

// Follows each bin through two numberings: bin n has key n + 30 in the job language's list and bin
// id n + 41. The first bin of group 1 has number 3, so its key is 33 and its id 44.
TEST_F(Extensions, TwoBinGroupsBecomeTwoOutputUnits) {
  Bins(2, 3);
  ASSERT_EQ(Register(), 0);
  auto* pjl = dynamic_cast<MAssociationList*>(
      services_->GetMemberConfiguration(GDriverServices::kJobLanguageKey)->FindByKey(93));
  ASSERT_NE(pjl, nullptr);
  for (uint16_t g = 0; g < 2; ++g) {
    const std::string name = "Stacker " + std::to_string(g);
    SCOPED_TRACE(name);
    GPaperHandlingDevice* unit = Unit(name.c_str(), GPaperHandlingDevice::kOutput);
    ASSERT_NE(unit, nullptr);
    MPersistentObject* members = unit->FindMember(0);
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->GetChildCount(), 3u);
    for (uint16_t e = 0; e < 3; ++e) {
      const int16_t n = static_cast<int16_t>(g * 3 + e);
      const GValueAttribute key(static_cast<int16_t>(n + 30), 0);
      auto* text = dynamic_cast<GSelectionString*>(pjl->FindValue(&key));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->GetText(), RWCString(("OUTBIN" + std::to_string(n)).c_str()));
    }
    std::unique_ptr<GCompositeIterator> it(members->CreateIterator());
    // The ids are expected in rising order, so this also checks that the unit keeps its bins in
    // the order of the driver's entries.
    int16_t expected = static_cast<int16_t>(g * 3 + 41);
    while (it->Advance()) {
      auto* bin = dynamic_cast<GBin*>(it->Current());
      ASSERT_NE(bin, nullptr);
      EXPECT_EQ(bin->GetBinId(), expected++);
    }
  }
  EXPECT_TRUE(Stored(u"DEKPJLBinMap"));
  EXPECT_FALSE(Stored(u"DEKOSTrayMap"));
  // There is one text for the output unit, and with two groups the first one's name is used.
  EXPECT_EQ(DeviceText(316), RWCString("Stacker 0"));
}

TEST_F(Extensions, ListsBeyondTheirBoundsAddNothing) {
  Bins(1, 2);
  // The driver claims one group more than allowed. The whole list is then ignored, including the
  // valid "Stacker 0", while the registration itself still succeeds.
  driver_->reportedGroups = GExtensionManager::kMaxGroups + 1;
  ASSERT_EQ(Register(), 0);
  EXPECT_EQ(Unit("Stacker 0", GPaperHandlingDevice::kOutput), nullptr);
  EXPECT_FALSE(Stored(u"DEKBinPool"));
}

// ------------------------------------------------------------ documents

GState* StateWith(uint32_t key) { return new GState(key); }

// Gives null both for a command without a state and for a state without the key. What it returns
// still belongs to the command's state.
const MPersistentObject* Data(GCommand* command, uint32_t key) {
  return command->GetState() ? command->GetState()->FindByKey(key) : nullptr;
}

RWCString FirstText(const MPersistentObject* composite) {
  auto* text = composite ? dynamic_cast<GStringAttribute*>(composite->FindByClassId(GStringAttribute::kClassId))
                         : nullptr;
  return text ? text->GetValue() : RWCString("<none>");
}

// Starts each test with "Ext A" registered in slot 0, twelve bytes of settings and a scripted
// answer for most of the events in its mask.
class ExtensionDocuments : public Extensions {
 protected:
  void SetUp() override {
    Extensions::SetUp();
    if (HasFatalFailure()) return;
    Defaults(12);
    ASSERT_EQ(Register(), 0);
    // Bit 0x800 is in the mask but gets no answer below, and 0x1000 is left out, so the tests can
    // tell an event without data from one that is never sent.
    driver_->mask = 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800;
    Answer(0x20, "DS");
    Answer(0x80, "DS2");
    Answer(0x40, "DE");
    Answer(0x100, "DE2");
    Answer(0x200, "0123456789");
    Answer(0x400, "abcdefghij");
    // Borrowed from the services, so it must not be used after Fresh() or printer_.reset().
    manager_ = services_->GetExtensionManager();
  }
  // Queues the answer to one event. The length leaves out the terminating zero, so the manager has
  // to go by the length. Answers are found by their bit, so their order here need not match that
  // of the events.
  void Answer(uint32_t bit, const char* text) {
    ZkExtEventAnswer& answer = driver_->answers[driver_->answerCount++];
    answer.bit = bit;
    answer.length = static_cast<uint16_t>(std::strlen(text));
    std::memcpy(answer.data, text, answer.length);
  }
  GExtensionManager* manager_ = nullptr;
};

std::string Bytes(const GPassThroughCommand* command) {
  return std::string(reinterpret_cast<const char*>(command->GetData()), command->GetLength());
}

// Walks through one whole document. The start initializes the driver and stores the answers to
// 0x20 and 0x80 in the command's state under 985 and 986; page commands get pass-through data
// beside them; the end stores the answers to 0x40 and 0x100 under the same two keys and unloads
// the slot.
TEST_F(ExtensionDocuments, EventsAddDataAtTheBoundaries) {
  auto* start = new GDocumentStart();
  start->AdoptState(StateWith(246));
  manager_->CollectValues(start);
  EXPECT_EQ(driver_->initialized, 1);
  EXPECT_TRUE(manager_->IsSlotLoaded(0));
  EXPECT_EQ(FirstText(Data(start, 985)), RWCString("DS"));
  EXPECT_EQ(FirstText(Data(start, 986)), RWCString("DS2"));
  // Each of the two answers has been given back to the driver, so the texts in the state must be
  // copies.
  EXPECT_EQ(driver_->freed, 2);

  // After the page-boundary command, then before it.
  auto* end = new GPageEnd(StateWith(256), 0);
  GCommand* after = manager_->MakeCommands(end, 0);
  ASSERT_NE(after, end);
  auto* composite = dynamic_cast<GCommandComposite*>(after);
  ASSERT_NE(composite, nullptr);
  ASSERT_EQ(composite->GetChildCount(), 2u);
  EXPECT_EQ(composite->ChildAt(0), end);
  auto* pass = dynamic_cast<GPassThroughCommand*>(composite->ChildAt(1));
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(Bytes(pass), "0123456789");
  EXPECT_TRUE(pass->OwnsData());
  EXPECT_EQ(pass->GetLanguage(), GPassThroughCommand::kPcl5);
  // The composite has taken over the page command, so releasing it releases both children and
  // "end" must not be deleted separately.
  MPersistentObject::DeleteIfUnheld(after);

  auto* page = new GPageStart(StateWith(256), 0);
  GCommand* before = manager_->MakeCommandsForPage(page, 0);
  composite = dynamic_cast<GCommandComposite*>(before);
  ASSERT_NE(composite, nullptr);
  ASSERT_EQ(composite->GetChildCount(), 2u);
  pass = dynamic_cast<GPassThroughCommand*>(composite->ChildAt(0));
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(Bytes(pass), "abcdefghij");
  EXPECT_EQ(composite->ChildAt(1), page);
  MPersistentObject::DeleteIfUnheld(before);

  // Asked and answering nothing (0x800), or not asked (0x1000): the
  // command itself.
  auto* other = new GPageEnd(StateWith(256), 0);
  // With nothing to add, the command comes back without a composite around it and is still the
  // test's to release.
  EXPECT_EQ(manager_->MakeCommands(other, 1), other);
  EXPECT_EQ(manager_->MakeCommandsForPage(other, 1), other);
  MPersistentObject::DeleteIfUnheld(other);

  auto* documentEnd = new GDocumentEnd();
  documentEnd->AdoptState(StateWith(246));
  manager_->NotifyCommand(documentEnd);
  EXPECT_EQ(FirstText(Data(documentEnd, 985)), RWCString("DE"));
  EXPECT_EQ(FirstText(Data(documentEnd, 986)), RWCString("DE2"));
  EXPECT_EQ(driver_->terminated, 1);
  EXPECT_FALSE(manager_->IsSlotLoaded(0));
  EXPECT_EQ(manager_->GetCount(), 0);
  // The last two events come from the document end, before the driver is terminated. 0x1000 does
  // not appear because the mask lacks it.
  const std::vector<uint32_t> expected = {0x20, 0x80, 0x200, 0x400, 0x800, 0x40, 0x100};
  EXPECT_EQ(std::vector<uint32_t>(driver_->events, driver_->events + driver_->eventCount), expected);
  MPersistentObject::DeleteIfUnheld(start);
  MPersistentObject::DeleteIfUnheld(documentEnd);

  // Nothing is left to terminate when the services go.
  Fresh();
  EXPECT_EQ(driver_->terminated, 0);
}

TEST_F(ExtensionDocuments, AnOpenDocumentIsTerminatedOnceWhenTheManagerGoes) {
  auto* start = new GDocumentStart();
  start->AdoptState(StateWith(246));
  manager_->CollectValues(start);
  // A second document start without an end ends the first one.
  manager_->CollectValues(start);
  // Initialize and terminate stay paired: the second start closes the first document before
  // opening its own, and destroying the printer closes the one still open, giving two of each.
  EXPECT_EQ(driver_->terminated, 1);
  EXPECT_EQ(driver_->initialized, 2);
  printer_.reset();
  EXPECT_EQ(driver_->terminated, 2);
  MPersistentObject::DeleteIfUnheld(start);
}

// When the driver refuses to initialize, its own mask is not used. No scripted event reaches it,
// the state gets no data and page commands pass through unchanged.
TEST_F(ExtensionDocuments, AFailedInitializeLeavesOnlyTheDefaultMask) {
  driver_->initializeResult = 3;
  auto* start = new GDocumentStart();
  start->AdoptState(StateWith(246));
  manager_->CollectValues(start);
  EXPECT_EQ(manager_->GetEventMask(0), static_cast<uint32_t>(ZKEXT_EVENT_DEFAULT));
  EXPECT_EQ(Data(start, 985), nullptr);
  auto* end = new GPageEnd(StateWith(256), 0);
  EXPECT_EQ(manager_->MakeCommands(end, 0), end);
  EXPECT_EQ(driver_->eventCount, 0);
  MPersistentObject::DeleteIfUnheld(end);
  MPersistentObject::DeleteIfUnheld(start);
}

TEST_F(ExtensionDocuments, ExtensionsReachTheDriverServices) {
  driver_->valueId = 10;
  // Set to a value that differs from success, so that 0 afterwards proves the driver really called
  // back for value 10 during the document start.
  driver_->valueResult = 99;
  auto* start = new GDocumentStart();
  start->AdoptState(StateWith(246));
  manager_->CollectValues(start);
  EXPECT_EQ(driver_->manager, manager_);
  EXPECT_EQ(driver_->valueResult, 0);
  EXPECT_EQ(driver_->value, ZKEXT_LANGUAGE_PCL5);

  // The settings block: a 10-byte buffer takes the first 10 of 12 bytes.
  char buffer[16] = {};
  // A short buffer is still filled as far as it goes, and the result reports the shortfall. The
  // array is larger and zeroed, which ends the text after the tenth byte.
  EXPECT_EQ(zkext::GetExtSettings(buffer, 10, "Ext A", manager_), ZKEXT_SHORT_BUFFER);
  EXPECT_EQ(std::string(buffer), "abcdefghij");
  EXPECT_EQ(zkext::GetExtSettings(buffer, 12, "Ext A", manager_), ZKEXT_OK);
  // The results compare the buffer with the 12 stored bytes: 10 is short, 12 fits and 14 is long.
  // The name is looked up among the registered extensions, and a null manager is answered before
  // that can matter.
  EXPECT_EQ(zkext::GetExtSettings(buffer, 14, "Ext A", manager_), ZKEXT_LONG_BUFFER);
  EXPECT_EQ(zkext::GetExtSettings(buffer, 14, "Ext Z", manager_), ZKEXT_NOT_REGISTERED);
  EXPECT_EQ(zkext::GetExtSettings(buffer, 14, "Ext A", nullptr), ZKEXT_MISSING);
  EXPECT_EQ(zkext::SetExtSettings(buffer, 4, "Ext A", manager_), ZKEXT_UNSUPPORTED);

  ZKDrvServices table{};
  // A refused request must leave the table untouched, which the zeroed function pointer shows. The
  // accepted one fills it with the functions of zkext.
  EXPECT_EQ(zkext::DriverQueryInterface(49, &table), ZKEXT_UNSUPPORTED);
  EXPECT_EQ(table.GetValue, nullptr);
  EXPECT_EQ(zkext::DriverQueryInterface(50, &table), ZKEXT_OK);
  EXPECT_EQ(table.GetValue, &zkext::GetValue);
  EXPECT_EQ(table.SetExtSettings, &zkext::SetExtSettings);
  manager_->NotifyCommand(start);
  MPersistentObject::DeleteIfUnheld(start);
}

// A manager constructed without services has to cope with each call: no host record, no values and
// page commands handed back as they came.
TEST(ExtensionManagerAlone, WithoutOwnerNothingIsRegisteredOrAnswered) {
  GExtensionManager manager;
  EXPECT_EQ(manager.GetHostRecord(), nullptr);
  // The 7 is a marker: a refused GetValue must not write to the output, and a null output gives
  // the same answer.
  uint16_t out = 7;
  EXPECT_EQ(zkext::GetValue(10, &out, &manager), ZKEXT_MISSING);
  EXPECT_EQ(zkext::GetValue(10, nullptr, &manager), ZKEXT_MISSING);
  EXPECT_EQ(out, 7);
  auto* page = new GPageEnd();
  EXPECT_EQ(manager.MakeCommands(page, 0), page);
  MPersistentObject::DeleteIfUnheld(page);
}

}  // namespace extmgr_test
}  // namespace
