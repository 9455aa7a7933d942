/*
 * Turns a back-end configuration into one for PostScript and can wrap it in a GPostScript back
 * end. AdaptToPostScript does the work: it edits the given configuration in place, swapping in new
 * children by key and leaving those under other keys as they were. One entry point adapts a
 * configuration that the caller supplies, the other starts from the PCL 5 one.
 */
#include "model/refps.h"

#include <initializer_list>

#include "config/devfont.h"
#include "config/gconfig.h"
#include "config/valattr.h"
#include "jobstream/printer.h"
#include "model/refmodel.h"
#include "persist/passoc.h"
#include "postscript/pscript.h"

namespace zkmodel {
namespace {

struct Item {
  int16_t key;
  const char* text;
};

// Builds a new list under the given key that maps each item's number to its text. The caller must
// place the list in a configuration, since nothing here keeps hold of it.
MAssociationList* Strings(uint32_t key, std::initializer_list<Item> items) {
  auto* list = new MAssociationList(key);
  for (const Item& item : items) {
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(item.key, 0),
                                                    new GStringAttribute(item.text, 0), 0));
  }
  return list;
}

// The printer's own fonts by their PostScript names; each face name is a
// list of the names it answers to, each followed by a comma.
GDeviceFontListComposite* PostScriptFonts() {
  auto* fonts = new GDeviceFontListComposite(414);
  auto* list = new GDeviceFontList(424);
  GCharacterSetList sets;
  for (const int32_t set : {0, 2, 4}) sets.Append(set);
  // Rows may share a face list and differ in weight: Arial at 400 gives Helvetica, at 700
  // Helvetica-Bold.
  const struct {
    const char* face;
    const char* name;
    uint16_t weight;
    int32_t italic;
    int32_t family;
    int32_t fixed;
  } kFonts[] = {{"Courier,", "Courier", 400, 0, 0x30, 1},
                {"Courier,", "Courier-Bold", 700, 0, 0x30, 1},
                {"Times New Roman,Times,CG Times,", "Times-Roman", 400, 0, 0x10, 0},
                {"Arial,Helvetica,Univers,", "Helvetica", 400, 0, 0x20, 0},
                {"Arial,Helvetica,Univers,", "Helvetica-Bold", 700, 0, 0x20, 0}};
  for (const auto& f : kFonts) {
    list->Append(GDeviceFontDescription(f.face, f.name, 0, sets, f.weight, f.italic, f.family, f.fixed, 1, 0, 0, 0));
  }
  fonts->Add(list);
  return fonts;
}

}  // namespace

void AdaptToPostScript(GConfiguration* configuration) {
  if (!configuration) return;
  // Tray to media position; manual feed is position 3 fed by hand, the
  // automatic choice leaves the position alone. The ids of earlier models
  // keep their sources.
  auto* positions = new MAssociationList(GPostScript::kSourceMapKey);
  // The tray id is the lookup key, so no id may appear twice. Current and earlier ids may share a
  // position: kTray1 (6) and kOldLowerTray (2) both give 2.
  const struct {
    int16_t tray;
    int16_t position;
  } trays[] = {{kTray1, 2},    {kTray2, 1},         {kManualFeed, -3},    {kAutoSelect, -1},
               {kTray3, 4},    {kOldLowerTray, 2},  {kOldManualFeed, -3}, {kOldAutoSelect, -1}};
  for (const auto& t : trays) {
    positions->AddAssociation(new MPersistentAssociation(new GValueAttribute(t.tray, 0),
                                                         new GValueAttribute(t.position, 0), 0));
  }
  // The child replaced here may be destroyed, so a pointer to the earlier one must not be used
  // after this call.
  ReplaceByKey(configuration, positions);
  ReplaceByKey(configuration, PostScriptFonts());
  ReplaceByKey(configuration, new GStringAttribute("PostScript", 560));
  // Page strings by the colour table's bytes: comments, so that a printer
  // without the features reads them as nothing.
  ReplaceByKey(configuration, Strings(GPostScript::kPageStringsAKey,
                                 {{15, "% colour table 15"}, {16, "% colour table 16"},
                                  {21, "% colour table 21"}, {31, "% colour table 31"}}));
  ReplaceByKey(configuration, Strings(GPostScript::kPageStringsBKey,
                                 {{40, "% colour table 40"}, {50, "% colour table 50"},
                                  {62, "% colour table 62"}}));
  ReplaceByKey(configuration, Strings(GPostScript::kSetupStrings1Key,
                                 {{0, "% setup 1"}, {1, "<< /PostRenderingEnhance true >> setpagedevice"}}));
  // Under policy 3 for PageSize, a printer lacking the requested size picks the nearest medium and
  // scales the page to fit, instead of failing the request.
  ReplaceByKey(configuration, Strings(GPostScript::kSetupStrings2Key,
                                 {{0, "% setup 2"}, {1, "<< /Policies << /PageSize 3 >> >> setpagedevice"}}));
}

// The caller's own configuration object is changed, not a copy, and it is adapted before the back
// end receives it.
GPeripheral* MakePostScriptBackEnd(GConfiguration* configuration) {
  AdaptToPostScript(configuration);
  auto* backEnd =
      new GPostScript(kPostScriptBackEndName, nullptr, nullptr, GPrinter::kBackEndKey);
  backEnd->SetConfiguration(configuration);
  return backEnd;
}

// Adapts the PCL 5 configuration rather than building from nothing, so a child added there also
// appears here unless AdaptToPostScript replaces its key.
GConfiguration* BuildPostScriptBackEndConfiguration() {
  GConfiguration* configuration = BuildBackEndConfiguration();
  AdaptToPostScript(configuration);
  return configuration;
}

}  // namespace zkmodel
