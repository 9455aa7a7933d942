// The entry points of the user-interface library: each over an object and
// without one, the sheet entries' holding of their object, the document-
// event table and the residency keeper.
#include <clocale>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "platform/win/winerror.h"
#include "services/drvrsrvr.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace entry_test {

constexpr const char16_t* kUnknown = u"No Such Printer";

class EntryPoints : public UIFixture {};

TEST_F(EntryPoints, EachEntryAnswersThroughItsObjectOrItsFailureValue) {
  struct Row {
    const char* name;
    std::function<int64_t(HANDLE printer, const char16_t* name)> call;
    int64_t withObject;
    int64_t withoutObject;
  };
  GDocumentPropertyHeader header;
  const Row rows[] = {
      {"DrvDocumentProperties",
       [](HANDLE p, const char16_t* n) { return zkui::DrvDocumentProperties(nullptr, p, n, nullptr, nullptr, 0); },
       1172, 0},
      {"DrvAdvancedDocumentProperties",
       [](HANDLE p, const char16_t* n) { return zkui::DrvAdvancedDocumentProperties(nullptr, p, n, nullptr, nullptr); },
       1172, 0},
      {"DrvConvertDevMode",
       [](HANDLE, const char16_t* n) {
         LONG size = 0;
         return zkui::DrvConvertDevMode(n, nullptr, nullptr, &size, zkui::CDM_DRIVER_DEFAULT);
       },
       TRUE, FALSE},
      {"DrvDocumentPropertySheets without a record",
       [&header](HANDLE p, const char16_t*) {
         header.printer = p;
         return zkui::DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&header));
       },
       1172, 0},
      {"ZKDrv_RegisterExtension, unknown printer",
       [](HANDLE p, const char16_t*) {
         return static_cast<int64_t>(zkui::ZKDrv_RegisterExtension(p ? "Reference" : "No Such Printer", 0,
                                                                    "zkextdrv.dll", 1));
       },
       -2, 1},
      {"DrvDocumentEvent",
       [](HANDLE p, const char16_t*) { return zkui::DrvDocumentEvent(p, nullptr, 1, 0, nullptr, 0, nullptr); }, 1,
       -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int64_t none = row.call(nullptr, kUnknown);
    EXPECT_EQ(none, row.withoutObject);
    if (row.withObject != -2) {
      EXPECT_EQ(row.call(Printer(), kReferencePrinter), row.withObject);
    }
    // No entry keeps an object beyond its call but the document event.
    EXPECT_EQ(zkui::LibraryServer()->EntryCount(1), std::string(row.name) == "DrvDocumentEvent" ? 1u : 0u);
  }
}

TEST_F(EntryPoints, SheetEntriesRefuseWhatTheyDidNotHandOut) {
  EXPECT_EQ(zkui::DrvDocumentPropertySheets(nullptr, 0), -1);
  EXPECT_EQ(zkui::DrvDevicePropertySheets(nullptr, 0), -1);
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  EXPECT_EQ(zkui::DrvDevicePropertySheets(&info, 0), -1);  // no header
  GDocumentPropertyHeader header;
  header.printer = Printer();
  info.lParamInit = reinterpret_cast<LPARAM>(&header);
  // User data that no init handed out is never followed, whatever it holds.
  for (ULONG_PTR userData : {ULONG_PTR{0}, ULONG_PTR{0x1234}, reinterpret_cast<ULONG_PTR>(&header)}) {
    for (WORD reason : {PROPSHEETUI_REASON_GET_INFO_HEADER, PROPSHEETUI_REASON_DESTROY,
                        PROPSHEETUI_REASON_SET_RESULT}) {
      SCOPED_TRACE(reason);
      info.Reason = reason;
      info.UserData = userData;
      EXPECT_EQ(zkui::DrvDocumentPropertySheets(&info, 0), 0);
      EXPECT_EQ(zkui::DrvDevicePropertySheets(&info, 0), 0);
    }
  }
  EXPECT_EQ(zkui::LibraryServer()->EntryCount(1), 0u);
}

TEST_F(EntryPoints, UpgradeRefusesBadArgumentsWithoutAcquiring) {
  const char16_t* name = kReferencePrinter;
  const char16_t* directory = u"/old";
  zkui::UpgradeRecord whole{name, directory}, noName{nullptr, directory}, noDirectory{name, nullptr};
  struct Row {
    DWORD level;
    zkui::UpgradeRecord* record;
  } rows[] = {{2, &whole}, {1, nullptr}, {1, &noName}, {1, &noDirectory}};
  for (const Row& row : rows) {
    SetLastError(0);
    EXPECT_FALSE(zkui::DrvUpgradePrinter(row.level, row.record));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(zkui::LibraryServer()->Spare(1), nullptr) << "an object was made";
  }
}

// One document-event step: the code sent, what the object answers, what
// the entry answers and the table's count after it.
struct EventStep {
  int32_t code;
  int32_t answer;  // the object's, when the call reaches it
  int32_t result;
  uint32_t count;
  bool reaches;
};

TEST_F(EntryPoints, DocumentEventSequences) {
  struct Sequence {
    const char* name;
    std::vector<EventStep> steps;
  };
  const Sequence sequences[] = {
      {"a context made, used and deleted",
       {{1, 1, 1, 1, true}, {2, 5, 5, 1, true}, {10, 1, 1, 0, true}, {2, 0, -1, 0, false}}},
      {"an event without a context", {{3, 1, -1, 0, false}, {10, 1, -1, 0, false}}},
      {"a creation answering 0 is removed at once", {{1, 0, 0, 0, true}, {2, 1, -1, 0, false}}},
      {"a creation answering -1 stays until its deletion", {{1, -1, -1, 1, true}, {10, 1, 1, 0, true}}},
      {"a second creation replaces the first", {{1, 1, 1, 1, true}, {1, 1, 1, 1, true}, {10, 1, 1, 0, true}}},
      {"only the low 16 bits of the code count", {{0x10001, 1, 1, 1, true}, {0x2000A, 1, 1, 0, true}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    ScriptedDriver::eventAnswers.clear();
    ScriptedDriver::eventCodes.clear();
    for (const EventStep& step : sequence.steps) ScriptedDriver::eventAnswers.push_back(step.answer);
    size_t reached = 0;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      const EventStep& step = sequence.steps[i];
      SCOPED_TRACE(i);
      // The answers go to the calls that reach the object, in order.
      ScriptedDriver::eventAnswers.resize(reached);
      ScriptedDriver::eventAnswers.push_back(step.answer);
      EXPECT_EQ(zkui::DrvDocumentEvent(Printer(), nullptr, step.code, 0, nullptr, 0, nullptr), step.result);
      if (step.reaches) ++reached;
      EXPECT_EQ(ScriptedDriver::eventCodes.size(), reached);
      EXPECT_EQ(zkui::DocumentEventCount(), step.count);
      // Only the open context holds an object: nothing leaks.
      EXPECT_EQ(zkui::LibraryServer()->EntryCount(1), step.count);
    }
  }
}

// The library sets its runtime's locale at attach: every category for a
// Chinese, Japanese or Korean system, character types only otherwise.
// The library sets its runtime's locale at attach: every category for a
// Chinese, Japanese or Korean system, character types only otherwise.
TEST_F(EntryPoints, AttachSetsTheRuntimeLocaleByTheSystemLanguage) {
  struct Case {
    LANGID language;
    const char* numeric;
  } cases[] = {{0x0409, "C"}, {0x0407, "C"}, {0x0411, ".ACP"}, {0x0804, ".ACP"}, {0x0412, ".ACP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    zkui::LibraryMain(FakeModule(), 0, nullptr);
    zkwin::SetRuntimeLocale(LC_ALL, "C");
    zkwin::SetSystemLanguage(c.language);
    ASSERT_TRUE(zkui::LibraryMain(FakeModule(), 1, nullptr));
    EXPECT_EQ(zkwin::RuntimeLocale(LC_CTYPE), ".ACP");
    EXPECT_EQ(zkwin::RuntimeLocale(LC_NUMERIC), c.numeric);
  }
  zkwin::SetSystemLanguage(0x0409);
  zkwin::SetRuntimeLocale(LC_ALL, "C");
}

TEST_F(EntryPoints, DocumentEventTableSpreadsAlignedHandles) {
  std::set<uint32_t> buckets;
  for (uintptr_t i = 1; i <= 16; ++i) buckets.insert(zkui::DocumentEventBucket(reinterpret_cast<HANDLE>(i * 0x1000)));
  EXPECT_GE(buckets.size(), 8u);
}

// ------------------------------------------------------------ residency keeper

bool WaitFor(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Keeper tests load a module nothing else holds.
class ResidencyKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = zkwin::GetModuleDirectory();
    const char* modules = std::getenv("ZK_TEST_MODULES");
    zkwin::SetModuleDirectory(modules ? modules : "");
  }
  void TearDown() override { zkwin::SetModuleDirectory(saved_); }
  static HMODULE FakeModule() { return reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}); }
  std::string saved_;
};

TEST_F(ResidencyKeeper, KeeperThreadHoldsTheModuleWhileBusyAndGivesItBackWhenIdle) {
  // A cycle long enough that a slow (sanitized, loaded) machine still makes
  // the next call within it: the keeper ends after one idle cycle.
  GModuleResidencyKeeper keeper(250);
  HMODULE module = LoadLibraryW(u"zktestmod.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(keeper.StartAtAttach(module), 1);
  // An open device context keeps it running however long nothing happens.
  EXPECT_EQ(keeper.SetJobActive(1), 1);
  EXPECT_EQ(keeper.IsRunning(), 1);
  FreeLibrary(module);
  // The keeper's own reference keeps the module loaded.
  EXPECT_TRUE(zkwin::IsLoadedModule(module));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(keeper.IsRunning(), 1);
  EXPECT_EQ(keeper.SetJobActive(0), 1);
  // Idle cycles count down from the last entry call.
  keeper.MarkActivity();
  EXPECT_TRUE(WaitFor([&] { return keeper.IsRunning() == 0; }, 2000));
  // The thread gives its reference back just after it stops counting as running.
  EXPECT_TRUE(WaitFor([&] { return !zkwin::IsLoadedModule(module); }, 2000))
      << "the keeper's reference was not given back";
  // A new context starts it again.
  EXPECT_EQ(keeper.SetJobActive(1), 1);
  EXPECT_EQ(keeper.IsRunning(), 1);
  keeper.SetJobActive(0);
  keeper.MarkActivity();
  EXPECT_TRUE(WaitFor([&] { return keeper.IsRunning() == 0; }, 2000));
}

TEST_F(ResidencyKeeper, KeeperThreadEndsWithTheThreadThatStartedIt) {
  GModuleResidencyKeeper keeper(50);
  HMODULE module = LoadLibraryW(u"zktestmod.dll");
  ASSERT_NE(module, nullptr);
  std::thread starter([&] { EXPECT_EQ(keeper.StartAtAttach(module), 1); });
  starter.join();
  // Activity would keep it: the starter's end does not.
  EXPECT_TRUE(WaitFor([&] {
    keeper.MarkActivity();
    return keeper.IsRunning() == 0;
  }, 2000));
  FreeLibrary(module);
}

TEST_F(ResidencyKeeper, KeeperCycleDefaultsTo500) {
  EXPECT_EQ(GModuleResidencyKeeper(0).GetCycle(), 500u);
  EXPECT_EQ(zkui::ResidencyKeeper().GetCycle(), 500u);
  GModuleResidencyKeeper keeper(20);
  // A module the loader did not give out has no path: nothing starts.
  EXPECT_EQ(keeper.StartAtAttach(FakeModule()), 0);
  EXPECT_EQ(keeper.IsRunning(), 0);
}

// The library itself, loaded as the spooler loads it: once the loader's
// reference is gone and the library is idle, its keeper unloads it.
TEST(UILibrary, KeeperThreadUnloadsTheIdleLibrary) {
  const std::string directory = std::getenv("ZK_DRIVER_DIR") ? std::getenv("ZK_DRIVER_DIR") : "";
  const std::string saved = zkwin::GetModuleDirectory();
  zkwin::SetModuleDirectory(directory);
  const std::string path = directory + "/libZKUI3.so";
  HMODULE library = LoadLibraryW(u"libZKUI3.so");
  ASSERT_NE(library, nullptr);
  using MainFn = BOOL (*)(HMODULE, DWORD, PVOID);
  auto main = reinterpret_cast<MainFn>(GetProcAddress(library, "DllMain"));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main(library, 1, nullptr));
  using SizeFn = LONG (*)(HWND, HANDLE, const char16_t*, uint8_t*, uint8_t*, DWORD);
  auto size = reinterpret_cast<SizeFn>(GetProcAddress(library, "DrvDocumentProperties"));
  ASSERT_NE(size, nullptr);
  // No such printer: the entry answers its failure value and marks
  // activity. The call runs on a thread of its own, as a spooler's calls
  // do: the library's thread storage on a live thread would pin it.
  std::thread([&] {
    EXPECT_EQ(size(nullptr, nullptr, u"No Such Printer", nullptr, nullptr, 0), 0);
    main(library, 0, nullptr);
  }).join();
  FreeLibrary(library);
  void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(held, nullptr) << "the keeper holds it";
  if (held) dlclose(held);
  EXPECT_TRUE(WaitFor(
      [&] {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle == nullptr;
      },
      5000));
  EXPECT_FALSE(zkwin::IsLoadedModule(library));
  zkwin::SetModuleDirectory(saved);
}

}  // namespace entry_test
}  // namespace
}  // namespace zktest
