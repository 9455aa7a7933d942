#include "testpage.h"

#include "platform/engine/enghost.h"

bool DrawTestPage(zkeng::Host& host) {
  // A frame half an inch inside the page.
  const GDIINFO& info = host.GdiInfo();
  const LONG inset = static_cast<LONG>(info.ulLogPixelsX / 2);
  const LONG width = static_cast<LONG>(info.ulHorzRes);
  const LONG height = static_cast<LONG>(info.ulVertRes);
  if (width <= 2 * inset || height <= 2 * inset) return true;
  zkeng::PathSpec frame;
  frame.Rectangle(inset, inset, width - inset, height - inset);
  zkeng::PenSpec pen;
  return host.StrokePath(frame, nullptr, zkeng::BrushSpec::Solid(0x000000), pen);
}
