// Device modes from applications, hand-made or damaged, reach the driver
// through the engine host: whatever they hold, the driver prints with what
// it can trust and the model's defaults for the rest, or refuses the device
// cleanly, and never reads past the sizes the device mode gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "services/devmode.h"
#include "support/pcl5reader.h"
#include "support/rendjob.h"

namespace {
namespace devmodein_test {

void Put16(std::vector<uint8_t>& dm, uint32_t at, uint16_t v) {
  dm[at] = static_cast<uint8_t>(v);
  dm[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& dm, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) dm[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct DevModeCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  bool enables;      // the device is enabled
  int copies;        // copies the page asks of the printer ("&l#X")
};

// The public part alone, as an application that knows nothing of the
// driver's private part hands it over.
void PublicOnly(std::vector<uint8_t>& dm) {
  dm.resize(zkdm::kPublicSize);
  Put16(dm, zkdm::kDriverExtraAt, 0);
}

void Copies(std::vector<uint8_t>& dm, uint16_t n) {
  Put32(dm, zkdm::kFields, dm[zkdm::kFields] | (uint32_t{dm[zkdm::kFields + 1]} << 8) |
                               (uint32_t{dm[zkdm::kFields + 2]} << 16) |
                               (uint32_t{dm[zkdm::kFields + 3]} << 24) | zkdm::DM_COPIES);
  Put16(dm, zkdm::kCopies, n);
}

const DevModeCase kCases[] = {
    {"printer's own", [](std::vector<uint8_t>&) {}, true, 1},
    {"three copies", [](std::vector<uint8_t>& dm) { Copies(dm, 3); }, true, 3},
    {"no copies asked", [](std::vector<uint8_t>& dm) { Copies(dm, 0); }, true, 1},
    {"public part only", PublicOnly, true, 1},
    {"public part only, two copies",
     [](std::vector<uint8_t>& dm) {
       PublicOnly(dm);
       Copies(dm, 2);
     },
     true, 2},
    // The size ends before the copies field: the field is not the driver's
    // to read, whatever dmFields claims.
    {"size ends before the fields it names",
     [](std::vector<uint8_t>& dm) {
       Copies(dm, 7);
       dm.resize(zkdm::kCopies);
       Put16(dm, zkdm::kSizeAt, static_cast<uint16_t>(zkdm::kCopies));
       Put16(dm, zkdm::kDriverExtraAt, 0);
     },
     true, 1},
    {"private part overwritten",
     [](std::vector<uint8_t>& dm) {
       for (size_t i = zkdm::kPublicSize; i < dm.size(); ++i) dm[i] = 0xA5;
     },
     true, 1},
    {"private part cut short",
     [](std::vector<uint8_t>& dm) {
       dm.resize(zkdm::kPublicSize + 40);
       Put16(dm, zkdm::kDriverExtraAt, 40);
     },
     true, 1},
    // The private header ends with the data capacity, 50 bytes in.
    {"private part ends inside the header",
     [](std::vector<uint8_t>& dm) {
       dm.resize(zkdm::kPublicSize + 49);
       Put16(dm, zkdm::kDriverExtraAt, 49);
     },
     true, 1},
    // Sizes that claim more bytes than the device mode has: refused before
    // the driver sees it.
    {"sizes beyond its bytes", [](std::vector<uint8_t>& dm) { dm.resize(zkdm::kTotalSize - 1); }, false, 0},
    {"size shorter than the sizes' own fields",
     [](std::vector<uint8_t>& dm) { Put16(dm, zkdm::kSizeAt, 60); }, false, 0},
};

class DamagedDevModes : public ::testing::TestWithParam<DevModeCase> {};

TEST_P(DamagedDevModes, PrintWithWhatCanBeTrusted) {
  const DevModeCase& c = GetParam();
  zktest::RenderingJob job;
  std::vector<uint8_t> dm = job.DevMode({});
  ASSERT_EQ(dm.size(), zkdm::kTotalSize);
  c.damage(dm);
  const bool enabled = job.Open(dm);
  ASSERT_EQ(enabled, c.enables) << job.Host().Failure();
  if (!enabled) return;
  zkeng::Host& host = job.Host();
  ASSERT_TRUE(host.StartDoc(u"device mode"));
  ASSERT_TRUE(host.StartPage());
  ASSERT_TRUE(host.EndPage());
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  ASSERT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(reading.pages.front().copies, c.copies);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDevModes, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace devmodein_test
}  // namespace
