// The page builders. Each makes its property page over the descriptor and
// adds the wrappers of its controls in the order the page's tab order and
// rules expect; a page's rows come with the features they show.
#include <new>

#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/pageset.h"
#include "pages/pgpaper.h"
#include "pages/uiutil.h"

namespace {

// The allocation does not throw: on failure the result is null, which each builder tests before
// adding rows and then returns. The page is not deleted here; UI_DESTROY deletes it through the
// record in the descriptor's lParam.
GPropertyPage* NewPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help, uint16_t dialogId,
                       uint16_t helpContext) {
  return new (std::nothrow) GPropertyPage(descriptor, GetResourceModule(), dialogId, session, help, helpContext);
}

}  // namespace

// Shared by the Paper, Finishing, Effects and Basics pages. Call it after the page's own rows, so
// that these controls come last.
void AddCommonTail(GDialog& page, GUISession* session) {
  AddAboutButtonRow(page, session);
  AddPagePreviewRow(page, session);
  AddQuickSetRows(page, session);
  AddTipButtonRow(page, session, 1013, 0x40000049, 0x4000004A, 1);
}

GPropertyPage* BuildPaperPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 2000, 200);
  if (page) {
    AddPaperPageRows(*page, session);
    AddCommonTail(*page, session);
  }
  return page;
}

GPropertyPage* BuildFinishingPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 3000, 300);
  if (page) {
    AddFinishingPageRows(*page, session);
    AddCommonTail(*page, session);
  }
  return page;
}

GPropertyPage* BuildEffectsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 6000, 500);
  if (page) {
    AddEffectsPageRows(*page, session);
    AddCommonTail(*page, session);
  }
  return page;
}

// backEnd goes only to the page's own rows. It is null when the sheet has no printer node or that
// node has no such member.
GPropertyPage* BuildColorPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help, MPersistentObject* backEnd) {
  GPropertyPage* page = NewPage(descriptor, session, help, 13000, 900);
  if (page) {
    AddColorPageRows(*page, session, backEnd);
    // The Color page's tail has no Quick Sets tip button.
    AddAboutButtonRow(*page, session);
    AddPagePreviewRow(*page, session);
    AddQuickSetRows(*page, session);
  }
  return page;
}

GPropertyPage* BuildBasicsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 1000, 100);
  if (page) {
    AddBasicsPageRows(*page, session);
    AddCommonTail(*page, session);
  }
  return page;
}

// Of the shared rows this page takes only the About button, so it does not call AddCommonTail.
GPropertyPage* BuildFormsPage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 12000, 700);
  if (page) {
    AddFormToTrayRows(*page, session);
    AddAboutButtonRow(*page, session);
  }
  return page;
}

// The About button stands between the picture and the memory row instead of at the end, which
// rules out AddCommonTail. Reordering these calls would change the order in which the page gets
// its wrappers.
GPropertyPage* BuildConfigurePage(PROPSHEETPAGEW* descriptor, GUISession* session, int32_t help) {
  GPropertyPage* page = NewPage(descriptor, session, help, 7000, 600);
  if (page) {
    AddLargePaperScalingRow(*page, session);
    AddPrinterPictureRow(*page, session);
    AddAboutButtonRow(*page, session);
    AddMemoryRow(*page, session);
  }
  return page;
}
