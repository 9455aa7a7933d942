// Printer events reach their handlers by code.
#include <vector>

#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace event_test {

// A driver object that records which handler each event reached.
class RecordingDriver : public GNTUIDriver {
 public:
  // The base constructor gets no printer handle and empty names. That is enough here, because the
  // overridden handlers below only record what they receive.
  RecordingDriver() : GNTUIDriver(nullptr, RWWString(), RWWString(), RWWString(), 1) {}
  BOOL OnAddConnection(const char16_t*, uint32_t flags) override { return Seen(1, flags); }
  BOOL OnDeleteConnection(const char16_t*, uint32_t flags) override { return Seen(2, flags); }
  BOOL InitializePrinter(const char16_t*, uint32_t flags) override { return Seen(3, flags); }
  BOOL OnDelete(const char16_t*, uint32_t flags) override { return Seen(4, flags); }
  BOOL OnCacheRefresh(const char16_t*, uint32_t flags) override { return Seen(5, flags); }
  BOOL OnCacheDelete(const char16_t*, uint32_t flags) override { return Seen(6, flags); }
  BOOL OnOtherEvent(const char16_t*, int32_t event, uint32_t flags, LPARAM parameter) override {
    // Event and parameter are folded into one number, so a single comparison checks that both
    // arrived. With a parameter of 1000, event 7 records 100 + 7 + 1000 = 1107 and event 0 records
    // 1100, well clear of handlers 1 to 6.
    return Seen(100 + event + static_cast<int32_t>(parameter), flags);
  }
  BOOL Seen(int32_t handler, uint32_t flags) {
    seen.push_back(handler);
    // The parameter hides the member of the same name, so this-> is needed to reach the vector.
    this->flags.push_back(flags);
    return TRUE;
  }
  std::vector<int32_t> seen;
  std::vector<uint32_t> flags;
};

TEST(PrinterEvents, EachCodeReachesItsHandler) {
  RecordingDriver driver;
  for (int32_t code : {1, 2, 3, 4, 5, 6, 7, 0}) {
    // Flags of sixteen times the code differ for each event, so flags delivered to the wrong
    // handler would show: code 3 must bring 48.
    EXPECT_TRUE(driver.PrinterEvent(u"Reference", code, static_cast<uint32_t>(code) * 16, 1000));
  }
  EXPECT_EQ(driver.seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 1107, 1100}));
  EXPECT_EQ(driver.flags, (std::vector<uint32_t>{16, 32, 48, 64, 80, 96, 112, 0}));
}

class PrinterEventAnswers : public UIFixture {};

TEST_F(PrinterEventAnswers, RemovalsAnswerTrueAndUnknownEventsFalse) {
  struct Row {
    int32_t code;
    BOOL answer;
  } rows[] = {{2, TRUE}, {4, TRUE}, {6, TRUE}, {7, FALSE}, {-1, FALSE}};
  for (const Row& row : rows) {
    EXPECT_EQ(zkui::DrvPrinterEvent(kReferencePrinter, row.code, 0, 0), row.answer) << row.code;
  }
}

}  // namespace event_test
}  // namespace
}  // namespace zktest
