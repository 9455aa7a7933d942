// What the kernel-mode library does not do that the user-mode one does:
// load a driver extension the printer has registered, and make a device
// whose driver data cannot be read (its error device stands in).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/ddi.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "support/bytes.h"
#include "support/extfixture.h"
#include "support/refstore.h"
#include "support/teststore.h"

namespace {
namespace zkgr2ext_test {

using zktest::BuildTree;

constexpr char kMark[] = "ZKEXT-MARK";

// The file root at "/" for a scope: the stores' host paths are kernel names
// then.
class WholeFileRoot {
 public:
  WholeFileRoot() : saved_(zkkernel::FileRoot()) { zkkernel::SetFileRoot("/"); }
  ~WholeFileRoot() { zkkernel::SetFileRoot(saved_); }
  WholeFileRoot(const WholeFileRoot&) = delete;
  WholeFileRoot& operator=(const WholeFileRoot&) = delete;

 private:
  std::string saved_;
};

bool Built() { return std::filesystem::exists(BuildTree() + "/lib/libZKGR2.so"); }

// One page with a fill through the library on the device; the job's bytes,
// or what failed.
std::string PrintOnePage(const std::string& library, const zkeng::DeviceSpec& device) {
  const bool kernel = library == "libZKGR2.so";
  zkeng::Host host;
  if (kernel) host.SetDeviceBinder(&zkkernel::BindDevice);
  if (!host.Load(BuildTree() + "/lib/" + library) || !host.Enable(device)) return "no device: " + host.Failure();
  const bool printed = host.StartDoc(u"extension") && host.StartPage() &&
                       host.FillPath(zkeng::PathSpec().Rectangle(100, 100, 900, 700), nullptr,
                                     zkeng::BrushSpec::Solid(0x0000FF)) &&
                       host.EndPage() && host.EndDoc();
  std::string bytes = printed ? zktest::ReadFile(zkspool::JobFilePath(host.JobId())) : "not printed: " + host.Failure();
  host.Disable();
  host.Unload();
  return bytes;
}

// The printer's default device mode becomes the services' own, as the
// user interface stores it.
bool StoreDefaultDevMode(GDriverServicesNT* services) {
  GPrinterSettings* settings = services->GetPrinterSettings();
  HANDLE printer = services->GetPrinterHandle();
  if (!settings || !printer) return false;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint64_t> block(needed / sizeof(uint64_t) + 1);
  if (needed < sizeof(PRINTER_INFO_2W) ||
      !GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(block.data()), needed, &needed)) {
    return false;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  info->pDevMode = reinterpret_cast<DEVMODEW*>(settings->GetBuffer());
  info->pSecurityDescriptor = nullptr;
  return SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(block.data()), 0) != FALSE;
}

class RegisteredExtension : public zktest::ExtensionFixture {
 protected:
  void SetUp() override {
    if (!Built()) GTEST_SKIP() << "libZKGR2.so not built";
    ExtensionFixture::SetUp();
  }
  // Every page event answers the mark.
  void AnswerEveryPageEvent() {
    driver_->mask = 0x200 | 0x400 | 0x800 | 0x1000;
    for (uint32_t bit : {0x200u, 0x400u, 0x800u, 0x1000u}) {
      ZkExtEventAnswer& answer = driver_->answers[driver_->answerCount++];
      answer.bit = bit;
      answer.length = static_cast<uint16_t>(std::strlen(kMark));
      std::memcpy(answer.data, kMark, answer.length);
    }
  }
  zkeng::DeviceSpec Device() {
    std::u16string name = zktest::TestStore::kPrinter;
    if (!printerHandle_ && !OpenPrinterW(name.data(), &printerHandle_, nullptr)) printerHandle_ = nullptr;
    zkeng::DeviceSpec device;
    device.printer = printerHandle_;
    device.deviceName = zktest::TestStore::kPrinter;
    device.logicalAddress = zktest::TestStore::kPort;
    return device;
  }
  void TearDown() override {
    if (printerHandle_) ClosePrinter(printerHandle_);
    printerHandle_ = nullptr;
    if (Built()) ExtensionFixture::TearDown();
  }
  HANDLE printerHandle_ = nullptr;
};

// The printer has the test extension registered (saved with its data): the
// user-mode library loads it for the job, which carries its page data; the
// kernel-mode library loads no extension, and its job carries none.
TEST_F(RegisteredExtension, ReachesUserModeJobsOnly) {
  // The printer's settings stored, as its first use stores them: the
  // rendering side takes the registrations only with them.
  auto* printer = dynamic_cast<GDriverServicesNT*>(services_);
  ASSERT_NE(printer, nullptr);
  ASSERT_EQ(printer->UseDevMode(nullptr), 1);
  ASSERT_TRUE(StoreDefaultDevMode(printer));
  ASSERT_EQ(Register(), 0);
  AnswerEveryPageEvent();
  WholeFileRoot root;
  const zkeng::DeviceSpec device = Device();
  ASSERT_NE(device.printer, nullptr);

  const std::string user = PrintOnePage("libZKGR3.so", device);
  EXPECT_NE(user.find(kMark), std::string::npos) << user.substr(0, 200);
  EXPECT_GT(driver_->initialized, 0);
  const int initialized = driver_->initialized;
  const int events = driver_->eventCount;

  const std::string kernel = PrintOnePage("libZKGR2.so", device);
  EXPECT_GT(kernel.size(), 500u) << kernel.substr(0, 200);
  EXPECT_EQ(kernel.find(kMark), std::string::npos);
  EXPECT_EQ(driver_->initialized, initialized);
  EXPECT_EQ(driver_->eventCount, events);
}

// Without the engine knowing the device's printer, the kernel-mode library
// cannot read the driver data: the error device takes the device's place,
// and each enable fails with error 14. Once the printer is known the
// device is made (the error device is not kept for it).
TEST(KernelModeErrorDevice, DeviceThatCannotBeMadeFailsWithErrorFourteen) {
  if (!Built()) GTEST_SKIP() << "libZKGR2.so not built";
  zktest::ReferenceStore store;
  ASSERT_TRUE(store.Ok());
  WholeFileRoot root;
  zkeng::Host host;
  ASSERT_TRUE(host.Load(BuildTree() + "/lib/libZKGR2.so")) << host.Failure();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EngSetLastError(0);
    EXPECT_FALSE(host.Enable(store.Device()));
    EXPECT_EQ(EngGetLastError(), 14u);
  }
  host.SetDeviceBinder(&zkkernel::BindDevice);
  EXPECT_TRUE(host.Enable(store.Device())) << host.Failure();
  host.Disable();
  host.Unload();
}

}  // namespace zkgr2ext_test
}  // namespace
