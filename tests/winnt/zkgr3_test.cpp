// libZKGR3.so loaded by the engine host as the graphics engine loads it:
// the reference printer, installed in a store of its own, prints through
// the real entry points into the spooler's job file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "model/refmodel.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/winspool.h"
#include "support/pcl5reader.h"
#include "support/teststore.h"

namespace {

using zktest::TestStore;

std::string LibraryPath() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return std::string(dir ? dir : "") + "/libZKGR3.so";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RenderingLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zkmodel::WriteReferenceModel(store_.File("driver.zkd")), 1);
    ASSERT_TRUE(TestStore::AddDriver(u"ZK Reference", store_.File("driver.zkd")));
    ASSERT_TRUE(TestStore::AddPrinter(u"Reference", u"ZK Reference", u"FILE:"));
    ASSERT_TRUE(OpenPrinterW(u"Reference", &printer_, nullptr));
  }

  void TearDown() override {
    host_.Unload();
    if (printer_) ClosePrinter(printer_);
  }

  bool Open() {
    if (!host_.Load(LibraryPath())) return false;
    zkeng::DeviceSpec device;
    device.printer = printer_;
    device.deviceName = u"Reference";
    device.logicalAddress = u"FILE:";
    return host_.Enable(device);
  }

  std::string JobBytes() const { return ReadFile(zkspool::JobFilePath(host_.JobId())); }

  TestStore store_;
  HANDLE printer_ = nullptr;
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
  if (std::getenv("ZK_DUMP_JOB")) std::ofstream(std::getenv("ZK_DUMP_JOB"), std::ios::binary) << bytes;
  host_.Disable();

  const zktest::PclReading reading = zktest::ReadPcl(bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  ASSERT_FALSE(reading.pjl.empty());
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Three pages\"");
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Three pages\"");
  EXPECT_EQ(reading.resets, 1);
  EXPECT_EQ(reading.pages.size(), 3u);
  EXPECT_EQ(reading.text, "");
}

}  // namespace
