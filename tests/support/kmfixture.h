// Test helpers of the kernel-mode library: a runtime that lives for a
// scope, and the trace lines written meanwhile.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "kmode/kmruntime.h"

namespace zktest {

// KMRuntimeStartup with the given initialisers; shutdown at the end of the
// scope.
class RuntimeScope {
 public:
  RuntimeScope(std::initializer_list<KMInitialiser> image = {});
  ~RuntimeScope();
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
};

// Collects every trace line while it lives (one at a time).
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  std::vector<std::string> Lines() const;
  size_t Count(const std::string& line) const;
  void Clear();

 private:
  KMTraceHook previous_;
};

}  // namespace zktest
