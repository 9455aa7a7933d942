// The model's paper sizes and the stored custom sizes as spooler forms.
#include <cstdlib>

#include "config/custmed.h"
#include "config/media.h"
#include "persist/resmap.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win/module.h"
#include "services/devmode.h"
#include "services/svctree.h"
#include "winnt40/ntuidrv.h"

namespace {

// A size "matches" a form within this many thousandths of a millimetre.
constexpr int32_t kFormTolerance = 100;
constexpr int kFormNameLength = 256;

// What the walk over the media sizes needs: the spooler's forms, the
// resource module, the driver and whether a form was added.
struct FormWalk {
  GNTUIDriver* driver;
  const FORM_INFO_1W* forms;
  uint32_t count;
  HMODULE module;
  int32_t added;
};

// 1 when a form that is not built in has the size (thousandths of a mm).
bool MatchesUserForm(const FORM_INFO_1W* forms, uint32_t count, int32_t width, int32_t length) {
  for (uint32_t i = 0; forms && i < count; ++i) {
    if (forms[i].Flags == FORM_BUILTIN) continue;
    if (std::abs(forms[i].Size.cx - width) <= kFormTolerance && std::abs(forms[i].Size.cy - length) <= kFormTolerance)
      return true;
  }
  return false;
}

int32_t AddMediaForm(GMedia* medium, GResourceMapping* entry, int32_t, void* data, int32_t& found) {
  auto* walk = static_cast<FormWalk*>(data);
  found = 1;
  // Sizes without a display string are not offered as forms.
  if (!entry || entry->GetId() == GResourceMapping::kNoId || medium->GetXResolution() == 0 ||
      medium->GetYResolution() == 0) {
    return 1;
  }
  const int32_t width = MulDiv(medium->GetPageSize()->x, 25400, medium->GetXResolution());
  const int32_t length = MulDiv(medium->GetPageSize()->y, 25400, medium->GetYResolution());
  if (MatchesUserForm(walk->forms, walk->count, width, length)) return 1;
  char16_t name[kFormNameLength] = {};
  if (LoadStringW(walk->module, entry->GetId(), name, kFormNameLength) <= 0) return 1;
  if (walk->driver->AddOrUpdateFormFromMedia(walk->driver->GetPrinterHandle(), *medium, RWWString(name), 0) == 1)
    walk->added = 1;
  return 1;
}

}  // namespace

int32_t GNTUIDriver::InstallForms() {
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  if (!forms) count = 0;
  GPrinterSettings* settings = GetPrinterSettings();
  const uint8_t* dm = settings ? settings->GetBuffer() : nullptr;
  const int32_t angle = dm && zkdm::Get16(dm, zkdm::kOrientation) == 1 ? 0 : 90;
  const int16_t x = settings ? settings->GetXResolution() : 0;
  const int16_t y = settings ? settings->GetYResolution() : 0;
  int32_t added = 0;
  const RWWString path = GetDriverFilePath();
  HMODULE module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
  if (!module) {
    FreeFormList(forms);
    return 0;
  }
  FormWalk walk{this, forms, count, module, 0};
  int32_t counter = 0;
  EnumerateMedia(AddMediaForm, &walk, angle, x, y, 1, 1, counter);
  added = walk.added;
  FreeLibrary(module);
  // The custom sizes the printer keeps.
  MPersistentObject* group = GetPrinterConfiguration() ? GetPrinterConfiguration()->FindByKey(359) : nullptr;
  zksvc::ForEachChild(group ? group->FindByKey(276) : nullptr, [&](MPersistentObject* child) {
    auto* size = dynamic_cast<GCustomMediaSize*>(child);
    if (!size) return true;
    const GSizePair thousandths = size->GetSizeIn(3);
    if (!MatchesUserForm(forms, count, static_cast<int32_t>(thousandths.width), static_cast<int32_t>(thousandths.height)) &&
        AddOrUpdateForm(GetPrinterHandle(), *size, FORM_PRINTER, 0) == 1) {
      added = 1;
    }
    return true;
  });
  FreeFormList(forms);
  return added;
}
