// The Paper page's size list over the reference model's session: filling
// the list from 300 spooler forms (the standard-id mapping, the tray check
// and the combo box's items each) against the enumeration of the same
// forms alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/periph.h"
#include "model/refmodel.h"
#include "pages/paperpg.h"
#include "pages/uisessn.h"
#include "pages/uisite.h"
#include "persist/pcomposite.h"
#include "platform/ui/uires.h"
#include "services/drvsrvcs.h"
#include "uisheet.h"

namespace {
namespace paperlist_bench {

// Both runs stack a services object, a site and a session, so the forms come from memory and no
// spooler is asked. One run lets a wrapper attached to a real dialog refill its combo box; the
// other passes the session a callback that only counts. Each run builds its own objects, and the
// dialog's template is registered and removed within the run that needs it.
constexpr int kForms = 300;
using FormCallback = int32_t (*)(int32_t, int16_t, const RWWString&, void*);

// The reference services with 300 forms to enumerate.
class Services : public zkbench::RefServices {
 public:
  Services() {
    for (int i = 0; i < kForms; ++i) {
      const std::string number = std::to_string(i);
      const std::u16string name = u"Form " + std::u16string(number.begin(), number.end());
      // Every third form gets an id of its own from 0x4000 up, the others share 1 to 40: form 3
      // has 0x4003, while forms 4 and 44 both have 5.
      forms_.emplace_back(static_cast<int16_t>(i % 3 == 0 ? 0x4000 + i : 1 + i % 40), RWWString(name.c_str()));
    }
  }
  int32_t EnumUsableForms(void* callback, void* data, void*, void*) override {
    // The pointer arrives untyped, so a caller must pass a function of exactly this signature;
    // nothing checks it.
    auto call = reinterpret_cast<FormCallback>(callback);
    int32_t count = 0;
    for (const auto& [id, name] : forms_) {
      // Positions start at 1. An answer other than 1 ends the walk, and the form it stopped at is
      // still counted.
      if (call(++count, id, name, data) != 1) break;
    }
    return count;
  }

 private:
  std::vector<std::pair<int16_t, RWWString>> forms_;
};

using Site = zkbench::RefSite;

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7A000040);

HWND PaperDialog() {
  zkui::DialogTemplate dialog;
  dialog.style = WS_POPUP;
  dialog.cx = 200;
  dialog.cy = 100;
  for (auto [cls, id] : {std::pair<const char16_t*, WORD>{u"COMBOBOX", 2015}, {u"STATIC", 2014}}) {
    zkui::DialogItemTemplate item;
    item.className = cls;
    item.id = id;
    item.style = WS_CHILD | WS_VISIBLE | (id == 2015 ? CBS_DROPDOWNLIST : 0);
    item.cx = 80;
    item.cy = 12;
    dialog.items.push_back(item);
  }
  zkui::ResourceWriter writer;
  writer.AddDialog(2000, dialog);
  // The template must be registered before the dialog is created from it under the same module and
  // number.
  zkui::RegisterResources(kModule, writer.Bytes());
  return CreateDialogParamW(kModule, MAKEINTRESOURCEW(2000), nullptr,
                            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
}

constexpr GControlHelpPair kTable[] = {{2015, 202}, {2014, 215}, {0, 0}};

void SizeListOurs(benchmark::State& state) {
  Services services;
  // Each object keeps to the one declared before it, so this order also makes the session go first
  // and the services last.
  Site site(&services);
  GUISession session(&site);
  HWND dialog = PaperDialog();
  GPaperSizeWrapper wrapper(kTable, new GPaperSizeFeature(&session), nullptr);
  wrapper.Attach(dialog);
  for (auto _ : state) wrapper.Refill();
  // Read after the last refill and before the window goes, since the combo box holds the items.
  state.counters["items"] = static_cast<double>(SendDlgItemMessageW(dialog, 2015, CB_GETCOUNT, 0, 0));
  DestroyWindow(dialog);
  zkui::UnregisterResources(kModule);
}

void SizeListRef(benchmark::State& state) {
  Services services;
  Site site(&services);
  GUISession session(&site);
  int64_t seen = 0;
  const FormCallback count = [](int32_t, int16_t, const RWWString&, void* data) {
    ++*static_cast<int64_t*>(data);
    return 1;
  };
  // The count runs on over all iterations; the callback's 1 keeps the walk going to the last form.
  for (auto _ : state) session.EnumUsableForms(reinterpret_cast<void*>(count), &seen, 1);
  benchmark::DoNotOptimize(seen);
}

BENCHMARK(SizeListOurs)->Name("PaperSizeList:fill/300");
BENCHMARK(SizeListRef)->Name("PaperSizeList:ref/300");

}  // namespace paperlist_bench
}  // namespace
