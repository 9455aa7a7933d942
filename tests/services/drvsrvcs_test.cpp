/*
 * Tests a driver's services object: which media and paper it offers, how device settings change
 * its configuration, and how stored settings go out to printer data and come back. The media and
 * paper tests build a bare StandInDefaults with just the parts they need, while the rest run
 * against a complete reference printer. Changes mostly enter through ApplySettings with a group of
 * key 365, and the results are read back by numeric key from the configuration trees or from the
 * services' own answers. Several checks call both the base class and the overriding layer, since
 * their answers differ.
 */
#include "services/drvsrvcs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/gstate.h"
#include "config/locinfo.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/resmap.h"
#include "persist/pstreams.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/osfactry.h"
#include "services/provreg.h"
#include "support/codecdefs.h"
#include "support/refprinter.h"

namespace {
namespace drvsrvcs_test {

using zktest::ReferencePrinter;
using zktest::StandInDefaults;

GValueAttribute* Value(uint32_t key, int16_t value) { return new GValueAttribute(value, key); }

// Reads a plain value or a range attribute; a null tree, an absent key or another kind of node is
// recorded as a failure. The test runs on after that, so -9999 is returned as a number no row
// expects.
int16_t ValueAt(MPersistentObject* tree, uint32_t key) {
  MPersistentObject* node = tree ? tree->FindByKey(key) : nullptr;
  if (auto* v = dynamic_cast<GValueAttribute*>(node)) return v->GetValue();
  if (auto* r = dynamic_cast<GRangeAttribute*>(node)) return r->GetValue();
  ADD_FAILURE() << "no value " << key;
  return -9999;
}

// The paper-handling unit of the reference printer with the name.
GPaperHandlingDevice* Unit(GDriverServices* services, const char* name) {
  std::unique_ptr<GCompositeIterator> it(services->GetPaperHandlingUnits()->CreateIterator());
  while (it->Advance()) {
    auto* unit = dynamic_cast<GPaperHandlingDevice*>(it->Current());
    RWCString unitName;
    if (unit && unit->GetName(unitName) == name) return unit;
  }
  ADD_FAILURE() << "no unit " << name;
  return nullptr;
}

// ------------------------------------------------------------ media list

// A services object whose printer holds one medium per row in its pool 189.
struct MarginRow {
  // Each row gives the printable area as stored in the pool, then on the next line the one
  // expected in the centred list, in the units of the 5100 by 6600 page.
  int16_t originX, extentX, originY, extentY;
  int16_t centredOriginX, centredExtentX, centredOriginY, centredExtentY;
};

TEST(DriverServicesMedia, CentredListTakesTheLargerMarginOnEachAxis) {
  // The far margin is page minus origin minus extent. In the first row it is 5100 - 150 - 4800 =
  // 150 across and 6600 - 120 - 6180 = 300 down. The larger of near and far becomes the margin on
  // both sides: down, 300 beats 120, so the origin is 300 and the extent 6600 - 2 * 300 = 6000. In
  // the last row the far margin of 1100 wins on both axes.
  const MarginRow rows[] = {
      {150, 4800, 120, 6180, 150, 4800, 300, 6000},  // far margins 150 / 300
      {100, 4900, 300, 6000, 100, 4900, 300, 6000},  // already centred
      {300, 4700, 0, 6600, 300, 4500, 0, 6600},      // far margin 100: origin kept
      {0, 4000, 500, 5000, 1100, 2900, 1100, 4400},  // far margins larger
  };
  auto* pool = new GMediaPool(189);
  for (const MarginRow& r : rows) {
    pool->Add(new GMedia("Letter", GShortPoint(5100, 6600), GShortPoint(r.extentX, r.extentY),
                         GShortPoint(r.originX, r.originY), 0, 1, 600, 600));
  }
  auto* configuration = new GConfiguration(198);
  configuration->Add(pool);
  StandInDefaults services(nullptr, configuration);
  EXPECT_EQ(services.GetMediaList(), services.GetMediaPool());  // no settings: the pool itself

  services.SetCurrentSettings(new GAttributeComposite(360));
  services.HeldCurrentSettings()->Add(Value(713, 1));
  GMediaPool* centred = services.GetMediaList();
  ASSERT_NE(centred, nullptr);
  ASSERT_NE(centred, services.GetMediaPool());
  EXPECT_EQ(services.GetMediaList(), centred);  // kept until the caches go stale
  // The centred list has to keep the order of the pool, since rows and media are matched by
  // position.
  std::unique_ptr<GCompositeIterator> it(centred->CreateIterator());
  for (const MarginRow& r : rows) {
    ASSERT_TRUE(it->Advance());
    auto* m = static_cast<GMedia*>(it->Current());
    EXPECT_EQ(m->GetPrintableOrigin()->x, r.centredOriginX);
    EXPECT_EQ(m->GetPrintableExtent()->x, r.centredExtentX);
    EXPECT_EQ(m->GetPrintableOrigin()->y, r.centredOriginY);
    EXPECT_EQ(m->GetPrintableExtent()->y, r.centredExtentY);
    EXPECT_EQ(m->GetPageSize()->x, 5100);
  }
  EXPECT_FALSE(it->Advance());

  services.InvalidateCaches(nullptr);
  GMediaPool* again = services.GetMediaList();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetChildCount(), 4u);
  // 711 picks the alternative list, which this printer lacks.
  services.HeldCurrentSettings()->Add(Value(711, 1));
  // No invalidation comes before this call, so 711 is looked at even while a centred list is
  // cached, and there is no falling back to the pool.
  EXPECT_EQ(services.GetMediaList(), nullptr);
}

// ------------------------------------------------------------ default paper

class CountryFactory : public zktest::TestFactory {
 public:
  static inline int32_t country = -1;  // -1: no locale record
  GLocaleInfo* ReadLocaleInfo() override {
    if (country < 0) return nullptr;
    auto* locale = new GLocaleInfo;
    locale->SetCountry(static_cast<uint32_t>(country));
    return locale;
  }
};

TEST(DriverServicesPaper, DefaultPaperByCountry) {
  zktest::TestStore store;
  CountryFactory factory;
  // The rows stand on either side of each change: 2 gives 1 and 3 gives 23, 49 and 50 differ, then
  // 59 and 60, and 599 and 600. So the fifties and the five hundreds tested here share paper 1, as
  // do a missing record and country 0.
  const struct {
    int32_t country;
    int16_t paper;
  } rows[] = {{44, 23}, {1, 1},   {55, 1},   {501, 1},  {-1, 1},  {0, 1},   {2, 1},
              {3, 23},  {49, 23}, {50, 1},   {59, 1},   {60, 23}, {499, 23}, {599, 1},
              {600, 23}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.country);
    CountryFactory::country = row.country;
    StandInDefaults services(nullptr, nullptr);
    EXPECT_EQ(services.GetDefaultPaperId(), row.paper);
    // Country 44 alone would give 23, so a row expecting 1 shows whether the id is worked out
    // again. For the same reason each row needs a services object of its own.
    CountryFactory::country = 44;  // computed once
    EXPECT_EQ(services.GetDefaultPaperId(), row.paper);
  }
}

TEST(DriverServicesPaper, AddUserFormTakesTheLowestFreeId) {
  // The ids run from 16385 to 17383, and the lowest free one is taken: 16385 and 16387 leave
  // 16386. An entry with id 17384, one past the end, or 5 blocks nothing.
  const struct {
    const char* what;
    std::vector<int16_t> taken;
    int16_t expected;  // 0: refused
  } rows[] = {
      {"empty list", {}, 16385},
      {"two taken", {16385, 16386}, 16387},
      {"a gap", {16385, 16387}, 16386},
      {"ids outside the range do not count", {5, 17384, 16385}, 16386},
      {"every id taken", {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StandInDefaults services(nullptr, nullptr);
    GAttributeComposite list(276);
    std::vector<int16_t> taken = row.taken;
    if (row.expected == 0) {
      for (int32_t id = 16385; id <= 17383; ++id) taken.push_back(static_cast<int16_t>(id));
    }
    for (int16_t id : taken) {
      list.Add(new GCustomMediaSize(id, ("Form " + std::to_string(id)).c_str(), 0, 100, 100, 0));
    }
    auto* size = new GCustomMediaSize(0, "New", 0, 850, 1100, 0);
    const uint32_t before = list.GetChildCount();
    EXPECT_EQ(services.AddUserForm(size, &list), row.expected ? 1 : 0);
    if (row.expected) {
      EXPECT_EQ(size->GetId(), row.expected);
      EXPECT_EQ(list.GetChildCount(), before + 1);
    } else {
      EXPECT_EQ(list.GetChildCount(), before);
      // A refused form is not taken over by the list, so it still belongs to the test.
      delete size;
    }
  }
}

// The id is chosen while the old form of that name still counts: 16385 and 16386 are in use, so
// the new one gets 16387 and not the id it replaces. The old entry goes and the new one is
// appended, which leaves Other in first place.
TEST(DriverServicesPaper, UserFormOfTheSameNameIsReplacedAndDeletedOnRequest) {
  StandInDefaults services(nullptr, nullptr);
  GAttributeComposite list(276);
  list.Add(new GCustomMediaSize(16385, "Mine", 0, 100, 100, 0));
  list.Add(new GCustomMediaSize(16386, "Other", 0, 100, 100, 0));
  auto* size = new GCustomMediaSize(0, "Mine", 0, 850, 1100, 0);
  ASSERT_EQ(services.AddUserForm(size, &list), 1);
  EXPECT_EQ(size->GetId(), 16387);
  ASSERT_EQ(list.GetChildCount(), 2u);
  const auto* first = static_cast<GCustomMediaSize*>(list.Children().TargetAt(0));
  EXPECT_EQ(*first->GetName(), RWCString("Other"));
  EXPECT_EQ(static_cast<GCustomMediaSize*>(list.Children().TargetAt(1)), size);
  EXPECT_EQ(services.DeleteUserForm(size, &list), 1);
  EXPECT_EQ(list.GetChildCount(), 1u);
  GCustomMediaSize stranger(16390, "Stranger", 0, 1, 1, 0);
  EXPECT_EQ(services.DeleteUserForm(&stranger, &list), 0);
}

// ------------------------------------------------------------ device settings

enum class Where { kGroup, kPrinter, kBackEnd };

// One value in the settings group and where it should turn up: source and value go in, and the
// expected number is read under the target key in the tree that where selects.
struct SettingRow {
  uint32_t source;
  int16_t value;
  Where where;
  uint32_t target;
  int16_t expected;
};

class ReferenceServices : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = printer_.Services();
    ASSERT_NE(services_, nullptr);
  }
  // Looks the tree up on each call, so a configuration that was replaced in between is not read
  // through an old pointer.
  MPersistentObject* Target(Where where) const {
    switch (where) {
      case Where::kGroup: return services_->GetPrinterConfiguration()->FindByKey(228);
      case Where::kPrinter: return services_->GetPrinterConfiguration();
      case Where::kBackEnd: return services_->GetMemberConfiguration(101);
    }
    return nullptr;
  }
  // Applies a device-settings group holding the values.
  int32_t Apply(std::initializer_list<MPersistentObject*> values) {
    auto* settings = new GState(365);
    for (MPersistentObject* v : values) settings->Add(v);
    const int32_t answer = services_->ApplySettings(settings);
    // Frees the group only if nothing has kept hold of it, which a plain delete could not tell.
    MPersistentObject::DeleteIfUnheld(settings);
    return answer;
  }

  ReferencePrinter printer_;
  GDriverServices* services_ = nullptr;
};

TEST_F(ReferenceServices, ApplySettingsMovesEachRowToItsPlace) {
  // The key often changes on the way: 925 arrives as 201 and 918 as 1011. One source may have two
  // targets, as 307 goes to 202 in both the back end and the group. Values may change too: 239 set
  // to 3 arrives as 0 under 226. All rows run on one printer, so each starts from what the rows
  // before left behind.
  const SettingRow rows[] = {
      {307, 500, Where::kBackEnd, 202, 500},   {307, 500, Where::kGroup, 202, 500},
      {307, 9000, Where::kBackEnd, 202, 6400},  // clamped to the range
      {925, 128, Where::kGroup, 201, 128},     {918, 1, Where::kGroup, 1011, 1},
      {308, 0, Where::kGroup, 204, 0},         {245, 0, Where::kPrinter, 245, 0},
      {310, 0, Where::kGroup, 231, 0},         {311, 7, Where::kPrinter, 311, 7},
      {239, 1, Where::kGroup, 226, 1},         {239, 3, Where::kGroup, 226, 0},
      {317, 4, Where::kBackEnd, 317, 4},       {441, 1, Where::kGroup, 441, 1},
      {915, 0, Where::kPrinter, 915, 0},
  };
  for (const SettingRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.source) + " = " + std::to_string(row.value));
    ASSERT_EQ(Apply({Value(row.source, row.value)}), 1);
    EXPECT_EQ(ValueAt(Target(row.where), row.target), row.expected);
  }
}

TEST_F(ReferenceServices, ApplySettingsWithoutSettingsChangesNothing) {
  const int16_t before = ValueAt(Target(Where::kGroup), 201);
  EXPECT_EQ(services_->ApplySettings(nullptr), 0);
  EXPECT_EQ(ValueAt(Target(Where::kGroup), 201), before);
  // A tree without group 365 is no source either.
  GAttributeComposite other(360);
  // In group 365 this value would move to 201; under key 360 it must not.
  other.Add(Value(925, 1));
  EXPECT_EQ(services_->ApplySettings(&other), 0);
  EXPECT_EQ(ValueAt(Target(Where::kGroup), 201), before);
}

TEST(DriverServicesOptions, InstalledOptionsByTheDeviceSettings) {
  // A null or -1 leaves the key out of the settings altogether, which is not the same as storing
  // 0: a tray flag of 0 is stored and says off. The last four fields are the expected state of
  // three units.
  struct Row {
    const char* what;
    const char* output;  // 316, null for none
    const char* input;   // 315
    int16_t trayFlag;    // 275, -1 for none
    int16_t fixedDefault;  // 274, -1 for none
    int16_t outputDefault;  // 213, -1 for none
    int32_t outputInstalled;
    int16_t outputMember;
    int32_t tray3Installed;
    int16_t standardMember;
  };
  // A unit counts as installed when its name is given under 316 or 315, and tray flag 275 reaches
  // Tray 3 Accessory as well. Key 274 moves the default member of Standard Input from 1 to 2; 9 is
  // not among its members, so 1 stays.
  const Row rows[] = {
      {"output accessory named", "Output Accessory", nullptr, -1, -1, 2, 1, 2, 0, 1},
      {"another output name", "Other", nullptr, -1, -1, 2, 0, 2, 0, 1},
      {"input accessory named", nullptr, "Tray 3 Accessory", -1, -1, -1, 0, 2, 1, 1},
      {"tray flag finds tray 5", nullptr, nullptr, 1, -1, -1, 0, 2, 1, 1},
      {"tray flag off", nullptr, nullptr, 0, -1, -1, 0, 2, 0, 1},
      {"fixed unit default", nullptr, nullptr, -1, 2, -1, 0, 2, 0, 2},
      {"fixed unit default it lacks", nullptr, nullptr, -1, 9, -1, 0, 2, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new printer for each row, since what one row installs could carry over to the next.
    ReferencePrinter printer;
    GDriverServices* services = printer.Services();
    ASSERT_NE(services, nullptr);
    auto* settings = new GState(365);
    if (row.output) settings->Add(new GStringAttribute(row.output, 316));
    if (row.input) settings->Add(new GStringAttribute(row.input, 315));
    if (row.trayFlag >= 0) settings->Add(Value(275, row.trayFlag));
    if (row.fixedDefault >= 0) settings->Add(Value(274, row.fixedDefault));
    if (row.outputDefault >= 0) settings->Add(Value(213, row.outputDefault));
    ASSERT_EQ(services->ApplySettings(settings), 1);
    MPersistentObject::DeleteIfUnheld(settings);
    EXPECT_EQ(Unit(services, "Output Accessory")->IsInstalled(), row.outputInstalled);
    EXPECT_EQ(Unit(services, "Output Accessory")->GetDefaultMemberKey(), row.outputMember);
    EXPECT_EQ(Unit(services, "Tray 3 Accessory")->IsInstalled(), row.tray3Installed);
    EXPECT_EQ(Unit(services, "Standard Input")->GetDefaultMemberKey(), row.standardMember);
  }
}

TEST_F(ReferenceServices, StoredDEKObjectsAreTakenOnlyOfTheirKind) {
  GOSFactory* factory = GetOSFactory();
  // A tray mapping of the right kind replaces the model's.
  auto* trays = new GResourceMappingList(84);
  trays->AddMapping(new GResourceMapping(1, 15, 1, 0));
  ASSERT_EQ(factory->SaveObject(services_, u"DEKOSTrayMap", trays), 1);
  delete trays;
  // A printer-language tray map for the back end.
  auto* pdl = new MAssociationList(85);
  pdl->AddAssociation(new MPersistentAssociation(Value(0, 1), Value(0, 99), 0));
  ASSERT_EQ(factory->SaveObject(services_, u"DEKPDLTrayMap", pdl), 1);
  delete pdl;
  // ApplySettings also fetches the stored objects, so an empty group is enough to bring them in.
  ASSERT_EQ(Apply({}), 1);
  ASSERT_NE(services_->GetTrayMapping(), nullptr);
  EXPECT_EQ(services_->GetTrayMapping()->GetChildCount(), 1u);
  EXPECT_EQ(services_->GetMemberConfiguration(101)->FindByKey(85)->GetChildCount(), 1u);

  // Objects of the wrong kind are refused and reported; what the printer
  // had stays.
  const GResourceMappingList* held = services_->GetTrayMapping();
  // Has the key of a tray mapping, 84, but is a plain composite, so the refusal has to rest on the
  // kind of object and not on its key.
  auto* wrong = new GAttributeComposite(84);
  ASSERT_EQ(factory->SaveObject(services_, u"DEKOSTrayMap", wrong), 1);
  delete wrong;
  auto* pool = new GAttributeComposite(90);
  pool->Add(Value(1, 1));  // no paper-handling unit
  ASSERT_EQ(factory->SaveObject(services_, u"DEKBinPool", pool), 1);
  delete pool;
  RWClearInputErrors();
  ASSERT_EQ(Apply({}), 1);
  EXPECT_GE(RWInputErrorCount(), 2u);
  EXPECT_EQ(services_->GetTrayMapping(), held);
  EXPECT_EQ(services_->GetPaperHandlingUnits()->GetChildCount(), 4u);
}

TEST_F(ReferenceServices, AnswersTheQueriesOfTheModel) {
  EXPECT_EQ(services_->QueryDevice(), GDriverServices::kNoQueryChannel);
  EXPECT_EQ(services_->GetCachedValue339(), 1);
  // Extension gate: support level 984 of the model is 0.
  EXPECT_EQ(services_->RegisterExtension(RWWString(), 0), 0);
  EXPECT_EQ(services_->RegisterExtension(RWWString(u"ZKEXT.DLL"), 0), GDriverServices::kExtensionsOff);
  // With level 984 at 0 an extension that is named is turned away, while an empty name just asks
  // for the level. Raised to 3, the level is what the empty name gets back, and a module that
  // cannot be found has an answer of its own.
  static_cast<GValueAttribute*>(services_->GetPrinterConfiguration()->FindByKey(984))->SetValue(3);
  EXPECT_EQ(services_->RegisterExtension(RWWString(), 0), 3);
  EXPECT_EQ(services_->RegisterExtension(RWWString(u"../../evil.so"), 0),
            GDriverServices::kExtensionMissing);
  // Forms and paper ids.
  int16_t paper = 0;
  uint16_t form = 0;
  ASSERT_EQ(services_->FormIndexToPaperId(9, paper), 1);
  EXPECT_EQ(paper, 23);
  ASSERT_EQ(services_->PaperIdToFormIndex(1, form), 1);
  EXPECT_EQ(form, 1);
  // The mapping-only answers of the base; the spooler layer adds user forms.
  EXPECT_EQ(services_->GDriverServices::PaperIdToFormIndex(17384, form), 0);
  EXPECT_EQ(services_->GDriverServices::CanUseForm(0, 600, 600, 1, 9), 1);
  EXPECT_EQ(services_->GDriverServices::CanUseForm(0, 600, 600, 1, 999), 1);  // no current settings
  EXPECT_EQ(services_->CanUseForm(0, 600, 600, 1, 999), 0);  // no such spooler form
  // Trays, resolutions and the tray check.
  EXPECT_EQ(services_->HasOSBin(7), 1);
  EXPECT_EQ(services_->HasOSBin(3), 0);  // tray 3 is not installed
  EXPECT_EQ(services_->HasValuePair(600, 600), 1);
  EXPECT_EQ(services_->HasValuePair(600, 300), 0);
  // 0x4000 is 16384, one below the first user form id. The base answers 2 here, while the override
  // answers 0 for the same arguments.
  EXPECT_EQ(services_->GDriverServices::CheckPaperForTray(nullptr, 0x4000, 0, 600, 600), 2);
  // The spooler layer checks the medium of the paper's form; the custom
  // size has no spooler form to make one of.
  EXPECT_EQ(services_->CheckPaperForTray(nullptr, 0x4000, 0, 600, 600), 0);
  EXPECT_EQ(services_->CheckPaperForTray(nullptr, 1, 0, 600, 600), 1);
  EXPECT_EQ(services_->CheckPaperForTray(nullptr, 99, 0, 600, 600), 2);
  EXPECT_EQ(services_->GDriverServices::GetDriverFilePath(), RWWString(u"ZKUIRES.DLL"));
  // The spooler layer puts the module's directory in front.
  const std::string path = services_->GetDriverFilePath().ToUtf8();
  const std::string directory = GetOSFactory()->GetModuleDirectory().ToUtf8();
  EXPECT_FALSE(directory.empty());
  EXPECT_EQ(path.substr(0, directory.size()), directory);
  // The file name is 11 characters long. The limit of 12 more than the directory leaves room for
  // just one separator between the two.
  EXPECT_EQ(path.substr(path.size() - 11), "ZKUIRES.DLL") << path;
  EXPECT_LE(path.size(), directory.size() + 12) << path;
  EXPECT_TRUE(services_->IsKnownMediaType(257));
  EXPECT_FALSE(services_->IsKnownMediaType(999));
  // Media: every mapped medium at 600 dpi upright lies within the custom
  // bounds; with user data only the matching one counts as found.
  int32_t counter = 0;
  EXPECT_EQ(services_->EnumerateMedia(nullptr, nullptr, 0, 600, 600, 1, 1, counter), 1);
  EXPECT_EQ(counter, 11);
  uint16_t wanted = 20;
  // Captures nothing, so it can be passed as a plain function, and the wanted code comes in
  // through the data pointer, which must point to a uint16_t. It returns 0 on a hit to end the
  // walk and 1 to go on; found carries the result back.
  auto match = [](GMedia*, GResourceMapping* entry, int32_t, void* data, int32_t& found) -> int32_t {
    found = entry && entry->GetMappedCode() == *static_cast<uint16_t*>(data);
    return found ? 0 : 1;
  };
  EXPECT_EQ(services_->EnumerateMedia(match, &wanted, 0, 600, 600, 1, 0, counter), 1);
  wanted = 4;
  EXPECT_EQ(services_->EnumerateMedia(match, &wanted, 0, 600, 600, 1, 0, counter), -1);
  EXPECT_EQ(counter, 11);
  // Trays of the installed paper sources: the standard input's four.
  EXPECT_EQ(services_->EnumerateWithCallback(nullptr, nullptr, 1, counter), 1);
  EXPECT_EQ(counter, 4);
}

// A device-query provider whose channel answers with the number of
// settings the printer configuration holds at the top.
class QueryProvider : public GProvider {
 public:
  class Channel : public GChannelBase {
   public:
    using GChannelBase::GChannelBase;
    bool IsReady() override { return true; }
    uint16_t Query(GConfiguration* configuration, int32_t flag) override {
      // 77 comes back only if a configuration was passed and the flag is 1, so seeing it in the
      // test proves that both arguments arrived.
      return configuration && flag == 1 ? 77 : 1;
    }
  };
  uint32_t GetCapabilities() override { return kGDeviceQueryKind; }
  GChannelBase* OpenQueryChannel(GDriverServices* services, const RWCString&, uint32_t,
                                 const RWWString& port) override {
    ports.push_back(port);
    return new Channel(this, services, port);
  }
  std::vector<RWWString> ports;
};

TEST_F(ReferenceServices, QueryDeviceAsksTheChannelForThePrintersPort) {
  QueryProvider provider;
  ASSERT_EQ(GetProviderRegistry()->Register(&provider, "Query Test"), 0);
  EXPECT_EQ(services_->QueryDevice(), 77);
  // The provider lives on the stack, so it has to leave the registry before the test ends. With it
  // gone, the query finds no channel again.
  GetProviderRegistry()->Unregister("Query Test");
  ASSERT_EQ(provider.ports.size(), 1u);
  EXPECT_EQ(provider.ports[0], services_->GetPortName());
  EXPECT_EQ(services_->QueryDevice(), GDriverServices::kNoQueryChannel);
}

TEST_F(ReferenceServices, DefaultAndNamedSettings) {
  MPersistentObject* defaults = services_->CreateDefaultSettings();
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->GetKey(), 360u);
  MPersistentObject* document = defaults->FindByKey(362);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->FindByKey(259), nullptr);  // the medium gave way to the paper id
  EXPECT_EQ(ValueAt(document, 260), services_->GetDefaultPaperId());
  EXPECT_NE(defaults->FindByKey(363), nullptr);

  EXPECT_EQ(ValueAt(defaults, 296), 0);
  // The name is matched without regard to case. Applying it changes 296 from 0 to 1 in the tree
  // that was passed in; an unknown name answers 0.
  EXPECT_EQ(services_->ApplyNamedSettings(RWWString(u"dRaFt"), defaults), 1);
  EXPECT_EQ(ValueAt(defaults, 296), 1);
  EXPECT_EQ(services_->ApplyNamedSettings(RWWString(u"Nothing"), defaults), 0);
  MPersistentObject::DeleteIfUnheld(defaults);
}

TEST_F(ReferenceServices, ResaveThroughCodecKeepsATreeLargerThanItsFirstBuffer) {
  // The string alone takes 6000 bytes, and the length check below shows that none of it was cut
  // off. Value 925 is added after it, to show that the rest of the tree came through too.
  const std::string big(6000, 'x');
  auto* settings = new GState(365);
  settings->Add(new GStringAttribute(big.c_str(), 315));
  settings->Add(Value(925, 96));
  ASSERT_EQ(services_->ResaveThroughCodec(settings, nullptr), 1);
  MPersistentObject* back = GetOSFactory()->RestoreObject(services_, u"365", 0);
  ASSERT_NE(back, nullptr);
  auto* text = dynamic_cast<GStringAttribute*>(back->FindByKey(315));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetValue().Length(), big.size());
  EXPECT_EQ(ValueAt(back, 925), 96);
  MPersistentObject::DeleteIfUnheld(back);
  EXPECT_EQ(services_->ResaveThroughCodec(nullptr, nullptr), 0);
  EXPECT_EQ(services_->ConvertStoredObject("NoSuchObject"), 0);
}

TEST_F(ReferenceServices, StoredObjectsInTheTextFormAreConverted) {
  auto* settings = new GState(365);
  settings->Add(Value(925, 32));
  std::vector<char> block(4096);
  int64_t used = 0;
  {
    // The inner block ends the stream before the bytes are used. Flushing comes before Position is
    // read, so that bytes still buffered are part of the length.
    GPersistentOutputStream out(block.data(), block.size(), kTextStreamFormat);
    WriteObjectPointerToStream(*out.Stream(), settings);
    out.Stream()->FlushOutput();
    used = out.Position();
  }
  MPersistentObject::DeleteIfUnheld(settings);
  ASSERT_GT(used, 0);
  ASSERT_EQ(GetOSFactory()->WritePrinterDataChunks(services_, u"365", block.data(),
                                                   static_cast<uint32_t>(used)), 1);
  EXPECT_EQ(GetOSFactory()->RestoreObject(services_, u"365", 0), nullptr);  // not yet binary
  // The number serves as the name 365, and the object read in text form is written back under it
  // in the binary form that RestoreObject accepts.
  ASSERT_EQ(services_->ConvertStoredObjectByNumber(365), 1);
  MPersistentObject* back = GetOSFactory()->RestoreObject(services_, u"365", 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetKey(), 365u);
  EXPECT_EQ(ValueAt(back, 925), 32);
  MPersistentObject::DeleteIfUnheld(back);
}

}  // namespace drvsrvcs_test
}  // namespace
