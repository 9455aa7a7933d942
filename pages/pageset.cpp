/*
 * Provides the page library's entry points. UI_INITIALIZE reports how many property pages apply
 * and, once descriptors are supplied, builds those pages over one session; a special request code
 * opens the duplex instructions dialog instead. Counting and building both walk kPages through
 * PageWanted, so they agree on the pages. The resource module is opened before the session and
 * pages are made, and UI_DESTROY releases them in the reverse order. UI_CONFIGTOSETTINGS copies
 * the printer's installed options into the document settings.
 */
#include "pages/pageset.h"

#include <new>
#include <vector>

#include "config/attrcomp.h"
#include "config/paperdev.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/rule.h"
#include "pages/rules.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "services/drvsrvcs.h"
#include "services/svctree.h"
#include "services/uiext.h"
#include "winnt40/nt40qddi.h"

using zksvc::ChildOf;
using zksvc::ForEachChild;

namespace zkpages {
namespace {

// Row order is the order of the descriptors in the sheet. The lambdas drop the back-end argument,
// which BuildColorPage alone takes, so that all entries share one function type.
constexpr GPageEntry kPages[] = {
    {u"Paper", 2000, GPageKind::kDocument,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) { return BuildPaperPage(d, s, help); }},
    {u"Finishing", 3000, GPageKind::kDocument,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) {
       // GPagesPerSheetRule, which keeps this page, goes into the session
       // here, ahead of the other rules.
       GPropertyPage* page = BuildFinishingPage(d, s, help);
       s->AddRule(new GPagesPerSheetRule(s, page));
       return page;
     }},
    {u"Effects", 6000, GPageKind::kDocument,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) { return BuildEffectsPage(d, s, help); }},
    {u"Color", 13000, GPageKind::kColour, &BuildColorPage},
    {u"Basics", 1000, GPageKind::kDocument,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) { return BuildBasicsPage(d, s, help); }},
    {u"NT Forms", 12000, GPageKind::kDevice,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) { return BuildFormsPage(d, s, help); }},
    {u"Configure", 7000, GPageKind::kDevice,
     [](PROPSHEETPAGEW* d, GUISession* s, int32_t help, MPersistentObject*) { return BuildConfigurePage(d, s, help); }},
};

// Only a cached value of exactly 1 counts as colour; without services the model is treated as not
// colour.
bool ColourModel(GUIData* data) { return data->services && data->services->GetCachedValue339() == 1; }

// The printer node of the sheet's tree (the configuration holder's child).
GPeripheral* PrinterNode(GUIData* data) {
  // The cast is static, so the holder must be a GPeripheral or null.
  auto* holder = static_cast<GPeripheral*>(data->configurationHolder);
  return holder ? AsPeripheral(holder->FindByKey(kPrinterNodeKey)) : nullptr;
}

// The library's own module and the UI resource module; false when the
// resource module cannot be loaded.
bool OpenResources(GUIData* data) {
  // The own module is set once and kept for later sheets. A successful load of the resource module
  // is given back in UI_DESTROY.
  if (!GetOwnModule()) SetOwnModule(zkui::LibraryModule());
  return data->services && LoadResourceModule(data->services->GetDriverFilePath()) == 1;
}

// The pointer is stored in data so that UI_DESTROY can find and delete the session; a failed
// allocation stores null.
GUISession* OpenSession(GUIData* data) {
  auto* session = new (std::nothrow) GUISession(data);
  data->session = session;
  return session;
}

// Gives 0 only when the resources cannot be opened. It gives 1 even when no dialog appears,
// because setting 253 or 245 is absent or 0. The session stays open for UI_DESTROY to delete.
uint16_t ShowDuplexInstructions(GUIData* data) {
  if (!OpenResources(data)) return 0;
  GUISession* session = OpenSession(data);
  if (!session) return 1;
  GSettingsAccessor settings = session->GetSettingsAccessor();
  int16_t duplex = 0, allowed = 0;
  if (!settings.GetValue(253, duplex) || duplex == 0 || !settings.GetValue(245, allowed) || allowed == 0) return 1;
  GModalDialog dialog(kDuplexInstructionsDialog, session, 0, 0xFFFF);
  AddDuplexInstructionsRows(dialog, session);
  HWND owner = GetFocus();
  // GetFocus returns null when the focus is not in this thread's windows; the topmost window on
  // the desktop then becomes the owner.
  if (!owner) owner = GetTopWindow(GetDesktopWindow());
  session->BeginChange(owner);
  dialog.DoModal(owner, 1);
  return 1;
}

// The settings group's value with the key, made when the model's settings
// have none.
void SetValueOf(MPersistentObject* group, uint32_t key, int16_t value) {
  // An attribute of the right type is updated, and a new one is added only when the key is free. A
  // child of another type under that key is left alone, so this adds no second child with the same
  // key.
  if (auto* attribute = ChildOf<GValueAttribute>(group, key)) {
    attribute->SetValue(value);
  } else if (!group->FindByKey(key)) {
    group->Add(new GValueAttribute(value, key));
  }
}

// Keeps the same rule as SetValueOf, for text attributes.
void SetTextOf(MPersistentObject* group, uint32_t key, const RWCString& text) {
  if (auto* attribute = ChildOf<GStringAttribute>(group, key)) {
    attribute->SetValue(text);
  } else if (!group->FindByKey(key)) {
    group->Add(new GStringAttribute(text, key));
  }
}

RWCString UnitName(const GPaperHandlingDevice& unit) {
  RWCString name;
  return unit.GetName(name);
}

// Group 314: the names of the output unit's bins 4 to 17.
void FillOutputBins(MPersistentObject* x, const GPaperHandlingDevice& unit) {
  MPersistentObject* bins = x->FindByKey(314);
  if (!bins) return;
  // Emptied first, so that bin names from an earlier output unit do not remain. A missing group
  // 314 is not created.
  bins->RemoveAll();
  std::vector<int16_t> keys;
  unit.CollectMemberKeys(keys);
  for (int16_t key : keys) {
    MPersistentObject* member = unit.FindMember(key);
    // The kind check has to precede the static cast to GBin.
    if (!member || !member->IsKindOf(GBin::kClassId)) continue;
    const auto* bin = static_cast<const GBin*>(member);
    // The names all get key 0, so they are told apart by their order alone. Bin 3 or 18 is passed
    // over.
    if (bin->GetBinId() >= 4 && bin->GetBinId() <= 17) bins->Add(new GStringAttribute(*bin->GetName(), 0));
  }
}

}  // namespace

std::span<const GPageEntry> PageSet() { return kPages; }

// The colour page needs the document pages bit as well as a colour model. The final return covers
// a kind outside the enumeration.
bool PageWanted(GPageKind kind, uint32_t pageKinds, bool colour) {
  switch (kind) {
    case GPageKind::kDocument: return (pageKinds & GUIData::kDocumentPages) != 0;
    case GPageKind::kColour: return colour && (pageKinds & GUIData::kDocumentPages) != 0;
    case GPageKind::kDevice: return (pageKinds & GUIData::kDevicePages) != 0;
  }
  return false;
}

// Each wanted page adds 1. With both page bits set the count is 7 on a colour model and 6 on
// others; device pages alone give 2.
uint16_t CountPages(uint32_t pageKinds, bool colour) {
  uint16_t count = 0;
  for (const GPageEntry& page : kPages) count = static_cast<uint16_t>(count + PageWanted(page.kind, pageKinds, colour));
  return count;
}

uint32_t UI_INTERFACEVERSION() { return kPageInterfaceVersion; }

uint16_t UI_INITIALIZE(GUIData* data, uint32_t code) {
  if (!data) return 0;
  // The low word is the first descriptor to fill, or the duplex request; the high word is the
  // sheet's total. For code 0x00090002 and 6 pages, first is 2 and total is 9, so 2 + 6 = 8 fits
  // and descriptors 2 to 7 are filled, provided pageCount is at least 8.
  const uint32_t first = code & 0xFFFF;
  if (first == kManualDuplexRequest) return ShowDuplexInstructions(data);
  const bool colour = ColourModel(data);
  const uint16_t count = CountPages(data->pageKinds, colour);
  // Without a descriptor array the call is only a query, answered before any module or session is
  // opened.
  if (!data->pages) return count;
  // Descriptors past the sheet's total are not ours to write.
  const uint32_t total = code >> 16;
  if (count == 0 || first + count > total || first + count > data->pageCount) return 0;
  if (!OpenResources(data)) return 0;
  GUISession* session = OpenSession(data);
  if (!session) return 0;
  GPeripheral* printer = PrinterNode(data);
  MPersistentObject* backEnd = printer ? printer->FindByKey(kBackEndMemberKey) : nullptr;
  uint32_t next = first;
  for (const GPageEntry& page : kPages) {
    // next moves on only for a wanted page, so the descriptors are filled without gaps.
    if (PageWanted(page.kind, data->pageKinds, colour)) page.build(&data->pages[next++], session, 1, backEnd);
  }
  RegisterConflictRules(session);
  return count;
}

uint16_t UI_DESTROY(GUIData* data) {
  if (!data) return 0;
  HMODULE module = GetResourceModule();
  for (uint16_t i = 0; module && data->pages && i < data->pageCount; ++i) {
    PROPSHEETPAGEW& descriptor = data->pages[i];
    auto* record = reinterpret_cast<GUIPageRecord*>(descriptor.lParam);
    // The array may also hold other owners' descriptors. The lParam is used as a page record only
    // when hInstance is this library's resource module, so that test comes first.
    if (descriptor.hInstance != module || !record) continue;
    delete static_cast<GPropertyPage*>(record->page);
    // Cleared so that a repeated call does not delete the page twice.
    record->page = nullptr;
  }
  // Only a sheet this library opened holds a load of the resource module.
  if (data->session) {
    delete data->session;
    data->session = nullptr;
    FreeResourceModule();
  }
  return 0;
}

uint16_t UI_CONFIGTOSETTINGS(GUIData* data) {
  GPeripheral* printer = data ? PrinterNode(data) : nullptr;
  MPersistentObject* configuration = printer ? printer->GetConfiguration() : nullptr;
  MPersistentObject* g = configuration ? configuration->FindByKey(kInstalledOptionsKey) : nullptr;
  MPersistentObject* x = data && data->documentSettings ? data->documentSettings->FindByKey(kDeviceSettingsKey)
                                                        : nullptr;
  if (!g || !x) return 0;
  auto* state = ChildOf<GValueAttribute>(g, 313);
  if (!state) return 0;
  SetValueOf(x, 313, state->GetValue());
  // State 313 is copied in any case, but only state 2 brings the other options along; otherwise
  // the document settings keep what they had.
  if (state->GetValue() != 2) return 0;
  if (auto* memory = ChildOf<GRangeAttribute>(g, 202)) SetValueOf(x, 307, memory->GetValue());
  // Pairs are target, then source: option 204 goes to setting 308 and option 231 to 310. An absent
  // option leaves its setting as it was.
  for (auto [to, from] : {std::pair<uint32_t, uint32_t>{308, 204}, {310, 231}}) {
    if (auto* value = ChildOf<GValueAttribute>(g, from)) SetValueOf(x, to, value->GetValue());
  }
  if (MPersistentObject* types = g->FindByKey(701)) {
    // The custom types are replaced only where the settings already have a group 701; none is
    // added.
    if (x->FindByKey(701)) x->ReplaceByKey(701, types);
  }
  // The option's number becomes a flag: 2 gives 1, and 0 gives 0.
  if (auto* duplexUnit = ChildOf<GValueAttribute>(g, 226)) SetValueOf(x, 239, duplexUnit->GetValue() > 0 ? 1 : 0);
  // These are reset before the walk, so that a unit no longer installed leaves no name behind when
  // the walk finds no replacement.
  SetTextOf(x, 315, RWCString());
  SetValueOf(x, 275, 0);
  SetTextOf(x, 316, RWCString());
  bool haveOutput = false, haveSource = false;
  ForEachChild(g->FindByKey(90), [&](MPersistentObject* child) {
    if (!child->IsKindOf(GPaperHandlingDevice::kClassId)) return true;
    const auto& unit = *static_cast<GPaperHandlingDevice*>(child);
    if (unit.IsOptional() && unit.IsInstalled()) {
      // The first installed optional unit of each kind wins and later ones are passed over. Kind 1
      // sets the name, the default bin and the bin list; kind 0 sets only its name.
      if (unit.GetKind() == 1 && !haveOutput) {
        haveOutput = true;
        SetTextOf(x, 316, UnitName(unit));
        SetValueOf(x, 213, unit.GetDefaultMemberKey());
        FillOutputBins(x, unit);
      } else if (unit.GetKind() == 0 && !haveSource) {
        haveSource = true;
        SetTextOf(x, 315, UnitName(unit));
      }
    } else if (!unit.IsOptional() && unit.GetMemberCount() > 1) {
      // There is no first-wins flag here: if several such units exist, the last one's default
      // member stays.
      SetValueOf(x, 274, unit.GetDefaultMemberKey());
    }
    return true;
  });
  auto* xLimit = ChildOf<GValueAttribute>(x, 441);
  auto* gLimit = ChildOf<GValueAttribute>(g, 441);
  // Copied only when both sides have the value; unlike SetValueOf, this never creates it.
  if (xLimit && gLimit) xLimit->SetValue(gLimit->GetValue());
  return 0;
}

uint16_t UI_SETTINGSTOCONFIG(GUIData*) { return 0; }

}  // namespace zkpages

// Each AddRule call appends to the evaluation order, so moving a line changes which rule acts
// first. UI_INITIALIZE calls this after the pages are built.
void RegisterConflictRules(GUISession* session) {
  if (!session) return;
  // The rules in evaluation order, from GPrintDocumentOnTipRule to
  // GGrayscaleLockRule; GPagesPerSheetRule came with the Finishing page.
  session->AddRule(new GPrintDocumentOnTipRule(session));
  session->AddRule(new GTrayMediaRule(session));
  session->AddRule(new GDuplexMediaRule(session));
  session->AddRule(new GBookletRule(session));
  session->AddRule(new GPermissionRule(session));
  session->AddRule(new GDefaultsLinkRule(session));
  session->AddRule(new GScalingRule(session));
  session->AddRule(new GPrintDocumentOnRule(session));
  session->AddRule(new GBidiStatusRule(session));
  session->AddRule(new GTrueTypeBitmapRule(session));
  session->AddRule(new GDeviceNameLinkRule(session));
  session->AddRule(new GQualityMediaRule(session));
  session->AddRule(new GOrderedPrintingRule(session));
  session->AddRule(new GMarginsRule(session));
  session->AddRule(new GSameTrayRule(session));
  session->AddRule(new GPhotoMediaTipRule(session));
  session->AddRule(new GSpeedOptimizedTipRule(session));
  session->AddRule(new GBackCoverBookletRule(session));
  session->AddRule(new GFormToTrayRule(session));
  session->AddRule(new GGrayscaleLockRule(session));
}
