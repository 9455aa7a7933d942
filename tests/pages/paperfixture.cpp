/*
 * Supplies the Paper page tests with trees of papers, trays and settings, and with driver services
 * that answer form queries from a plain list. A sheet joins them: its constructor fills the form
 * list and the defaults before it builds the session over the site, and its destructor ends the
 * session first. Tests read and write keys through the session's accessors, not in the trees
 * directly. Page windows are bound to a dialog object that the test owns.
 */
#include "paperfixture.h"

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/custmed.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "pages/gdialog.h"
#include "pages/uiutil.h"
#include "persist/countptr.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"

namespace zktest {

namespace {
using FormCallback = int32_t (*)(int32_t, int16_t, const RWWString&, void*);
using NameCallback = int32_t (*)(const RWWString&, void*);

// Each form is reported with a running number from 1. Any answer but 1 stops the walk, and the
// form that stopped it is counted: of four forms, a stop at the second returns 2. An empty list
// returns 0 without a call.
int32_t Walk(const std::vector<std::pair<int16_t, std::u16string>>& forms, void* callback, void* data) {
  auto call = reinterpret_cast<FormCallback>(callback);
  int32_t count = 0;
  for (const auto& [id, name] : forms) {
    ++count;
    if (call(count, id, RWWString(name.c_str()), data) != 1) break;
  }
  return count;
}

struct PaperRow {
  int16_t id;
  const char* name;
  int16_t width, height;  // 1/600 inch
};
// The last four rows serve as size limits: 17384 and 17385 bound custom sizes for an installed
// tray, 17386 and 17387 for one that is not.
constexpr PaperRow kPool[] = {
    {kLetter, "Letter", 5100, 6600},        {kA4, "A4", 4960, 7016},
    {kTabloid, "11x17", 6600, 10200},       {kPostcard, "Postcard", 2362, 3496},
    {17384, "Largest", 5100, 8400},         {17385, "Smallest", 1800, 3000},
    {17386, "Largest other", 4800, 7000},   {17387, "Smallest other", 2400, 3600},
};

GTray* Tray(int16_t id, const char* name) {
  return new GTray(0, name, id, 0, 0, 100, -1, nullptr, name, nullptr, 0);
}

GPaperHandlingDevice* Unit(int32_t optional, std::initializer_list<MPersistentObject*> trays) {
  auto* unit = new GPaperHandlingDevice("Input", GPaperHandlingDevice::kPaperSource, optional, 0, 0, 0, 0);
  auto* group = new GAttributeComposite(0);
  for (MPersistentObject* tray : trays) group->Add(tray);
  unit->AddMember(1, GCountedPtr(group));
  return unit;
}
}  // namespace

// check carries a flag in a pointer's place. It is recorded but filters nothing, so this walk and
// EnumAllForms report the same forms.
int32_t FormServices::EnumUsableForms(void* callback, void* data, void* check, void*) {
  usableChecks.push_back(reinterpret_cast<intptr_t>(check));
  return Walk(forms, callback, data);
}

int32_t FormServices::EnumAllForms(void* callback, void* data, void*, void*) { return Walk(forms, callback, data); }

// Here only 0 stops the walk, while the form walks go on only for 1. The result is 0 when stopped
// and 1 when the list runs out, even an empty one.
int32_t FormServices::EnumBuiltinFormNames(void* callback, void* data) {
  auto call = reinterpret_cast<NameCallback>(callback);
  for (const std::u16string& name : builtin) {
    if (call(RWWString(name.c_str()), data) == 0) return 0;
  }
  return 1;
}

int32_t FormServices::AddUserForm(GCustomMediaSize* size, MPersistentObject* list) {
  if (!FakeServices::AddUserForm(size, list)) return 0;
  const std::u16string name(RWWString::FromMultibyte(size->GetName()->Data()).Data());
  // A form of the same name is replaced, so the new id does not stand beside an old one; the
  // comparison is case-sensitive.
  std::erase_if(forms, [&](const auto& form) { return form.second == name; });
  forms.emplace_back(size->GetId(), name);
  return 1;
}

int32_t FormServices::DeleteUserForm(MPersistentObject* entry, MPersistentObject* list) {
  auto* size = dynamic_cast<GCustomMediaSize*>(entry);
  // The id is read before the entry is deleted, since the object may be gone afterwards.
  const int16_t id = size ? size->GetId() : 0;
  if (!FakeServices::DeleteUserForm(entry, list)) return 0;
  std::erase_if(forms, [&](const auto& form) { return form.first == id; });
  return 1;
}

// Each call builds a new tree, so a sheet can use one for the document and another for the
// defaults. Key 977 is absent, and the custom limits test adds it itself.
MPersistentObject* PaperSettings() {
  auto* s = new GAttributeComposite(360);
  const std::pair<uint32_t, int16_t> values[] = {
      {258, 4}, {263, 4}, {264, 0}, {260, kLetter}, {265, 0}, {266, 1}, {269, 100}, {270, 0}, {272, kLetter},
      {279, 0}, {280, kLetter}, {285, 1}, {293, 0}, {255, 0}, {585, 0}, {711, 0}, {713, 0}, {919, 3}, {920, 0},
      {921, 4}, {922, 0}, {923, 4}, {926, 1}, {511, 6}};
  for (auto [key, value] : values) s->Add(new GValueAttribute(value, key));
  s->Add(new GStringAttribute("Plain", 261));
  s->Add(new GStringAttribute("Plain", 262));
  s->Add(new GStringAttribute("Plain", 973));
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  s->Add(resolution);
  auto* sizes = new GEnumAttribute(276);
  sizes->Add(new GCustomMediaSize(0x4001, RWCString("Photo 4x6"), 0, 400, 600, 0));
  s->Add(sizes);
  s->Add(new GAttributeComposite(283));
  auto* types = new GAttributeComposite(701);
  for (const char* name : {"Card A", "Card B", "Card C", "Card D", "Card E", "Card F"}) {
    types->Add(new GStringAttribute(name, 0));
  }
  s->Add(types);
  s->Add(new GFormToTrayDatabase(510));
  return s;
}

MPersistentObject* PaperConfiguration() {
  auto* c = new GAttributeComposite(0);
  auto* pool = new GMediaPool(189);
  for (const PaperRow& row : kPool) {
    for (int32_t orientation : {0, 90}) {
      const bool turned = orientation == 90;
      // Every paper is entered twice, and the turned entry swaps its sides: Letter is 5100 by 6600
      // at 0 and 6600 by 5100 at 90.
      const GShortPoint size(turned ? row.height : row.width, turned ? row.width : row.height);
      pool->Add(new GMedia(row.name, size, size, GShortPoint(0, 0), orientation, row.id, 600, 600));
    }
  }
  c->Add(pool);
  auto* units = new GAttributeComposite(90);
  units->Add(Unit(0, {Tray(4, "Auto Select"), Tray(1, "Tray 1"), Tray(6, "Tray 2"), Tray(18, "Manual Feed")}));
  // Not installed: its tray is never offered.
  units->Add(Unit(1, {Tray(7, "Tray 3")}));
  c->Add(units);
  c->Add(new GValueAttribute(1, 566));
  auto* capabilities = new GAttributeComposite(112);
  capabilities->Add(new GCapabilities(135, 32));
  c->Add(capabilities);
  return c;
}

PaperSheet::PaperSheet() : PaperSheet(PaperSettings(), PaperSettings(), PaperConfiguration()) {}

// The site gets the configuration as a bare pointer while the member of that name owns it.
// Postcard is in the media pool but not among these forms.
PaperSheet::PaperSheet(MPersistentObject* settings, MPersistentObject* defaults, MPersistentObject* configuration)
    : configuration(configuration), site(&services, settings, configuration) {
  services.forms = {{kLetter, u"Letter"}, {kA4, u"A4"}, {kTabloid, u"11x17"}, {0x4001, u"Photo 4x6"}};
  services.defaults.reset(defaults);
  session = std::make_unique<GUISession>(&site);
}

PaperSheet::~PaperSheet() { session.reset(); }

int16_t PaperSheet::Value(uint32_t key) {
  int16_t value = -999;
  session->GetSettingsAccessor().GetValue(key, value);
  return value;
}

int16_t PaperSheet::UIValue(uint32_t key) {
  int16_t value = -999;
  session->GetUIStateAccessor().GetValue(key, value);
  return value;
}

void PaperSheet::Set(uint32_t key, int16_t value) { session->GetSettingsAccessor().SetValue(key, value); }

void PaperSheet::SetUI(uint32_t key, int16_t value) { session->GetUIStateAccessor().SetValue(key, value); }

std::string PaperSheet::Text(uint32_t key) {
  RWCString text;
  session->GetSettingsAccessor().GetStringA(key, text);
  return text.Data();
}

// Closes one change and leaves the next open, so what the test does afterwards falls into that
// one.
void PaperSheet::NewAction() {
  session->BeginChange(nullptr);
  session->EndChange();
  session->BeginChange(nullptr);
}

namespace {
INT_PTR PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& dialog) {
    // WM_INITDIALOG brings in lparam the pointer that CreatePage passed. The window is set before
    // DialogProc runs, so the dialog knows its window while it initialises.
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}
}  // namespace

PaperResources::PaperResources() { zkui::script::Reset(); }

PaperResources::~PaperResources() { zkui::script::Reset(); }

// Only the address of dialog travels to the window, so the object must live as long as the window
// does.
HWND CreatePage(GDialog& dialog, WORD templateId) {
  return CreateDialogParamW(GetResourceModule(), MAKEINTRESOURCEW(templateId), nullptr, &PageProc,
                            reinterpret_cast<LPARAM>(&dialog));
}

}  // namespace zktest
