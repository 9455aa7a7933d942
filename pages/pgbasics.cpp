// The Basics page and the Configure page's scaling option.
#include "pages/about.h"
#include "pages/basics.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"

// Builds the wrapper rows of the Basics page and, in a separate call, the single large-paper
// scaling row. Each row joins a zero-terminated table of control ids and help topics with a new
// adaptor on the session.
void AddBasicsPageRows(GDialog& page, GUISession* session) {
  static constexpr GControlHelpPair kCopies[] = {{1021, 101}, {1022, 101}, {1024, 101}, {1023, 101}, {0, 0}};
  static constexpr GControlHelpPair kCollate[] = {{1025, 106}, {0, 0}};
  static constexpr GControlHelpPair kOrientation[] = {{1031, 102}, {1032, 103}, {1033, 107}, {0, 0}};
  static constexpr GControlHelpPair kAbout[] = {{1050, 105}, {0, 0}};
  page.AddWrapper(new GCopiesWrapper(kCopies, new GCopiesFeature(session)));
  page.AddWrapper(new GCollateWrapper(kCollate, new GCollateFeature(session)));
  page.AddWrapper(new GOrientationWrapper(kOrientation, new GOrientationFeature(session)));
  page.AddWrapper(new GAboutPageButtonWrapper(kAbout, new GAboutFeature(session)));
}

void AddLargePaperScalingRow(GDialog& page, GUISession* session) {
  // Static, so that the table outlives this call: the wrapper receives only a pointer to it.
  static constexpr GControlHelpPair kScaling[] = {{7067, 627}, {0, 0}};
  page.AddWrapper(new GLargePaperScalingWrapper(kScaling, new GLargePaperScalingFeature(session)));
}
