// The spooling fuzz bodies over their seeds and over the inputs that once
// crashed or hung them: each is refused with a reason or round-trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/valattr.h"
#include "filters/pcdisk.h"
#include "harness/harness.h"
#include "rw/rwerr.h"
#include "spooltest.h"
#include "support/bytes.h"

namespace {
namespace fuzzreplay_test {

using Body = ZkFuzzOutcome (*)(const uint8_t*, size_t);

std::filesystem::path CorpusRoot() {
  const char* data = std::getenv("ZK_TEST_DATA");
  return std::filesystem::path(data ? data : "").parent_path().parent_path() / "fuzz" / "corpus";
}

ZkFuzzOutcome Replay(Body body, const std::string& input) {
  RWClearInputErrors();
  return body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(SpoolFuzzReplay, SeedsAreRefusedWithAReasonOrRoundTrip) {
  ASSERT_NE(std::getenv("ZK_TEST_DATA"), nullptr);
  const std::pair<const char*, Body> readers[] = {{"recordstore", &ZkFuzzRecordStore},
                                                  {"spooledpage", &ZkFuzzSpooledPage}};
  for (const auto& [corpus, body] : readers) {
    int roundTripped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusRoot() / corpus)) {
      SCOPED_TRACE(entry.path().string());
      const ZkFuzzOutcome outcome = Replay(body, zktest::ReadFile(entry.path().string()));
      if (outcome == kZkRoundTripped) {
        EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
        ++roundTripped;
      } else {
        EXPECT_EQ(outcome, kZkRefused);
      }
    }
    EXPECT_GT(roundTripped, 0) << corpus;
  }
}

std::string HexBytes(const char* text) {
  const std::vector<uint8_t> bytes = zktest::Hex(text);
  return std::string(bytes.begin(), bytes.end());
}

// A spooled page input: an empty page file and a stored page command whose
// holder names the file given.
std::string PageNaming(const std::string& name) {
  std::string bytes = HexBytes("00 00 00 00");  // no page file
  bytes += HexBytes("88 88 00 00 5e 02");        // outermost save, class 606
  bytes += HexBytes("01 00 00 00 00 00 00 00 01 00 00 00");  // persistable part
  bytes += HexBytes("01 00 00 00 ff ff 00 00 00 00");        // command part, no state
  bytes += HexBytes("01 00 00 00 0d 03");                    // version, holder 781
  bytes += HexBytes("01 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00");
  const uint32_t n = static_cast<uint32_t>(name.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
  bytes += name;
  bytes += HexBytes("01 00 00 00");  // remove when done
  return bytes;
}

// The bytes of a closed store holding one value, its recorded end moved
// past its bytes by grown.
std::string StoreWithEndPast(int32_t grown) {
  const zktest::SpoolDir dir;
  {
    MPersistentCompositeOnDisk store(dir.Name("s.st"), 0, 0);
    store.AddCounted(GObjectRef(new GValueAttribute(7, 1)));
  }
  std::string bytes = zktest::ReadFile(dir.File("s.st"));
  zktest::Put32(&bytes, 4, static_cast<int32_t>(bytes.size()) + grown);
  return bytes;
}

// A spooled page input whose page file holds file and whose stored form
// names it.
std::string PageOverFile(const std::string& file) {
  std::string bytes;
  const uint32_t n = static_cast<uint32_t>(file.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
  return bytes + file + PageNaming("@@/page.tpg").substr(4);
}

struct Regression {
  const char* what;
  Body body;
  std::string bytes;
  ZkFuzzOutcome expected;
};

TEST(SpoolFuzzReplay, Regressions) {
  const Regression rows[] = {
      // An empty file is a new store.
      {"empty store file", &ZkFuzzRecordStore, "", kZkRoundTripped},
      {"store header of ff bytes", &ZkFuzzRecordStore, std::string(12, '\xff'), kZkRefused},
      {"no page file length", &ZkFuzzSpooledPage, "ab", kZkRefused},
      // A restored page may open (and later remove) only a file of its
      // own spool directory.
      {"page naming a file outside the spool directory", &ZkFuzzSpooledPage,
       PageNaming("/tmp/zk-not-spooled"), kZkRefused},
      {"page naming a file above the spool directory", &ZkFuzzSpooledPage, PageNaming("@@/../x"),
       kZkRefused},
      {"page naming a new file of its directory", &ZkFuzzSpooledPage, PageNaming("@@/new.tpg"),
       kZkRoundTripped},
      // A container of associations where a page belongs: refused, and
      // what it read is freed.
      {"container in place of a page", &ZkFuzzSpooledPage, HexBytes("00 00 00 00 88 88 00 00 03 80 01 00 00 00 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 11 00 00 00 00 00 00 00 ff ff ff 00 00 00"), kZkRefused},
      // A harness holder where a page belongs, holding another class than
      // it takes: the child it refused is freed with it.
      {"holder refusing its child in place of a page", &ZkFuzzSpooledPage,
       HexBytes("00 00 00 00 88 88 00 00 04 7e 01 7e 00 00 00 00 ff ff 00 00 00 00 ff ff 00 00 00 00"), kZkRefused},
      // A recorded end past the file's bytes once made the next area grow
      // the file, and its image in memory, up to there.
      {"store whose end lies 1.7 GB past its bytes", &ZkFuzzRecordStore, StoreWithEndPast(0x65000000), kZkRefused},
      {"page file whose end lies 1.7 GB past its bytes", &ZkFuzzSpooledPage,
       PageOverFile(StoreWithEndPast(0x65000000)), kZkRefused},
      {"page file of a sound store", &ZkFuzzSpooledPage, PageOverFile(StoreWithEndPast(0)), kZkRoundTripped},
  };
  for (const Regression& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Replay(r.body, r.bytes), r.expected);
    if (r.expected == kZkRefused) {
      EXPECT_GT(RWInputErrorCount(), 0u);
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/zk-not-spooled"));
}

// Inputs that once crashed a body, kept in its corpus.
TEST(SpoolFuzzReplay, PastCrashes) {
  const struct {
    const char* what;
    Body body;
    const char* file;
    ZkFuzzOutcome expected;
  } rows[] = {
      // A forged index whose records disagree with the objects' keys (the
      // body once asserted that each object is found by its own key).
      {"index keys disagree with the objects", &ZkFuzzRecordStore, "recordstore/crash-index-key-disagrees",
       kZkRefused},
      // The managed file reported a bad free list and the store went on,
      // writing its index where the tree then wrote.
      {"free list of a bad size", &ZkFuzzRecordStore, "recordstore/crash-free-list-size", kZkRefused},
      // A free list handing out a live area: the index written over it.
      {"free list over a live area", &ZkFuzzRecordStore, "recordstore/crash-free-list-over-live-area",
       kZkRefused},
      // A directory stored with binary keys longer than the store's own:
      // the index key was copied past its end at close.
      {"directory of binary keys", &ZkFuzzRecordStore, "recordstore/crash-binary-key-directory", kZkRefused},
      // A stored form of one byte: the object reader answers null silently.
      {"stored form of one byte", &ZkFuzzSpooledPage, "spooledpage/crash-one-byte-form", kZkRefused},
      // A command of another stored version gets a new serial at each read.
      {"command of another version", &ZkFuzzSpooledPage, "spooledpage/crash-old-version-object",
       kZkRoundTripped},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string bytes = zktest::ReadFile((CorpusRoot() / r.file).string());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Replay(r.body, bytes), r.expected);
  }
}

}  // namespace fuzzreplay_test
}  // namespace
