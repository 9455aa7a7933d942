// libZKGR2.so against libZKGR3.so: the same job through zkprint in user
// mode and with --kernel-mode, the clock and time zone fixed, must give the
// same bytes. Also what the kernel-mode library exports and hands the
// engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/ddi.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "support/refstore.h"
#include "support/tempdir.h"

namespace {

std::string BuildTree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class KernelModeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(BuildTree() + "/lib/libZKGR2.so") ||
        !std::filesystem::exists(BuildTree() + "/tools/zkprint")) {
      GTEST_SKIP() << "libZKGR2.so or zkprint not built";
    }
  }

  // zkprint with the arguments, the job's clock and zone fixed; its exit
  // status, and its job's bytes in job.
  int Print(const std::vector<std::string>& args, bool kernel, std::string& job) {
    const std::string out = dir_.File(kernel ? "b.prn" : "a.prn");
    std::string command = "env -u ZKPRINT_DRIVER -u ZKPRINT_STORE HOME=" + Quoted(dir_.Path()) +
                          " TMPDIR=" + Quoted(dir_.Path()) + " SOURCE_DATE_EPOCH=1700000000 TZ=UTC " +
                          Quoted(BuildTree() + "/tools/zkprint") + " --test-page --store " +
                          Quoted(dir_.File("store")) + " -o " + Quoted(out);
    if (kernel) command += " --kernel-mode";
    for (const std::string& a : args) command += " " + Quoted(a);
    command += " </dev/null >/dev/null 2>" + Quoted(dir_.File("err"));
    const int status = std::system(command.c_str());
    job = ReadAll(out);
    std::filesystem::remove(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  zktest::TempDir dir_;
};

// Every graphics mode and back end, and the layout and page-order options
// of zkprint's own tests: identical jobs, each with its pages in it.
TEST_F(KernelModeLibrary, BothLibrariesPrintTheSameBytes) {
  struct Case {
    std::vector<std::string> args;
    size_t least;  // bytes a job with its pages has at least
  } cases[] = {
      {{"--graphics", "vector"}, 100000},
      {{"--graphics", "raster"}, 1000000},
      {{"--graphics", "raster-text"}, 1000000},
      {{"--graphics", "vector", "--quality", "draft", "--mono"}, 50000},
      {{"--backend", "pclxl", "--graphics", "vector"}, 100000},
      {{"--backend", "pclxl", "--graphics", "raster"}, 1000000},
      {{"--backend", "pclxl", "--graphics", "raster-text"}, 1000000},
      {{"--backend", "ps"}, 100000},
      {{"--pages", "4", "--nup", "4"}, 100000},
      {{"--pages", "5", "--nup", "4", "--nup-order", "down-left", "--nup-borders"}, 100000},
      {{"--pages", "2", "--scale", "50"}, 100000},
      {{"--pages", "2", "--back-cover", "first"}, 100000},
      {{"--watermark", "Draft", "--copies", "2", "--duplex", "long"}, 100000},
      {{"--pages", "3", "--manual-duplex"}, 100000},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::string user, kernel;
    ASSERT_EQ(Print(c.args, false, user), 0) << ReadAll(dir_.File("err"));
    ASSERT_EQ(Print(c.args, true, kernel), 0) << ReadAll(dir_.File("err"));
    EXPECT_GE(user.size(), c.least);
    EXPECT_EQ(kernel.size(), user.size());
    EXPECT_TRUE(kernel == user);
  }
  // The kernel-mode spool folder is left empty.
  const std::filesystem::path spool = dir_.File("store") + "/SystemRoot/System32/Spool/Printers";
  ASSERT_TRUE(std::filesystem::is_directory(spool));
  EXPECT_TRUE(std::filesystem::is_empty(spool));
}

// The page-order filters spool whole pages to disk: in kernel mode in the
// engine's spool folder, with the same job as the result.
TEST_F(KernelModeLibrary, SpooledPagesPrintTheSameBytes) {
  const std::vector<std::vector<std::string>> cases = {
      {"--pages", "3", "--reverse"},
      {"--pages", "2", "--copies", "3", "--driver-copies"},
      {"--pages", "3", "--media-type", "letterhead", "--duplex", "long"},
      {"--pages", "5", "--booklet", "left"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    std::string user, kernel;
    ASSERT_EQ(Print(args, false, user), 0) << ReadAll(dir_.File("err"));
    ASSERT_EQ(Print(args, true, kernel), 0) << ReadAll(dir_.File("err"));
    EXPECT_FALSE(user.empty());
    EXPECT_TRUE(kernel == user);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("store") + "/SystemRoot/System32/Spool/Printers"));
}

// The clock of a reproducible job: SOURCE_DATE_EPOCH reaches the PJL
// header's time stamp through both libraries.
TEST_F(KernelModeLibrary, TheJobTimeComesFromSourceDateEpoch) {
  for (const bool kernel : {false, true}) {
    SCOPED_TRACE(kernel ? "kernel mode" : "user mode");
    std::string job;
    ASSERT_EQ(Print({"--graphics", "vector"}, kernel, job), 0) << ReadAll(dir_.File("err"));
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    EXPECT_NE(job.find("JobAcct4=20231114221320"), std::string::npos);
  }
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
    std::string bytes = printed ? ReadAll(zkspool::JobFilePath(host.JobId())) : "not printed: " + host.Failure();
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

}  // namespace
