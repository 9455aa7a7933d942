// The property-sheet host: its two passes over the page extensions, and
// the document and device sheets run by the platform's property-sheet
// service with the test page extension.
#include <cstring>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/uiwindow.h"
#include "services/devmode.h"
#include "services/drvrsrvr.h"
#include "winnt40/cpsosui.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace sheet_test {

// A page adder that records what it is given.
struct AddedPages {
  // The pointers are kept as given, without copying the pages, so a test can check that each is
  // the descriptor in the host's own array. They are good only until the sheet is ended.
  static std::vector<const PROPSHEETPAGEW*> pages;
  static LONG_PTR Add(HANDLE, UINT function, LPARAM page, LPARAM) {
    if (function != CPSFUNC_ADD_PROPSHEETPAGEW) return 0;
    pages.push_back(reinterpret_cast<const PROPSHEETPAGEW*>(page));
    // The answer stands for the page handle and is counted after the page is added, so the first
    // page gets 0x101. Zero, given for other functions, would mean that nothing was added.
    return static_cast<LONG_PTR>(0x100 + pages.size());
  }
};
std::vector<const PROPSHEETPAGEW*> AddedPages::pages;

class SheetHost : public UIFixture {
 protected:
  void SetUp() override {
    UIFixture::SetUp();
    // The record is static and outlasts a fixture, so pages from an earlier test have to be
    // cleared.
    AddedPages::pages.clear();
    settings_ = new GAttributeComposite(360);
    // The extension list sits under key 63 of the settings. It names the same module twice with an
    // unloadable one between them, so leaving that one out must not disturb the one after it.
    auto* list = new GAttributeComposite(63);
    list->Add(new GStringAttribute("zkuipages.dll", 0));
    list->Add(new GStringAttribute("no-such-pages.dll", 0));
    list->Add(new GStringAttribute("zkuipages.dll", 0));
    settings_->Add(list);
    request_.documentSettings = settings_;
    request_.pageKinds = GUIData::kDocumentPages;
    request_.pageAdder = &AddedPages::Add;
  }
  void TearDown() override {
    MPersistentObject::DeleteIfUnheld(settings_);
    UIFixture::TearDown();
  }
  void Answer(std::initializer_list<uint16_t> answers) {
    // Answers are used up in the order of the calls. The host goes over the extensions twice, so
    // two extensions need four: two for counting, then two for filling.
    size_t i = 0;
    for (uint16_t a : answers) Pages()->answers[i++] = a;
  }
  MPersistentObject* settings_ = nullptr;
  GUISheetRequest request_;
};

TEST_F(SheetHost, TwoExtensionsOfThreePagesEachFillSixDescriptors) {
  Answer({3, 3, 3, 3});
  GCPSOSUI host;
  EXPECT_NE(host.RunSheet(&request_, 0), 0);
  // The module that does not load is left out.
  EXPECT_EQ(host.GetExtensionCount(), 2u);
  ASSERT_EQ(AddedPages::pages.size(), 6u);
  // In the counting pass both codes are 0. In the filling pass the high word holds the total and
  // the low word the first free descriptor: the second extension gets 6 * 65536 + 3, as the first
  // took descriptors 0 to 2.
  EXPECT_EQ(Pages()->codes[0], 0u);
  EXPECT_EQ(Pages()->codes[1], 0u);
  EXPECT_EQ(Pages()->codes[2], 6u * 65536u + 0u);
  EXPECT_EQ(Pages()->codes[3], 6u * 65536u + 3u);
  GUIData* data = request_.data;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->pageCount, 6);
  for (uint16_t i = 0; i < 6; ++i) {
    const PROPSHEETPAGEW& page = data->pages[i];
    EXPECT_EQ(AddedPages::pages[i], &page);
    EXPECT_EQ(page.dwSize, sizeof(PROPSHEETPAGEW));
    EXPECT_TRUE(page.dwFlags & PSP_USECALLBACK);
    EXPECT_EQ(page.pfnCallback, &GCPSOSUI::PropPageCallback);
    auto* record = reinterpret_cast<GUIPageRecord*>(page.lParam);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->data, data);
    // The handle returned by the page adder is kept in the page's record, so page 0 holds 0x101
    // and page 5 holds 0x106.
    EXPECT_EQ(record->handle, reinterpret_cast<HANDLE>(uintptr_t{0x101} + i));
  }
  EXPECT_EQ(host.EndSheet(&request_), 0);
  EXPECT_EQ(request_.data, nullptr);
  EXPECT_EQ(Pages()->destroyCalls, 2u);
  EXPECT_EQ(host.GetExtensionCount(), 0u);
}

TEST_F(SheetHost, AnExtensionClaimingMoreThanCountedIsLetGo) {
  GUIData data;
  data.documentSettings = settings_;
  // A claim is measured against the descriptors still free, not against the extension's own count.
  // With {3, 3, 4, 3} six are counted, the first extension takes 4, and the second's 3 exceed the
  // remaining 2, so it is destroyed and 4 are collected. With {3, 3, 3, 4} the second asks for 4
  // of 3. When the counts add up to 0, nothing is collected.
  struct Row {
    std::vector<uint16_t> answers;
    int32_t collected;
    uint32_t destroyed;
  } rows[] = {{{3, 3, 3, 4}, 3, 1}, {{3, 3, 4, 3}, 4, 1}, {{0, 0}, 0, 0}, {{2, 1, 2, 1}, 3, 0}};
  for (const Row& row : rows) {
    *Pages() = ZkUIPagesControl{};
    // Resetting the control block also wiped the module's handle, which has to be put back before
    // the module is used.
    Pages()->self = pagesModule_;
    for (size_t i = 0; i < row.answers.size(); ++i) Pages()->answers[i] = row.answers[i];
    GCPSOSUI host;
    EXPECT_EQ(host.CollectPages(&data), row.collected);
    // Checked before the release, which destroys the remaining extensions and would add to the
    // count.
    EXPECT_EQ(Pages()->destroyCalls, row.destroyed);
    host.ReleasePages(&data);
    EXPECT_EQ(data.pages, nullptr);
    EXPECT_EQ(data.pageCount, 0);
  }
}

TEST_F(SheetHost, RequestsOfAnotherSizeOrWithoutPagesRunNothing) {
  GCPSOSUI host;
  // A size other than that of the request structure is refused before any data is created, so the
  // pointer stays null.
  request_.size = 60;
  EXPECT_EQ(host.RunSheet(&request_, 0), 0);
  EXPECT_EQ(request_.data, nullptr);
  request_.size = sizeof(GUISheetRequest);
  EXPECT_EQ(host.RunSheet(&request_, 0), 0);  // every extension answers 0 pages
  EXPECT_TRUE(AddedPages::pages.empty());
  host.EndSheet(&request_);
  // The manual-duplex code asks the first extension for one page.
  *Pages() = ZkUIPagesControl{};
  Pages()->self = pagesModule_;
  Answer({1});
  GCPSOSUI single;
  // One prepared answer is enough, because only the first extension is asked. The code arrives in
  // the low word, hence the mask in the next check.
  EXPECT_EQ(single.RunSheet(&request_, GCPSOSUI::kSinglePageCode), 1);
  EXPECT_EQ(Pages()->codes[0] & 0xFFFF, GCPSOSUI::kSinglePageCode);
  EXPECT_EQ(AddedPages::pages.size(), 1u);
  single.EndSheet(&request_);
}

// ------------------------------------------------------------ sheets through the service

class Sheets : public UIFixture {
 protected:
  void SetUp() override {
    UIFixture::SetUp();
    ScriptedDriver::extensions = {"zkuipages.dll", "zkuipages.dll"};
    for (uint16_t& answer : Pages()->answers) answer = 3;
    zkui::script::ClearQueue();
    zkui::script::ClearFailures();
  }
  void TearDown() override {
    // Script steps run inside the sheet, so what went wrong there is collected and turned into
    // test failures here. The queue is then emptied, so that unused steps do not reach the next
    // test's sheet.
    for (const std::string& failure : zkui::script::Failures()) ADD_FAILURE() << failure;
    zkui::script::ClearQueue();
    UIFixture::TearDown();
  }
  static std::u16string Title(HWND window) {
    char16_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
  }
  static size_t Count(const std::u16string& text, const std::u16string& part) {
    size_t n = 0;
    // The search resumes one character after each match, so a title that was extended twice gives
    // 2 and not merely "found".
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(Sheets, DocumentSheetShowsEveryPageExtendsTheTitleOnceAndAppliesOnOK) {
  std::vector<std::u16string> titles;
  int pageCount = 0;
  uint32_t access = 99;
  // The steps are queued before the sheet exists and run while DrvDocumentProperties is showing
  // it. The title is taken before and after a change of page, as a switch must not extend it
  // again.
  zkui::script::Call([&](HWND sheet) {
    pageCount = zkui::SheetPageCount(sheet);
    titles.push_back(Title(sheet));
    if (ScriptedDriver::last && ScriptedDriver::last->GetSheetRequest()) {
      access = ScriptedDriver::last->GetSheetRequest()->access;
    }
  });
  zkui::script::SwitchPage(4);
  zkui::script::Call([&](HWND sheet) { titles.push_back(Title(sheet)); });
  zkui::script::Click(IDOK);
  std::vector<uint8_t> out(1172, 0);
  EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr,
                                        zkui::DM_IN_PROMPT | zkui::DM_OUT_BUFFER),
            1);
  EXPECT_EQ(pageCount, 6);
  ASSERT_EQ(titles.size(), 2u);
  for (const std::u16string& title : titles) EXPECT_EQ(Count(title, u" - v1.0"), 1u);
  EXPECT_EQ(access, 0u);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kDriverExtraAt), 952);
  // The host and its request went with the sheet, and the object with them.
  EXPECT_EQ(zkui::LibraryServer()->EntryCount(1), 0u);
  EXPECT_EQ(Pages()->destroyCalls, 2u);
}

TEST_F(Sheets, CancelLeavesTheOutputAndReportsCancelled) {
  zkui::script::Click(IDCANCEL);
  // The buffer is filled with a mark, and its first and last bytes are compared afterwards, so a
  // write at either end would show.
  std::vector<uint8_t> out(1172, 0xAB);
  EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr,
                                        zkui::DM_IN_PROMPT | zkui::DM_OUT_BUFFER),
            2);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1171], 0xAB);
}

TEST_F(Sheets, AccessFollowsTheModeFlags) {
  // The first row sets both flags: missing permission outweighs DM_ADVANCED and gives read-only
  // access.
  struct Row {
    uint32_t flags;
    uint32_t access;
  } rows[] = {{zkui::DM_NOPERMISSION | zkui::DM_ADVANCED, GUIData::kReadOnly},
              {zkui::DM_ADVANCED, GUIData::kNotStored},
              {zkui::DM_USER_DEFAULT, 0},
              {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    Pages()->initializeCalls = 0;
    // 99 is none of the expected values, so it remains visible if the step never ran or found no
    // sheet request.
    uint32_t access = 99;
    zkui::script::Call([&](HWND) {
      if (ScriptedDriver::last && ScriptedDriver::last->GetSheetRequest()) {
        access = ScriptedDriver::last->GetSheetRequest()->access;
      }
    });
    zkui::script::Click(IDCANCEL);
    std::vector<uint8_t> out(1172, 0);
    zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr,
                                zkui::DM_IN_PROMPT | zkui::DM_OUT_BUFFER | row.flags);
    EXPECT_EQ(access, row.access);
  }
}

TEST_F(Sheets, ApplyIsReportedForThePageAndTheSettingsApplyAtTheResult) {
  uint32_t before = 0, after = 0;
  // The sheet has no Apply button: a page hears of an apply as at OK.
  zkui::script::Call([&](HWND sheet) {
    before = ScriptedDriver::last->GetSheetRequest()->applied;
    // The notification is put together by hand and sent to the current page, as the sheet itself
    // would do at OK. The request's applied value goes from 2 to 1 through it, and a separate step
    // reads it after the page has handled the message.
    PSHNOTIFY notify{};
    notify.hdr.hwndFrom = sheet;
    notify.hdr.code = PSN_APPLY;
    SendMessageW(zkui::SheetCurrentPage(sheet), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
  });
  zkui::script::Call([&](HWND) { after = ScriptedDriver::last->GetSheetRequest()->applied; });
  zkui::script::Click(IDCANCEL);
  std::vector<uint8_t> out(1172, 0);
  EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr,
                                        zkui::DM_IN_PROMPT | zkui::DM_OUT_BUFFER),
            2);
  EXPECT_EQ(before, 2u);
  EXPECT_EQ(after, 1u);
  // Cancelled after an apply: the output was written when the apply's
  // result was set.
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kDriverExtraAt), 952);
}

TEST_F(Sheets, DeviceSheetAppliesAndPrinterPropertiesAnswersTheSheetsResult) {
  zkui::script::Click(IDOK);
  EXPECT_TRUE(zkui::PrinterProperties(nullptr, Printer()));
  EXPECT_EQ(zkui::LibraryServer()->EntryCount(1), 0u);
  zkui::script::Click(IDCANCEL);
  EXPECT_FALSE(zkui::PrinterProperties(nullptr, Printer()));
  // No pages: the service cannot run the sheet, which is no success.
  for (uint16_t& answer : Pages()->answers) answer = 0;
  Pages()->initializeCalls = 0;
  EXPECT_FALSE(zkui::PrinterProperties(nullptr, Printer()));
}

}  // namespace sheet_test
}  // namespace
}  // namespace zktest
