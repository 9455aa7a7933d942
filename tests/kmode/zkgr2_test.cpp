// libZKGR2.so against libZKGR3.so: the same job through zkprint in user
// mode and with --kernel-mode, the clock and time zone fixed, must give the
// same bytes. Also what the kernel-mode library exports and hands the
// engine.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/ddi.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "support/bytes.h"
#include "support/refstore.h"
#include "support/tempdir.h"
#include "support/zkrun.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace zkgr2_test {

using zktest::BuildTree;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The start of a command running zkprint: the test's environment without
// zkprint's variables, its heap's page size left to zkprint
// (zktest::ProgramTunables).
std::string ZkprintEnv() {
  const std::string tunables = zktest::ProgramTunables();
  return "env -u ZKPRINT_DRIVER -u ZKPRINT_STORE -u GLIBC_TUNABLES" +
         (tunables.empty() ? std::string() : " GLIBC_TUNABLES=" + Quoted(tunables));
}

// Installing a printer waits seconds for the spooler, idle. So the jobs
// each start from a copy of one store with the three reference printers
// installed, made once for the build's programs and libraries by the
// first test that needs it (the others wait on the lock). A store left
// from other builds of them is removed.
std::string TemplateStore() {
  uint64_t key = 14695981039346656037ull;
  for (const char* file : {"/tools/zkprint", "/lib/libZKGR3.so", "/lib/libZKUI3.so", "/lib/libZKUIRES.so",
                           "/model/reference.zkd", "/model/reference-pclxl.zkd", "/model/reference-ps.zkd"}) {
    struct stat st {};
    if (stat((BuildTree() + file).c_str(), &st) != 0) continue;
    for (const uint64_t v : {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                             static_cast<uint64_t>(st.st_mtim.tv_nsec)}) {
      key = (key ^ v) * 1099511628211ull;
    }
  }
  const std::string folder = BuildTree() + "/tests/kmode-stores";
  std::filesystem::create_directories(folder);
  const std::string made = folder + "/" + std::to_string(key);
  const int lock = open((folder + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) return "";
  if (!std::filesystem::exists(made + "/store/store.db")) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "lock") std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directory(made);
    // The three installs side by side, as programs share a store.
    std::string command = "cd " + Quoted(made) + " && for b in pcl5 pclxl ps; do " + ZkprintEnv() + " HOME=" +
                          Quoted(made) + " TMPDIR=" + Quoted(made) + " " + Quoted(BuildTree() + "/tools/zkprint") +
                          " --capabilities --backend $b --store store >/dev/null 2>&1 & done; wait";
    if (std::system(command.c_str()) != 0) std::filesystem::remove_all(made);
  }
  close(lock);
  return std::filesystem::exists(made + "/store/store.db") ? made + "/store" : "";
}

// Where each library spools pages: the user-mode one in TMPDIR, the
// kernel-mode one in the engine's spool folder below the store.
constexpr const char* kSpoolFolder = "/SystemRoot/System32/Spool/Printers";

class KernelModeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(BuildTree() + "/lib/libZKGR2.so") ||
        !std::filesystem::exists(BuildTree() + "/tools/zkprint")) {
      GTEST_SKIP() << "libZKGR2.so or zkprint not built";
    }
    std::filesystem::create_directory(dir_.File("tmp"));
  }

  // zkprint on a copy of the store with the arguments, the job's clock
  // fixed and the zone given; its exit status (its messages in the file
  // err).
  int Run(const std::vector<std::string>& args, bool kernel, const std::string& zone = "UTC") {
    if (!std::filesystem::exists(dir_.File("store"))) {
      const std::string made = TemplateStore();
      if (made.empty()) ADD_FAILURE() << "no store with the reference printers";
      if (!made.empty()) std::filesystem::copy(made, dir_.File("store"), std::filesystem::copy_options::recursive);
    }
    std::string command = ZkprintEnv() + " HOME=" + Quoted(dir_.Path()) +
                          " TMPDIR=" + Quoted(dir_.File("tmp")) + " SOURCE_DATE_EPOCH=1700000000 TZ=" + Quoted(zone) +
                          " " + Quoted(BuildTree() + "/tools/zkprint") + " --store " + Quoted(dir_.File("store"));
    if (kernel) command += " --kernel-mode";
    for (const std::string& a : args) command += " " + Quoted(a);
    command += " </dev/null >/dev/null 2>" + Quoted(dir_.File("err"));
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The same with the job's bytes in job.
  int Print(std::vector<std::string> args, bool kernel, std::string& job, const std::string& zone = "UTC") {
    const std::string out = dir_.File(kernel ? "b.prn" : "a.prn");
    args.insert(args.begin(), {"-o", out});
    const int status = Run(args, kernel, zone);
    job = zktest::ReadFile(out);
    std::filesystem::remove(out);
    return status;
  }

  // The job through libZKGR3.so and through libZKGR2.so: both print, the
  // same bytes, and neither leaves a spooled page behind.
  void ExpectSameJob(const std::vector<std::string>& args, const std::string& zone, std::string& user) {
    std::string kernel;
    ASSERT_EQ(Print(args, false, user, zone), 0) << zktest::ReadFile(dir_.File("err"));
    ASSERT_EQ(Print(args, true, kernel, zone), 0) << zktest::ReadFile(dir_.File("err"));
    EXPECT_EQ(kernel.size(), user.size());
    EXPECT_TRUE(kernel == user) << "first difference at byte " << FirstDifference(kernel, user);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
    const std::filesystem::path spool = dir_.File("store") + kSpoolFolder;
    ASSERT_TRUE(std::filesystem::is_directory(spool));
    EXPECT_TRUE(std::filesystem::is_empty(spool));
  }

  static size_t FirstDifference(const std::string& a, const std::string& b) {
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                                              b.begin())
                                   .first -
                               a.begin());
  }

  zktest::TempDir dir_;
};

// A test-page job for both libraries. Each is a test of its own, so that
// the jobs run side by side.
struct Job {
  const char* name;
  std::vector<std::string> args;
  size_t least;       // bytes a job with its pages has at least
  const char* zone;   // TZ of both runs
  const char* stamp;  // the job's local time in the PJL header
};

// 1700000000 is 2023-11-14 22:13:20 UTC: 17:13:20 in New York, and the
// next day, 07:13:20, in Tokyo.
constexpr const char* kUtc = "20231114221320";
constexpr const char* kNewYork = "20231114171320";
constexpr const char* kTokyo = "20231115071320";

const Job kJobs[] = {
    // Every graphics mode of each back end.
    {"Vector", {"--graphics", "vector"}, 100000, "America/New_York", kNewYork},
    {"Raster", {"--graphics", "raster"}, 1000000, "Asia/Tokyo", kTokyo},
    {"RasterText", {"--graphics", "raster-text"}, 1000000, "UTC", kUtc},
    {"XLVector", {"--backend", "pclxl", "--graphics", "vector"}, 50000, "America/New_York", kNewYork},
    {"XLRaster", {"--backend", "pclxl", "--graphics", "raster"}, 1000000, "UTC", kUtc},
    {"XLRasterText", {"--backend", "pclxl", "--graphics", "raster-text"}, 1000000, "Asia/Tokyo", kTokyo},
    {"PostScript", {"--backend", "ps"}, 100000, "UTC", kUtc},
    // The job options of zkprint's tests.
    {"DraftMono", {"--graphics", "vector", "--quality", "draft", "--mono"}, 50000, "UTC", kUtc},
    {"BestCopies", {"--quality", "best", "--copies", "3"}, 100000, "UTC", kUtc},
    {"A4", {"--paper", "a4"}, 100000, "UTC", kUtc},
    {"Envelope", {"--paper", "Envelope #10"}, 50000, "UTC", kUtc},
    {"LandscapeShortEdge", {"--orientation", "landscape", "--duplex", "short"}, 100000, "UTC", kUtc},
    {"Watermark", {"--watermark", "Draft", "--copies", "2", "--duplex", "long"}, 100000, "UTC", kUtc},
    // Layout.
    {"FourUp", {"--pages", "4", "--nup", "4"}, 100000, "UTC", kUtc},
    {"FourUpDownLeft", {"--pages", "5", "--nup", "4", "--nup-order", "down-left", "--nup-borders"}, 100000, "UTC", kUtc},
    {"HalfSize", {"--pages", "2", "--scale", "50"}, 100000, "UTC", kUtc},
    {"BackCover", {"--pages", "2", "--back-cover", "first"}, 100000, "UTC", kUtc},
    // Page order: whole pages spooled to disk and read back.
    {"ManualDuplex", {"--pages", "3", "--manual-duplex"}, 100000, "UTC", kUtc},
    {"Reverse", {"--pages", "3", "--reverse"}, 100000, "UTC", kUtc},
    {"DriverCopies", {"--pages", "2", "--copies", "3", "--driver-copies"}, 100000, "UTC", kUtc},
    {"Letterhead", {"--pages", "3", "--media-type", "letterhead", "--duplex", "long"}, 100000, "UTC", kUtc},
    {"Booklet", {"--pages", "5", "--booklet", "left"}, 100000, "UTC", kUtc},
    // A layout option in other graphics modes of each back end.
    {"RasterTextHalfSize", {"--graphics", "raster-text", "--pages", "2", "--scale", "50"}, 1000000, "UTC", kUtc},
    {"XLVectorBooklet", {"--backend", "pclxl", "--pages", "3", "--booklet", "left"}, 50000, "UTC", kUtc},
    {"XLRasterFourUp", {"--backend", "pclxl", "--graphics", "raster", "--pages", "4", "--nup", "4"}, 100000, "UTC",
     kUtc},
    {"PSVectorHalfSize", {"--backend", "ps", "--pages", "2", "--scale", "50"}, 100000, "UTC", kUtc},
    // Raster pages kept for later: their bands spooled and read back.
    {"RasterReverse", {"--graphics", "raster", "--pages", "3", "--reverse"}, 1000000, "UTC", kUtc},
    {"XLRasterTextReverse", {"--backend", "pclxl", "--graphics", "raster-text", "--pages", "2", "--reverse"}, 1000000,
     "Asia/Tokyo", kTokyo},
    {"PSRasterBooklet", {"--backend", "ps", "--graphics", "raster", "--pages", "3", "--booklet", "left"}, 100000,
     "UTC", kUtc},
    {"PSRasterTextReverse", {"--backend", "ps", "--graphics", "raster-text", "--pages", "2", "--reverse"}, 100000,
     "America/New_York", kNewYork},
};

// The job's command line, in the tests' names.
void PrintTo(const Job& job, std::ostream* out) {
  for (const std::string& a : job.args) *out << (&a == job.args.data() ? "" : " ") << a;
}

class BothLibraries : public KernelModeLibrary, public ::testing::WithParamInterface<Job> {};

// Identical jobs, each with its pages in it and the clock of
// SOURCE_DATE_EPOCH in the zone's local time.
TEST_P(BothLibraries, PrintTheSameTestPage) {
  const Job& job = GetParam();
  std::vector<std::string> args{"--test-page"};
  args.insert(args.end(), job.args.begin(), job.args.end());
  std::string user;
  ExpectSameJob(args, job.zone, user);
  EXPECT_GE(user.size(), job.least);
  EXPECT_NE(user.find(std::string("JobAcct4=") + job.stamp), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BothLibraries, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

// A text file: the program's own layout in the engine's font, its glyphs
// downloaded by the library, in both back ends.
TEST_F(KernelModeLibrary, BothLibrariesPrintTheSameText) {
  std::ofstream(dir_.File("notes.txt"), std::ios::binary)
      << "Kernel mode, 14 points:\n\xC3\xA9t\xC3\xA9, caf\xC3\xA9 \xE2\x82\xAC 1/4 \xC2\xBD\n\tTabbed line\n";
  for (const char* backend : {"pcl5", "pclxl"}) {
    SCOPED_TRACE(backend);
    std::string user;
    ExpectSameJob({"--text", dir_.File("notes.txt"), "--size", "14", "--backend", backend}, "UTC", user);
    EXPECT_GE(user.size(), 1000u);
  }
}

// What keeps a kernel-mode job from being printed is said, and the job
// fails: output that cannot be written (directly, and after the pages were
// spooled in the engine's spool folder, which is left empty), and a spool
// folder that cannot be made.
TEST_F(KernelModeLibrary, KernelModeFaultsFailTheJob) {
  const std::string full = "zkprint: cannot write the job to /dev/full: No space left on device\n";
  ASSERT_EQ(Run({"--test-page", "-o", "/dev/full"}, true), 1);
  EXPECT_EQ(zktest::ReadFile(dir_.File("err")), full);
  ASSERT_EQ(Run({"--test-page", "--pages", "2", "--reverse", "-o", "/dev/full"}, true), 1);
  EXPECT_EQ(zktest::ReadFile(dir_.File("err")), full);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("store") + kSpoolFolder));
  // A file where the engine's system root goes.
  std::filesystem::remove_all(dir_.File("store") + "/SystemRoot");
  std::ofstream(dir_.File("store") + "/SystemRoot") << "";
  EXPECT_EQ(Run({"--test-page", "-o", dir_.File("page.prn")}, true), 1);
  EXPECT_NE(zktest::ReadFile(dir_.File("err")).find("zkprint: cannot make the kernel-mode spool folder "), std::string::npos)
      << zktest::ReadFile(dir_.File("err"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("page.prn")));
}

// The library exports its two entries and the extension services only,
// and hands the engine the 26-entry table of driver version 2.
TEST_F(KernelModeLibrary, ExportsAndTable) {
  void* module = dlopen((BuildTree() + "/lib/libZKGR2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : {"DrvEnableDriver", "DrvDisableDriver", "ZKDrv_QueryInterface", "ZKDrv_GetValue",
                           "ZKDrv_GetExtSettings", "ZKDrv_SetExtSettings"}) {
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  }
  for (const char* name : {"DllMain", "DrvQueryDriverInfo", "KMMalloc", "KMRuntimeStartup"}) {
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
  }
  auto enable = reinterpret_cast<BOOL (*)(ULONG, ULONG, DRVENABLEDATA*)>(dlsym(module, "DrvEnableDriver"));
  auto disable = reinterpret_cast<void (*)()>(dlsym(module, "DrvDisableDriver"));
  ASSERT_NE(enable, nullptr);
  ASSERT_NE(disable, nullptr);
  DRVENABLEDATA data{};
  // Below driver version 2 the engine gets nothing.
  EXPECT_FALSE(enable(0x10000, sizeof data, &data));
  ASSERT_TRUE(enable(0x20000, sizeof data, &data));
  EXPECT_EQ(data.iDriverVersion, 0x20000u);
  ASSERT_EQ(data.c, 26u);
  ASSERT_NE(data.pdrvfn, nullptr);
  bool seen[INDEX_LAST] = {};
  for (ULONG i = 0; i < data.c; ++i) {
    ASSERT_LT(data.pdrvfn[i].iFunc, static_cast<ULONG>(INDEX_LAST));
    EXPECT_FALSE(seen[data.pdrvfn[i].iFunc]) << data.pdrvfn[i].iFunc;
    seen[data.pdrvfn[i].iFunc] = true;
    EXPECT_NE(data.pdrvfn[i].pfn, nullptr);
  }
  EXPECT_FALSE(seen[INDEX_DrvStretchBltROP]);
  EXPECT_FALSE(seen[INDEX_DrvQueryPerBandInfo]);
  EXPECT_TRUE(seen[INDEX_DrvTextOut]);
  EXPECT_TRUE(seen[INDEX_DrvDitherColor]);
  disable();
  // Enabled again after a disable, it starts over.
  data = DRVENABLEDATA{};
  EXPECT_TRUE(enable(0x20000, sizeof data, &data));
  EXPECT_EQ(data.c, 26u);
  disable();
  dlclose(module);
}

// Loaded, enabled, printed on, disabled and unloaded twice in one process:
// each enable makes the library's static objects again (the disable
// destroyed them), and each job is the one libZKGR3.so prints.
TEST_F(KernelModeLibrary, EachEnableStartsTheLibraryOver) {
  zktest::ReferenceStore store;
  ASSERT_TRUE(store.Ok());
  const std::string root = zkkernel::FileRoot();
  zkkernel::SetFileRoot("/");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  auto print = [&](const std::string& library, bool kernel) {
    zkeng::Host host;
    if (kernel) host.SetDeviceBinder(&zkkernel::BindDevice);
    if (!host.Load(BuildTree() + "/lib/" + library) || !host.Enable(store.Device())) return "no device: " + host.Failure();
    const bool printed = host.StartDoc(u"cycle") && host.StartPage() &&
                         host.FillPath(zkeng::PathSpec().Rectangle(100, 100, 900, 700), nullptr,
                                       zkeng::BrushSpec::Solid(0xFF0000)) &&
                         host.EndPage() && host.EndDoc();
    std::string bytes = printed ? zktest::ReadFile(zkspool::JobFilePath(host.JobId())) : "not printed: " + host.Failure();
    host.Disable();
    host.Unload();
    return bytes;
  };
  const std::string user = print("libZKGR3.so", false);
  const std::string first = print("libZKGR2.so", true);
  const std::string second = print("libZKGR2.so", true);
  unsetenv("SOURCE_DATE_EPOCH");
  zkkernel::SetFileRoot(root);
  EXPECT_GT(user.size(), 500u) << user;
  EXPECT_EQ(first, user);
  EXPECT_EQ(second, user);
}

// The page files and font-state files a kernel-mode job spools are mapped
// through the engine's module services below the file root (its record of
// the files it mapped) and gone at the end, and the job is the user-mode
// library's; the user-mode library maps none of them.
TEST_F(KernelModeLibrary, SpooledPagesGoThroughTheKernelFileLayer) {
  zktest::ReferenceStore store;
  ASSERT_TRUE(store.Ok());
  zkeng::DeviceSpec device = store.Device();
  // Pages printed last first: the reverse-order filter spools every page.
  device.devmode = store.DevMode({{362, 710, 1}});
  ASSERT_FALSE(device.devmode.empty());
  // Every host path is a kernel name below "/"; the kernel-mode spool
  // folder is a private one of the test's.
  const std::string spool = dir_.File("spool");
  std::filesystem::create_directory(spool);
  std::filesystem::permissions(spool, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  const std::string root = zkkernel::FileRoot();
  zkkernel::SetFileRoot("/");

  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  struct Loads {
    uint64_t pages = zkkernel::ModuleLoads(u".rpg");
    uint64_t fonts = zkkernel::ModuleLoads(u".rft");
  };
  auto print = [&](const std::string& library, bool kernel, Loads& before) {
    zkeng::Host host;
    if (kernel) host.SetDeviceBinder(&zkkernel::BindDevice);
    if (!host.Load(BuildTree() + "/lib/" + library) || !host.Enable(device)) return "no device: " + host.Failure();
    before = Loads();
    bool printed = host.StartDoc(u"spooled");
    for (int page = 0; page < 2 && printed; ++page) {
      printed = host.StartPage() && DrawTestPage(host, page + 1) && host.EndPage();
    }
    printed = printed && host.EndDoc();
    std::string bytes = printed ? zktest::ReadFile(zkspool::JobFilePath(host.JobId())) : "not printed: " + host.Failure();
    host.Disable();
    host.Unload();
    return bytes;
  };
  Loads userBefore, kernelBefore;
  const std::string user = print("libZKGR3.so", false, userBefore);
  const Loads userAfter;
  // The printer's data name the kernel-mode spool folder.
  EXPECT_TRUE(store.SetTempDirectory(zkkernel::KernelName(spool)));
  const std::string kernel = print("libZKGR2.so", true, kernelBefore);
  const Loads kernelAfter;
  unsetenv("SOURCE_DATE_EPOCH");
  zkkernel::SetFileRoot(root);
  EXPECT_GT(user.size(), 50000u) << user;
  EXPECT_TRUE(kernel == user) << kernel.substr(0, 200) << ": " << kernel.size() << " bytes against " << user.size();
  EXPECT_EQ(userAfter.pages, userBefore.pages);
  EXPECT_EQ(userAfter.fonts, userBefore.fonts);
  // Each page file is made, written and read back at least once.
  EXPECT_GE(kernelAfter.pages - kernelBefore.pages, 4u);
  EXPECT_GE(kernelAfter.fonts - kernelBefore.fonts, 1u);
  EXPECT_TRUE(std::filesystem::is_empty(spool));
}

}  // namespace zkgr2_test
}  // namespace
