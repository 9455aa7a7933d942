// What the user-interface library does at a document's events, done here
// through the same private escapes of the rendering library: the job
// information as the document starts, the watermark at every page end.
#pragma once

#include <string>

#include "platform/engine/enghost.h"

namespace zkprint {

// Hands the user, computer and application names to the rendering library
// (they reach the PJL header).
void SendJobInformation(zkeng::Host& host);

// The watermark's colour, 0x00RRGGBB.
constexpr ULONG kWatermarkColor = 0xFF8080;

// Marks the open page: the watermark mode on with the colour, the text
// large and diagonal across the page in that colour, the mode off.
bool DrawWatermark(zkeng::Host& host, const std::u16string& text, ULONG rgb = kWatermarkColor);

}  // namespace zkprint
