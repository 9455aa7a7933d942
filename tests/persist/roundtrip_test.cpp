// Every persistable class, populated, through every stored form: it comes
// back equal, saves again to the same bytes, and its stored size is the
// bytes written. Add a row for each new class: a class the factory knows
// without a row here fails ClassesTable.EveryRegisteredClassHasARow.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/color.h"
#include "config/colorattr.h"
#include "config/custmed.h"
#include "config/devfont.h"
#include "config/dither.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/locinfo.h"
#include "config/margins.h"
#include "config/media.h"
#include "config/optmedia.h"
#include "config/palette.h"
#include "config/paperdev.h"
#include "config/pmdver.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "persist/countptr.h"
#include "persist/dynlib.h"
#include "persist/passoc.h"
#include "persist/pcomposite.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/factory.h"
#include "rw/rwstore.h"
#include "services/pmldesc.h"
#include "services/plrprov.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "support/tempdir.h"

namespace {
namespace roundtrip_test {

// One row of the table. The function makes a new object on each call and the caller takes it over;
// the name ends up in the test's name, so it must differ from the others even after its
// punctuation and spaces become underscores.
struct Case {
  const char* name;
  std::function<MPersistentObject*()> make;
};

// The id also sets the last argument, 41 for id 1 and 42 for id 2, so two mappings taken for each
// other differ in two fields.
MPersistentObject* Mapping(uint32_t id) { return new GResourceMapping(id, 7, -3, 40 + id); }

// Builds a graph rather than a tree: the outer and the inner composite hold the same mapping.
// Restoring it takes one object with two references to it, and the empty composite at the end
// shows whether reading is still in step after the repeated reference.
MPersistentObject* Composite() {
  auto* c = new MPersistentComposite(11);
  auto* shared = Mapping(1);
  c->Add(shared);
  auto* inner = new MPersistentComposite(12);
  inner->Add(shared);  // stored once, referred to again
  inner->Add(Mapping(2));
  c->Add(inner);
  c->Add(new MPersistentComposite(13));
  return c;
}

MPersistentObject* Configuration() {
  auto* config = new GConfiguration(198);
  // Includes bit 0, the lowest; all three lie below the 20 given as the second argument.
  const uint32_t bits[] = {0, 5, 17};
  config->Add(new GCapabilities(301, 20, bits, 3));
  auto* group = new GConfiguration(365);
  group->Add(Mapping(3));
  config->Add(group);
  return config;
}

// Covers an association with both sides, one without its second and one without its first. A
// missing side has to come back missing, and the whole configuration in the last one shows that a
// side can be a nested object tree.
MPersistentObject* Associations() {
  auto* list = new MAssociationList(84);
  list->Add(new MPersistentAssociation(Mapping(1), Mapping(2), 5));
  list->Add(new MPersistentAssociation(Mapping(3), nullptr, 6));
  list->Add(new MPersistentAssociation(nullptr, Configuration(), 7));
  return list;
}

MPersistentObject* Mappings() {
  auto* list = new GResourceMappingList(191);
  list->AddMapping(new GResourceMapping(1, 7, 261, 0));
  list->AddMapping(new GResourceMapping(2, 7, -1, 0));
  return list;
}

// Here the repeated member sits twice in the same group, with a nested group stored between the
// two, so the second reference reaches back over other objects.
MPersistentObject* AttributeGroup() {
  auto* c = new GAttributeComposite(107);
  auto* shared = new GValueAttribute(1, 1);
  shared->SetPending(0);
  c->Add(shared);
  auto* inner = new GAttributeComposite(2);
  inner->Add(new GStringAttribute("in", 3));
  inner->SetPending(0);
  c->Add(inner);
  c->Add(shared);  // stored once, referred to again
  return c;
}

MPersistentObject* EnumeratedSetting() {
  auto* e = new GEnumAttribute(5);
  e->Add(new GValueAttribute(1, 1));
  e->Add(new GValueAttribute(2, 2));
  // Comes after both options are in, so what is saved is a selection that was moved, not just the
  // one the options were added with.
  e->SelectNext();
  return e;
}

// Nests a state within a state and mixes range, enumerated and display string attributes, so
// members of different classes are restored from one list.
MPersistentObject* State() {
  auto* s = new GState(243);
  auto* doc = new GState(246);
  doc->Add(new GRangeAttribute(0, 10, 1, 3, 4));
  s->Add(doc);
  s->Add(EnumeratedSetting());
  s->Add(new GDisplayStringAttribute(6, 12, "Letter", "zkres"));
  return s;
}

// Paper model.
GMedia* Letter(int32_t orientation = 0) {
  // The sizes agree with each other: 8.5 by 11 inches at 600 per inch is 5100 by 6600, and an
  // offset of 100 on each side leaves 4900 by 6400. Keep them in step when changing one, and note
  // that MediaPool looks this medium up by its orientation and 600.
  return new GMedia("Letter", {5100, 6600}, {4900, 6400}, {100, 100}, orientation, 1, 600, 600,
                    190, 2, "US Letter", "LETTER");
}

MPersistentObject* MediaPool() {
  auto* pool = new GMediaPool(189);
  pool->Add(Letter(0));
  pool->Add(Letter(90));
  // The two media differ only in orientation, so asking for 90 selects the second; a restored pool
  // that fell back to its first medium would not compare equal.
  pool->Select(pool->FindMedia(1, 90, 600));
  return pool;
}

// Fills a device's keyed members with the cases that are stored differently: a group under two
// keys, an empty entry and a group without members. Key 17 goes in before 1, 2 and 3, so the keys
// do not arrive in ascending order.
MPersistentObject* PaperSourceUnit() {
  auto* unit = new GPaperHandlingDevice(10600, "Trays", GPaperHandlingDevice::kPaperSource, 1, 1,
                                        2, 1, "Trays", "zkres", 92);
  auto* trays = new GAttributeComposite(91);
  trays->Add(new GTray(GTray::kTray1Text, "Tray 1", 1, 3, 4, 250, 125, Letter(), "Tray 1",
                       "zkres", 258));
  trays->Add(new GTray("Tray 2", 2, 259));
  // Two separate GCountedPtr objects can be made from the same raw pointer because the count is
  // kept in the object itself, not in the pointer.
  unit->AddMember(17, GCountedPtr(trays));
  unit->AddMember(1, GCountedPtr(trays));  // stored once, referred to again
  unit->AddMember(2, GCountedPtr());       // an empty entry is stored as nil
  unit->AddMember(3, GCountedPtr(new GAttributeComposite(93)));
  return unit;
}

MPersistentObject* FormToTray() {
  auto* db = new GFormToTrayDatabase(82);
  db->SetAssignment(1, 9, 11101);
  db->SetAssignment(2, 0, 11913);
  return db;
}

// The first record counts up from 1 and the second from 0xFFFFFF00, so at index 2 they hold 3 and
// 0xFFFFFF02. The large values show up any loss of the upper bits on the way through a stored
// form.
MPersistentObject* MarginPool() {
  auto* pool = new GMarginPool;
  MarginRecord a, b;
  for (uint32_t i = 0; i < MarginRecord::kValues; ++i) {
    a.values[i] = 1 + i;
    b.values[i] = 0xFFFFFF00u + i;
  }
  // Both records are locals that end with this function while the pool lives on, so their
  // addresses are good only during the calls.
  pool->AddRecord(&a);
  pool->AddRecord(&b);
  return pool;
}

MPersistentObject* OptionMedia() {
  auto* list = new GOptMediaComposite(259, 0xBEEF);
  // The keys are out of order on purpose of coverage: a restored list must keep the sequence 1,
  // 0xFFFF, 26, and 0xFFFF is the largest value a uint16_t holds.
  for (uint16_t key : {1, 0xFFFF, 26}) list->AppendKey(key);
  return list;
}

// Makes a separate state on each call, so commands built from it do not share one, unlike the
// repeated members in the composites above.
GState* CommandState(uint32_t key) {
  auto* state = new GState(key);
  state->Add(new GValueAttribute(2, 1));
  state->Add(new GStringAttribute("Letter", 2));
  return state;
}

MPersistentObject* PassThrough() {
  // Static, so the bytes outlive this function whichever way the command refers to them before
  // CopyData.
  static const uint8_t bytes[] = {0x1B, 'E'};
  auto* command = new GPassThroughCommand(bytes, 2, GPassThroughCommand::kPcl5, 0);
  command->CopyData();  // restored bytes are owned
  return command;
}

MPersistentObject* CommandList() {
  auto* list = new GCommandComposite(CommandState(244), 0);
  list->Add(new GPageStart(CommandState(256), 0));
  list->Add(new GDownloadHeaderCommand(1, 0));
  list->Add(new GPageEnd);
  // Runs after the last Add, so the list is saved in its unchanged state with all members in
  // place.
  list->ClearChanged();
  return list;
}

GDeviceFontDescription* FontDescription() {
  GCharacterSetList codes;
  codes.Append(16);
  codes.Append(2);
  return new GDeviceFontDescription("Courier", "\x1B(s0p#HEIGHTv#WIDTHH", 16, codes, 400, 0, 48,
                                    1, 0, 12, 7, 1);
}

GDeviceFontList* FontList() {
  auto* list = new GDeviceFontList(416);
  const std::unique_ptr<GDeviceFontDescription> font(FontDescription());
  // The original font is freed when this function returns, so the list must hold a copy of its
  // own, not a reference to it.
  list->Append(*font);
  list->SetHeaderValue(3);
  auto* ids = new MAssociationList(0);
  ids->AddAssociation(new MPersistentAssociation(new GPersistableULong(7),
                                                 new GStringAttribute("Courier Bold", 0), 0));
  // The table is handed over here and is not freed by this function, unlike the font above.
  list->SetIdTable(ids);
  return list;
}

MPersistentObject* VersionInfo() {
  auto* info = new GPMDVersionInfo(0x00010002, 0x00030004, 7, 5);
  info->AddName("one");
  info->AddName("two");
  // Different numbers in the two fields, so reading them back in the wrong order gives an unequal
  // object.
  info->SetFirstNumber(11);
  info->SetSecondNumber(12);
  return info;
}

MPersistentObject* BinaryData() {
  // Starts with a zero byte and ends with values above 0x7F, so the data survives only if it is
  // handled by its length and not as text. The block comes from new[] because the value, with its
  // owns argument of 1, takes it over.
  auto* bytes = new uint8_t[4]{0, 0x1B, 0x80, 0xFF};
  return new GBinaryData(bytes, 4, 1, 13);
}

// Rows hold functions, not objects, so nothing is constructed until a test asks for it and each
// test gets its own instance. A class may have several rows; the empty and default ones are there
// because a count of zero or a missing member takes a different path from a filled one.
const Case kCases[] = {
    {"MPersistentComposite", Composite},
    {"GConfiguration", Configuration},
    {"GCapabilities",
     [] {
       // Bit 11 is the last one that fits below the size of 12, which checks the upper edge of the
       // set.
       const uint32_t bits[] = {1, 8, 11};
       return new GCapabilities(17, 12, bits, 3);
     }},
    {"GCapabilities without bits", [] { return new GCapabilities(18); }},
    {"MPersistentAssociation", [] { return new MPersistentAssociation(Mapping(1), Mappings(), 3); }},
    {"MAssociationList", Associations},
    {"GResourceMapping", [] { return Mapping(9); }},
    {"GResourceMappingList", Mappings},
    {"empty composite", [] { return new MPersistentComposite; }},
    {"GRGBColor", [] { return new GRGBColor(12, 200, 7, 255); }},
    {"GPaletteTable",
     [] {
       // The colors are locals passed by address and are gone once the lambda returns, so the
       // table cannot go on using these pointers.
       const GRGBColor a(1, 2, 3, 255), b(4, 5, 6, 0);
       return new GPaletteTable(std::vector<const GColor*>{&a, &b});
     }},
    {"GDitherMatrix",
     [] {
       // Six cells for a matrix of 3 by 2; the array has to match the product of the first two
       // arguments.
       const uint8_t cells[6] = {0, 128, 255, 64, 192, 32};
       auto* m = new GDitherMatrix(3, 2, cells, 600, 300, 1, 2, -1, 330);
       // Only the top bit is set, a value that does not fit a signed 32-bit number.
       m->SetExtraValue(0x80000000u);
       return m;
     }},
    {"GAttributeComposite", AttributeGroup},
    {"empty GAttributeComposite", [] { return new GAttributeComposite(9); }},
    {"GState", State},
    {"GEnumAttribute", EnumeratedSetting},
    {"GEnumAttribute without options", [] { return new GEnumAttribute(8); }},
    {"GRangeAttribute", [] { return new GRangeAttribute(-3, 300, 3, 42, 104); }},
    {"GValueAttribute negative", [] { return new GValueAttribute(-5, 100); }},
    {"GValue32Attribute", [] { return new GValue32Attribute(0xFFFFFFFFu, 101); }},
    {"GStringAttribute", [] { return new GStringAttribute("text", 102); }},
    {"GStringAttribute empty", [] { return new GStringAttribute("", 103); }},
    {"GDisplayString", [] { return new GDisplayString(7, "Letter", "zkres.dll"); }},
    {"GDisplayString empty", [] { return new GDisplayString(0, "", ""); }},
    {"GDisplayStringAttribute", [] { return new GDisplayStringAttribute(105, 9, "A4", ""); }},
    {"GMedia", [] { return Letter(90); }},
    {"default GMedia", [] { return new GMedia; }},
    {"GMediaPool", MediaPool},
    {"empty GMediaPool", [] { return new GMediaPool(195); }},
    {"GTray with medium",
     [] {
       return new GTray(GTray::kAutoSelectText, "Auto", 7, -2, 9, 500, 0, Letter(), "Auto Select",
                        "", 261);
     }},
    {"GTray without medium", [] { return new GTray("Tray 3", 3, 262); }},
    {"GBin",
     [] { return new GBin(0, "Face up", 2, 1, 2, 50, 10, 3, 1, "Face up", "zkres", 7); }},
    {"GPaperHandlingDevice", PaperSourceUnit},
    {"empty GPaperHandlingDevice",
     [] { return new GPaperHandlingDevice("Bins", 1, 0, 0, 0, 0, 94); }},
    {"GFormToTrayDatabase", FormToTray},
    {"empty GFormToTrayDatabase", [] { return new GFormToTrayDatabase; }},
    {"GFormToTrayAssociation", [] { return new GFormToTrayAssociation(-3, 260, 11105); }},
    {"GCustomMediaSize",
     [] { return new GCustomMediaSize(0x4000, "Mine", kUnitMicrometre, 1, 2, 276); }},
    {"GMarginPool", MarginPool},
    {"empty GMarginPool", [] { return new GMarginPool(12); }},
    {"GOptMediaComposite", OptionMedia},
    {"GBookletComposite",
     [] {
       auto* list = new GBookletComposite(4, 5);
       list->AppendKey(2);
       return list;
     }},
    {"empty GBookletComposite", [] { return new GBookletComposite; }},
    {"GDocumentStart", [] { return new GDocumentStart(u"Report", u"out.prn", nullptr, CommandState(246), 0); }},
    {"GDocumentEnd", [] { return new GDocumentEnd(u"Report", u"out.prn", 0); }},
    {"GManualDuplexFirstHalf",
     [] { return new GManualDuplexFirstHalf(u"Report", u"out.prn", CommandState(246), 0); }},
    {"GPageStart", [] { return new GPageStart(CommandState(256), 0); }},
    {"GPageEnd", [] { return new GPageEnd(3); }},
    {"GJobAbort", [] { return new GJobAbort; }},
    {"GErrorCommand", [] { return new GErrorCommand(601, nullptr, 0); }},
    {"GNoCommand", [] { return new GNoCommand; }},
    {"GNullCommand", [] { return new GNullCommand; }},
    {"GPassThroughCommand", PassThrough},
    {"GDownloadHeaderCommand", [] { return new GDownloadHeaderCommand(2, 0); }},
    {"GCommandComposite", CommandList},
    {"GColorMap", [] { return new GColorMap(16, 1); }},
    {"GHalftone", [] { return new GHalftone(41, 2); }},
    {"GHalftoneEnhanced", [] { return new GHalftoneEnhanced(-1, 2); }},
    {"GNeutralGrays", [] { return new GNeutralGrays(70, 3); }},
    {"GEdgeControl", [] { return new GEdgeControl(93, 4); }},
    {"GSRGBColor", [] { return new GSRGBColor(0x7FFFFFFF, 5); }},
    {"GHuewiseAttribute", [] { return new GHuewiseAttribute(295, 1, 2, 3, 4, 5, 255); }},
    {"GHuewiseEnhancedAttribute",
     [] { return new GHuewiseEnhancedAttribute(295, 1, 2, 3, 4, 5, 6, 7, 255); }},
    {"GDeviceFontDescription", FontDescription},
    {"GDeviceFontList", FontList},
    {"GPMDVersionInfo", VersionInfo},
    {"GLocaleInfo", [] { return new GLocaleInfo(14); }},
    {"GDynamicLibrary", [] { return new GDynamicLibrary(RWWString(u"zkres.dll")); }},
    {"GBinaryData", BinaryData},
    {"empty GBinaryData", [] { return new GBinaryData(15); }},
    {"GSelectionString", [] { return new GSelectionString("Letter", -2, 16); }},
    {"GPersistableLong", [] { return new GPersistableLong(-7); }},
    {"GPersistableULong", [] { return new GPersistableULong(0xFFFFFFF0u); }},
    {"GPMLDescriptor", [] { return new GPMLDescriptor(u"Tray 1", 7, "ready"); }},
    {"GPLRProvider",
     [] {
       auto* provider = new GPLRProvider;
       // Both lists are reached by reference and filled in place, each with an attribute of a
       // different class, so one list restored in place of the other is noticed.
       provider->GetFirstList().Add(new GValueAttribute(3, 11));
       provider->GetSecondList().Add(new GStringAttribute("agent", 12));
       return provider;
     }},
    {"GDeviceFontListComposite",
     [] {
       auto* fonts = new GDeviceFontListComposite;
       fonts->Add(FontList());
       return fonts;
     }},
};

// Adds nothing to the gtest base; it exists to give the tests their Case parameter.
class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryForm) {
  // The counted pointer takes over the new object and frees it when the test ends, also after a
  // failed expectation.
  const GCountedPtr object(GetParam().make());
  zktest::ExpectRoundTrip(*object.Get());
}

// gtest accepts only letters, digits and underscores in these names, so "GCapabilities without
// bits" becomes GCapabilities_without_bits.
INSTANTIATE_TEST_SUITE_P(Classes, RoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Every class the factory can make has a row above, so that a new class is
// not left out of the round trips. Classes of the tests themselves
// (named Zk...) and of the object library (RW...) are not the framework's.
TEST(ClassesTable, EveryRegisteredClassHasARow) {
  // Holds the class of each row's outermost object. A class that appears only as a member inside
  // another row's object does not count as covered and needs a row of its own.
  std::set<RWClassID> covered;
  for (const Case& c : kCases) {
    const GCountedPtr object(c.make());
    covered.insert(object->ClassId());
  }
  const std::vector<RWClassID> ids = RWFactoryClassIds();
  // Without this, an empty list of registered classes would skip the loop and pass with nothing
  // checked.
  ASSERT_FALSE(ids.empty());
  for (const RWClassID id : ids) {
    const std::string name = RWClassIdToStringId(id).Std();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    if (name.rfind("Zk", 0) == 0 || name.rfind("RW", 0) == 0) continue;
    RWCollectable* made = RWFactoryCreate(id);
    if (!made) continue;  // restored only into its owner's member (GCountedPtr, below)
    delete made;
    // EXPECT lets the loop go on, so one run names all the classes that lack a row. Classes whose
    // rows are kept elsewhere are excused by name.
    EXPECT_TRUE(covered.count(id) || zktest::RowsKeptElsewhere().count(name))
        << name << " (" << id << ") has no round-trip row";
  }
}

// A counted reference is saved by its owner and restored into the owner's
// member, never made by the factory.
TEST(GCountedPtrRoundTrip, RestoresIntoTheMember) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "holding");
    const GCountedPtr member(empty ? nullptr : Configuration());
    zktest::TempDir dir;
    const std::string path = dir.File("member");
    {
      // The inner block closes the file before it is read below, so buffered bytes have been
      // written out when the size is compared.
      RWBinaryFile file(path.c_str(), "wb+");
      member.WriteObjectToFile(file);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(member.ObjectStoredSize(), bytes.size());
    if (empty) {
      EXPECT_EQ(member.ContentsSize(), 6u);
    }

    // Starts out holding another object, so restoring must replace it, and in the empty case must
    // let go of it and hold nothing.
    GCountedPtr restored(new GConfiguration(1));
    RWBinaryFile file(path.c_str(), "rb");
    // Answers the address it was given, which shows that the existing member was filled and no new
    // object was made.
    EXPECT_EQ(ReadIntoObjectFromFile(file, &restored), &restored);
    // The end mark must stay unset too, so restoring has to take its bytes without running into
    // the end of the file.
    EXPECT_FALSE(file.AtEnd() || file.HasError());
    if (empty) {
      EXPECT_TRUE(restored.IsEmpty());
    } else {
      ASSERT_FALSE(restored.IsEmpty());
      EXPECT_TRUE(restored->IsEqualTo(member.Get()));
      // With one holder the count reads 0, so it counts further references beyond the first; a
      // higher number would mean that reading left a reference behind.
      EXPECT_EQ(restored->GetReferenceCount(), 0);
    }

    // One buffer serves both directions: a stringbuf keeps separate read and write positions, so
    // the input stream starts at the first byte written.
    std::stringbuf buffer;
    RWBinaryOutStream out(&buffer);
    member.WriteObjectToStream(out);
    // This one starts empty, the opposite of the member restored from the file, so both starting
    // states are covered.
    GCountedPtr fromStream;
    RWBinaryInStream sin(&buffer);
    EXPECT_EQ(ReadIntoObjectFromStream(sin, &fromStream), &fromStream);
    EXPECT_TRUE(sin.IsGood());
    EXPECT_EQ(fromStream.IsEmpty(), empty);
  }
}

}  // namespace roundtrip_test
}  // namespace
