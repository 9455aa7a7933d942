/*
 * Tests a descriptor made of a name, an id and a narrow text value, through three forms: the
 * polymorphic object stream, the plain contents stream and a binary file. Descriptors are written,
 * read back or measured, and then compared by key and name. Each writer lives in its own block, so
 * it is destroyed before its output is examined.
 */
#include "services/pmldesc.h"

#include <gtest/gtest.h>

#include <vector>

#include <filesystem>
#include <sstream>

#include "rw/bfile.h"
#include "support/tempdir.h"
#include "rw/bstream.h"
#include "rw/factory.h"
#include "rw/rwstore.h"

namespace {
namespace pmldesc_test {

TEST(PMLDescriptor, RegisteredAndRoundTrips) {
  GPMLDescriptor descriptor(RWWString(u"Ink"), -5, RWCString("42%"));
  // The key is not read back directly; the IsEqualTo check below covers it, because equality
  // compares keys.
  descriptor.SetKey(3);
  std::ostringstream bytes;
  {
    RWBinaryOutStream out(bytes);
    WriteObjectPointerToStream(out, &descriptor);
  }
  std::istringstream in(bytes.str());
  RWBinaryInStream stream(in);
  RWCollectable* read = nullptr;
  ReadObjectPointerFromStream(stream, read);
  auto* back = dynamic_cast<GPMLDescriptor*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ClassId(), 956);
  EXPECT_EQ(back->GetName().Compare(u"Ink"), 0);
  EXPECT_EQ(back->GetId(), -5);
  EXPECT_EQ(back->GetValue().Std(), "42%");
  EXPECT_TRUE(back->IsEqualTo(&descriptor));
  delete read;
}

// The size of the file form, as the other classes count it (the binary
// stream writes one more length word per narrow string).
TEST(PMLDescriptor, ContentsSizeIsTheBytesOfTheFileForm) {
  zktest::TempDir dir;
  GPMLDescriptor descriptor(RWWString(u"abc"), 1, RWCString("xy"));
  {
    RWBinaryFile file(dir.File("d").c_str(), "wb+");
    descriptor.WriteContentsToFile(file);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.File("d")), descriptor.ContentsSize());
}

TEST(PMLDescriptor, AnotherVersionKeepsTheDefaults) {
  GPMLDescriptor descriptor(RWWString(u"abc"), 1, RWCString("xy"));
  std::ostringstream bytes;
  {
    RWBinaryOutStream out(bytes);
    descriptor.WriteContentsToStream(out);
  }
  std::string data = bytes.str();
  // Counts back from the end: 4 + 6 for the three UTF-16 units of "abc", 4 for the id, 4 + 4 + 2
  // for "xy" make 24, and the version word starts 4 bytes before that.
  const size_t versionAt = data.size() - (4 + 2 * 3 + 4 + 4 + 4 + 2) - 4;
  data[versionAt] = 2;
  std::istringstream in(data);
  RWBinaryInStream stream(in);
  GPMLDescriptor back;
  back.ReadContentsFromStream(stream);
  EXPECT_TRUE(back.GetName().IsEmpty());
  EXPECT_EQ(back.GetId(), 0);
  EXPECT_TRUE(back.GetValue().IsEmpty());
}

TEST(PMLDescriptor, EqualityByKeyAndNameOnly) {
  GPMLDescriptor a(RWWString(u"n"), 1), b(RWWString(u"n"), 2, RWCString("v")), c(RWWString(u"m"), 1);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&c));
  b.SetKey(9);
  EXPECT_FALSE(a.IsEqualTo(&b));
  // "m" sorts before "n", so c is less than a, and the reverse call gives 0.
  EXPECT_EQ(c.NameLess(a), 1);
  EXPECT_EQ(a.NameLess(c), 0);
  EXPECT_TRUE(a.IsKindOf(956));
  EXPECT_TRUE(a.IsKindOf(751));
}

}  // namespace pmldesc_test
}  // namespace
