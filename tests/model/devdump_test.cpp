/*
 * Checks the device mode dump against a block built in memory from the reference services'
 * settings. Each test takes a fresh copy of those bytes, leaves it whole, damages it or cuts it
 * short, dumps it into a string stream, and checks both the reported result and the text written.
 */
#include "model/devdump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "persist/pobject.h"
#include "services/devmode.h"

namespace {
namespace devdump_test {

using namespace zkdm;

// The bytes are copied out before returning because the settings object that supplies the buffer
// is local to this function.
std::vector<uint8_t> ReferenceDevMode() {
  static auto* services = new zkmodel::ReferenceServices;
  GPrinterSettings settings(services, nullptr);
  MPersistentObject* tree = settings.GetSettings()->DeepCopy();
  // A group taken out of the tree has to be deleted here; a key the tree lacks gives null and is
  // passed over.
  for (uint32_t key : {283u, 365u, 366u, 368u}) {
    if (MPersistentObject* group = tree->RemoveByKey(key)) MPersistentObject::DeleteIfUnheld(group);
  }
  EXPECT_EQ(settings.Store(tree), 1);
  MPersistentObject::DeleteIfUnheld(tree);
  return std::vector<uint8_t>(settings.GetBuffer(), settings.GetBuffer() + kTotalSize);
}

TEST(DevModeDump, PrintsPublicFieldsAndTheSettingsTree) {
  const std::vector<uint8_t> dm = ReferenceDevMode();
  ASSERT_TRUE(zkmodel::LooksLikeDevMode(dm.data(), dm.size()));
  std::ostringstream out;
  const zkmodel::DumpResult result = zkmodel::DumpDevMode(dm.data(), dm.size(), out);
  EXPECT_TRUE(result.ok) << result.failure;
  const std::string text = out.str();
  // The two sizes add up to the whole block: 220 + 952 = 1172 bytes.
  for (const char* line : {"dmSize 220\n", "dmDriverExtra 952\n", "dmCopies 1\n", "driver \"ZK Colour Inkjet\"\n",
                           "GState key=360\n", "GValueAttribute key=291 value=1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

TEST(DevModeDump, AStreamThatDoesNotDecodeFails) {
  std::vector<uint8_t> dm = ReferenceDevMode();
  // Only the first 30 bytes of the stream change, to 0xA5, 0xA4, 0xA7 and so on, so the public
  // fields must still be printed although the dump fails.
  for (uint32_t i = 0; i < 30; ++i) dm[kStream + i] = static_cast<uint8_t>(0xA5 ^ i);
  std::ostringstream out;
  const zkmodel::DumpResult result = zkmodel::DumpDevMode(dm.data(), dm.size(), out);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, "settings stream does not decode");
  EXPECT_NE(out.str().find("dmCopies 1\n"), std::string::npos);
  // Another size is not taken for a device mode.
  EXPECT_FALSE(zkmodel::LooksLikeDevMode(dm.data(), 1171));
}

// A file too short for a device mode prints the fields it holds and fails;
// nothing past its end is read.
TEST(DevModeDump, AShortFileFailsWithinItsBytes) {
  const std::vector<uint8_t> whole = ReferenceDevMode();
  for (size_t size : {size_t(0), size_t(10), size_t(kFields + 2), size_t(kFormName + 10)}) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    std::ostringstream out;
    const zkmodel::DumpResult result = zkmodel::DumpDevMode(part.data(), part.size(), out);
    EXPECT_FALSE(result.ok) << size;
    EXPECT_EQ(result.failure, "not a device mode of this driver") << size;
    // The dmSize line is expected exactly when the part reaches kFields: sizes 0 and 10 print
    // none, kFields + 2 does.
    EXPECT_EQ(out.str().find("dmSize 220\n") != std::string::npos, size >= kFields) << size;
  }
}

}  // namespace devdump_test
}  // namespace
