// The user-interface utilities: the resource module and its strings, the
// message box's reading direction, the version reader, control bitmaps by
// pixel probes, and the paper tests and mappings.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/optmedia.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "pages/uiutil.h"
#include "pages/verinfo.h"
#include "pagesfixture.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"

namespace {
namespace uiutil_test {

using zktest::TestResourceModule;
using zktest::ToySheet;

TEST(PagesResources, NestedLoadsShareOneModuleAndAFailedLoadIsNotCounted) {
  zktest::TestModuleDirectory directory;
  // The failed load answers 0 and leaves the nesting at 0, so it needs no matching free.
  EXPECT_EQ(LoadResourceModule(RWWString(u"no-such-module.so")), 0);
  EXPECT_EQ(GetResourceModuleNesting(), 0);
  ASSERT_EQ(LoadResourceModule(RWWString(u"zkuirestest.so")), 1);
  HMODULE first = GetResourceModule();
  // The second load raises the nesting to 2 but hands out the same handle. The first free below
  // must therefore leave the module loaded, and the second must clear the handle.
  ASSERT_EQ(LoadResourceModule(RWWString(u"zkuirestest.so")), 1);
  EXPECT_EQ(GetResourceModule(), first);
  FreeResourceModule();
  EXPECT_EQ(GetResourceModule(), first);
  EXPECT_TRUE(zkwin::IsLoadedModule(first));
  FreeResourceModule();
  EXPECT_EQ(GetResourceModule(), nullptr);
  FreeResourceModule();  // one free too many changes nothing
  EXPECT_EQ(GetResourceModuleNesting(), 0);
}

TEST(PagesResources, StringsLoadOrAnswerZeroAndEmpty) {
  TestResourceModule module;
  // Starting from a non-empty string shows that a load replaces the text and does not append to
  // it. The answer is the length without a terminator: "Incompatible Options" has 20 characters.
  // The failing id must also empty what the first load left.
  RWWString text(u"old");
  EXPECT_EQ(LoadResourceString(5100, text), 20);
  EXPECT_EQ(text, RWWString(u"Incompatible Options"));
  EXPECT_EQ(LoadResourceString(4999, text), 0);
  EXPECT_EQ(text.Length(), 0u);
}

TEST(PagesResources, MessageBoxReadsRightToLeftForHebrewAndArabic) {
  struct Case {
    uint16_t language, codePage;
    UINT flags;
  };
  // Hebrew (1255) and Arabic (1256) add both right-to-left flags; the Western, Cyrillic and Baltic
  // code pages add none.
  const Case cases[] = {{0x040D, 1255, MB_RTLREADING | MB_RIGHT}, {0x0401, 1256, MB_RTLREADING | MB_RIGHT},
                        {0x0409, 1252, 0}, {0x0419, 1251, 0}, {0x0409, 1257, 0}};
  TestResourceModule module;
  ASSERT_TRUE(module.Loaded());
  for (const Case& c : cases) {
    // The box takes its direction from the module's translation, so this must be set before the
    // call.
    module.SetTranslation(c.language, c.codePage);
    // Clearing in each round keeps the count below at exactly one box. The answer is scripted
    // beforehand because the call returns only once the box is answered.
    zkui::script::ClearRecords();
    zkui::script::AnswerMessageBox(IDOK);
    EXPECT_EQ(ShowMessageBox(nullptr, RWWString(u"t"), RWWString(u"c"), MB_OK | MB_ICONINFORMATION), IDOK);
    const auto boxes = zkui::script::RecordsOf("MessageBoxW");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].number, (MB_OK | MB_ICONINFORMATION | c.flags)) << c.codePage;
  }
  // With 0 or 0xFFFF as the language, the code page decides: 1255 and 1256 read right to left,
  // while their neighbours 1254 and 1257 do not.
  EXPECT_EQ(ReadingDirectionFlags(0, 1255), MB_RTLREADING | MB_RIGHT);
  EXPECT_EQ(ReadingDirectionFlags(0xFFFF, 1254), 0u);
  EXPECT_EQ(ReadingDirectionFlags(0xFFFF, 1256), MB_RTLREADING | MB_RIGHT);
  EXPECT_EQ(ReadingDirectionFlags(0, 1257), 0u);
}

TEST(PagesResources, VersionInfoReadsTheModulesTranslations) {
  TestResourceModule module;
  module.SetTranslation(0x040D, 1255);
  GVersionInfo info(GetResourceModule());
  EXPECT_NE(info.GetFileName().Length(), 0u);
  ASSERT_EQ(info.Load(), 1);
  uint16_t language = 0, codePage = 0;
  EXPECT_EQ(info.GetTranslation(language, codePage), 1);
  EXPECT_EQ(language, 0x040D);
  EXPECT_EQ(codePage, 1255);
  // The module carries two translations; GetTranslation gave the one set above.
  EXPECT_EQ(info.GetTranslationCount(), 2u);
  EXPECT_EQ(info.GetBlockKind(), GVersionInfo::kBlock32);
  info.Unload();
  EXPECT_EQ(info.IsLoaded(), 0);

  // Construction with a bad name goes through; the failure shows at Load, and GetTranslation then
  // answers 0 as well.
  GVersionInfo missing(RWWString(u"no-such-module.so"));
  EXPECT_EQ(missing.Load(), 0);
  EXPECT_EQ(missing.GetTranslation(language, codePage), 0);
}

TEST(PagesResources, HelpFileBesideTheOwnModule) {
  TestResourceModule module;
  ToySheet sheet;
  // Without an own module the path is just the bare file name.
  SetOwnModule(nullptr);
  EXPECT_EQ(sheet.session->GetHelpFilePath(), RWWString(u"zkprint.hlp"));
  SetOwnModule(GetResourceModule());
  const std::u16string path(sheet.session->GetHelpFilePath().Data());
  const std::u16string file(ModuleFileName(GetResourceModule()).Data());
  // The own module is reset before the check, so the global does not keep pointing at this test's
  // module afterwards.
  SetOwnModule(nullptr);
  // Keeps everything up to and including the last slash: "/a/b.so" gives "/a/" and then the help
  // file's name. With no slash, rfind gives npos, npos + 1 wraps to 0 and the prefix is empty.
  EXPECT_EQ(path, file.substr(0, file.rfind(u'/') + 1) + u"zkprint.hlp");
}

// A window procedure gets no context argument of its own, so the replaced procedure and the
// counter live at namespace scope.
WNDPROC editProcedure = nullptr;
int textSets = 0;

// Counts WM_SETTEXT and passes every message on, so the edit control still stores its text and
// later comparisons see the real content.
LRESULT CountingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTEXT) ++textSets;
  return CallWindowProcW(editProcedure, window, message, wparam, lparam);
}

TEST(PagesResources, DialogTextIsSetOnlyWhenItDiffers) {
  // A plain STATIC window can play the dialog, since GetDlgItem finds children of any parent. The
  // edit's id, 5, travels in the menu argument, as is usual for child windows.
  HWND dialog = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 60, 30, nullptr, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(0, u"EDIT", u"same", WS_CHILD, 0, 0, 50, 12, dialog, reinterpret_cast<HMENU>(5),
                              nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(GetDlgItem(dialog, 5), edit);
  // SetWindowLongPtrW returns the procedure it replaces, which CountingProcedure needs for
  // forwarding.
  editProcedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProcedure)));
  textSets = 0;
  SetDlgItemTextIfChanged(dialog, 5, RWWString(u"same"));
  EXPECT_EQ(textSets, 0);
  // Differs in case alone, so the comparison must be case-sensitive.
  SetDlgItemTextIfChanged(dialog, 5, RWWString(u"samE"));
  EXPECT_EQ(textSets, 1);
  SetDlgItemTextIfChanged(dialog, 5, RWWString(u"samE"));
  // The repeated "samE" above is skipped, but clearing the text is a real change: the total goes
  // from 1 to 2.
  SetDlgItemTextIfChanged(dialog, 5, RWWString(u""));
  EXPECT_EQ(textSets, 2);
  // The leading x would survive a read that wrote nothing, so a 0 there proves the text is empty.
  WCHAR text[8] = {u'x'};
  GetWindowTextW(edit, text, 8);
  EXPECT_EQ(text[0], 0);
  SetDlgItemTextIfChanged(dialog, 6, RWWString(u"none"));  // no such control
  DestroyWindow(dialog);
}

// ------------------------------------------------------------ bitmaps

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A 20 x 12 memory bitmap painted blue all over, so a pixel that a drawing call leaves alone still
// reads blue. A fresh one per case keeps earlier drawings out.
struct Canvas {
  Canvas() {
    screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // Made from the screen's context, not from dc: a new memory context holds a monochrome bitmap,
    // and one compatible with it would lose the colours.
    bitmap = CreateCompatibleBitmap(screen, 20, 12);
    old = SelectObject(dc, bitmap);
    HBRUSH blue = CreateSolidBrush(kBlue);
    RECT all{0, 0, 20, 12};
    FillRect(dc, &all, blue);
    DeleteObject(blue);
  }
  ~Canvas() {
    // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
  }
  HDC screen, dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

TEST(PagesBitmaps, StylesByPixelProbes) {
  TestResourceModule module;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // If the face colour were white, a corner turned to the face colour would look the same as a
  // copied one.
  ASSERT_NE(face, kWhite);
  // The 8 x 6 ring bitmap centred in 20 x 12 lands at (6, 3): its corner
  // at (6, 3), the ring at (8, 4), the white centre inside it at (9, 5).
  struct Case {
    const char* what;
    int32_t style;
    uint16_t mask;
    COLORREF outside, corner, ring, centre;
  };
  // The corner and the centre are both white in the bitmap, and they tell the styles apart. The
  // button face style and the built mask change the corner but keep the enclosed centre. The given
  // mask 401 does the reverse: the corner is drawn and the centre lets the blue through.
  const Case cases[] = {
      {"copied", 0, 0, kBlue, kWhite, kRed, kWhite},
      {"button face", kStyleButtonFace, 0, face, face, kRed, kWhite},
      {"mask built from the background", kStyleMasked, 0, kBlue, kBlue, kRed, kWhite},
      {"mask given", kStyleMasked, 401, kBlue, kWhite, kRed, kBlue},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    ASSERT_EQ(DrawBitmapInRect(canvas.dc, RECT{0, 0, 20, 12}, 400, c.mask, kPlaceCentre, c.style), 1) << c.what;
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), c.outside) << c.what;
    EXPECT_EQ(GetPixel(canvas.dc, 6, 3), c.corner) << c.what;
    EXPECT_EQ(GetPixel(canvas.dc, 8, 4), c.ring) << c.what;
    EXPECT_EQ(GetPixel(canvas.dc, 9, 5), c.centre) << c.what;
  }
}

TEST(PagesBitmaps, Placements) {
  TestResourceModule module;
  struct Case {
    int32_t placement;
    int x, y;
  };
  // Left and top each fix one axis and centre the other: (12 - 6) / 2 = 3 down, (20 - 8) / 2 = 6
  // across.
  const Case cases[] = {{kPlaceCentre, 6, 3}, {kPlaceLeft, 0, 3}, {kPlaceTop, 6, 0}};
  for (const Case& c : cases) {
    Canvas canvas;
    DrawBitmapInRect(canvas.dc, RECT{0, 0, 20, 12}, 400, 0, c.placement, 0);
    EXPECT_EQ(GetPixel(canvas.dc, c.x, c.y), kWhite) << c.placement;
    EXPECT_EQ(GetPixel(canvas.dc, c.x + 2, c.y + 1), kRed) << c.placement;
    // The first pixel diagonally past the 8 x 6 bitmap must still be blue, so the bitmap was not
    // stretched. For the left placement that is (8, 9).
    EXPECT_EQ(GetPixel(canvas.dc, c.x + 8, c.y + 6), kBlue) << c.placement;
  }
  const RECT size = GetBitmapSize(400);
  EXPECT_EQ(size.right, 8);
  EXPECT_EQ(size.bottom, 6);
  const RECT none = GetBitmapSize(4999);
  // The OR is 0 only if both edges are 0.
  EXPECT_EQ(none.right | none.bottom, 0);
  Canvas canvas;
  // A bitmap id that cannot be loaded answers 0 and leaves the canvas as it was.
  EXPECT_EQ(DrawBitmapInRect(canvas.dc, RECT{0, 0, 20, 12}, 4999, 0, kPlaceCentre, 0), 0);
  EXPECT_EQ(GetPixel(canvas.dc, 6, 3), kBlue);
}

TEST(PagesBitmaps, DrawsIntoAControlsClientArea) {
  TestResourceModule module;
  HWND control = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 12, nullptr, nullptr, nullptr,
                                 nullptr);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(DrawControlBitmap(control, 400, 0, kPlaceCentre, kStyleButtonFace), 1);
  // A null control is refused with 0.
  EXPECT_EQ(DrawControlBitmap(nullptr, 400, 0, kPlaceCentre, 0), 0);
  DestroyWindow(control);
}

// ------------------------------------------------------------ papers

TEST(PagesPapers, Envelopes) {
  for (int16_t id : {8, 12, 16, 50, 52, 59}) EXPECT_EQ(IsEnvelopePaper(id), 1) << id;
  // 7, 17, 51 and 58 sit right beside envelope ids. 0x4008 is 8 with a high bit set, so the whole
  // id must be compared and not its low byte.
  for (int16_t id : {1, 7, 17, 51, 58, 0x4008}) EXPECT_EQ(IsEnvelopePaper(id), 0) << id;
}

TEST(PagesPapers, CustomSizesNamedAsStandardPapersMapBothWays) {
  ToySheet sheet;  // custom sizes 0x4001 "B5 (ISO)" and 0x4002 "a6"
  struct Case {
    const char* what;
    int16_t in;
    int16_t toStandard;
    int16_t toCustom;
  };
  // The two directions match names differently. Custom "a6" does not become 57, as that way is
  // case-sensitive, yet 57 does find "a6". Mapping to a custom size answers 0 when there is none,
  // even for an id that is already custom.
  const Case cases[] = {
      {"exact name", 0x4001, 56, 0},
      {"lower-case name keeps its id", 0x4002, 0x4002, 0},
      {"standard B5 (ISO) finds the custom size", 56, 56, 0x4001},
      {"standard A6 finds the lower-case one", 57, 57, 0x4002},
      {"a reverse id without a custom size", 65, 65, 0},
      {"no reverse entry", 59, 59, 0},
      {"unknown custom id", 0x4005, 0x4005, 0},
  };
  for (const Case& c : cases) {
    int16_t id = c.in;
    MapCustomPaperToStandardId(id, *sheet.session);
    EXPECT_EQ(id, c.toStandard) << c.what;
    // Both calls write their answer into id, so the second has to start again from the input.
    id = c.in;
    MapStandardIdToCustomPaper(id, *sheet.session);
    EXPECT_EQ(id, c.toCustom) << c.what;
  }
}

// Configuration: tray 3 in an installed source unit, tray 9 in an optional
// one that is not installed; 978 lists 1 and 23 for tray 3, 5 for tray 9.
MPersistentObject* TrayConfiguration(bool withPapers, bool withUnits) {
  auto* c = new GAttributeComposite(0);
  if (withPapers) {
    auto* papers = new GAttributeComposite(978);
    auto* three = new GOptMediaComposite(3, 0);
    three->AppendKey(1);
    three->AppendKey(23);
    auto* nine = new GOptMediaComposite(9, 0);
    nine->AppendKey(5);
    papers->Add(three);
    papers->Add(nine);
    c->Add(papers);
  }
  if (withUnits) {
    // The installed argument is the opposite of optional: unit(0, 3) passes 1 and unit(1, 9)
    // passes 0.
    auto unit = [](int32_t optional, int16_t tray) {
      auto* u = new GPaperHandlingDevice(RWCString("unit"), 0, optional, optional ? 0 : 1, 0, 0, 0);
      auto* members = new GAttributeComposite(0);
      members->Add(new GTray(RWCString("tray"), tray, 0));
      u->AddMember(1, GCountedPtr(members));
      // Must name the key the members were added under, 1.
      u->SetDefaultMemberKey(1);
      return u;
    };
    auto* units = new GAttributeComposite(90);
    units->Add(unit(0, 3));
    units->Add(unit(1, 9));
    c->Add(units);
  }
  // The caller owns the returned tree.
  return c;
}

TEST(PagesPapers, PaperFromAnInstalledTray) {
  struct Case {
    const char* what;
    bool papers, units;
    int16_t paper;
    int32_t expected;
  };
  // With lists present, a paper needs a listing for a tray that is installed: 23 passes through
  // tray 3, while 5 fails because tray 9 is not installed. Without units no tray counts as
  // installed, so even paper 1 fails. Without lists nothing is restricted.
  const Case cases[] = {
      {"listed for an installed tray", true, true, 23, 1},
      {"listed only for a tray not installed", true, true, 5, 0},
      {"listed nowhere", true, true, 7, 0},
      {"a form from any listed installed tray", true, true, 0x4001, 1},
      {"no lists: every paper", false, true, 7, 1},
      {"lists but no units", true, false, 1, 0},
  };
  for (const Case& c : cases) {
    zktest::FakeServices services;
    // Declared before the site and session that use it, so it is dropped after them.
    std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> configuration(TrayConfiguration(c.papers, c.units));
    zktest::FakeSite site(&services, zktest::ToySettings(), configuration.get());
    GUISession session(&site);
    EXPECT_EQ(IsPaperFromInstalledTray(session, c.paper), c.expected) << c.what;
  }
}

}  // namespace uiutil_test
}  // namespace
