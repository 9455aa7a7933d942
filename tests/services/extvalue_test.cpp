/*
 * Asks for numbered extension values against hand-built settings trees and checks both the result
 * code and the value, then checks the tables that translate paper, tray and media type values. A
 * tree row queries the sheet settings directly, while the other rows first hand a fresh command to
 * the extension manager and then ask without naming it, so the collected command decides the
 * answer. The driver's settings and the sheet are built once and shared by the rows, which
 * therefore rely on lookups leaving them unchanged.
 */
#include "services/extvalue.h"

#include <gtest/gtest.h>

#include <string>

#include "config/attrcomp.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "rw/cstring.h"
#include "services/extmgr.h"
#include "services/zkext.h"
#include "support/codecdefs.h"

namespace {
namespace extvalue_test {

// Takes the key first, the reverse of the attribute constructors, so that the tree literals below
// read as key and value pairs.
GValueAttribute* V(uint32_t key, int16_t value) { return new GValueAttribute(value, key); }
GStringAttribute* T(uint32_t key, const char* text) { return new GStringAttribute(text, key); }

// Hands back the same pointer with its own type, which lets calls nest and lets a GState go
// straight into a command.
template <class T>
T* With(T* composite, std::initializer_list<MPersistentObject*> children) {
  for (MPersistentObject* child : children) composite->Add(child);
  return composite;
}

// The three points yield the numbers expected on page end: id 64 is the third point's 120, and id
// 65 is 6600 - 6300 - 120 = 180.
GMedia* Media(int16_t id, int32_t orientation, const char* deviceName) {
  return new GMedia("Letter", GShortPoint(5100, 6600), GShortPoint(4800, 6300), GShortPoint(150, 120),
                    orientation, id, 600, 600, 259, 0, nullptr, deviceName);
}

// The driver's current settings.
MPersistentObject* DriverSettings() {
  // Key 260 holds 23 while the medium has id 1, so the two disagree on purpose of the table: id 30
  // on page end expects 33, which is PaperCode(23), and not 31, which is PaperCode(1).
  return With(new GAttributeComposite(360),
              {V(260, 23), V(265, 135), T(261, "Gloss"), T(262, "Bond"), T(973, "gloss"), V(263, 19),
               V(921, 22), V(248, 4), V(253, 2), V(279, 1), V(280, 1),
               With(new GAttributeComposite(329), {V(266, 4), V(268, 2)}), V(278, 3), V(289, 5),
               With(new GState(249), {V(323, 600), V(324, 300), V(325, 1)}),
               With(new GState(365), {V(442, 1), V(444, 7), V(239, 1), V(308, 2), V(925, 128),
                                      V(307, 500), V(310, 1)}),
               V(270, 1), V(271, 3), V(269, 9), V(291, 3), V(247, 2), V(272, 6), V(252, 4),
               Media(1, 0, "Plain")});
}

// The user-interface side's settings.
MPersistentObject* SheetSettings() {
  return With(new GAttributeComposite(360), {V(260, 1), V(292, 1), T(261, "Plain")});
}

// The values double as the numbers printed in the trace, so kTree shows as 0. It stands for asking
// the sheet tree with no command at all.
enum class On { kTree, kDocumentStart, kPageStart, kPageEnd, kDocumentEnd };

GCommand* Command(On on) {
  switch (on) {
    case On::kDocumentStart: {
      auto* command = new GDocumentStart();
      // The medium's id 0x4000 becomes paper code 59, the answer expected for id 30 on document
      // start.
      command->AdoptState(With(new GState(246), {Media(0x4000, 90, "Transparency"), V(248, 0), V(253, 1),
                                                 V(258, 5),
                                                 With(new GState(249), {V(323, 600), V(324, 600), V(325, 2)})}));
      return command;
    }
    case On::kPageStart:
      return new GPageStart(With(new GState(256), {Media(1, 0, "Plain"), V(258, 20), V(253, 0), V(248, 6),
                                                   With(new GState(249), {V(323, 300), V(324, 300), V(325, 1)})}),
                            0);
    // The state is empty, so the page end values in the table can't come from the command itself.
    case On::kPageEnd: return new GPageEnd(new GState(256), 0);
    case On::kDocumentEnd: return new GDocumentEnd();
    case On::kTree: return nullptr;
  }
  return nullptr;
}

struct ValueRow {
  uint32_t id;
  On on;
  // The value column counts just for result 0. For the other results it is written as 0 and
  // ignored.
  uint16_t result;
  uint16_t value;
};

TEST(ExtensionValues, EachIdOnEachCommand) {
  const ValueRow rows[] = {
      // The user-interface side: everything in its tree.
      {30, On::kTree, 0, 31}, {64, On::kTree, 4, 0}, {70, On::kTree, 1, 0}, {80, On::kTree, 0, 89},
      {245, On::kTree, 0, 1}, {210, On::kTree, 0, 211}, {111, On::kTree, 1, 0}, {999, On::kTree, 3, 0},
      // Document start: its state's medium and settings.
      {30, On::kDocumentStart, 0, 59}, {61, On::kDocumentStart, 0, 6600}, {70, On::kDocumentStart, 0, 72},
      {80, On::kDocumentStart, 0, 94}, {110, On::kDocumentStart, 1, 0}, {130, On::kDocumentStart, 0, 131},
      {150, On::kDocumentStart, 0, 152}, {200, On::kDocumentStart, 0, 204}, {245, On::kDocumentStart, 0, 1},
      {10, On::kDocumentStart, 1, 0},
      // Page start: the page-start state only where the table says so.
      {30, On::kPageStart, 0, 31}, {70, On::kPageStart, 0, 71}, {110, On::kPageStart, 0, 119},
      {130, On::kPageStart, 0, 149}, {150, On::kPageStart, 0, 0}, {200, On::kPageStart, 0, 201},
      {170, On::kPageStart, 0, 173}, {180, On::kPageStart, 0, 183}, {191, On::kPageStart, 0, 197},
      {210, On::kPageStart, 0, 7},
      // Page end: the driver's settings.
      {30, On::kPageEnd, 0, 33}, {64, On::kPageEnd, 0, 120}, {65, On::kPageEnd, 0, 180},
      {67, On::kPageEnd, 0, 150}, {70, On::kPageEnd, 0, 135}, {80, On::kPageEnd, 0, 97},
      {81, On::kPageEnd, 0, 84}, {82, On::kPageEnd, 0, 83}, {111, On::kPageEnd, 0, 113},
      {112, On::kPageEnd, 0, 121}, {150, On::kPageEnd, 0, 153}, {160, On::kPageEnd, 0, 161},
      {165, On::kPageEnd, 0, 31}, {190, On::kPageEnd, 0, 3}, {200, On::kPageEnd, 0, 600},
      {220, On::kPageEnd, 0, 1}, {224, On::kPageEnd, 0, 0}, {230, On::kPageEnd, 0, 9},
      {240, On::kPageEnd, 0, 3}, {250, On::kPageEnd, 0, 32}, {260, On::kPageEnd, 0, 1},
      {261, On::kPageEnd, 0, 0}, {262, On::kPageEnd, 0, 128}, {263, On::kPageEnd, 0, 500},
      {264, On::kPageEnd, 0, 1}, {265, On::kPageEnd, 0, 4},
      // Document end: only the getters that ignore the command answer.
      {30, On::kDocumentEnd, 1, 0}, {130, On::kDocumentEnd, 1, 0}, {64, On::kDocumentEnd, 1, 0},
      {260, On::kDocumentEnd, 0, 1}, {245, On::kDocumentEnd, 0, 0}, {999, On::kDocumentEnd, 3, 0},
  };
  zktest::StandInDefaults services(nullptr, nullptr);
  services.SetCurrentSettings(DriverSettings());
  MPersistentObject* sheet = SheetSettings();
  GExtensionManager* manager = services.GetExtensionManager();
  for (const ValueRow& row : rows) {
    SCOPED_TRACE("id " + std::to_string(row.id) + " on " + std::to_string(static_cast<int>(row.on)));
    GCommand* command = Command(row.on);
    // GetValue below takes no command, so the manager has to collect this one first.
    if (command) manager->CollectValues(command);
    // No row expects 0xBEEF, so finding it afterwards proves that a failed lookup left the output
    // alone.
    uint16_t out = 0xBEEF;
    const uint16_t result = row.on == On::kTree ? manager->GetValueForSettings(row.id, &out, sheet)
                                                : zkext::GetValue(row.id, &out, manager);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(out, row.result == 0 ? row.value : 0xBEEF);
    if (command) {
      // Replaces the collected command with null before the object goes, so that the next row
      // doesn't start from a deleted one.
      manager->NotifyCommand(nullptr);
      MPersistentObject::DeleteIfUnheld(command);
    }
  }
  uint16_t out = 0;
  // Id 30 has an answer on this sheet in the table above, so the missing result comes from the
  // null last argument here and from the null output on the next line.
  EXPECT_EQ(DispatchExtensionValue(30, &out, sheet, nullptr), ZKEXT_MISSING);
  EXPECT_EQ(manager->GetValueForSettings(30, nullptr, sheet), ZKEXT_MISSING);
  MPersistentObject::DeleteIfUnheld(sheet);
}

TEST(ExtensionValues, CodeTables) {
  // Paper falls back to 59 for 0 and 0x4000, a code that 26 also gets, while trays without an
  // entry pass through unchanged, as 55, 27, 0x4000 and 0 do.
  const struct {
    int32_t in;
    uint16_t paper, tray;
  } numbers[] = {{1, 31, 116}, {6, 32, 115}, {13, 42, 118}, {23, 33, 122}, {55, 46, 55},
                 {21, 35, 120}, {26, 59, 125}, {27, 37, 27}, {0x4000, 59, 0x4000}, {0, 59, 0}};
  for (const auto& row : numbers) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(zkext::PaperCode(row.in), row.paper);
    EXPECT_EQ(zkext::TrayCode(row.in), row.tray);
  }
  // Names must match exactly, including case and spaces: "Gloss" gives 97, but "gloss", "Plain "
  // with its trailing space and the empty name all give 83.
  const struct {
    const char* name;
    uint16_t code;
  } names[] = {{"Plain", 89},        {"Gloss", 97},        {"Glossy", 97},     {"gloss", 83},
               {"28 lb Type1", 98},  {"28lb Type2", 99},   {"Envelope", 100},  {"Plain ", 83},
               {"", 83},             {"Card Stock", 85}};
  for (const auto& row : names) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zkext::MediaTypeCode(RWCString(row.name)), row.code);
  }
}

}  // namespace extvalue_test
}  // namespace
