/*
 * Checks that values written through a GPersistentOutputStream, to a memory block or a file, come
 * back unchanged through a GPersistentInputStream of the same format. Several tests send one fixed
 * sample through the typed stream that Stream() returns and then take Position() as the length of
 * what was stored, so the order is write, flush, ask the position, read back. Others pin down
 * failure: a full or truncated block, an unknown format, a name that cannot be opened. Further
 * tests put the zlib codec between two memory blocks and convert names between UTF-16 and code
 * page 1252.
 */
#include "persist/pstreams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persist/memstream.h"
#include "persist/zlibcodec.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "support/errors.h"
#include "support/fifo.h"
#include "support/tempdir.h"

namespace {
namespace pstreams_test {

using Bytes = std::vector<uint8_t>;

// A few values of every kind the saved objects use.
void WriteSample(RWOutStream& s) {
  // Each value strains a format differently: 4000000000 is above the int32 maximum of 2147483647,
  // -705 needs its sign, and the string holds a space and braces that must not end it early in
  // text.
  s.WriteUShort(0x888F).WriteInt(-705).WriteULong(4000000000u).WriteChar(':');
  s.WriteCString("a{b} c");
  s.WriteDouble(1.5);
  const uint16_t wide[3] = {0x41, 0xE9, 0x263A};
  s.WriteUShorts(wide, 3);
  s.FlushOutput();
}

// Has to read the same types in the same order as WriteSample: the binary form starts with the
// bare bytes 8F 88 of the tag, with no type mark to reveal a mismatch.
void CheckSample(RWInStream& s) {
  uint16_t tag = 0;
  int32_t i = 0;
  uint32_t u = 0;
  char c = 0;
  char text[16] = {};
  double d = 0;
  uint16_t wide[3] = {};
  s.ReadUShort(tag).ReadInt(i).ReadULong(u).ReadChar(c).ReadString(text, sizeof text).ReadDouble(d);
  s.ReadUShorts(wide, 3);
  EXPECT_TRUE(s.IsGood());
  EXPECT_EQ(tag, 0x888F);
  EXPECT_EQ(i, -705);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(c, ':');
  EXPECT_STREQ(text, "a{b} c");
  EXPECT_EQ(d, 1.5);
  // This unit is stored last and needs two bytes, so it goes wrong if an earlier read took too
  // many or too few bytes.
  EXPECT_EQ(wide[2], 0x263A);
}

// Fixes the first stored bytes as well as the round trip: the tag 0x888F is the digits 34959 in
// text and the bytes 8F 88, low byte first, in binary.
TEST(GPersistentStreams, MemoryRoundTripInEveryFormat) {
  struct Case {
    int32_t format;
    Bytes head;  // the first bytes written
  };
  const Case cases[] = {
      {kTextStreamFormat, {'3', '4', '9', '5', '9', '\n'}},
      {kBinaryStreamFormat, {0x8F, 0x88}},
      {kEndianStreamFormat, {0x65, 0x73, 0x01, 0x00, 0x02, 0x04, 0x04, 0x02, 0x04, 0x8F, 0x88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Bytes block(4096, 0xEE);
    int64_t written = 0;
    {
      GPersistentOutputStream out(block.data(), block.size(), c.format);
      ASSERT_NE(out.Stream(), nullptr);
      // The endian format alone writes on construction, so its position, and any length taken from
      // it, includes these nine bytes.
      EXPECT_EQ(out.Position(), c.format == kEndianStreamFormat ? 9 : 0);  // the header
      WriteSample(*out.Stream());
      EXPECT_TRUE(out.Stream()->IsGood());
      written = out.Position();
    }
    ASSERT_GT(written, 0);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + c.head.size()), c.head);
    EXPECT_EQ(block[written], 0xEE);  // nothing past the position

    // The reader gets the written length, not the whole 4096-byte block, so it cannot run on into
    // the filler unnoticed.
    GPersistentInputStream in(block.data(), static_cast<size_t>(written), c.format);
    ASSERT_NE(in.Stream(), nullptr);
    CheckSample(*in.Stream());
    if (c.format != kTextStreamFormat) {
      EXPECT_EQ(in.Position(), written);
    }
  }
}

// An unknown format still constructs an object; the null Stream() is the only sign, so callers
// test the pointer before using it.
TEST(GPersistentStreams, UnknownFormatHasNoTypedStream) {
  Bytes block(16);
  for (int32_t format : {3, -1, 100}) {
    GPersistentInputStream in(block.data(), block.size(), format);
    GPersistentOutputStream out(block.data(), block.size(), format);
    EXPECT_EQ(in.Stream(), nullptr);
    EXPECT_EQ(out.Stream(), nullptr);
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(out.Position(), 0);
  }
}

TEST(GPersistentStreams, MemoryOutputFailsBeyondItsSize) {
  Bytes block(6, 0);
  GPersistentOutputStream out(block.data(), block.size(), kBinaryStreamFormat);
  out.Stream()->WriteULong(1);
  EXPECT_TRUE(out.Stream()->IsGood());
  // Four bytes are wanted and two are left. The low bytes 01 and 02 are still stored and the
  // position stops at 6, so a failed write is partial, not undone.
  out.Stream()->WriteULong(0x04030201);
  EXPECT_TRUE(out.Stream()->HasFailed());
  EXPECT_EQ(block, (Bytes{1, 0, 0, 0, 1, 2}));
  EXPECT_EQ(out.Position(), 6);
}

TEST(GPersistentStreams, SetPositionMovesTheWritePosition) {
  Bytes block(8, 0);
  GPersistentOutputStream out(block.data(), block.size(), kBinaryStreamFormat);
  out.Stream()->WriteULong(0x11111111).WriteULong(0x22222222);
  // Later bytes are neither dropped nor shifted: the two-byte write replaces bytes 2 and 3, and
  // the second value stays whole.
  out.SetPosition(2);
  EXPECT_EQ(out.Position(), 2);
  out.Stream()->WriteUShort(0x3333);
  EXPECT_EQ(block, (Bytes{0x11, 0x11, 0x33, 0x33, 0x22, 0x22, 0x22, 0x22}));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file starts with 1000 bytes, more than the sample takes, so an open that did not truncate
// would leave the size above the written count. Each later format replaces the previous one's file
// in the same way.
TEST(GPersistentStreams, FilesRoundTripAndAreReplaced) {
  zktest::TempDir dir;
  const std::string path = dir.File("settings.bin");
  { std::ofstream(path, std::ios::binary) << std::string(1000, 'x'); }
  const RWWString name = RWWString::FromUtf8(path);
  for (int32_t format : {kTextStreamFormat, kBinaryStreamFormat, kEndianStreamFormat}) {
    SCOPED_TRACE(format);
    int64_t written = 0;
    {
      GPersistentOutputStream out(name, format);
      WriteSample(*out.Stream());
      EXPECT_TRUE(out.Stream()->IsGood());
      written = out.Position();
    }
    EXPECT_EQ(ReadFile(path).size(), static_cast<size_t>(written));
    GPersistentInputStream in(name, format);
    CheckSample(*in.Stream());
  }
}

// File names are the file system's (UTF-8), not the ANSI code page's: a
// printer store in a folder named so reads its driver data files.
TEST(GPersistentStreams, NonAsciiFileNameIsTheFileSystemsName) {
  zktest::TempDir dir;
  // The kappa has no form in code page 1252, so a name narrowed through that page could not reach
  // this file.
  const RWWString name = RWWString::FromUtf8(dir.File("caf\xC3\xA9 \xCE\xBA\xE2\x82\xAC.bin"));
  {
    GPersistentOutputStream out(name, kBinaryStreamFormat);
    out.Stream()->WriteUInt(42);
  }
  EXPECT_EQ(ReadFile(dir.File("caf\xC3\xA9 \xCE\xBA\xE2\x82\xAC.bin")).size(), 4u);
  GPersistentInputStream in(name, kBinaryStreamFormat);
  uint32_t v = 0;
  in.Stream()->ReadUInt(v);
  EXPECT_EQ(v, 42u);
}

// Unlike an unknown format, an unusable name gives a non-null stream; the failure shows in the
// stream's state once it is used, and an input's position is then -1.
TEST(GPersistentStreams, AFileThatCannotBeOpenedFailsOnFirstUse) {
  zktest::TempDir dir;
  // The length 4 is given because the literal holds a NUL; counting up to it would leave just
  // "/a".
  const std::u16string inner(u"/a\0b", 4);
  const std::u16string nul_name = std::u16string(RWWString::FromUtf8(dir.Path()).View()) + inner;
  const RWWString with_nul(nul_name.data(), static_cast<uint32_t>(nul_name.size()));
  const RWWString missing = RWWString::FromUtf8(dir.File("missing.bin"));
  const RWWString no_dir = RWWString::FromUtf8(dir.File("no/such/dir.bin"));
  // Only regular files are read: a directory's reads fail (by throwing, in
  // the standard file buffer), a FIFO blocks until something writes to it.
  const RWWString directory = RWWString::FromUtf8(dir.Path());
  const std::string fifoPath = dir.File("fifo");
  ASSERT_TRUE(zktest::MakeFifo(fifoPath));
  const RWWString fifo = RWWString::FromUtf8(fifoPath);
  for (int32_t format : {kTextStreamFormat, kBinaryStreamFormat, kEndianStreamFormat}) {
    SCOPED_TRACE(format);
    for (const RWWString* name : {&missing, &with_nul, &directory, &fifo}) {
      EXPECT_TRUE(zktest::EndsWithoutAWriter(fifoPath, [&] {
        GPersistentInputStream in(*name, format);
        // A failing ASSERT leaves only this lambda, so the loop goes on to the next name.
        ASSERT_NE(in.Stream(), nullptr);
        int32_t v = 0;
        in.Stream()->ReadInt(v);
        EXPECT_FALSE(in.Stream()->IsGood());
        EXPECT_EQ(in.Position(), -1);
      }));
    }
    // The missing file is not tried here, since opening it for output would create it.
    for (const RWWString* name : {&no_dir, &with_nul}) {
      GPersistentOutputStream out(*name, format);
      ASSERT_NE(out.Stream(), nullptr);
      // The state is asked for after the flush, when values held in a buffer have had to reach the
      // file.
      out.Stream()->WriteInt(1).WriteCString("text").FlushOutput();
      EXPECT_FALSE(out.Stream()->IsGood());
    }
  }
  // The name's first part was not opened in place of the whole.
  EXPECT_FALSE(std::ifstream(dir.File("a")).is_open());
}

TEST(GPersistentStreams, SettingsTravelThroughTheZlibCodec) {
  // As the device mode stores its settings: written into a 4096-byte block,
  // compressed into 902 bytes, decompressed into a block and read back.
  Bytes block(4096, 0);
  GPersistentOutputStream out(block.data(), block.size(), kBinaryStreamFormat);
  // All hundred samples must fit in 4096 bytes, so a sample may take 40 at most; their repetition
  // is what lets them shrink to 902.
  for (int i = 0; i < 100; ++i) WriteSample(*out.Stream());
  ASSERT_TRUE(out.Stream()->IsGood());
  const size_t used = static_cast<size_t>(out.Position());

  Bytes stored(902, 0);
  GMemoryInStream in(block.data(), used);
  GMemoryOutStream packed(stored.data(), stored.size());
  GZlibCodec codec;
  ASSERT_EQ(codec.Compress(in, packed), 1);
  // The packed length has to travel with the data: passing on all 902 bytes would hand the codec
  // the unused zeros too.
  const size_t stored_length = static_cast<size_t>(packed.tellp());
  EXPECT_LT(stored_length, used);

  Bytes restored(4096, 0);
  GMemoryInStream pin(stored.data(), stored_length);
  GMemoryOutStream unpacked(restored.data(), restored.size());
  ASSERT_EQ(codec.Decompress(pin, unpacked), 1);
  GPersistentInputStream holder(restored.data(), static_cast<size_t>(unpacked.tellp()), kBinaryStreamFormat);
  for (int i = 0; i < 100; ++i) CheckSample(*holder.Stream());
}

// Reads the sample's values from a block; answers whether the stream stayed
// good throughout.
bool ReadsWhole(const Bytes& block, int32_t format) {
  GPersistentInputStream holder(block.data(), block.size(), format);
  RWInStream* s = holder.Stream();
  if (!s) return false;
  uint16_t tag = 0, wide[3] = {};
  int32_t i = 0;
  uint32_t u = 0;
  char c = 0, text[16] = {};
  double d = 0;
  s->ReadUShort(tag).ReadInt(i).ReadULong(u).ReadChar(c).ReadString(text, sizeof text).ReadDouble(d);
  s->ReadUShorts(wide, 3);
  // One check at the end suffices only because a failed stream stays failed through the reads that
  // follow.
  return s->IsGood();
}

TEST(GPersistentStreams, MalformedSettingsBlocksFailCleanly) {
  for (int32_t format : {kTextStreamFormat, kBinaryStreamFormat, kEndianStreamFormat}) {
    SCOPED_TRACE(format);
    Bytes block(4096, 0);
    size_t used = 0;
    {
      GPersistentOutputStream out(block.data(), block.size(), format);
      WriteSample(*out.Stream());
      used = static_cast<size_t>(out.Position());
    }
    const Bytes whole(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(used));
    ASSERT_TRUE(ReadsWhole(whole, format));
    // Cut anywhere before its last value's end, the block runs dry: the
    // stream fails instead of making up the missing values.
    for (size_t cut : {used - 1, used / 2, size_t{2}, size_t{0}}) {
      SCOPED_TRACE(cut);
      // A cut of 2 falls inside the endian header, leaves binary just its tag, and leaves text the
      // digits 34, a valid number but the wrong one, so the failure must come from the next read.
      // A cut of 0 passes an empty vector, whose data() may be null.
      EXPECT_FALSE(ReadsWhole(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), format));
    }
  }
  // A block that is not zlib data is refused by the codec, which writes nothing.
  const Bytes notZlib = {0x78, 0x9C, 0xFF, 0xFF};
  Bytes out(16, 0xEE);
  GMemoryInStream in(notZlib.data(), notZlib.size());
  GMemoryOutStream unpacked(out.data(), out.size());
  EXPECT_EQ(GZlibCodec().Decompress(in, unpacked), 0);
  EXPECT_EQ(unpacked.tellp(), 0);
}

// One character without a form in the code page empties the whole result, and the call still
// answers 1, so the return value does not tell a caller that the name was lost.
TEST(NameConversions, NarrowAndWide) {
  struct Case {
    const char16_t* wide;
    uint32_t length;
    std::string narrow;
  };
  const Case cases[] = {
      {u"", 0, ""},
      {u"Printer 1\x7F", 10, "Printer 1\x7F"},
      {u"caf\u00E9", 4, "caf\xE9"},
      {u"\u20AC5", 2, "\x80" "5"},  // the euro sign of code page 1252
      {u"smile \u263A", 7, ""},      // no form in the code page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    const RWWString wide(c.wide, c.length);
    // Starts with old text so that an empty result proves the target was cleared, not left alone.
    RWCString narrow("old");
    EXPECT_EQ(ConvertToNarrow(wide, narrow), 1);
    EXPECT_EQ(std::string(narrow.Data(), narrow.Length()), c.narrow);
    // An empty narrow form cannot lead back to the wide one, so those rows are checked one way
    // only.
    if (!c.narrow.empty()) {
      RWWString back(u"old");
      EXPECT_EQ(ConvertToWide(RWCString(c.narrow.c_str()), back), 1);
      EXPECT_TRUE(back.View() == std::u16string_view(c.wide, c.length));
    }
  }
  // ASCII keeps every character, NULs included.
  const char16_t with_nul[] = {u'a', 0, u'b'};
  RWCString narrow;
  ConvertToNarrow(RWWString(with_nul, 3), narrow);
  EXPECT_EQ(std::string(narrow.Data(), narrow.Length()), std::string("a\0b", 3));
}

}  // namespace pstreams_test
}  // namespace
