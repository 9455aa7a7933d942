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
#include "winnt40/zkuirespaper.h"

namespace zktest {

namespace {
using FormCallback = int32_t (*)(int32_t, int16_t, const RWWString&, void*);
using NameCallback = int32_t (*)(const RWWString&, void*);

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

int32_t FormServices::EnumUsableForms(void* callback, void* data, void* check, void*) {
  usableChecks.push_back(reinterpret_cast<intptr_t>(check));
  return Walk(forms, callback, data);
}

int32_t FormServices::EnumAllForms(void* callback, void* data, void*, void*) { return Walk(forms, callback, data); }

int32_t FormServices::EnumBuiltinFormNames(void* callback, void* data) {
  auto call = reinterpret_cast<NameCallback>(callback);
  for (const std::u16string& name : builtin) {
    if (call(RWWString(name.c_str()), data) == 0) return 0;
  }
  return 1;
}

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

PaperSheet::PaperSheet() : configuration(PaperConfiguration()), site(&services, PaperSettings(), configuration.get()) {
  services.forms = {{kLetter, u"Letter"}, {kA4, u"A4"}, {kTabloid, u"11x17"}, {0x4001, u"Photo 4x6"}};
  services.defaults.reset(PaperSettings());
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

void PaperSheet::NewAction() {
  session->BeginChange(nullptr);
  session->EndChange();
  session->BeginChange(nullptr);
}

namespace {
zkui::DialogItemTemplate Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x, SHORT y) {
  zkui::DialogItemTemplate item = TestDialogs::Item(cls, text, id, style);
  item.x = x;
  item.y = y;
  return item;
}

zkui::DialogTemplate Dialog(const char16_t* title, std::vector<zkui::DialogItemTemplate> items) {
  zkui::DialogTemplate dialog;
  dialog.title = title;
  dialog.style = WS_POPUP | WS_CAPTION;
  dialog.cx = 260;
  dialog.cy = 240;
  dialog.items = std::move(items);
  return dialog;
}

std::vector<uint8_t> Resources() {
  zkui::ResourceWriter w;
  zkres::AddPaperStrings(w);
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL;
  w.AddDialog(2000, Dialog(u"Paper", {
      Item(u"BUTTON", u"", 2010, BS_OWNERDRAW, 4, 4),
      Item(u"STATIC", u"", 2011, 0, 4, 20),
      Item(u"STATIC", u"", 2012, 0, 4, 20),
      Item(u"STATIC", u"Size is:", 2013, 0, 8, 30),
      Item(u"STATIC", u"", 2014, 0, 70, 30),
      Item(u"COMBOBOX", u"", 2015, list, 8, 44),
      Item(u"BUTTON", u"Custom...", 2016, 0, 140, 44),
      Item(u"COMBOBOX", u"", 2018, list, 8, 60),
      Item(u"STATIC", u"&Source is:", 2019, 0, 8, 74),
      Item(u"COMBOBOX", u"", 2020, list, 8, 88),
      Item(u"BUTTON", u"Use different paper for first page", 2022, BS_AUTOCHECKBOX, 8, 104),
      Item(u"STATIC", u"", 2023, 0, 8, 118),
      Item(u"BUTTON", u"&No back cover", 2056, BS_AUTORADIOBUTTON, 8, 132),
      Item(u"BUTTON", u"Use the first page source", 2057, BS_AUTORADIOBUTTON, 8, 146),
      Item(u"BUTTON", u"Use an alternate source:", 2058, BS_AUTORADIOBUTTON, 8, 160),
      Item(u"STATIC", u"Other pages", 2059, 0, 140, 132),
      Item(u"STATIC", u"Back cover", 2060, 0, 140, 146),
      Item(u"BUTTON", u"Emulate Tonerline margins", 2062, BS_AUTOCHECKBOX, 8, 176),
      Item(u"BUTTON", u"Symmetrical margins", 2063, BS_AUTOCHECKBOX, 8, 190),
  }));
  w.AddDialog(8000, Dialog(u"Custom Paper Size", {
      Item(u"COMBOBOX", u"", 2050, CBS_DROPDOWN | WS_VSCROLL, 8, 8),
      Item(u"BUTTON", u"Save", 2051, BS_DEFPUSHBUTTON, 140, 8),
      Item(u"EDIT", u"", 11411, ES_AUTOHSCROLL, 8, 40),
      Item(u"msctls_updown32", u"", 11412, 0, 70, 40),
      Item(u"STATIC", u"in.", 11430, 0, 90, 40),
      Item(u"STATIC", u"mm.", 11432, 0, 90, 40),
      Item(u"EDIT", u"", 11421, ES_AUTOHSCROLL, 8, 60),
      Item(u"msctls_updown32", u"", 11422, 0, 70, 60),
      Item(u"STATIC", u"in.", 11431, 0, 90, 60),
      Item(u"STATIC", u"mm.", 11433, 0, 90, 60),
      Item(u"BUTTON", u"&Use Millimeters", 2052, 0, 8, 80),
      Item(u"BUTTON", u"Close", IDCLOSE, 0, 8, 100),
      Item(u"BUTTON", u"Help", IDHELP, 0, 70, 100),
  }));
  w.AddDialog(9000, Dialog(u"Print Quality Details", {
      Item(u"BUTTON", u"Rendering Mode", 9020, BS_GROUPBOX, 4, 4),
      Item(u"BUTTON", u"Automatic", 9021, BS_AUTORADIOBUTTON, 8, 16),
      Item(u"BUTTON", u"Send Graphics as Vector", 9022, BS_AUTORADIOBUTTON, 8, 30),
      Item(u"BUTTON", u"Send Graphics as Raster", 9023, BS_AUTORADIOBUTTON, 8, 44),
      Item(u"BUTTON", u"Send Page as Raster", 9024, BS_AUTORADIOBUTTON, 8, 58),
      Item(u"BUTTON", u"Print all Text as Black", 6044, BS_AUTOCHECKBOX, 8, 76),
  }));
  w.AddDialog(12000, Dialog(u"NT Forms", {
      Item(u"COMBOBOX", u"", 12003, list, 8, 8),
      Item(u"COMBOBOX", u"", 12006, list, 8, 28),
      Item(u"COMBOBOX", u"", 12008, list, 8, 48),
      Item(u"BUTTON", u"Clear All", 12009, 0, 8, 68),
  }));
  w.AddDialog(11535, Dialog(u"Manual Feed", {Item(u"BUTTON", u"Don't show this message again.", 11530,
                                                  BS_AUTOCHECKBOX, 8, 8),
                                             Item(u"BUTTON", u"OK", IDOK, 0, 8, 30)}));
  return w.Bytes();
}

INT_PTR PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& dialog) {
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}
}  // namespace

PaperResources::PaperResources() {
  zkui::script::Reset();
  zkui::RegisterResources(GetResourceModule(), Resources());
}

PaperResources::~PaperResources() {
  zkui::script::Reset();
  zkui::UnregisterResources(GetResourceModule());
}

HWND CreatePage(GDialog& dialog, WORD templateId) {
  return CreateDialogParamW(GetResourceModule(), MAKEINTRESOURCEW(templateId), nullptr, &PageProc,
                            reinterpret_cast<LPARAM>(&dialog));
}

}  // namespace zktest
