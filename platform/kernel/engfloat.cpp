// The engine's floating-point objects: a float in the first word. Built,
// like the whole project, without contraction, so that every operation is
// rounded to single precision on its own, as the user-mode libraries'
// float arithmetic is.
#include <bit>
#include <cmath>

#include "platform/kernel/kernel.h"

namespace {

float Get(const FLOATOBJ* value) { return std::bit_cast<float>(value->ul1); }

void Put(FLOATOBJ* value, float f) {
  value->ul1 = std::bit_cast<ULONG>(f);
  value->ul2 = 0;
}

}  // namespace

void FLOATOBJ_SetFloat(FLOATOBJ* value, ULONG bits) {
  value->ul1 = bits;
  value->ul2 = 0;
}

void FLOATOBJ_SetLong(FLOATOBJ* value, LONG integer) { Put(value, static_cast<float>(integer)); }

ULONG FLOATOBJ_GetFloat(FLOATOBJ* value) { return value->ul1; }

LONG FLOATOBJ_GetLong(FLOATOBJ* value) {
  const float f = Get(value);
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return 0x7FFFFFFF;
  if (f <= -2147483648.0f) return static_cast<LONG>(0x80000000u);
  return static_cast<LONG>(f);
}

void FLOATOBJ_Add(FLOATOBJ* value, FLOATOBJ* other) { Put(value, Get(value) + Get(other)); }
void FLOATOBJ_Sub(FLOATOBJ* value, FLOATOBJ* other) { Put(value, Get(value) - Get(other)); }
void FLOATOBJ_Mul(FLOATOBJ* value, FLOATOBJ* other) { Put(value, Get(value) * Get(other)); }
void FLOATOBJ_Div(FLOATOBJ* value, FLOATOBJ* other) { Put(value, Get(value) / Get(other)); }
void FLOATOBJ_Neg(FLOATOBJ* value) { Put(value, -Get(value)); }

BOOL FLOATOBJ_Equal(FLOATOBJ* value, FLOATOBJ* other) { return Get(value) == Get(other); }
BOOL FLOATOBJ_LessThan(FLOATOBJ* value, FLOATOBJ* other) { return Get(value) < Get(other); }
BOOL FLOATOBJ_GreaterThan(FLOATOBJ* value, FLOATOBJ* other) { return Get(value) > Get(other); }
