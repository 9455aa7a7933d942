// Real numbers of the kernel-mode library: the engine's floating-point
// object, handled only through its FLOATOBJ services. A value crosses every
// border (saved data, PCL XL real32 values) as its single-precision bit
// pattern, so what leaves the kernel-mode library matches the user-mode
// libraries byte for byte.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "platform/kernel/kernel.h"
#include "rw/kmreal.h"

class RWBinaryFile;
class RWInStream;
class RWOutStream;
struct XLStream;

// Saving and restoring as the 32-bit pattern.
void KMRealWriteText(std::ostream& out, const KMReal& x);
bool KMRealReadText(std::istream& in, KMReal& x);
bool KMRealWriteFile(RWBinaryFile& file, const KMReal& x);
bool KMRealReadFile(RWBinaryFile& file, KMReal& x);
void KMRealWriteStream(RWOutStream& out, const KMReal& x);
bool KMRealReadStream(RWInStream& in, KMReal& x);
// Whether a stream's 32-bit integers hold a real's pattern as its float
// would: binary streams whose longs are 4 bytes. A text stream writes a
// float as its decimal text, which the user-mode libraries read back, and
// a stream from a writer of wider longs still holds its floats in 4 bytes;
// a real keeps to the float's own form there.
bool KMRealStreamTakesPattern(const RWOutStream& out);
bool KMRealStreamTakesPattern(const RWInStream& in);

// A PCL XL real32 value: the tag and the pattern.
void XLWriteReal32(XLStream* stream, const KMReal& x);
