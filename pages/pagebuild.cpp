// The page builders. Each makes its property page over the descriptor and
// adds the wrappers of its controls in the order the page's tab order and
// rules expect; a page's rows come with the features they show.
#include <new>

#include "pages/gdialog.h"
#include "pages/pageset.h"
#include "pages/pgpaper.h"
#include "pages/uiutil.h"

namespace {

GPropertyPage* NewPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help, uint16_t dialogId,
                       uint16_t helpContext) {
  return new (std::nothrow) GPropertyPage(descriptor, GetResourceModule(), dialogId, session, help, helpContext);
}

}  // namespace

GPropertyPage* BuildPaperPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 2000, 200);
  if (page) AddPaperPageRows(*page, session);
  return page;
}

GPropertyPage* BuildFinishingPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  return NewPage(descriptor, session, help, 3000, 300);
}

GPropertyPage* BuildEffectsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  return NewPage(descriptor, session, help, 6000, 500);
}

GPropertyPage* BuildColorPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help, MPersistentObject*) {
  return NewPage(descriptor, session, help, 13000, 900);
}

GPropertyPage* BuildBasicsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  return NewPage(descriptor, session, help, 1000, 100);
}

GPropertyPage* BuildFormsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 12000, 700);
  if (page) AddFormToTrayRows(*page, session);
  return page;
}

GPropertyPage* BuildConfigurePage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  return NewPage(descriptor, session, help, 7000, 600);
}
