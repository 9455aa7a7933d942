/*
 * Gathers trace lines in one process-wide list. The hook receives just the line, with no object to
 * store it in, so captures share that list, and one mutex guards writing, reading and clearing it.
 */
#include "support/kmfixture.h"

#include <algorithm>
#include <mutex>
#include <span>

namespace zktest {
namespace {

std::mutex gLock;
std::vector<std::string> gLines;

void Collect(const char* line) {
  std::lock_guard<std::mutex> guard(gLock);
  gLines.emplace_back(line);
}

}  // namespace

RuntimeScope::RuntimeScope(std::initializer_list<KMInitialiser> image) {
  KMRuntimeStartup(std::span<const KMInitialiser>(image.begin(), image.size()));
}

RuntimeScope::~RuntimeScope() { KMRuntimeShutdown(); }

// Clearing after the hook is in place drops whatever an earlier capture left in the shared list.
TraceCapture::TraceCapture() : previous_(KMSetTraceHook(&Collect)) { Clear(); }

TraceCapture::~TraceCapture() { KMSetTraceHook(previous_); }

std::vector<std::string> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> guard(gLock);
  return gLines;
}

size_t TraceCapture::Count(const std::string& line) const {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<size_t>(std::count(gLines.begin(), gLines.end(), line));
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> guard(gLock);
  gLines.clear();
}

}  // namespace zktest
