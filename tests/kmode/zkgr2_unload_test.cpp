// libZKGR2.so and memory: its blocks come from the kernel-mode runtime's
// allocator, none crosses to the host's C++ runtime or back, and none is
// left when DrvDisableDriver has shut the runtime down.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kmode/kmruntime.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "support/bytes.h"
#include "support/refstore.h"
#include "support/tempdir.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace zkgr2_unload_test {

using zktest::BuildTree;

std::string Library() { return BuildTree() + "/lib/libZKGR2.so"; }

// What a dynamic library asks of others: its needed libraries and the
// names of its undefined symbols, demangled.
struct Imports {
  std::vector<std::string> needed;
  std::vector<std::string> symbols;
};

Imports ReadImports(const std::string& path) {
  Imports imports;
  const std::string image = zktest::ReadFile(path);
  if (image.size() < sizeof(Elf64_Ehdr)) return imports;
  const char* base = image.data();
  Elf64_Ehdr header;
  std::memcpy(&header, base, sizeof header);
  auto section = [&](size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, base + header.e_shoff + i * sizeof s, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) continue;
    const char* names = base + section(s.sh_link).sh_offset;
    if (s.sh_type == SHT_DYNAMIC) {
      for (size_t at = 0; at + sizeof(Elf64_Dyn) <= s.sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        std::memcpy(&d, base + s.sh_offset + at, sizeof d);
        if (d.d_tag == DT_NEEDED) imports.needed.emplace_back(names + d.d_un.d_val);
      }
      continue;
    }
    for (size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, base + s.sh_offset + at, sizeof sym);
      // Weak references (the runtime's optional hooks) bind to nothing
      // that allocates.
      if (sym.st_shndx != SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_WEAK) continue;
      const char* name = names + sym.st_name;
      int status = 0;
      char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
      imports.symbols.emplace_back(status == 0 && plain ? plain : name);
      std::free(plain);
    }
  }
  return imports;
}

class KernelModeMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(Library())) GTEST_SKIP() << "libZKGR2.so not built";
  }
};

// By construction: the library brings its own C++ runtime (it needs no
// libstdc++.so and imports no allocation operator), and nothing it imports
// from the host hands over or takes an owning string or container, whose
// block one side would make and the other free.
TEST_F(KernelModeMemory, NoBlockCanCrossToTheHost) {
  const Imports imports = ReadImports(Library());
  ASSERT_FALSE(imports.needed.empty());
  ASSERT_GT(imports.symbols.size(), 50u);
  for (const std::string& needed : imports.needed) EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
  for (const std::string& symbol : imports.symbols) {
    SCOPED_TRACE(symbol);
    EXPECT_NE(symbol.rfind("operator new", 0), 0u);
    EXPECT_NE(symbol.rfind("operator delete", 0), 0u);
    EXPECT_NE(symbol.rfind("std::", 0), 0u);
    // A returned string or list carries this tag; the others show in the
    // parameters.
    EXPECT_EQ(symbol.find("[abi:cxx11]"), std::string::npos);
    for (const char* owning : {"basic_string<", "vector<", "optional<", "map<", "list<", "unique_ptr<", "shared_ptr<"}) {
      EXPECT_EQ(symbol.find(owning), std::string::npos) << owning;
    }
  }
}

// Pages through the library, each job twice in one process: while enabled
// its memory is the runtime's blocks, and when DrvDisableDriver has run not
// one is left (the image is held loaded meanwhile, so that nothing the
// loader runs at unload can free what the runtime left). Each cycle prints
// the same job. Raster pages printed last first have their bands spooled
// and read back into buffers the library keeps for reuse; a device mode's
// refused setting is noted in the library.
TEST_F(KernelModeMemory, NoBlockOutlivesTheRuntime) {
  zktest::ReferenceStore store;
  ASSERT_TRUE(store.Ok());
  struct Case {
    const char* name;
    std::vector<zktest::SettingChange> settings;
  };
  const Case cases[] = {
      {"the printer's defaults", {}},
      {"raster, last page first", {{364, 255, 2}, {362, 710, 1}}},
      // The library keeps a note of the refused value for the program.
      {"a scale out of range, refused", {{0, 269, 500}}},
  };
  // Every host path is a kernel name below "/"; the spool folder is a
  // private one of the test's.
  zktest::TempDir dir;
  const std::string spool = dir.File("spool");
  std::filesystem::create_directory(spool);
  std::filesystem::permissions(spool, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  ASSERT_TRUE(store.SetTempDirectory(zkkernel::KernelName(spool)));
  const std::string root = zkkernel::FileRoot();
  zkkernel::SetFileRoot("/");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zkeng::DeviceSpec device = store.Device();
    if (!c.settings.empty()) {
      device.devmode = store.DevMode(c.settings);
      ASSERT_FALSE(device.devmode.empty());
    }
    std::vector<std::string> jobs;
    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      const size_t before = zkkernel::LiveBlocks(kKMPoolTag);
      zkeng::Host host;
      host.SetDeviceBinder(&zkkernel::BindDevice);
      ASSERT_TRUE(host.Load(Library())) << host.Failure();
      void* held = dlopen(Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(held, nullptr);
      ASSERT_TRUE(host.Enable(device)) << host.Failure();
      EXPECT_TRUE(host.StartDoc(u"Test page")) << host.Failure();
      for (int page = 1; page <= 2; ++page) {
        EXPECT_TRUE(host.StartPage()) << host.Failure();
        EXPECT_TRUE(DrawTestPage(host, page)) << host.Failure();
        EXPECT_TRUE(host.EndPage()) << host.Failure();
      }
      EXPECT_TRUE(host.EndDoc()) << host.Failure();
      EXPECT_GT(zkkernel::LiveBlocks(kKMPoolTag), before + 100);
      jobs.push_back(zktest::ReadFile(zkspool::JobFilePath(host.JobId())));
      host.Disable();
      host.Unload();
      EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), before);
      dlclose(held);
      EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), before);
    }
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_GT(jobs[0].size(), 10000u);
    EXPECT_TRUE(jobs[0] == jobs[1]);
    EXPECT_TRUE(std::filesystem::is_empty(spool));
  }
  unsetenv("SOURCE_DATE_EPOCH");
  zkkernel::SetFileRoot(root);
}

// Memory running out under the library. The pool refuses the library's
// allocations from a point of the page on. One refusal is met by the
// memory handler: its reserve given back, the driver server asked to free
// memory (the device a reset left parked is deleted), the allocation tried
// again, and the job is the one printed without refusals. Without a parked
// device nothing can be freed, and the retry's refusal finds the reserve
// spent: critical errors, which in kernel mode return to the library (the
// process goes on) and fail the allocation. Either way the library shuts
// down with no block left.
TEST_F(KernelModeMemory, ExhaustionIsRetriedAndCriticalErrorsReturn) {
  zktest::ReferenceStore store;
  ASSERT_TRUE(store.Ok());
  const std::string root = zkkernel::FileRoot();
  zkkernel::SetFileRoot("/");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  struct Case {
    bool parked;
    long refusals;
    bool sameJob;
  };
  std::string reference;
  for (const Case c : {Case{true, 0, true}, Case{true, 1, true}, Case{false, 2, false}}) {
    SCOPED_TRACE(c.refusals);
    const size_t before = zkkernel::LiveBlocks(kKMPoolTag);
    zkeng::Host host;
    host.SetDeviceBinder(&zkkernel::BindDevice);
    ASSERT_TRUE(host.Load(Library())) << host.Failure();
    ASSERT_TRUE(host.Enable(store.Device())) << host.Failure();
    EXPECT_TRUE(host.StartDoc(u"Test page")) << host.Failure();
    if (c.parked) {
      ASSERT_TRUE(host.ResetDevice(store.Device())) << host.Failure();
    }
    EXPECT_TRUE(host.StartPage()) << host.Failure();
    zkkernel::RefuseAllocations(20, c.refusals, kKMPoolTag);
    DrawTestPage(host, 1);
    host.EndPage();
    zkkernel::FailAllocationsAfter(-1);
    host.EndDoc();
    const std::string job = zktest::ReadFile(zkspool::JobFilePath(host.JobId()));
    if (c.refusals == 0) reference = job;
    EXPECT_GT(job.size(), 1000u);
    EXPECT_EQ(job == reference, c.sameJob);
    host.Disable();
    host.Unload();
    EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), before);
  }
  unsetenv("SOURCE_DATE_EPOCH");
  zkkernel::SetFileRoot(root);
}

}  // namespace zkgr2_unload_test
}  // namespace
