// Saving and restoring object graphs of 10k and 100k objects with shared
// references, to memory (native binary stream) and to a file. Node i refers
// to node i/2, so every node but the first is also met again by reference.
// The reference ("ref") moves the same records (value, parent index) with
// memcpy into a vector, or with fwrite / fread to a file; its cost per
// record is flat, so the ratio shows whether ours stays flat as well.
// "ns/object" is the cost per object. Output blocks are reused between
// iterations, so that fresh pages are not counted as saving cost.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/rwstore.h"

// A named namespace: the classes register under their names.
namespace rwstorebench {

// A node holds one number and a pointer to an earlier node. The four content methods have to keep
// the same field order, value and then parent, because the restore reads the fields back one after
// the other.
class BenchNode : public RWCollectable {
  RW_DECLARE_COLLECTABLE(BenchNode)
 public:
  int32_t value = 0;
  // A parent belongs to the graph's nodes vector, and BenchGraph deletes it there. Deleting it
  // here as well would free it twice, since nodes 2 and 3, for example, both point to node 1.
  RWCollectable* parent = nullptr;  // not owned
  void WriteContentsToFile(RWBinaryFile& f) const override {
    f.WriteInt(value);
    // The parent goes through the object-pointer call and not as plain contents, so that after a
    // restore the children of one node still share it.
    WriteObjectPointerToFile(f, parent);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    f.ReadInt(&value);
    ReadObjectPointerFromFile(f, parent);
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    s.WriteInt(value);
    WriteObjectPointerToStream(s, parent);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    s.ReadInt(value);
    ReadObjectPointerFromStream(s, parent);
  }
};

// Owns its nodes.
class BenchGraph : public RWCollectable {
  // The class supplies its own Clone because a member-wise copy would hold the same raw pointers,
  // and both destructors would then delete them.
  RW_DECLARE_COLLECTABLE_OWN_CLONE(BenchGraph)
 public:
  std::vector<RWCollectable*> nodes;
  ~BenchGraph() override {
    for (RWCollectable* n : nodes) delete n;
  }
  RWCollectable* Clone() const override { return new BenchGraph; }
  // The count goes first, since the reader needs it to know how many object pointers follow. Nodes
  // go out in index order, so a parent, whose index is lower, is written before its children refer
  // to it.
  void WriteContentsToFile(RWBinaryFile& f) const override {
    f.WriteUInt(static_cast<uint32_t>(nodes.size()));
    for (const RWCollectable* n : nodes) WriteObjectPointerToFile(f, n);
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    s.WriteUInt(static_cast<uint32_t>(nodes.size()));
    for (const RWCollectable* n : nodes) WriteObjectPointerToStream(s, n);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    uint32_t n = 0;
    if (!f.ReadUInt(&n)) return;
    // The stored count alone does not drive the loop: it also stops at the end of the file or on
    // an error, so a short file yields fewer nodes and no endless run of failed reads.
    for (uint32_t i = 0; i < n && !f.AtEnd() && !f.HasError(); ++i) {
      RWCollectable* p = nullptr;
      ReadObjectPointerFromFile(f, p);
      // What enters nodes is deleted by the destructor, so a pointer is kept only when
      // RWRestoreAdopt accepts it. A rejected one leaves the vector shorter, which the restore
      // benchmarks detect by comparing its size with n.
      if (RWRestoreAdopt(p, true)) nodes.push_back(p);
    }
  }
  void ReadContentsFromStream(RWInStream& s) override {
    // Starting from zero means that a read which leaves n untouched restores an empty graph. The
    // stream's state is checked again before each node.
    uint32_t n = 0;
    s.ReadUInt(n);
    for (uint32_t i = 0; i < n && s.IsGood(); ++i) {
      RWCollectable* p = nullptr;
      ReadObjectPointerFromStream(s, p);
      if (RWRestoreAdopt(p, true)) nodes.push_back(p);
    }
  }
};

RW_DEFINE_COLLECTABLE(BenchNode, 0x7D01, "BenchNode")
RW_DEFINE_COLLECTABLE_OWN_CLONE(BenchGraph, 0x7D02, "BenchGraph")

}  // namespace rwstorebench

namespace {
namespace rwstore_bench {

using rwstorebench::BenchGraph;
using rwstorebench::BenchNode;

BenchGraph* MakeGraph(size_t n) {
  auto* g = new BenchGraph;
  for (size_t i = 0; i < n; ++i) {
    auto* node = new BenchNode;
    node->value = static_cast<int32_t>(i * 7);
    // i / 2 is below i for every i from 1 on, so the parent is already in the vector. Node 5
    // points to node 2 and node 1 to node 0, while node 0 has no parent.
    node->parent = i ? g->nodes[i / 2] : nullptr;
    g->nodes.push_back(node);
  }
  return g;
}

// Two 4-byte integers leave no padding, so a whole record copied at once has the same 8 bytes as
// its two fields written in turn. The file benchmarks below use both ways.
struct Record {
  int32_t value;
  int32_t parent;
};

std::vector<Record> MakeRecords(size_t n) {
  std::vector<Record> r(n);
  // The same values and links as in MakeGraph, with an index in place of the pointer and -1 in
  // place of null.
  for (size_t i = 0; i < n; ++i) r[i] = {static_cast<int32_t>(i * 7), i ? static_cast<int32_t>(i / 2) : -1};
  return r;
}

void PerObject(benchmark::State& state, size_t n) {
  // The rate is n * 1e-9 times the iterations, divided by the time, and kInvert turns it over into
  // nanoseconds per object. With n = 10000 and 1 ms per iteration, 0.00001 / 0.001 is 0.01, which
  // inverts to 100 ns.
  state.counters["ns/object"] = benchmark::Counter(
      static_cast<double>(n) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A growable memory block to save into.
class MemoryOut : public std::streambuf {
 public:
  MemoryOut() { bytes_.reserve(4096); }
  size_t Size() const { return bytes_.size(); }
  // clear() keeps the vector's capacity, so later saves write into memory that the first one has
  // already obtained.
  void Clear() { bytes_.clear(); }
  std::string Take() { return std::string(bytes_.begin(), bytes_.end()); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes_.insert(bytes_.end(), s, s + n);
    return n;
  }
  // No put area is ever set, so single characters arrive here one at a time and blocks go through
  // xsputn. An end-of-file argument appends nothing and still reports success through not_eof.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) bytes_.push_back(static_cast<char>(c));
    return traits_type::not_eof(c);
  }

 private:
  std::vector<char> bytes_;
};

// mkstemp replaces the X's in the array and creates the file, so the pattern must be writable. The
// descriptor is closed because the benchmarks reopen the file by name, and each of them removes it
// at its end.
std::string TempPath() {
  char pattern[] = "/tmp/zkbench-rwstore-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  return pattern;
}

// ------------------------------------------------------------- memory

void SaveOurs(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BenchGraph* g = MakeGraph(n);
  MemoryOut buffer;  // one block, as a caller's buffer would be
  for (auto _ : state) {
    buffer.Clear();
    // A new stream is built for each save, so its set-up is part of the measured time, while the
    // block beneath it is reused.
    RWBinaryOutStream out(&buffer);
    g->WriteObjectToStream(out);
    benchmark::DoNotOptimize(buffer.Size());
  }
  PerObject(state, n);
  delete g;
}

void SaveRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<Record> records = MakeRecords(n);
  std::vector<char> out;
  for (auto _ : state) {
    out.clear();
    for (const Record& r : records) {
      const size_t at = out.size();
      // The vector grows by one record at a time, as a stream does that cannot know the final
      // size. After the first iteration the capacity is there and no growth is left to pay for.
      out.resize(at + sizeof r);
      std::memcpy(out.data() + at, &r, sizeof r);
    }
    benchmark::DoNotOptimize(out.data());
  }
  PerObject(state, n);
}

void RestoreOurs(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string saved;
  {
    BenchGraph* g = MakeGraph(n);
    MemoryOut buffer;
    RWBinaryOutStream out(&buffer);
    g->WriteObjectToStream(out);
    saved = buffer.Take();
    delete g;
  }
  for (auto _ : state) {
    std::stringbuf buffer(saved, std::ios::in);
    RWBinaryInStream in(&buffer);
    RWCollectable* p = nullptr;
    ReadObjectPointerFromStream(in, p);
    // The null test comes first because the cast result is dereferenced. The cast itself relies on
    // the saved root being a BenchGraph, which the block above guarantees.
    if (!p || static_cast<BenchGraph*>(p)->nodes.size() != n) state.SkipWithError("restore failed");
    // Deleting the root frees its nodes too, and this happens inside the timed loop. The reference
    // likewise releases its vector in each iteration.
    delete p;
  }
  PerObject(state, n);
}

void RestoreRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<Record> records = MakeRecords(n);
  std::vector<char> saved(n * sizeof(Record));
  std::memcpy(saved.data(), records.data(), saved.size());
  for (auto _ : state) {
    // Nothing is reserved, so the cost of growing is measured here just as it is for the nodes
    // that BenchGraph pushes back.
    std::vector<Record> back;
    for (size_t at = 0; at + sizeof(Record) <= saved.size(); at += sizeof(Record)) {
      Record r;
      std::memcpy(&r, saved.data() + at, sizeof r);
      back.push_back(r);
    }
    benchmark::DoNotOptimize(back.data());
  }
  PerObject(state, n);
}

// ------------------------------------------------------------- file

void SaveFileOurs(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BenchGraph* g = MakeGraph(n);
  const std::string path = TempPath();
  for (auto _ : state) {
    // The file object lives for one iteration, so opening and closing are timed along with the
    // writing. Mode "wb" empties the file, and so the saves do not pile up.
    RWBinaryFile file(path.c_str(), "wb");
    g->WriteObjectToFile(file);
  }
  PerObject(state, n);
  std::remove(path.c_str());
  delete g;
}

void SaveFileRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<Record> records = MakeRecords(n);
  const std::string path = TempPath();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (const Record& r : records) {
      // Two small writes per record mirror the field-by-field saving of a node. One fwrite of the
      // whole array would measure little more than a copy.
      std::fwrite(&r.value, 4, 1, f);
      std::fwrite(&r.parent, 4, 1, f);
    }
    std::fclose(f);
  }
  PerObject(state, n);
  std::remove(path.c_str());
}

void RestoreFileOurs(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string path = TempPath();
  {
    BenchGraph* g = MakeGraph(n);
    // The writer's scope ends with this block, before the loop first opens the same path for
    // reading.
    RWBinaryFile file(path.c_str(), "wb");
    g->WriteObjectToFile(file);
    delete g;
  }
  for (auto _ : state) {
    RWBinaryFile file(path.c_str(), "rb");
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(file, p);
    if (!p || static_cast<BenchGraph*>(p)->nodes.size() != n) state.SkipWithError("restore failed");
    delete p;
  }
  PerObject(state, n);
  std::remove(path.c_str());
}

void RestoreFileRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string path = TempPath();
  {
    const std::vector<Record> records = MakeRecords(n);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Setting up the input is not timed, so the records go out in one call. The reader below can
    // still take them field by field, as the layout is the same.
    std::fwrite(records.data(), sizeof(Record), n, f);
    std::fclose(f);
  }
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<Record> back;
    Record r;
    // A short read of either field ends the loop, so a record cut off after its value is not
    // added.
    while (std::fread(&r.value, 4, 1, f) == 1 && std::fread(&r.parent, 4, 1, f) == 1) {
      back.push_back(r);
    }
    std::fclose(f);
    benchmark::DoNotOptimize(back.data());
  }
  PerObject(state, n);
  std::remove(path.c_str());
}

// Both sizes run under one name, giving for example StoreSave:ours/10000 and
// StoreSave:ours/100000, so that ns/object can be compared between them.
#define STORE_BENCH(name, fn) \
  BENCHMARK(fn)->Name(name)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)

STORE_BENCH("StoreSave:ours", SaveOurs);
STORE_BENCH("StoreSave:ref", SaveRef);
STORE_BENCH("StoreRestore:ours", RestoreOurs);
STORE_BENCH("StoreRestore:ref", RestoreRef);
STORE_BENCH("StoreSaveFile:ours", SaveFileOurs);
STORE_BENCH("StoreSaveFile:ref", SaveFileRef);
STORE_BENCH("StoreRestoreFile:ours", RestoreFileOurs);
STORE_BENCH("StoreRestoreFile:ref", RestoreFileRef);

#undef STORE_BENCH
}  // namespace rwstore_bench
}  // namespace
