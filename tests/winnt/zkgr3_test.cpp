// libZKGR3.so loaded by the engine host as the graphics engine loads it:
// the reference printer, installed in a store of its own, prints through
// the real entry points into the spooler's job file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/engine/enghost.h"
#include "platform/spooler/winspool.h"
#include "services/zkext.h"
#include "support/bytes.h"
#include "support/fsizelimit.h"
#include "support/pcl5reader.h"
#include "support/refstore.h"

namespace {
namespace zkgr3_test {

using zktest::RenderingLibraryPath;

// SetUp only proves the store usable. Loading and enabling are left to each test, because some
// expect enabling to fail and others open the library without the host.
class RenderingLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(reference_.Ok()); }

  // Also runs for tests that never loaded anything through the host.
  void TearDown() override { host_.Unload(); }

  // Enabling is not tried when loading fails. Callers print host_.Failure() to tell the reason.
  bool Open() { return host_.Load(RenderingLibraryPath()) && host_.Enable(reference_.Device()); }

  // Reads whatever the host's current job has written so far, so a complete job needs EndDoc
  // first.
  std::string JobBytes() const { return zktest::ReadFile(zkspool::JobFilePath(host_.JobId())); }

  // Outlives the host, since members are destroyed in reverse order of declaration.
  zktest::ReferenceStore reference_;
  zkeng::Host host_;
};

TEST_F(RenderingLibrary, ThreePagesReachTheJobFile) {
  ASSERT_TRUE(Open()) << host_.Failure();
  ASSERT_TRUE(host_.StartDoc(u"Three pages")) << host_.Failure();
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(host_.StartPage()) << page << ": " << host_.Failure();
    ASSERT_TRUE(host_.EndPage()) << page << ": " << host_.Failure();
  }
  ASSERT_TRUE(host_.EndDoc()) << host_.Failure();
  const std::string bytes = JobBytes();
  // For looking at a job by hand: set ZK_DUMP_JOB to a path and the raw bytes are also written
  // there. Binary mode keeps them unchanged, and the checks don't depend on it.
  if (std::getenv("ZK_DUMP_JOB")) std::ofstream(std::getenv("ZK_DUMP_JOB"), std::ios::binary) << bytes;
  host_.Disable();

  const zktest::PclReading reading = zktest::ReadPcl(bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  // front() and back() on an empty vector would be undefined.
  ASSERT_FALSE(reading.pjl.empty());
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Three pages\"");
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Three pages\"");
  // One reset for the whole job, not one a page.
  EXPECT_EQ(reading.resets, 1);
  EXPECT_EQ(reading.pages.size(), 3u);
  EXPECT_EQ(reading.text, "");
}

// The second enable gets the device the first one left parked with the
// driver server, rebound to the new call.
TEST_F(RenderingLibrary, ParkedDeviceServesTheNextJob) {
  // Loaded once, outside the loop. Unloading between the jobs would give the second enable no
  // chance to find the parked device.
  ASSERT_TRUE(host_.Load(RenderingLibraryPath())) << host_.Failure();
  const struct {
    std::u16string document;
    std::string jobLine;
  } jobs[] = {{u"First", "@PJL JOB NAME=\"First\""}, {u"Second", "@PJL JOB NAME=\"Second\""}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.jobLine);
    ASSERT_TRUE(host_.Enable(reference_.Device())) << host_.Failure();
    ASSERT_TRUE(host_.StartDoc(job.document)) << host_.Failure();
    ASSERT_TRUE(host_.StartPage()) << host_.Failure();
    ASSERT_TRUE(host_.EndPage()) << host_.Failure();
    ASSERT_TRUE(host_.EndDoc()) << host_.Failure();
    const zktest::PclReading reading = zktest::ReadPcl(JobBytes());
    ASSERT_TRUE(reading.Ok()) << reading.error;
    ASSERT_FALSE(reading.pjl.empty());
    // The title is what shows the rebinding: a device still tied to the first call could announce
    // the second job as First.
    EXPECT_EQ(reading.pjl.front(), job.jobLine);
    EXPECT_EQ(reading.pages.size(), 1u);
    // Comes last, after the job file is read, and ends this turn's use of the device so the next
    // Enable can pick it up.
    host_.Disable();
  }
}

// A refused enable must give a reason and leave the library usable: the second Enable runs on the
// same host without loading again.
TEST_F(RenderingLibrary, UnknownPrinterEnablesNoDevice) {
  ASSERT_TRUE(host_.Load(RenderingLibraryPath())) << host_.Failure();
  zkeng::DeviceSpec device;
  device.deviceName = u"Nobody";
  device.logicalAddress = u"FILE:";
  EXPECT_FALSE(host_.Enable(device));
  EXPECT_FALSE(host_.Failure().empty());
  // The library still enables the printer it knows.
  EXPECT_TRUE(host_.Enable(reference_.Device())) << host_.Failure();
}

TEST_F(RenderingLibrary, ExportsOnlyItsEntryNames) {
  // Kept loaded, as the engine keeps a driver: what its start-up made for
  // the process stays reachable.
  void* module = dlopen(RenderingLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // dlerror() describes the latest failure, so it is printed right here.
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : {"DllMain", "DrvEnableDriver", "DrvDisableDriver", "DrvQueryDriverInfo"}) {
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  }
  // The framework inside stays inside: GetDriverServer(), GetOSFactory().
  for (const char* name : {"_Z15GetDriverServerv", "_Z12GetOSFactoryv", "DrvEnablePDEV"}) {
    // DrvEnablePDEV is missing by name on purpose: the engine finds it through the function table
    // that DrvEnableDriver fills, checked below as entry 0.
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(module, "DrvEnableDriver"));
  auto disable = reinterpret_cast<PFN_DrvDisableDriver>(dlsym(module, "DrvDisableDriver"));
  ASSERT_NE(enable, nullptr);
  ASSERT_NE(disable, nullptr);
  DRVENABLEDATA data{};
  // One below the lowest version accepted here, 0x20000, so the pair of calls pins the boundary.
  EXPECT_FALSE(enable(0x1FFFF, sizeof data, &data));
  ASSERT_TRUE(enable(0x20000, sizeof data, &data));
  EXPECT_EQ(data.iDriverVersion, 0x20000u);
  // With 28 entries the last index is 27, so the two iFunc checks below cover both ends of the
  // table.
  EXPECT_EQ(data.c, 28u);
  ASSERT_NE(data.pdrvfn, nullptr);
  EXPECT_EQ(data.pdrvfn[0].iFunc, INDEX_DrvEnablePDEV);
  EXPECT_EQ(data.pdrvfn[27].iFunc, INDEX_DrvQueryPerBandInfo);
  // Balances the one successful enable before the module is closed.
  disable();
  using Query = BOOL (*)(DWORD, PVOID, DWORD, DWORD*);
  auto query = reinterpret_cast<Query>(dlsym(module, "DrvQueryDriverInfo"));
  DWORD value = 0;
  DWORD needed = 0;
  // DRVQUERY_USERMODE asks whether the driver runs in user mode; a value of 1 means yes.
  EXPECT_TRUE(query(DRVQUERY_USERMODE, &value, sizeof value, &needed));
  EXPECT_EQ(value, 1u);
  dlclose(module);
}

// Driver extensions reach the library through its four plain C services.
TEST_F(RenderingLibrary, ExportsTheServicesOfDriverExtensions) {
  void* module = dlopen(RenderingLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(module, nullptr) << dlerror();
  auto query = reinterpret_cast<ZKDrvQueryInterfaceFn>(dlsym(module, "ZKDrv_QueryInterface"));
  ASSERT_NE(query, nullptr);
  ZKDrvServices services{};
  // An older version is refused and the structure is left alone: GetValue keeps the null from the
  // zero initialisation.
  EXPECT_EQ(query(ZKDRV_SERVICES_VERSION - 1, &services), ZKEXT_UNSUPPORTED);
  EXPECT_EQ(services.GetValue, nullptr);
  ASSERT_EQ(query(ZKDRV_SERVICES_VERSION, &services), ZKEXT_OK);
  // Each service can be reached by its exported name or through the table just filled. The loops
  // below put both through the same checks.
  auto getValue = reinterpret_cast<ZKDrvGetValueFn>(dlsym(module, "ZKDrv_GetValue"));
  auto getSettings = reinterpret_cast<ZKDrvGetExtSettingsFn>(dlsym(module, "ZKDrv_GetExtSettings"));
  auto setSettings = reinterpret_cast<ZKDrvSetExtSettingsFn>(dlsym(module, "ZKDrv_SetExtSettings"));
  ASSERT_NE(getValue, nullptr);
  ASSERT_NE(getSettings, nullptr);
  ASSERT_NE(setSettings, nullptr);
  ASSERT_NE(services.GetValue, nullptr);
  // A marker value: a call that finds nothing must not write to it, so 7 has to survive.
  uint16_t value = 7;
  char buffer[4] = {};
  // Without a manager of the library's own nothing is answered.
  for (ZKDrvGetValueFn get : {getValue, services.GetValue}) {
    EXPECT_EQ(get(10, &value, nullptr), ZKEXT_MISSING);
    EXPECT_EQ(value, 7);
  }
  for (ZKDrvGetExtSettingsFn get : {getSettings, services.GetExtSettings}) {
    EXPECT_EQ(get(buffer, sizeof buffer, "Ext", nullptr), ZKEXT_MISSING);
  }
  for (ZKDrvSetExtSettingsFn set : {setSettings, services.SetExtSettings}) {
    // Writing reports unsupported where the two reading services report a missing value, so
    // callers can tell the cases apart.
    EXPECT_EQ(set("ab", 2, "Ext", nullptr), ZKEXT_UNSUPPORTED);
  }
  dlclose(module);
}

// A full disk refuses a page: the document fails and says so, and what the
// spooler took is all there is.
TEST_F(RenderingLibrary, PageTheSpoolerRefusesFailsTheDocument) {
  ASSERT_TRUE(Open()) << host_.Failure();
  ASSERT_TRUE(host_.StartDoc(u"Full disk")) << host_.Failure();
  bool refused = false;
  {
    // Caps file size at 6000 bytes for this block only. The limit ends with the scope, before the
    // checks that follow.
    zktest::FileSizeLimit full(6000);
    ASSERT_TRUE(full.Ok());
    // The bound of 200 keeps the loop finite if no page is ever refused; the check on refused then
    // fails the test.
    for (int page = 0; page < 200 && !refused; ++page) {
      // A refusal may surface at either end of a page. When StartPage fails, EndPage is not
      // called.
      refused = !host_.StartPage() || !host_.EndPage();
    }
  }
  EXPECT_TRUE(refused);
  // The driver failed the page, not the host's own spooler calls.
  EXPECT_NE(host_.Failure().find("Drv"), std::string::npos) << host_.Failure();
  // Later pages are refused, and the document ends as failed.
  EXPECT_FALSE(host_.StartPage());
  EXPECT_FALSE(host_.EndDoc());
  // Nothing may be added to the file once the limit is lifted, even by the failing EndDoc.
  EXPECT_LE(JobBytes().size(), 6000u);
}

TEST_F(RenderingLibrary, AbortedDocumentHasNoJobEnd) {
  ASSERT_TRUE(Open()) << host_.Failure();
  ASSERT_TRUE(host_.StartDoc(u"Aborted")) << host_.Failure();
  ASSERT_TRUE(host_.StartPage());
  ASSERT_TRUE(host_.EndPage());
  // Left open on purpose, so that the abort arrives in the middle of a page.
  ASSERT_TRUE(host_.StartPage());
  // Passing true aborts the document, and false is the expected answer even though nothing went
  // wrong before it.
  EXPECT_FALSE(host_.EndDoc(true));
  const zktest::PclReading reading = zktest::ReadPcl(JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  ASSERT_FALSE(reading.pjl.empty());
  // The job's opening line had already gone out, so the abort shows only in the missing end line.
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Aborted\"");
  for (const std::string& line : reading.pjl) EXPECT_EQ(line.find("@PJL EOJ"), std::string::npos) << line;
  // The open page was ended before the abort.
  EXPECT_EQ(reading.pages.size(), 2u);
}

TEST_F(RenderingLibrary, DeviceResetBetweenPagesKeepsTheJob) {
  ASSERT_TRUE(Open()) << host_.Failure();
  ASSERT_TRUE(host_.StartDoc(u"Reset")) << host_.Failure();
  ASSERT_TRUE(host_.StartPage());
  ASSERT_TRUE(host_.EndPage());
  // Resets to the same device while the document is open and no page is. The pages on either side
  // must land in one job file, which the count of two confirms.
  ASSERT_TRUE(host_.ResetDevice(reference_.Device())) << host_.Failure();
  ASSERT_TRUE(host_.StartPage()) << host_.Failure();
  ASSERT_TRUE(host_.EndPage()) << host_.Failure();
  ASSERT_TRUE(host_.EndDoc()) << host_.Failure();
  const zktest::PclReading reading = zktest::ReadPcl(JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  EXPECT_EQ(reading.pages.size(), 2u);
  EXPECT_EQ(reading.universalExits, 3);
  // The end line still carries the document's title, so the name given at StartDoc survived the
  // reset.
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Reset\"");
  host_.Disable();
}

}  // namespace zkgr3_test
}  // namespace
