// The graphics engine's floating-point object, a real number opaque to the
// driver: single-precision IEEE arithmetic, each operation rounded as a
// float operation is. Values cross as the 32-bit pattern of a float. The
// kernel-mode engine (platform/kernel) provides the services; they stand
// here, below the framework, because the framework's kernel-mode sources
// hold such values.
#pragma once

#include "platform/win/wintypes.h"

struct FLOATOBJ {
  ULONG ul1;
  ULONG ul2;
};

#define ZK_FLOATOBJAPI extern "C" __attribute__((visibility("default")))
ZK_FLOATOBJAPI void FLOATOBJ_SetFloat(FLOATOBJ* value, ULONG bits);
ZK_FLOATOBJAPI void FLOATOBJ_SetLong(FLOATOBJ* value, LONG integer);
ZK_FLOATOBJAPI ULONG FLOATOBJ_GetFloat(FLOATOBJ* value);
// The integer part (toward zero), clamped to the 32-bit range; 0 for NaN.
ZK_FLOATOBJAPI LONG FLOATOBJ_GetLong(FLOATOBJ* value);
// Each replaces its first operand.
ZK_FLOATOBJAPI void FLOATOBJ_Add(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI void FLOATOBJ_Sub(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI void FLOATOBJ_Mul(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI void FLOATOBJ_Div(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI void FLOATOBJ_Neg(FLOATOBJ* value);
ZK_FLOATOBJAPI BOOL FLOATOBJ_Equal(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI BOOL FLOATOBJ_LessThan(FLOATOBJ* value, FLOATOBJ* other);
ZK_FLOATOBJAPI BOOL FLOATOBJ_GreaterThan(FLOATOBJ* value, FLOATOBJ* other);
#undef ZK_FLOATOBJAPI
