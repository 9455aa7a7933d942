// Geometry records of the Windows interfaces.
#pragma once

#include "platform/win/wintypes.h"

struct SIZEL {
  LONG cx;
  LONG cy;
};

struct POINTL {
  LONG x;
  LONG y;
};

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
