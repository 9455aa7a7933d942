/*
 * Hosts the property pages that extension modules add to a driver's settings sheet. RunSheet
 * builds a GUIData for the request, collects the pages and, when the request has a page adder,
 * hands them to the sheet. While the sheet is open, PropPageCallback and DlgProcHook reach that
 * data through the record in each page's lParam. EndSheet takes it all down and has to follow
 * RunSheet even when no page came of it.
 */
#include "winnt40/cpsosui.h"

#include <atomic>
#include <cstring>
#include <new>

#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"
#include "services/svctree.h"

namespace {

// Set once the sheet title has been extended; cleared by each new host.
std::atomic<int32_t> g_titleExtended{0};

// The copy is terminated and belongs to the caller; FreeData releases those made for a GUIData.
// Null when memory runs out.
char16_t* CopyName(const RWWString& name) {
  auto* copy = new (std::nothrow) char16_t[name.Length() + 1];
  if (!copy) return nullptr;
  if (name.Length() > 0) std::memcpy(copy, name.Data(), name.Length() * sizeof(char16_t));
  copy[name.Length()] = 0;
  return copy;
}

GUIPageRecord* RecordOf(const PROPSHEETPAGEW* page) {
  return page ? reinterpret_cast<GUIPageRecord*>(page->lParam) : nullptr;
}

}  // namespace

GCPSOSUI::GCPSOSUI() { g_titleExtended.store(0); }

GCPSOSUI::~GCPSOSUI() { DeleteExtensions(); }

int32_t GCPSOSUI::IsTitleExtended() { return g_titleExtended.load(); }

void GCPSOSUI::DeleteExtensions() {
  for (uint32_t i = 0; i < count_; ++i) delete extensions_[i];
  delete[] extensions_;
  extensions_ = nullptr;
  count_ = 0;
}

GUIData* GCPSOSUI::NewData(GDriverServices* services) {
  auto* data = new (std::nothrow) GUIData;
  if (!data) return nullptr;
  // Borrowed: FreeData releases the three names but not the services.
  data->services = services;
  data->dialogHook = &GCPSOSUI::DlgProcHook;
  if (services) {
    data->driverName = CopyName(services->GetDriverName());
    data->printerName = CopyName(services->GetPrinterName());
    data->portName = CopyName(services->GetPortName());
  }
  return data;
}

void GCPSOSUI::FreeData(GUIData* data) {
  if (!data) return;
  delete[] data->driverName;
  delete[] data->printerName;
  delete[] data->portName;
  delete data;
}

uint16_t GCPSOSUI::RunSheet(GUISheetRequest* request, uint32_t code) {
  // The size must match exactly, which turns away a caller built with another layout of the
  // request.
  if (!request || request->size != sizeof(GUISheetRequest)) return 0;
  GUIData* data = NewData(request->services);
  if (!data) return 0;
  data->documentSettings = request->documentSettings;
  data->configurationHolder = request->configurationHolder;
  data->module = request->module;
  data->pageKinds = request->pageKinds;
  data->access = request->access;
  data->request = request;
  // Set before the pages are collected, so that EndSheet can release the data after a failed
  // collection as well.
  request->data = data;
  const int32_t n = code == kSinglePageCode ? CollectSinglePage(data, code) : CollectPages(data);
  if (n <= 0) return static_cast<uint16_t>(n);
  // With a page adder the result is 1 or 0, whether any page was accepted, and no longer the
  // number of pages.
  if (request->pageAdder) return static_cast<uint16_t>(AddPages(request, data));
  return static_cast<uint16_t>(n);
}

PROPSHEETPAGEW* GCPSOSUI::NewPages(GUIData* data, uint16_t count) {
  auto* pages = new (std::nothrow) PROPSHEETPAGEW[count]();
  if (!pages) return nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    pages[i].dwSize = sizeof(PROPSHEETPAGEW);
    // A page whose record could not be allocated keeps a null lParam, so users of RecordOf have to
    // test its result.
    auto* record = new (std::nothrow) GUIPageRecord;
    if (record) record->data = data;
    pages[i].lParam = reinterpret_cast<LPARAM>(record);
  }
  return pages;
}

// Asks each extension twice: first with 0 for its number of pages, then, once the array exists, to
// fill its part of it.
int32_t GCPSOSUI::CollectPages(GUIData* data) {
  if (!data) return 0;
  if (count_ == 0) LoadExtensions(data);
  uint16_t total = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    total = static_cast<uint16_t>(total + extensions_[i]->Initialize(data, 0));
  }
  if (static_cast<int16_t>(total) <= 0) return 0;
  PROPSHEETPAGEW* pages = NewPages(data, total);
  if (!pages) return 0;
  data->pageCount = total;
  data->pages = pages;
  uint32_t next = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    // The high half carries the total and the low half the first free slot: 5 pages with 2 taken
    // gives 5 x 65536 + 2 = 327682.
    const uint16_t d = extensions_[i]->Initialize(data, uint32_t{total} * 65536u + next);
    // The answer is read as signed 16 bits, so 0xFFFF counts as -1 and takes no slot.
    if (static_cast<int16_t>(d) <= 0) continue;
    // An extension claiming more than it was counted for is let go.
    if (next + d > total) {
      // The slot position does not advance, so the next extension is offered the same place.
      extensions_[i]->Destroy(data);
    } else {
      next += d;
    }
  }
  return static_cast<int32_t>(next);
}

int32_t GCPSOSUI::CollectSinglePage(GUIData* data, uint32_t code) {
  if (!data) return 0;
  if (count_ == 0) LoadExtensions(data);
  PROPSHEETPAGEW* pages = NewPages(data, 1);
  if (!pages) return 0;
  data->pageCount = 1;
  data->pages = pages;
  // Only the first extension is asked, with the low half of the code and a high half of 0. The
  // result is 1 whatever it answers.
  if (count_ > 0) extensions_[0]->Initialize(data, code & 0xFFFF);
  return 1;
}

uint32_t GCPSOSUI::LoadExtensions(GUIData* data) {
  DeleteExtensions();
  MPersistentObject* settings = data ? data->documentSettings : nullptr;
  MPersistentObject* list = settings ? settings->FindByKey(kExtensionListKey) : nullptr;
  uint32_t names = 0;
  // The first walk only counts children, for an upper bound on the array; the second loads them.
  zksvc::ForEachChild(list, [&](MPersistentObject*) { return ++names, true; });
  if (names == 0) return 0;
  extensions_ = new (std::nothrow) GUIExtension*[names]();
  if (!extensions_) return 0;
  zksvc::ForEachChild(list, [&](MPersistentObject* child) {
    if (!child->IsKindOf(GStringAttribute::kClassId) || count_ >= names) return true;
    const RWWString name = RWWString::FromMultibyte(static_cast<GStringAttribute*>(child)->GetValue().Data());
    auto* extension = new (std::nothrow) GUIExtension(name);
    if (extension && extension->IsLoaded()) {
      // Only loaded extensions take a slot, so the first count_ entries are usable without a null
      // test.
      extensions_[count_++] = extension;
    } else {
      delete extension;
    }
    return true;
  });
  if (count_ == 0) {
    delete[] extensions_;
    extensions_ = nullptr;
  }
  return count_;
}

int32_t GCPSOSUI::AddPages(GUISheetRequest* request, GUIData* data) {
  int32_t added = 0;
  for (uint16_t i = 0; data && i < data->pageCount; ++i) {
    PROPSHEETPAGEW& page = data->pages[i];
    // Without this flag the sheet would ignore pfnCallback, and changed settings would not get
    // back to the request.
    page.dwFlags |= PSP_USECALLBACK;
    page.pfnCallback = &GCPSOSUI::PropPageCallback;
    const LONG_PTR handle = request->pageAdder(request->sheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                               reinterpret_cast<LPARAM>(&page), 0);
    // The handle is kept because DlgProcHook names the page by it when it reports the result.
    if (GUIPageRecord* record = RecordOf(&page)) record->handle = reinterpret_cast<HANDLE>(handle);
    if (handle != 0) added = 1;
  }
  return added;
}

void GCPSOSUI::ReleasePages(GUIData* data) {
  if (!data) return;
  // The extensions go first, while the pages and their records still exist, and the extension
  // objects are deleted last.
  for (uint32_t i = 0; i < count_; ++i) extensions_[i]->Destroy(data);
  for (uint16_t i = 0; data->pages && i < data->pageCount; ++i) delete RecordOf(&data->pages[i]);
  delete[] data->pages;
  data->pages = nullptr;
  data->pageCount = 0;
  DeleteExtensions();
}

uint16_t GCPSOSUI::EndSheet(GUISheetRequest* request) {
  if (!request || !request->data) return 0;
  ReleasePages(request->data);
  FreeData(request->data);
  // Clearing the pointer makes a second call do nothing.
  request->data = nullptr;
  return 0;
}

uint16_t GCPSOSUI::ConfigToSettingsAll(GUIData* data) {
  uint16_t result = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    // Each extension is called whatever the earlier ones answered, and the last answer other than
    // 0 is returned: 0, 3, 0 gives 3.
    if (const uint16_t r = extensions_[i]->ConfigToSettings(data)) result = r;
  }
  return result;
}

uint16_t GCPSOSUI::SettingsToConfigAll(GUIData* data) {
  uint16_t result = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    if (const uint16_t r = extensions_[i]->SettingsToConfig(data)) result = r;
  }
  return result;
}

UINT GCPSOSUI::PropPageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
  GUIPageRecord* record = RecordOf(page);
  // Creation has to be answered with 1 or the page is left out of the sheet, so a page without a
  // record is let through.
  if (!record) return message == PSPCB_CREATE ? 1 : 0;
  if (message == PSPCB_RELEASE) {
    GUIData* data = record->data;
    GUISheetRequest* request = data ? data->request : nullptr;
    // A page extension may have replaced the settings the sheet edits.
    if (request && data->documentSettings != request->documentSettings) {
      request->documentSettings = data->documentSettings;
    }
    record->released = 1;
    return 0;
  }
  if (message == PSPCB_CREATE) {
    record->created = 1;
    return 1;
  }
  return 0;
}

namespace {

// Appends " - " and the suffix string of the resource module to the
// sheet's title.
void ExtendTitle(HWND page, GUIData* data) {
  GDriverServices* services = data ? data->services : nullptr;
  if (!services) return;
  const RWWString path = services->GetDriverFilePath();
  HMODULE module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
  if (!module) return;
  // Suffix and old title are each read into 80 units with the terminator, so at most 79 of either
  // are used.
  char16_t suffix[80] = {};
  if (LoadStringW(module, GCPSOSUI::kTitleSuffixString, suffix, 80) > 0) {
    HWND sheet = GetParent(page);
    char16_t title[80] = {};
    GetWindowTextW(sheet, title, 80);
    std::u16string text(title);
    text += u" - ";
    text += suffix;
    SetWindowTextW(sheet, text.c_str());
  }
  FreeLibrary(module);
  g_titleExtended.store(1);
}

}  // namespace

uint16_t GCPSOSUI::DlgProcHook(HWND window, UINT message, WPARAM, LPARAM lparam, GUIData* data) {
  if (message == WM_INITDIALOG) {
    // Once per host: the first page of the two threads that gets here wins.
    if (g_titleExtended.load() == 0) {
      int32_t expected = 0;
      // The flag goes from 0 to 2 while the title is being changed and to 1 afterwards. Only one
      // thread can make the first step; the other finds 2 and moves on.
      if (g_titleExtended.compare_exchange_strong(expected, 2)) {
        ExtendTitle(window, data);
        int32_t attempted = 2;
        // ExtendTitle returns early, leaving 2, when it has no services or module. This turns the
        // 2 into 1, so the attempt is not repeated.
        g_titleExtended.compare_exchange_strong(attempted, 1);
      }
    }
    // The page keeps its descriptor where later messages find it.
    auto* page = reinterpret_cast<PROPSHEETPAGEW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lparam);
    if (GUIPageRecord* record = RecordOf(page)) record->window = window;
    return 0;
  }
  if (message == WM_NOTIFY && lparam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    auto* page = reinterpret_cast<PROPSHEETPAGEW*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    GUIPageRecord* record = RecordOf(page);
    // The page's own record decides whose data is meant; the argument is used only when there is
    // no record.
    GUIData* owner = record ? record->data : data;
    GUISheetRequest* request = owner ? owner->request : nullptr;
    if (header->code == PSN_APPLY && request && record) {
      request->applied = 1;
      if (request->pageAdder) {
        // Reports OK for this page under the handle AddPages stored.
        request->pageAdder(request->sheet, CPSFUNC_SET_RESULT,
                           reinterpret_cast<LPARAM>(record->handle), CPSUI_OK);
      }
    }
  }
  return 0;
}
