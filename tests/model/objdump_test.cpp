/*
 * Checks the text dump of saved objects by two routes. The first two tests take the bytes that
 * BuiltModel writes and reads back through a temporary directory and hand them to
 * DumpSavedObjects, which prints to a stream and reports success, an object count, a failure text
 * and an offset. The last two build small trees in memory and pass them straight to DumpObject,
 * which pins depth and quoting without a file. The tests share no state, so their order does not
 * matter.
 */
#include "model/objdump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/valattr.h"
#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "support/bytes.h"
#include "support/tempdir.h"

namespace {
namespace objdump_test {

// Uses EXPECT because ASSERT cannot return from a function that has a result. A failed write
// therefore still reaches the read, and callers must be ready for an empty string.
std::string BuiltModel() {
  zktest::TempDir dir;
  const std::string path = dir.File("reference.zkd");
  EXPECT_EQ(zkmodel::WriteReferenceModel(path), 1);
  return zktest::ReadFile(path);
}

TEST(ModelDump, PrintsTheBuiltModelAsATree) {
  const std::string bytes = BuiltModel();
  ASSERT_FALSE(bytes.empty());
  std::ostringstream out;
  const zkmodel::DumpResult result = zkmodel::DumpSavedObjects(bytes.data(), bytes.size(), out);
  EXPECT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(result.objects, 1u);
  const std::string text = out.str();
  // The lines are searched for one by one, so neither their order nor the text between them is
  // checked. Entries that begin with a newline and two spaces also pin the indentation.
  for (const char* line : {
           "MPersistentComposite key=0\n",
           "\n  GPeripheralComposite key=353 name=\"Reference Colour Inkjet\"\n",
           "GPrinter key=76 name=\"ZK Colour Inkjet\"\n",
           "GPJL key=106 name=\"PJL\"\n",
           "key=101 name=\"PCL\"\n",
           "GMedia key=190 name=\"A4\" id=23 page=4960x7016 origin=150,120 extent=4660x6596 "
           "orientation=0 dpi=600x600\n",
           "GPaperHandlingDevice key=0 name=\"Tray 3 Accessory\" kind=0 optional=1 installed=0 "
           "default=1\n",
           "GTray key=0 name=\"Tray 3\" tray=5 capacity=150\n",
           "GValueAttribute key=339 value=1\n",
           "GResourceMappingList key=191\n",
           "GResourceMapping key=0 id=",
           "GDitherMatrix key=0 cells=8x8 dpi=600\n",
           "GStringAttribute key=401 text=\"ZKUIRES.DLL\"\n",
           "(shared, shown above)",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Children are indented below their parents.
  EXPECT_NE(text.find("\n    configuration: GConfiguration key=0\n"), std::string::npos);
}

TEST(ModelDump, MalformedFilesGiveTheFailureAndItsOffset) {
  const std::string bytes = BuiltModel();
  struct Row {
    const char* what;
    std::string input;
    // A value of -1 means that the exact place is not fixed.
    int64_t offset;  // where reading stopped
  };
  const auto size = static_cast<int64_t>(bytes.size());
  std::string flipped = bytes;
  // XOR with a non-zero value changes the byte whatever it held.
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x5A);
  // In both cut rows the expected offset is the length of the input: a model of 1000 bytes cut to
  // 500 must fail at 500, with all of it consumed.
  const Row rows[] = {
      {"empty", "", 0},
      {"cut in half", bytes.substr(0, bytes.size() / 2), size / 2},
      {"cut by one byte", bytes.substr(0, bytes.size() - 1), size - 1},
      // The first byte is no marker of a saved object.
      {"no saved object", std::string(64, '\x7f'), 1},
      {"a byte changed", flipped, -1},
      // The whole model reads; the garbage after it is a second object.
      {"followed by garbage", bytes + "zz", size + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ostringstream out;
    const zkmodel::DumpResult result =
        zkmodel::DumpSavedObjects(row.input.data(), row.input.size(), out);
    if (result.ok) {
      // A changed byte may still make a whole object (a value, a name).
      EXPECT_EQ(std::string(row.what), "a byte changed");
      continue;
    }
    EXPECT_FALSE(result.failure.empty());
    if (row.offset >= 0) {
      EXPECT_EQ(result.offset, row.offset);
    } else {
      // Only the bound holds here: reading cannot have stopped past the end of the input.
      EXPECT_LE(result.offset, static_cast<int64_t>(row.input.size()));
    }
  }
}

// A tree deeper than the printer walks is cut off with "..." rather than
// followed to its end.
TEST(ModelDump, DeepTreesAreCutOff) {
  auto* top = new MPersistentComposite(0);
  MPersistentComposite* at = top;
  // The key equals the depth, so the output shows how far the printer went.
  for (uint32_t depth = 1; depth <= 70; ++depth) {
    auto* next = new MPersistentComposite(depth);
    at->Add(next);
    at = next;
  }
  std::ostringstream out;
  zkmodel::DumpObject(top, out);
  delete top;
  const std::string text = out.str();
  // Two spaces per level make 128 for depth 64, the level printed with the dots; key 65 must then
  // be absent.
  std::string cut(128, ' ');
  cut.append("MPersistentComposite key=64 ...\n");
  EXPECT_NE(text.find(cut), std::string::npos);
  EXPECT_EQ(text.find("key=65"), std::string::npos);
}

TEST(ModelDump, AnySavedObject) {
  auto* group = new MPersistentComposite(365);
  group->Add(new GStringAttribute("a\"b\n", 315));
  std::ostringstream out;
  zkmodel::DumpObject(group, out);
  // The whole output is compared, so stray text fails too. The quote gains a backslash and the
  // newline becomes \x0A, which keeps the item on one line.
  EXPECT_EQ(out.str(),
            "MPersistentComposite key=365\n"
            "  GStringAttribute key=315 text=\"a\\\"b\\x0A\"\n");
  delete group;
}

}  // namespace objdump_test
}  // namespace
