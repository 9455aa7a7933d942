// The page set: the user-interface library is a page extension of its own
// sheets. UI_INITIALIZE counts and builds the document pages (Paper,
// Finishing, Effects, Color on colour models, Basics) and the device pages
// (NT Forms, Configure), or runs the manual-duplex instructions; UI_DESTROY
// deletes what it made; UI_CONFIGTOSETTINGS copies the installed options
// into the document's device settings. The exported C names call these.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ui/prsht.h"

class GPropertyPage;
class GUISession;
class MPersistentObject;
struct GUIData;

namespace zkpages {

constexpr uint32_t kPageInterfaceVersion = 2;
// The low 16 bits of UI_INITIALIZE's code that ask for the manual-duplex
// instructions instead of pages.
constexpr uint32_t kManualDuplexRequest = 30874;
constexpr uint16_t kDuplexInstructionsDialog = 7400;
// Keys of the printer's tree the page set reads.
constexpr uint32_t kPrinterNodeKey = 76;
constexpr uint32_t kBackEndMemberKey = 101;
constexpr uint32_t kInstalledOptionsKey = 228;
constexpr uint32_t kDeviceSettingsKey = 365;

uint32_t UI_INTERFACEVERSION();
uint16_t UI_INITIALIZE(GUIData* data, uint32_t code);
uint16_t UI_DESTROY(GUIData* data);
uint16_t UI_CONFIGTOSETTINGS(GUIData* data);
uint16_t UI_SETTINGSTOCONFIG(GUIData* data);

// One page of the set, in sheet order. Pages are listed in one table
// (PageSet): a new page is a row there.
enum class GPageKind { kDocument, kColour, kDevice };
using GPageBuilder = GPropertyPage* (*)(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help,
                                        MPersistentObject* backEnd);
struct GPageEntry {
  const char16_t* caption;  // the tab's text, from the dialog template
  uint16_t dialogId;
  GPageKind kind;
  GPageBuilder build;
};
std::span<const GPageEntry> PageSet();
// Whether a page of the kind belongs to a sheet with these page kinds
// (GUIData bits) on a model with or without the Color page.
bool PageWanted(GPageKind kind, uint32_t pageKinds, bool colour);
uint16_t CountPages(uint32_t pageKinds, bool colour);

}  // namespace zkpages

// The page builders: each makes its page over the descriptor and places
// the wrappers of its controls.
GPropertyPage* BuildPaperPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);
GPropertyPage* BuildFinishingPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);
GPropertyPage* BuildEffectsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);
GPropertyPage* BuildColorPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help,
                              MPersistentObject* backEnd);
GPropertyPage* BuildBasicsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);
GPropertyPage* BuildFormsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);
GPropertyPage* BuildConfigurePage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help);

// Adds the option-conflict rules to the session, in evaluation order.
void RegisterConflictRules(GUISession* session);
