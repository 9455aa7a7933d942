// The reference printer model: a cold load of its driver data file (the
// saved object restored from memory, as the driver server reads it) against
// a deep copy of the loaded tree, the reference. The ratio says what the
// saved object format costs over building the same tree in memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "persist/pobject.h"
#include "persist/pstreams.h"
#include "rw/rwstore.h"

namespace {
namespace refmodel_bench {

const std::string& ModelBytes() {
  static const std::string bytes = [] {
    const std::string path = "/tmp/zk_refmodel_bench_" + std::to_string(::getpid()) + ".zkd";
    zkmodel::WriteReferenceModel(path);
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return data;
  }();
  return bytes;
}

MPersistentObject* Load() {
  const std::string& bytes = ModelBytes();
  GPersistentInputStream holder(bytes.data(), bytes.size(), kBinaryStreamFormat);
  RWCollectable* object = nullptr;
  ReadObjectPointerFromStream(*holder.Stream(), object);
  return AsPersistent(object);
}

void DeepCopy(benchmark::State& state) {
  MPersistentObject* model = Load();
  if (!model) {
    state.SkipWithError("model does not load");
    return;
  }
  for (auto _ : state) {
    MPersistentObject* copy = model->DeepCopy();
    benchmark::DoNotOptimize(copy);
    MPersistentObject::DeleteIfUnheld(copy);
  }
  MPersistentObject::DeleteIfUnheld(model);
}

void ColdLoad(benchmark::State& state) {
  for (auto _ : state) {
    MPersistentObject* model = Load();
    if (!model) {
      state.SkipWithError("model does not load");
      return;
    }
    benchmark::DoNotOptimize(model);
    MPersistentObject::DeleteIfUnheld(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(ModelBytes().size()));
}

BENCHMARK(DeepCopy)->Name("ReferenceModel:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(ColdLoad)->Name("ReferenceModel:coldload")->Unit(benchmark::kMillisecond);

}  // namespace refmodel_bench
}  // namespace
