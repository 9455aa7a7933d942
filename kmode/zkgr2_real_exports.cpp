// The reals of the persistable objects are saved and restored through the
// kernel's real operations in the kernel-mode library: the same 4 bytes
// as the float of the user-mode libraries. Compiled into libZKGR2.so
// alone, in place of the stored-field helpers' float forms.
#include <bit>
#include <cstdint>

#include "kmode/real.h"
#include "persist/fields.h"

namespace {

KMReal FromFloat(float atRest) { return KMRealFromBits(std::bit_cast<uint32_t>(atRest)); }
float ToFloat(const KMReal& x) { return std::bit_cast<float>(KMRealBits(x)); }

}  // namespace

namespace gfields {

void PutReal(RWBinaryFile& f, float v) { KMRealWriteFile(f, FromFloat(v)); }

bool GetReal(RWBinaryFile& f, float& v) {
  KMReal x = KMRealZero();
  if (!KMRealReadFile(f, x)) return false;
  v = ToFloat(x);
  return true;
}

void PutReal(RWOutStream& s, float v) {
  if (KMRealStreamTakesPattern(s)) {
    KMRealWriteStream(s, FromFloat(v));
  } else {
    s.WriteFloat(v);
  }
}

bool GetReal(RWInStream& s, float& v) {
  if (!KMRealStreamTakesPattern(s)) return !s.ReadFloat(v).HasFailed();
  KMReal x = KMRealZero();
  if (!KMRealReadStream(s, x)) return false;
  v = ToFloat(x);
  return true;
}

}  // namespace gfields
