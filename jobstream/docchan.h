// The job's output channel at a document start. The printer node, the PJL
// generator and the back ends each take the channel the GDocumentStart
// carries; the first of them that finds none opens one through the
// provider registry, owns it and sets it into the command for the others.
// Only the one that opened a channel ends, aborts or deletes it.
#pragma once

#include <cstdint>

class GDocumentStart;
class GPeripheral;

// Code when no channel can be had.
constexpr uint16_t kGNoChannel = 0x259;

// Gives the peripheral the document's channel: the command's (borrowed),
// or a new one it owns, which is then set into the command and opened with
// the document name. Answers 0, kGNoChannel, or the channel's code.
uint16_t GTakeDocumentChannel(GPeripheral& peripheral, GDocumentStart& command);
