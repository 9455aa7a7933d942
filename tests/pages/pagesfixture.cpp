/*
 * Builds what a session test stands on: settings and configuration trees, the services and site
 * that hand them out, and a sheet that joins them. The trees are raw heap pointers with one owner
 * each: the site drops the document settings, the sheet the configuration, the services the
 * defaults. The session is created last, over the site, and goes first. Two more classes load the
 * resource module and register dialog templates, and undo that when they end.
 */
#include "pagesfixture.h"

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/enumattr.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/uiutil.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"

namespace zktest {

// The caller gets a tree of its own, so changing it leaves the test's defaults as they were;
// without defaults the answer is null.
MPersistentObject* FakeServices::CreateDefaultSettings() {
  return defaults ? defaults->DeepCopy() : nullptr;
}

int32_t FakeServices::ApplySettings(MPersistentObject* settings) {
  applied = settings;
  return applyAnswer;
}

int32_t FakeServices::CheckPaperForTray(MPersistentObject*, int16_t paperId, int16_t orientation, int16_t x,
                                        int16_t y) {
  trayCall = {paperId, orientation, x, y};
  return trayAnswer;
}

// Drops the tree held at the end. One replaced through SetDocumentSettings is not dropped here.
FakeSite::~FakeSite() { GUISession::ObjectDropper()(settings_); }

MPersistentObject* ToySettings() {
  auto* s = new GAttributeComposite(360);
  for (auto [key, value] : {std::pair<uint32_t, int16_t>{253, 0}, {265, 0}, {279, 0}, {280, 1}, {260, 1},
                            {270, 1}, {250, 4}}) {
    // The pairs read key first, but GValueAttribute takes the value first: {250, 4} becomes
    // GValueAttribute(4, 250).
    s->Add(new GValueAttribute(value, key));
  }
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  resolution->Add(new GValueAttribute(1, 325));
  s->Add(resolution);
  s->Add(new GStringAttribute("Plain", 261));
  auto* sizes = new GEnumAttribute(276);
  sizes->Add(new GCustomMediaSize(0x4001, RWCString("B5 (ISO)"), 0, 693, 984, 0));
  sizes->Add(new GCustomMediaSize(0x4002, RWCString("a6"), 0, 413, 583, 0));
  s->Add(sizes);
  auto* g366 = new GAttributeComposite(366);
  g366->Add(new GValueAttribute(7, 940));
  s->Add(g366);
  auto* g367 = new GAttributeComposite(367);
  g367->Add(new GValueAttribute(5, 998));
  s->Add(g367);
  return s;
}

MPersistentObject* ToyConfiguration() {
  auto* c = new GAttributeComposite(0);
  c->Add(new GRangeAttribute(1, 999, 1, 1, 199));
  c->Add(new GStringAttribute("zkprint.hlp", 374));
  auto* resolutions = new GAttributeComposite(206);
  // Both resolutions use keys 323, 324 and 325, so each gets a composite of its own to keep them
  // apart.
  auto* first = new GAttributeComposite(0);
  first->Add(new GValueAttribute(600, 323));
  first->Add(new GValueAttribute(600, 324));
  first->Add(new GValueAttribute(2, 325));
  auto* second = new GAttributeComposite(0);
  second->Add(new GValueAttribute(300, 323));
  second->Add(new GValueAttribute(300, 324));
  second->Add(new GValueAttribute(1, 325));
  resolutions->Add(first);
  resolutions->Add(second);
  c->Add(resolutions);
  return c;
}

ToySheet::ToySheet()
    : configuration(ToyConfiguration()), site(&services, ToySettings(), configuration.get()) {
  services.defaults.reset(ToySettings());
  session = std::make_unique<GUISession>(&site);
}

ToySheet::~ToySheet() { session.reset(); }

int16_t ToySheet::Value(uint32_t key) {
  // Stays -999 when GetValue writes nothing, which sets that case apart from a stored 0.
  int16_t value = -999;
  session->GetSettingsAccessor().GetValue(key, value);
  return value;
}

namespace {
constexpr const char16_t* kModuleName = u"zkuirestest.so";
}

TestResourceModule::TestResourceModule() { LoadResourceModule(RWWString(kModuleName)); }

// Loads may nest, so the loop also undoes those a test left open.
TestResourceModule::~TestResourceModule() {
  while (GetResourceModuleNesting() > 0) FreeResourceModule();
}

bool TestResourceModule::Loaded() const { return GetResourceModule() != nullptr; }

void TestResourceModule::SetTranslation(uint16_t language, uint16_t codePage) {
  using Setter = void (*)(WORD, WORD);
  auto set = reinterpret_cast<Setter>(GetProcAddress(GetResourceModule(), "ZkResSetTranslation"));
  if (!set) return;
  set(language, codePage);
  // The next read builds the resources again.
  zkui::UnregisterResources(GetResourceModule());
}

HINSTANCE const TestDialogs::kModule = reinterpret_cast<HINSTANCE>(0x7A000020);

TestDialogs::TestDialogs(HINSTANCE module) : module_(module) { zkui::script::Reset(); }

TestDialogs::~TestDialogs() {
  zkui::script::Reset();
  zkui::UnregisterResources(module_);
}

zkui::DialogItemTemplate TestDialogs::Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style) {
  zkui::DialogItemTemplate item;
  item.className = cls;
  item.text = text;
  item.id = id;
  item.style = style | WS_CHILD | WS_VISIBLE;
  item.x = 4;
  // Ids 0 to 15 get rows 14 units apart, from 4 down to 214, inside the dialog's height of 240: id
  // 5 lands at 74. Ids 16 apart share a place.
  item.y = static_cast<SHORT>(4 + 14 * (id % 16));
  item.cx = 60;
  item.cy = 12;
  return item;
}

void TestDialogs::Add(WORD id, const char16_t* title, std::vector<zkui::DialogItemTemplate> items) {
  zkui::DialogTemplate dialog;
  dialog.title = title;
  dialog.style = WS_POPUP | WS_CAPTION;
  dialog.cx = 200;
  dialog.cy = 240;
  dialog.items = std::move(items);
  writer_.AddDialog(id, dialog);
  // writer_ keeps what was added before, so the new bytes hold the earlier dialogs too; the old
  // registration is removed first.
  zkui::UnregisterResources(module_);
  zkui::RegisterResources(module_, writer_.Bytes());
}

HWND TestDialogs::Create(WORD id) {
  return CreateDialogParamW(
      module_, MAKEINTRESOURCEW(id), nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
}

}  // namespace zktest
