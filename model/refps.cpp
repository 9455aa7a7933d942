#include "model/refps.h"

#include <initializer_list>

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

MAssociationList* Strings(uint32_t key, std::initializer_list<Item> items) {
  auto* list = new MAssociationList(key);
  for (const Item& item : items) {
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(item.key, 0),
                                                    new GStringAttribute(item.text, 0), 0));
  }
  return list;
}

void Replace(GConfiguration* configuration, MPersistentObject* node) {
  MPersistentObject* old = configuration->RemoveByKey(node->GetKey());
  MPersistentObject::DeleteIfUnheld(old);
  configuration->Add(node);
}

}  // namespace

void AdaptToPostScript(GConfiguration* configuration) {
  if (!configuration) return;
  // Tray to media position; manual feed is position 3 fed by hand, the
  // automatic choice leaves the position alone.
  auto* positions = new MAssociationList(GPostScript::kSourceMapKey);
  const struct {
    int16_t tray;
    int16_t position;
  } trays[] = {{kTray1, 1}, {kTray2, 2}, {kManualFeed, -3}, {kAutoSelect, -1}, {kTray3, 4}};
  for (const auto& t : trays) {
    positions->AddAssociation(new MPersistentAssociation(new GValueAttribute(t.tray, 0),
                                                         new GValueAttribute(t.position, 0), 0));
  }
  Replace(configuration, positions);
  // Page strings by the colour table's bytes: comments, so that a printer
  // without the features reads them as nothing.
  Replace(configuration, Strings(GPostScript::kPageStringsAKey,
                                 {{15, "% colour table 15"}, {16, "% colour table 16"},
                                  {21, "% colour table 21"}, {31, "% colour table 31"}}));
  Replace(configuration, Strings(GPostScript::kPageStringsBKey,
                                 {{40, "% colour table 40"}, {50, "% colour table 50"},
                                  {62, "% colour table 62"}}));
  Replace(configuration, Strings(GPostScript::kSetupStrings1Key,
                                 {{0, "% setup 1"}, {1, "<< /PostRenderingEnhance true >> setpagedevice"}}));
  Replace(configuration, Strings(GPostScript::kSetupStrings2Key,
                                 {{0, "% setup 2"}, {1, "<< /Policies << /PageSize 3 >> >> setpagedevice"}}));
}

GPeripheral* MakePostScriptBackEnd(GConfiguration* configuration) {
  AdaptToPostScript(configuration);
  auto* backEnd =
      new GPostScript(kPostScriptBackEndName, nullptr, nullptr, GPrinter::kBackEndKey);
  backEnd->SetConfiguration(configuration);
  return backEnd;
}

GConfiguration* BuildPostScriptBackEndConfiguration() {
  GConfiguration* configuration = BuildBackEndConfiguration();
  AdaptToPostScript(configuration);
  return configuration;
}

}  // namespace zkmodel
