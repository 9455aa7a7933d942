#include <algorithm>
#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "model/devdump.h"
#include "services/devmode.h"
#include "persist/pobject.h"
#include "services/drvsrvcs.h"

namespace {

zkmodel::ReferenceServices& Services() {
  static auto* services = new zkmodel::ReferenceServices;
  return *services;
}

}  // namespace

ZkFuzzOutcome ZkFuzzDevMode(const uint8_t* data, size_t size) {
  using namespace zkdm;
  // Every device mode holds its size fields; the sender vouches for exactly
  // dmSize + dmDriverExtra bytes, so that is all the reader gets.
  std::vector<uint8_t> dm = zkmodel::SenderDevMode(data, size);

  GPrinterSettings settings(&Services(), nullptr);
  // As the spooler layer stores it: the groups kept in printer data left out.
  MPersistentObject* tree = settings.GetSettings()->DeepCopy();
  for (uint32_t key : {283u, 365u, 366u, 368u}) {
    if (MPersistentObject* group = tree->RemoveByKey(key)) MPersistentObject::DeleteIfUnheld(group);
  }
  const int32_t made = settings.Store(tree);
  MPersistentObject::DeleteIfUnheld(tree);
  if (made != 1) __builtin_trap();
  std::vector<uint8_t> before(settings.GetBuffer(), settings.GetBuffer() + kTotalSize);

  MPersistentObject* decoded = settings.IsCompatible(dm.data()) ? settings.DecodeSettings(dm.data(), 0) : nullptr;
  const bool sound = decoded != nullptr;
  if (decoded) MPersistentObject::DeleteIfUnheld(decoded);
  uint32_t mask = 0;
  settings.ValidateDevMode(nullptr, dm.data(), 1, mask);

  if (settings.MergeFrom(dm.data()) != 1) {
    // A refused merge leaves the object as it was.
    if (std::memcmp(before.data(), settings.GetBuffer(), kTotalSize) != 0) __builtin_trap();
    return kZkRefused;
  }
  // After a merge the stream describes the held tree, and what the object
  // hands out merges back to the same bytes.
  MPersistentObject* stored = settings.DecodeSettings(settings.GetBuffer(), 0);
  if (!stored) __builtin_trap();
  MPersistentObject::DeleteIfUnheld(stored);
  std::vector<uint8_t> out(kTotalSize, 0);
  if (settings.CopyTo(out.data()) != 1 || !settings.IsSameDevMode(out.data())) __builtin_trap();
  // What it hands out is its own device mode: another object takes its
  // settings stream in whole. (Public fields an application set that the
  // settings do not describe may still move the settings again.)
  GPrinterSettings again(&Services(), nullptr);
  if (!again.IsCompatible(out.data())) __builtin_trap();
  MPersistentObject* handed = again.DecodeSettings(out.data(), 0);
  if (!handed) __builtin_trap();
  MPersistentObject::DeleteIfUnheld(handed);
  if (again.MergeFrom(out.data()) != 1) __builtin_trap();
  return sound ? kZkRoundTripped : kZkRefused;
}
