// The engine prints the documents of different devices on different
// threads at once: two devices of the reference printer, each on its own
// spooler handle, print through libZKGR3.so side by side, text in the same
// faces among the shapes (the engine font registry, the font-file pool and
// the font numbering are the process's), and each job file holds its own
// document whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "support/bytes.h"
#include "support/pcl5reader.h"
#include "support/pcltext.h"
#include "support/refstore.h"

namespace {
namespace zkgr3threads_test {

const std::u16string kText = u"Printed at once";

struct Printed {
  bool ok = false;
  std::string failure;
  std::string bytes;
};

void PrintDocument(zkeng::Host& host, const std::u16string& name, int pages, Printed& out) {
  if (!host.StartDoc(name)) {
    out.failure = host.Failure();
    return;
  }
  for (int page = 0; page < pages; ++page) {
    zkeng::PathSpec box;
    box.Rectangle(100 + 10 * page, 100, 400 + 10 * page, 300);
    zkeng::FontSpec large, small;
    large.family = small.family = u"DejaVu Sans";
    large.emHeight = 120;  // a TrueType soft font
    small.emHeight = 60;   // a bitmap one, under the size rule
    if (!host.StartPage() || !host.FillPath(box, nullptr, zkeng::BrushSpec::Solid(0x2040C0)) ||
        !host.TextOut(large, kText, POINTL{200, 600 + 10 * page}, zkeng::BrushSpec::Solid(0)) ||
        !host.TextOut(small, kText, POINTL{200, 900}, zkeng::BrushSpec::Solid(0x800000)) || !host.EndPage()) {
      out.failure = host.Failure();
      host.EndDoc(true);
      return;
    }
  }
  out.ok = host.EndDoc();
  if (!out.ok) out.failure = host.Failure();
  out.bytes = zktest::ReadFile(zkspool::JobFilePath(host.JobId()));
}

TEST(RenderingLibraryThreads, TwoDevicesPrintAtOnce) {
  zktest::ReferenceStore reference;
  ASSERT_TRUE(reference.Ok());
  std::u16string printerName = zktest::kReferencePrinter;
  HANDLE second = nullptr;
  ASSERT_TRUE(OpenPrinterW(printerName.data(), &second, nullptr));

  zkeng::Host a, b;
  zkeng::DeviceSpec deviceA = reference.Device();
  zkeng::DeviceSpec deviceB = deviceA;
  deviceB.printer = second;
  ASSERT_TRUE(a.Load(zktest::RenderingLibraryPath())) << a.Failure();
  ASSERT_TRUE(b.Load(zktest::RenderingLibraryPath())) << b.Failure();
  ASSERT_TRUE(a.Enable(deviceA)) << a.Failure();
  ASSERT_TRUE(b.Enable(deviceB)) << b.Failure();

  Printed first, other;
  std::thread ta([&] { PrintDocument(a, u"First", 4, first); });
  std::thread tb([&] { PrintDocument(b, u"Second", 3, other); });
  ta.join();
  tb.join();
  a.Disable();
  b.Disable();
  a.Unload();
  b.Unload();
  ClosePrinter(second);

  ASSERT_TRUE(first.ok) << first.failure;
  ASSERT_TRUE(other.ok) << other.failure;
  struct Expect {
    const Printed& printed;
    const char* name;
    size_t pages;
  } expects[] = {{first, "First", 4}, {other, "Second", 3}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    const zktest::PclReading reading = zktest::ReadPcl(e.printed.bytes);
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    ASSERT_FALSE(reading.pjl.empty());
    EXPECT_EQ(reading.pjl.front(), std::string("@PJL JOB NAME=\"") + e.name + "\"");
    EXPECT_EQ(reading.pjl.back(), std::string("@PJL EOJ NAME=\"") + e.name + "\"");
    EXPECT_EQ(reading.pages.size(), e.pages);
    const zktest::TextReading text = zktest::ReadText(e.printed.bytes);
    ASSERT_TRUE(text.Ok()) << text.error;
    size_t ink = 0;
    for (char16_t c : kText) ink += c != u' ';
    EXPECT_GE(text.glyphs.size(), 2 * e.pages * ink) << "both strings of every page";
  }
}

}  // namespace zkgr3threads_test
}  // namespace
