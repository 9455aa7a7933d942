// The About box: the lines that describe the registered driver
// extensions, and the box itself opened from a page's buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "pages/about.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/uiutil.h"
#include "paperfixture.h"
#include "platform/ui/uiscript.h"
#include "platform/win/module.h"

namespace {
namespace about_test {

using namespace zktest;
namespace script = zkui::script;

// The fields stand in the order in which the box shows them; the numbers are the attribute ids
// that Record gives them.
struct Extension {
  const char* name;     // 989
  const char* after;    // 990
  const char* line2;    // 988
  const char* support;  // 993
  const char* line4;    // 994
};

// Builds one extension's record. The attributes are told apart by id, so the order of adding
// differs from the order of the shown lines.
GAttributeComposite* Record(const Extension& e) {
  auto* record = new GAttributeComposite(0);
  record->Add(new GStringAttribute(e.line2, 988));
  record->Add(new GStringAttribute(e.name, 989));
  record->Add(new GStringAttribute(e.after, 990));
  record->Add(new GStringAttribute(e.support, 993));
  record->Add(new GStringAttribute(e.line4, 994));
  return record;
}

// Group 987 (in 368, as the driver services keep it) with the records.
void Register(PaperSheet& sheet, std::initializer_list<Extension> extensions) {
  auto* group = new GAttributeComposite(987);
  // The records keep the order of the list, and the expected lines follow it.
  for (const Extension& e : extensions) group->Add(Record(e));
  auto* holder = new GAttributeComposite(368);
  holder->Add(group);
  sheet.session->GetDocumentSettings()->Add(holder);
}

std::vector<std::string> Narrow(const std::vector<RWWString>& lines) {
  std::vector<std::string> out;
  for (const RWWString& line : lines) out.push_back(NarrowText(line.View()));
  return out;
}

// The fifth line of an extension: 70 dashes that close its block.
const std::string kRule(70, '-');

TEST(PagesAbout, FiveLinesForEachNamedExtension) {
  PaperSheet sheet;
  // The second record has no name and gives no lines at all, although its other texts are set. The
  // third has a name, so its empty texts still give lines, made of the fixed parts alone: ten
  // lines from three records.
  Register(sheet, {{"Stapler", "1.2", "Staples the sheets", "Trays", "Made by ZK"},
                   {"", "9.9", "A record without a name", "Bins", "Never shown"},
                   {"Folder", "", "", "Bins", ""}});
  GAboutFeature about(sheet.session.get());
  about.ListExtensions();
  EXPECT_EQ(
      Narrow(about.GetLines()),
      (std::vector<std::string>{"Stapler   1.2", "   Staples the sheets",
                                "   Extension support: Trays", "   Made by ZK", kRule, "Folder   ",
                                "   ", "   Extension support: Bins", "   ", kRule}));
}

// Each text is cut to its field (the terminating zero counted), so no line
// is longer than 79 characters.
TEST(PagesAbout, LongTextsAreCutToTheirFields) {
  PaperSheet sheet;
  // Longer than any of the fields, so all five texts are cut. The longest line expected is the
  // first: 39 + 3 + 31 = 73 characters.
  const std::string x(100, 'x');
  Register(sheet, {{x.c_str(), x.c_str(), x.c_str(), x.c_str(), x.c_str()}});
  GAboutFeature about(sheet.session.get());
  about.ListExtensions();
  EXPECT_EQ(
      Narrow(about.GetLines()),
      (std::vector<std::string>{
          std::string(39, 'x') + "   " + std::string(31, 'x'), "   " + std::string(39, 'x'),
          "   Extension support: " + std::string(39, 'x'), "   " + std::string(59, 'x'), kRule}));
}

TEST(PagesAbout, NoExtensionsNoLines) {
  PaperSheet sheet;
  GAboutFeature about(sheet.session.get());
  // Nothing was registered, so group 987 itself is missing from the settings, not merely empty.
  about.ListExtensions();
  EXPECT_TRUE(about.GetLines().empty());
}

// What the box showed, read while it was open.
struct Shown {
  std::u16string version, product, model;
  std::vector<std::u16string> lines;
  // The starting values are those of a box that was not read, so a script step that did not run
  // makes the checks for a visible, enabled list fail.
  bool listEnabled = false;
  bool listVisible = false;
  LONG height = 0;  // the box's
  LONG okTop = 0;   // the OK button's, in the box
};

// Queues two steps for the next box. This must happen before the box opens, because the call that
// opens it does not return until the box closes. The steps write through the reference, so shown
// has to live until they have run.
void ReadBoxThenClose(Shown& shown) {
  script::Call([&shown](HWND box) {
    shown.version = FindControl(box, 11521).text;
    shown.product = FindControl(box, 11523).text;
    shown.model = FindControl(box, 11524).text;
    shown.lines = FindControl(box, 11522).items;
    shown.listEnabled = FindControl(box, 11522).enabled;
    shown.listVisible = FindControl(box, 11522).visible;
    RECT r{};
    GetWindowRect(box, &r);
    shown.height = r.bottom - r.top;
    GetWindowRect(GetDlgItem(box, IDOK), &r);
    // GetWindowRect gives screen coordinates; turned into the box's own, the button's position
    // does not depend on where the box opened.
    POINT at{r.left, r.top};
    ScreenToClient(box, &at);
    shown.okTop = at.y;
  });
  // Ends the box with IDOK, which lets the waiting call return.
  script::Click(IDOK);
}

class PagesAboutBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extensions and the rows must be in place before CreatePage makes the window from the
    // dialog.
    Register(sheet, {{"Stapler", "1.2", "Staples the sheets", "Trays", "Made by ZK"}});
    dialog = std::make_unique<GDialog>(sheet.session.get(), 1000, 100);
    AddBasicsPageRows(*dialog, sheet.session.get());
    AddAboutButtonRow(*dialog, sheet.session.get());
    page = CreatePage(*dialog, 1000);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // The window goes while the dialog behind it still exists: TearDown runs before the fixture's
    // members are destroyed. The page is null if SetUp failed early.
    if (page) DestroyWindow(page);
  }
  // Opens the box with one of the page's buttons and fills shown. The steps are queued first, and
  // ClickNow comes back once the box has closed.
  void Open(int button, Shown& shown) {
    ReadBoxThenClose(shown);
    std::string error;
    ASSERT_TRUE(script::ClickNow(page, button, &error)) << error;
    // An empty queue proves that the box opened and took both steps; steps left over would act on
    // the next box.
    EXPECT_EQ(script::QueuedCount(), 0u);
  }

  // Declared before the dialog, which uses its session, and so destroyed after it.
  PaperSheet sheet;
  PaperResources resources;
  std::unique_ptr<GDialog> dialog;
  HWND page = nullptr;
};

// Both buttons open the box, and every opening lists the extensions once.
TEST_F(PagesAboutBox, EachOpeningListsTheExtensionsOnce) {
  // The same page serves all three openings, and 1050 comes twice: lines kept from an earlier
  // opening would make ten instead of five.
  for (int button : {1050, 11525, 1050}) {
    Shown shown;
    Open(button, shown);
    EXPECT_EQ(shown.version, u"Version 4.14.6190.12 Colour Inkjet") << button;
    EXPECT_EQ(shown.lines,
              (std::vector<std::u16string>{u"Stapler   1.2", u"   Staples the sheets",
                                           u"   Extension support: Trays", u"   Made by ZK",
                                           std::u16string(70, u'-')}))
        << button;
    EXPECT_TRUE(shown.listEnabled);
    EXPECT_TRUE(shown.listVisible);
  }
}

// A box with no extension lines is laid out without their list: the OK
// button moves up by the list's height, and the box shrinks by as much.
TEST(PagesAboutBoxAlone, WithoutExtensionsTheBoxHasNoList) {
  Shown listed, bare;
  // Both rounds differ in the registration alone, so the difference in layout can come from
  // nothing else.
  for (const bool registered : {true, false}) {
    PaperSheet sheet;
    PaperResources resources;
    if (registered) Register(sheet, {{"Stapler", "1.2", "Staples the sheets", "Trays", "Made by ZK"}});
    GAboutFeature about(sheet.session.get());
    Shown& shown = registered ? listed : bare;
    ReadBoxThenClose(shown);
    EXPECT_EQ(about.ShowAboutBox(nullptr, GAboutFeature::kDialogId), IDOK);
  }
  EXPECT_TRUE(listed.listVisible);
  EXPECT_EQ(listed.lines.size(), 5u);
  EXPECT_FALSE(bare.listVisible);
  EXPECT_TRUE(bare.lines.empty());
  // Zero is also the value before reading, so this makes sure that the position was really taken.
  EXPECT_GT(bare.okTop, 0);
  EXPECT_LT(bare.okTop, listed.okTop);
  // Compares the two shifts with each other instead of with a fixed number, so the test does not
  // depend on the size of the dialog font.
  EXPECT_EQ(listed.height - bare.height, listed.okTop - bare.okTop);
}

TEST_F(PagesAboutBox, TheVersionLineAndTheDisplayStrings) {
  // Value 1 of attribute 984 in the configuration is what adds "(DEK 2.0)" to the version line;
  // the other tests, without it, expect the line to end at "Inkjet".
  sheet.configuration->Add(new GValueAttribute(1, 984));
  MPersistentObject* settings = sheet.session->GetDocumentSettings();
  // Texts 515 and 516 are joined as they stand, so the space between them comes from " Series".
  // Text 517 gives the model line, with " - v1.0" added. The page already exists here: the texts
  // are read when the box opens.
  settings->Add(new GDisplayStringAttribute(515, 0, "ZK Colour Inkjet", ""));
  settings->Add(new GDisplayStringAttribute(516, 0, " Series", ""));
  settings->Add(new GDisplayStringAttribute(517, 0, "Driver", ""));
  Shown shown;
  Open(1050, shown);
  EXPECT_EQ(shown.version, u"Version 4.14.6190.12 Colour Inkjet (DEK 2.0)");
  EXPECT_EQ(shown.product, u"ZK Colour Inkjet Series");
  EXPECT_EQ(shown.model, u"Driver - v1.0");
}

// Without the product text the model text stands alone.
TEST_F(PagesAboutBox, NoProductNoVersionMark) {
  // With 517 alone the model line also lacks the " - v1.0" that the test above expects.
  sheet.session->GetDocumentSettings()->Add(new GDisplayStringAttribute(517, 0, "Driver", ""));
  Shown shown;
  Open(11525, shown);
  EXPECT_EQ(shown.version, u"Version 4.14.6190.12 Colour Inkjet");
  EXPECT_EQ(shown.product, u"");
  EXPECT_EQ(shown.model, u"Driver");
}

// Settings stored before the model carried the display strings (an old
// device mode) show the printer's defaults; settings that carry them show
// their own.
TEST(PagesAboutBoxAlone, DisplayStringsMissingFromTheSettingsComeFromThePrintersDefaults) {
  struct DisplayStrings {
    const char* product;  // 515; null: none
    const char* model;    // 517; null: none
  };
  // Makes new settings for each use and leaves out an attribute whose text is null, so that it is
  // missing rather than empty.
  const auto make = [](const DisplayStrings& strings) {
    MPersistentObject* settings = PaperSettings();
    if (strings.product) settings->Add(new GDisplayStringAttribute(515, 0, strings.product, ""));
    if (strings.model) settings->Add(new GDisplayStringAttribute(517, 0, strings.model, ""));
    return settings;
  };
  // The choice is made for each string by itself. The third case takes the product from the
  // defaults and the model from the settings. In the last case neither has a text, and both lines
  // stay empty, without the version mark.
  const struct {
    DisplayStrings settings, defaults;
    std::u16string product, model;
  } cases[] = {
      {{nullptr, nullptr}, {"ZK Colour Inkjet", "ZK Colour Inkjet PCL XL"}, u"ZK Colour Inkjet",
       u"ZK Colour Inkjet PCL XL - v1.0"},
      {{"Own Product", "Own Model"}, {"ZK Colour Inkjet", "ZK Colour Inkjet PCL XL"}, u"Own Product",
       u"Own Model - v1.0"},
      {{nullptr, "Own Model"}, {"ZK Colour Inkjet", nullptr}, u"ZK Colour Inkjet", u"Own Model - v1.0"},
      {{nullptr, nullptr}, {nullptr, nullptr}, u"", u""},
  };
  for (const auto& c : cases) {
    // Names the failing case by its expected model, which is empty for the last one.
    SCOPED_TRACE(NarrowText(c.model));
    PaperSheet sheet(make(c.settings), make(c.defaults), PaperConfiguration());
    PaperResources resources;
    GAboutFeature about(sheet.session.get());
    Shown shown;
    ReadBoxThenClose(shown);
    EXPECT_EQ(about.ShowAboutBox(nullptr, GAboutFeature::kDialogId), IDOK);
    EXPECT_EQ(shown.product, c.product);
    EXPECT_EQ(shown.model, c.model);
  }
}

TEST(PagesAboutBoxAlone, WithoutAFeatureTheListIsDisabled) {
  TestResourceModule module;
  PaperResources resources;
  Shown shown;
  ReadBoxThenClose(shown);
  // Opens the box through its dialog procedure with 0 where the feature would be passed. The
  // version line must still appear, as it does not depend on a feature.
  EXPECT_EQ(DialogBoxParamW(GetResourceModule(), MAKEINTRESOURCEW(GAboutFeature::kDialogId),
                            nullptr, &GAboutFeature::AboutBoxProc, 0),
            IDOK);
  EXPECT_FALSE(shown.listEnabled);
  EXPECT_FALSE(shown.listVisible);
  EXPECT_TRUE(shown.lines.empty());
  EXPECT_EQ(shown.version, u"Version 4.14.6190.12 Colour Inkjet");
}

// A box that cannot open leaves no lines behind for the next one.
TEST(PagesAboutBoxAlone, ABoxThatCannotOpenKeepsNoLines) {
  PaperSheet sheet;
  PaperResources resources;
  Register(sheet, {{"Stapler", "1.2", "Staples the sheets", "Trays", "Made by ZK"}});
  GAboutFeature about(sheet.session.get());
  // No script steps are queued here: with no box to take them, they would wait for the box of a
  // later test. The extension registered above gives the call lines that it could leave behind.
  about.ShowAboutBox(nullptr, 11599);
  EXPECT_TRUE(about.GetLines().empty());
}

// The library's own resource module, from the libraries' folder.
class DriverResources {
 public:
  // The old module directory is saved before the body replaces it, and the destructor puts it back
  // whether or not the library was loaded.
  DriverResources() : saved_(zkwin::GetModuleDirectory()) {
    // Without the variable the directory is set to an empty string; if the library then does not
    // load, Loaded() is false and the test is skipped.
    const char* dir = std::getenv("ZK_DRIVER_DIR");
    zkwin::SetModuleDirectory(dir ? dir : "");
    loaded_ = LoadResourceModule(RWWString(u"ZKUIRES.DLL")) == 1;
  }
  ~DriverResources() {
    if (loaded_) FreeResourceModule();
    zkwin::SetModuleDirectory(saved_);
  }
  bool Loaded() const { return loaded_; }

 private:
  std::string saved_;
  bool loaded_ = false;
};

// How many pixels of the window's picture have the colour.
size_t CountColour(HWND window, uint32_t colour) {
  SIZE size{};
  const std::vector<uint32_t> pixels = script::Picture(window, &size);
  return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

// The About button shows the driver's icon on the button face; the box
// shows its printer picture.
TEST(PagesAboutPictures, TheAboutButtonAndTheBoxDrawTheirBitmaps) {
  ToySheet sheet;
  PaperResources resources;
  // Declared before the dialog, so the library's resources are released after the dialog is gone.
  DriverResources driver;
  if (!driver.Loaded()) GTEST_SKIP() << "no driver resources";
  GDialog dialog(sheet.session.get(), 7000, 600);
  AddLargePaperScalingRow(dialog, sheet.session.get());
  AddAboutButtonRow(dialog, sheet.session.get());
  // The library's pages are child dialogs: they need a window to sit in.
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  // A lambda without captures, as a DLGPROC must be a plain function. The dialog therefore comes
  // through lparam at WM_INITDIALOG, and it is given its window before it handles that message.
  const DLGPROC proc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> INT_PTR {
    return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& d) {
      if (message == WM_INITDIALOG) d.SetWindow(window);
      return d.DialogProc(message, wparam, lparam);
    });
  };
  HWND page = CreateDialogParamW(GetResourceModule(), MAKEINTRESOURCEW(7000), frame, proc,
                                 reinterpret_cast<LPARAM>(&dialog));
  ASSERT_NE(page, nullptr);
  ShowWindow(page, SW_SHOW);
  // The checks below ask for a minimum number of pixels of each colour, not an exact picture, so
  // small changes to the drawing do not break them.
  constexpr uint32_t kIconBlue = 0x2060C0, kPrinterGrey = 0xC8C8C8;
  EXPECT_GT(CountColour(GetDlgItem(page, 11525), kIconBlue), 50u);
  // Counted inside the queued step, because the box and its picture control exist only while the
  // box is open; checked after ClickNow returns.
  size_t printer = 0;
  script::Call(
      [&printer](HWND box) { printer = CountColour(GetDlgItem(box, 11527), kPrinterGrey); });
  script::Click(IDOK);
  std::string error;
  ASSERT_TRUE(script::ClickNow(page, 11525, &error)) << error;
  EXPECT_GT(printer, 100u);
  // Destroys the page with it, since the page is its child, while the dialog and the library are
  // still there.
  DestroyWindow(frame);
}

}  // namespace about_test
}  // namespace
