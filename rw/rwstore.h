// Object persistence: saving a collectable and everything it refers to into
// a typed stream or a binary file, keeping object identity (an object met
// again is written as a reference by number), and reading it back through
// the factory. Numbering is per thread and per outermost operation.
#pragma once

#include <cstdint>

#include "rw/collect.h"

class RWBinaryFile;
class RWInStream;
class RWOutStream;

// Saved-format constants.
constexpr uint32_t RWFileMagic = 0x8888;
constexpr uint16_t RWObjectRefTag = 0xFFFF;
constexpr uint16_t RWStringIdTag = 0x888F;
constexpr uint16_t RWStringIdRefTag = 0x888E;

// Save what a pointer refers to; null saves NilCollectable.
void WriteObjectPointerToFile(RWBinaryFile& file, const RWCollectable* object);
void WriteObjectPointerToStream(RWOutStream& stream, const RWCollectable* object);

// Read one saved object or reference into pointer (which should hold null):
// null for the nil object, the earlier object for a reference, a new object
// made through the factory otherwise. On malformed data the pointer is left
// as it was (null), the fault is reported as an input error and, for
// streams, the fail bit is set.
void ReadObjectPointerFromFile(RWBinaryFile& file, RWCollectable*& object);
void ReadObjectPointerFromStream(RWInStream& stream, RWCollectable*& object);

// Read one saved object into an existing object (a member embedded by
// value); with a null object they behave as the pointer readers. Answer the
// object filled or found, or null.
RWCollectable* ReadIntoObjectFromFile(RWBinaryFile& file, RWCollectable* object);
RWCollectable* ReadIntoObjectFromStream(RWInStream& stream, RWCollectable* object);
