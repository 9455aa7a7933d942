// The on-disk record store: its operations over flat and nested contents,
// open and reopened; sharing one file between holders; the exact closed
// form; and files and restores it must refuse without ending the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "rw/bfile.h"
#include "rw/disktree.h"
#include "rw/filemgr.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "spooltest.h"
#include "support/bytes.h"
#include "support/fsizelimit.h"

namespace {
namespace store_test {

using zktest::SpoolDir;

int16_t ValueOf(const GObjectRef& object) {
  auto* value = dynamic_cast<GValueAttribute*>(object.Get());
  return value ? value->GetValue() : -1;
}

GObjectRef Value(int16_t value, uint32_t key) { return GObjectRef(new GValueAttribute(value, key)); }

// What the table stores: top-level values 10 (key 1) and 20 (key 2), a
// command composite (key 3) of a null command (key 4) and a value 40
// (key 5), and a nested store (key 6) holding value 60 (key 7).
struct Contents {
  GObjectRef first, second, composite, nested;
};

Contents Fill(MPersistentCompositeOnDisk& store, const SpoolDir& dir) {
  Contents c;
  c.first = Value(10, 1);
  c.second = Value(20, 2);
  auto* composite = new GCommandComposite(3);
  composite->Add(new GNullCommand(4));
  auto* inner = new GNoCommand(5);
  composite->Add(inner);
  c.composite = GObjectRef(composite);
  auto* nested = new MPersistentCompositeOnDisk(dir.Name("nested.st"), 0, 6);
  nested->AddCounted(Value(60, 7));
  c.nested = GObjectRef(nested);
  for (const GObjectRef* o : {&c.first, &c.second, &c.composite, &c.nested}) store.AddCounted(*o);
  return c;
}

struct StoreCase {
  const char* what;
  // Runs on the filled store; answers what the row checks.
  std::function<int64_t(MPersistentCompositeOnDisk&, const Contents&)> run;
  int64_t expected;
};

const StoreCase kStoreCases[] = {
    {"count: leaves of every level and the proxy",
     [](MPersistentCompositeOnDisk& s, const Contents&) { return s.GetChildCount(); }, 5},
    {"find a top-level value by key",
     [](MPersistentCompositeOnDisk& s, const Contents&) { return ValueOf(s.FindByKeyCounted(2)); }, 20},
    {"find by class: the first value, depth first",
     [](MPersistentCompositeOnDisk& s, const Contents&) { return ValueOf(s.FindByClassIdCounted(763)); },
     10},
    {"find a child of the composite by key",
     [](MPersistentCompositeOnDisk& s, const Contents&) {
       const GObjectRef found = s.FindByKeyCounted(5);
       return found ? found->ClassId() : 0;
     },
     715},
    {"find the composite: its children read back in order",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       const GObjectRef found = s.FindByKeyCounted(3);
       auto* composite = dynamic_cast<GCommandComposite*>(found.Get());
       if (!composite || composite->Children().GetChildCount() != 2) return -1;
       return composite->ChildAt(0)->ClassId() * 1000 + composite->ChildAt(1)->ClassId();
     },
     712715},
    {"find inside the nested store through its proxy",
     [](MPersistentCompositeOnDisk& s, const Contents&) { return ValueOf(s.FindByKeyCounted(7)); }, 60},
    {"find by object compares serials",
     [](MPersistentCompositeOnDisk& s, const Contents& c) {
       return ValueOf(s.FindEqualCounted(c.second.Get()));
     },
     20},
    {"find an absent key, class or object",
     [](MPersistentCompositeOnDisk& s, const Contents&) {
       GNullCommand stranger;
       return static_cast<int64_t>(static_cast<bool>(s.FindByKeyCounted(99))) +
              static_cast<bool>(s.FindByClassIdCounted(999)) +
              static_cast<bool>(s.FindEqualCounted(&stranger));
     },
     0},
    {"take by key: answered once, then gone",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       const int16_t taken = ValueOf(s.RemoveByKeyCounted(1));
       if (s.FindByKeyCounted(1) || s.RemoveByKeyCounted(1)) return -1;
       return taken * 10 + s.GetChildCount();
     },
     104},
    {"take a composite's child by class, the composite keeps the other",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       if (!s.RemoveByClassIdCounted(712)) return -1;
       const GObjectRef composite = s.FindByKeyCounted(3);
       return composite ? composite->GetChildCount() * 10 + s.GetChildCount() : -2;
     },
     14},
    {"take the whole composite",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       const GObjectRef taken = s.RemoveByKeyCounted(3);
       return (taken ? taken->GetChildCount() * 10 : 0) + s.GetChildCount() + (s.FindByKeyCounted(4) ? 100 : 0);
     },
     23},
    {"take from the nested store",
     [](MPersistentCompositeOnDisk& s, const Contents& c) -> int64_t {
       const int16_t taken = ValueOf(s.RemoveByKeyCounted(7));
       return taken * 10 + c.nested->GetChildCount();
     },
     600},
    {"replace by key: 1, and the new value is found in its place",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       if (s.ReplaceByKeyCounted(2, Value(21, 2)) != 1) return -1;
       std::unique_ptr<GCompositeIterator> it(s.CreateIterator());
       it->Advance();
       it->Advance();
       return ValueOf(it->CurrentCounted()) * 10 + s.GetChildCount();
     },
     215},
    {"replace by class inside the composite",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       if (s.ReplaceByClassIdCounted(712, GObjectRef(new GJobAbort(4))) != 1) return -1;
       const GObjectRef composite = s.FindByKeyCounted(3);
       auto* list = dynamic_cast<GCommandComposite*>(composite.Get());
       return list && list->Children().GetChildCount() == 2 ? list->ChildAt(0)->ClassId() : -2;
     },
     713},
    {"replace by object in the nested store",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       const GObjectRef old = s.FindByKeyCounted(7);
       auto* fresh = new GValueAttribute(61, 7);
       fresh->SetSerial(old ? old->GetSerial() : 0);
       if (s.ReplaceEqualCounted(GObjectRef(fresh)) != 1) return -1;
       return ValueOf(s.FindByKeyCounted(7));
     },
     61},
    {"replace an absent key: 0 and nothing stored",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       return s.ReplaceByKeyCounted(99, Value(1, 99)) * 10 + s.GetChildCount() +
              (s.FindByKeyCounted(99) ? 100 : 0);
     },
     5},
    {"iterate: Current is null, CurrentCounted reads in storing order",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       std::unique_ptr<GCompositeIterator> it(s.CreateIterator());
       int64_t seen = 0;
       while (it->Advance()) {
         if (it->Current()) return -1;
         const GObjectRef o = it->CurrentCounted();
         seen = seen * 10 + (o ? o->GetKey() : 0);
       }
       it->Reset();
       return it->AdvanceCounted() ? seen : -2;
     },
     1236},
    {"iterate and take the current: the walk goes on with the next",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       std::unique_ptr<GCompositeIterator> it(s.CreateIterator());
       int64_t seen = 0;
       while (it->Advance()) {
         const GObjectRef o = it->CurrentCounted();
         seen = seen * 10 + (o ? o->GetKey() : 0);
         if (o && o->GetKey() == 1) it->RemoveCurrentCounted();
       }
       return seen * 10 + s.GetChildCount();
     },
     12364},
    {"remove all: an empty store that takes objects again",
     [](MPersistentCompositeOnDisk& s, const Contents&) -> int64_t {
       s.RemoveAll();
       const int64_t empty = s.GetChildCount();
       s.AddCounted(Value(5, 8));
       return empty * 100 + s.GetChildCount() * 10 + ValueOf(s.FindByKeyCounted(8));
     },
     15},
};

TEST(RecordStore, OperationsOnOpenAndReopenedStores) {
  for (const bool reopen : {false, true}) {
    for (const StoreCase& row : kStoreCases) {
      SCOPED_TRACE(std::string(row.what) + (reopen ? " (reopened)" : ""));
      RWClearInputErrors();
      const SpoolDir dir;
      auto store = std::make_unique<MPersistentCompositeOnDisk>(dir.Name("page.st"), 0, 0);
      const Contents contents = Fill(*store, dir);
      if (reopen) {
        // The file alone carries what was stored.
        store.reset();
        static_cast<MPersistentCompositeOnDisk*>(contents.nested.Get())->Close();
        store = std::make_unique<MPersistentCompositeOnDisk>(dir.Name("page.st"), 0, 0);
      }
      EXPECT_EQ(row.run(*store, contents), row.expected);
      EXPECT_EQ(store->HasError(), 0);
      EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
    }
  }
}

// The directory of a closed store file: its entries and whether the index
// is saved.
struct Directory {
  uint32_t entries = 0;
  bool hasIndex = false;
};
Directory ReadDirectory(const std::string& path) {
  RWManagedFile file(path.c_str(), "rb");
  RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
  RWCString key;
  int32_t value = 0;
  Directory d;
  d.entries = tree.Entries();
  d.hasIndex = tree.LookupEntry(MPersistentCompositeOnDiskImp::kIndexKey, key, value);
  return d;
}

TEST(RecordStore, CompositeIsSavedAsOneSavePerChildAndAShell) {
  const SpoolDir dir;
  {
    MPersistentCompositeOnDisk store(dir.Name("c.st"), 0, 0);
    auto* composite = new GCommandComposite(3);
    for (uint32_t key : {4u, 5u, 6u}) composite->Add(new GNullCommand(key));
    store.AddCounted(GObjectRef(composite));
    EXPECT_EQ(store.GetChildCount(), 3u);
  }
  const Directory d = ReadDirectory(dir.File("c.st"));
  EXPECT_TRUE(d.hasIndex);
  EXPECT_EQ(d.entries, 3u + 1u + 1u);  // children, shell, index
}

TEST(RecordStore, TwoHoldersShareOneFileSavedWhenTheLastCloses) {
  const SpoolDir dir;
  auto a = std::make_unique<MPersistentCompositeOnDisk>(dir.Name("s.st"), 0, 0);
  auto b = std::make_unique<MPersistentCompositeOnDisk>(dir.Name("s.st"), 0, 0);
  ASSERT_NE(a->GetImp(), nullptr);
  EXPECT_EQ(a->GetImp(), b->GetImp());
  a->AddCounted(Value(7, 1));
  EXPECT_EQ(ValueOf(b->FindByKeyCounted(1)), 7);
  a.reset();
  EXPECT_FALSE(ReadDirectory(dir.File("s.st")).hasIndex);  // still open through b
  b->Close();
  EXPECT_TRUE(ReadDirectory(dir.File("s.st")).hasIndex);
  // A closed holder reopens on its next operation.
  EXPECT_EQ(ValueOf(b->FindByKeyCounted(1)), 7);
  EXPECT_TRUE(b->IsOpen());
}

// A copy going first leaves the file to the holder that asked for it to
// go, whatever became of the name in between: the name's holders are kept
// apart from what is known of the file under it.
TEST(RecordStore, FileGoesWithTheLastHolderThatAskedForIt) {
  struct Case {
    const char* what;
    std::function<void(MPersistentCompositeOnDisk&, const RWCString&)> between;
    uint32_t key;  // what the page holds then
  } cases[] = {
      {"nothing", [](MPersistentCompositeOnDisk&, const RWCString&) {}, 1},
      {"named for a page", [](MPersistentCompositeOnDisk&, const RWCString& name) { GNameSpoolFile(name, 3); }, 1},
      {"removed and made again",
       [](MPersistentCompositeOnDisk& page, const RWCString& name) {
         ASSERT_EQ(GRemoveSpoolFile(name.Std()), 0);
         page.AddCounted(Value(2, 2));
         page.Close();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SpoolDir dir;
    const std::string path = dir.File("d.st");
    auto page = std::make_unique<MPersistentCompositeOnDisk>(dir.Name("d.st"), 1, 0);
    page->AddCounted(Value(1, 1));
    page->Close();
    auto copy = std::make_unique<MPersistentCompositeOnDisk>(*page);
    c.between(*page, dir.Name("d.st"));
    copy.reset();
    EXPECT_TRUE(zktest::FileExists(path));
    EXPECT_EQ(ValueOf(page->FindByKeyCounted(c.key)), static_cast<int16_t>(c.key));
    page.reset();
    EXPECT_FALSE(zktest::FileExists(path));
  }
}

// One value (serial 0x2a, key 5, value 7) in a closed store, byte for byte.
TEST(RecordStore, ClosedStoreBytes) {
  const SpoolDir dir;
  {
    MPersistentCompositeOnDisk store(dir.Name("g.st"), 0, 0);
    auto* value = new GValueAttribute(7, 5);
    value->SetSerial(0x2a);
    store.AddCounted(GObjectRef(value));
  }
  const std::string bytes = zktest::ReadFile(dir.File("g.st"));
  ASSERT_GE(bytes.size(), 12u + 268u);
  // Header: the directory's header is the first allocation; the free list
  // keeps its 268-byte block.
  EXPECT_EQ(zktest::Get32(bytes, 0), 284);
  EXPECT_EQ(zktest::Get32(bytes, 4), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(zktest::Get32(bytes, 8), 268);
  // The value's save and the index's, located through the directory.
  RWManagedFile file(dir.File("g.st").c_str(), "rb");
  RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
  RWCString key;
  int32_t at = 0;
  ASSERT_TRUE(tree.LookupEntry("2a", key, at));
  // The value: magic, class 763, the persistable part (version, key 5,
  // serial 0x2a), the attribute part (version, pending), version, value 7.
  EXPECT_EQ(zktest::HexDump(bytes.substr(static_cast<size_t>(at), 32)),
            "88 88 00 00 fb 02 01 00 00 00 05 00 00 00 2a 00 00 00 01 00 00 00 01 00 00 00 "
            "01 00 00 00 07 00");
  // Its area holds exactly the save: the size word of the next area follows.
  EXPECT_EQ(zktest::Get32(bytes, static_cast<size_t>(at) - 4), 36);
  ASSERT_TRUE(tree.LookupEntry(MPersistentCompositeOnDiskImp::kIndexKey, key, at));
  // The index: magic, class 785, the record part (version, class id 0,
  // serial 0, key 0), version, one child: class 783, version, 763, 0x2a, 5.
  EXPECT_EQ(zktest::HexDump(bytes.substr(static_cast<size_t>(at), 44)),
            "88 88 00 00 11 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 "
            "0f 03 01 00 00 00 fb 02 2a 00 00 00 05 00 00 00");
}

// An object and a copy of it (the same serial): the directory keeps the
// first save, both records read it, and the store goes on, whether the
// walks read the file or what was kept decoded.
TEST(RecordStore, ASecondObjectWithAStoredSerialReadsTheFirst) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    const SpoolDir dir;
    const zktest::DecodedBudget budget(kept ? uint64_t{1} << 20 : 0);
    MPersistentCompositeOnDisk store(dir.Name("dup.st"), 0, 0);
    store.KeepAdded(kept);
    const GObjectRef first = Value(1, 1);
    store.AddCounted(first);
    auto* copy = new GValueAttribute(2, 2);
    copy->SetSerial(first->GetSerial());
    RWClearInputErrors();
    store.AddCounted(GObjectRef(copy));
    store.AddCounted(Value(3, 3));
    EXPECT_EQ(store.HasError(), 0);
    EXPECT_EQ(store.GetChildCount(), 3u);
    auto walk = [](MPersistentCompositeOnDisk& s) {
      std::vector<int16_t> values;
      std::unique_ptr<GCompositeIterator> it(s.CreateIterator());
      while (it->Advance()) values.push_back(ValueOf(it->CurrentCounted()));
      return values;
    };
    EXPECT_EQ(walk(store), (std::vector<int16_t>{1, 1, 3}));
    // The copy's record finds the first object in the file.
    if (!kept) {
      EXPECT_EQ(ValueOf(store.FindByKeyCounted(2)), 1);
    }
    store.Close();
    EXPECT_EQ(store.HasError(), 0);
    EXPECT_EQ(walk(store), (std::vector<int16_t>{1, 1, 3}));
    EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
  }
}

// Past its record limit a store takes nothing but a page end, and stays
// sound: what it holds is found and replaced as before.
TEST(RecordStore, AFullStoreTakesOnlyAPageEnd) {
  struct Limit {
    Limit() : before(MPersistentCompositeOnDiskImp::SetRecordLimitForTests(2)) {}
    ~Limit() { MPersistentCompositeOnDiskImp::SetRecordLimitForTests(before); }
    uint32_t before;
  } limit;
  const SpoolDir dir;
  MPersistentCompositeOnDisk store(dir.Name("full.st"), 0, 0);
  // Three records are more than the limit of two.
  for (int16_t v = 1; v <= 3; ++v) store.AddCounted(Value(v, static_cast<uint32_t>(v)));
  ASSERT_EQ(store.GetChildCount(), 3u);
  RWClearInputErrors();
  store.AddCounted(Value(4, 4));
  store.AddCounted(GObjectRef(new GNullCommand(5)));
  EXPECT_EQ(store.GetChildCount(), 3u);
  EXPECT_EQ(store.HasError(), 0);
  EXPECT_GT(RWInputErrorCount(), 0u);
  store.AddCounted(GObjectRef(new GPageEnd(6)));
  EXPECT_EQ(store.GetChildCount(), 4u);
  EXPECT_EQ(store.HasError(), 0);
  ASSERT_TRUE(store.FindByKeyCounted(6));
  EXPECT_EQ(store.FindByKeyCounted(6)->ClassId(), GPageEnd::kClassId);
  // A replace stores its object whatever the count.
  EXPECT_EQ(store.ReplaceByKeyCounted(2, Value(20, 2)), 1);
  EXPECT_EQ(ValueOf(store.FindByKeyCounted(2)), 20);
  EXPECT_FALSE(store.FindByKeyCounted(4));
  store.Close();
  EXPECT_EQ(store.HasError(), 0);
  EXPECT_EQ(store.GetChildCount(), 4u);
}

TEST(RecordStore, FailedIndexWriteAtCloseIsReported) {
  const SpoolDir dir;
  MPersistentCompositeOnDisk store(dir.Name("full.st"), 0, 0);
  store.AddCounted(Value(1, 1));
  ASSERT_EQ(store.HasError(), 0);
  {
    // The disk is full from here on: the index cannot be written.
    const zktest::FileSizeLimit limit(0);
    ASSERT_TRUE(limit.Ok());
    store.Close();
  }
  EXPECT_NE(store.HasError(), 0);
}

TEST(RecordStore, FileThatCannotBeMadeFailsTheStore) {
  RWClearInputErrors();
  MPersistentCompositeOnDisk store(RWCString("/nonexistent-dir/x.st"), 0, 0);
  EXPECT_NE(store.HasError(), 0);
  store.AddCounted(Value(1, 1));
  EXPECT_EQ(store.GetChildCount(), 0u);
  EXPECT_FALSE(store.FindByKeyCounted(1));
  EXPECT_GT(RWInputErrorCount(), 0u);
}

TEST(RecordStore, StoreDoesNotHoldItself) {
  const SpoolDir dir;
  MPersistentCompositeOnDisk store(dir.Name("self.st"), 0, 0);
  RWClearInputErrors();
  store.AddCounted(GObjectRef(new MPersistentCompositeOnDisk(store)));
  EXPECT_NE(store.HasError(), 0);
  EXPECT_EQ(store.GetChildCount(), 0u);
}

// A closed store file of one value, changed by each row.
struct Forgery {
  const char* what;
  std::function<void(std::string&, int32_t indexAt, int32_t valueAt)> change;
};

const Forgery kForgeries[] = {
    {"empty file", [](std::string& b, int32_t, int32_t) { b.clear(); b.push_back('\1'); }},
    {"free-list size 100", [](std::string& b, int32_t, int32_t) { zktest::Put32(&b, 8, 100); }},
    {"header of ff bytes", [](std::string& b, int32_t, int32_t) { b.replace(0, 12, 12, '\xff'); }},
    {"cut after the header", [](std::string& b, int32_t, int32_t) { b.resize(40); }},
    {"index with a bad magic", [](std::string& b, int32_t index, int32_t) { b[static_cast<size_t>(index)] = 0x11; }},
    {"index that is a value", [](std::string& b, int32_t index, int32_t value) {
       b.replace(static_cast<size_t>(index), 24, b.substr(static_cast<size_t>(value), 24));
     }},
    {"index with a child that is a value", [](std::string& b, int32_t index, int32_t) {
       // The child's class id 783 becomes 763.
       b[static_cast<size_t>(index) + 28] = '\xfb';
       b[static_cast<size_t>(index) + 29] = '\x02';
     }},
    {"index child count of two billion", [](std::string& b, int32_t index, int32_t) {
       zktest::Put32(&b, static_cast<size_t>(index) + 24, 0x7fffffff);
     }},
    // The next area would be handed out far past the file's bytes.
    {"end 64 MB past the file", [](std::string& b, int32_t, int32_t) {
       zktest::Put32(&b, 4, static_cast<int32_t>(b.size()) + (64 << 20));
     }},
    {"end one byte past the file", [](std::string& b, int32_t, int32_t) {
       zktest::Put32(&b, 4, static_cast<int32_t>(b.size()) + 1);
     }},
    // The directory's 40-byte header read from the first allocation must
    // lie inside that area.
    {"first allocation too small for the directory", [](std::string& b, int32_t, int32_t) {
       zktest::Put32(&b, static_cast<size_t>(zktest::Get32(b, 0)) - 4, 8);
     }},
};

TEST(RecordStore, ForgedFilesFailTheStoreAndNothingEnds) {
  for (const Forgery& f : kForgeries) {
    SCOPED_TRACE(f.what);
    const SpoolDir dir;
    int32_t valueSerial = 0;
    {
      MPersistentCompositeOnDisk store(dir.Name("f.st"), 0, 0);
      auto* value = new GValueAttribute(9, 1);
      valueSerial = static_cast<int32_t>(value->GetSerial());
      store.AddCounted(GObjectRef(value));
    }
    std::string bytes = zktest::ReadFile(dir.File("f.st"));
    int32_t indexAt = 0, valueAt = 0;
    {
      RWManagedFile file(dir.File("f.st").c_str(), "rb");
      RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
      RWCString key;
      ASSERT_TRUE(tree.LookupEntry(MPersistentCompositeOnDiskImp::kIndexKey, key, indexAt));
      ASSERT_TRUE(tree.LookupEntry(GRecord::KeyTextOf(static_cast<uint32_t>(valueSerial)).Data(), key, valueAt));
    }
    f.change(bytes, indexAt, valueAt);
    ASSERT_TRUE(zktest::WriteFile(dir.File("f.st"), bytes));
    RWClearInputErrors();
    MPersistentCompositeOnDisk store(dir.Name("f.st"), 0, 0);
    EXPECT_NE(store.HasError(), 0);
    EXPECT_GT(RWInputErrorCount(), 0u);
    EXPECT_FALSE(store.FindByKeyCounted(1));
    EXPECT_EQ(store.GetChildCount(), 0u);
    store.AddCounted(Value(1, 2));
    EXPECT_EQ(store.GetChildCount(), 0u);
    store.Close();
    // Nothing was written to a file refused.
    EXPECT_EQ(zktest::ReadFile(dir.File("f.st")), bytes);
  }
}

// A saved holder restored through the object format opens its file only
// inside the store's own reads and only in a spool directory.
TEST(RecordStore, HolderRestoresOnlyInsideASpoolDirectoryAndScope) {
  const SpoolDir dir;
  MPersistentCompositeOnDisk original(dir.Name("r.st"), 0, 0);
  original.AddCounted(Value(3, 1));
  original.Close();
  // A name of this process alone: both trees' tests run side by side.
  const std::string outsidePath = "/tmp/not-a-spool-file-" + std::to_string(getpid()) + ".st";
  MPersistentCompositeOnDisk outside(RWCString(outsidePath.c_str()), 0, 0);
  outside.Close();
  std::remove(outsidePath.c_str());

  struct Row {
    const char* what;
    const MPersistentCompositeOnDisk* saved;
    bool scoped;
    bool restores;
  };
  const Row rows[] = {
      {"spool file, store's read", &original, true, true},
      {"spool file, any other read", &original, false, false},
      {"file outside the spool directories", &outside, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir.File("saved.obj");
    {
      RWBinaryFile out(path.c_str(), "wb");
      r.saved->WriteObjectToFile(out);
    }
    RWBinaryFile in(path.c_str(), "rb");
    RWClearInputErrors();
    std::unique_ptr<GSpoolRestoreScope> scope;
    if (r.scoped) scope = std::make_unique<GSpoolRestoreScope>();
    RWCollectable* read = nullptr;
    ReadObjectPointerFromFile(in, read);
    std::unique_ptr<RWCollectable> owned(read);
    auto* holder = dynamic_cast<MPersistentCompositeOnDisk*>(read);
    EXPECT_EQ(holder != nullptr, r.restores);
    if (holder) {
      EXPECT_TRUE(holder->IsOpen());
      EXPECT_EQ(ValueOf(holder->FindByKeyCounted(1)), 3);
    } else {
      EXPECT_GT(RWInputErrorCount(), 0u);
      EXPECT_FALSE(zktest::FileExists(outsidePath));
    }
  }
}

}  // namespace store_test
}  // namespace
