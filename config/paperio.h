// Typed reads and writes shared by the paper model's contents readers and
// writers, over both stored forms (binary file and typed stream), so that
// each class states its record once. A read answers whether the value came
// whole; a string read that fails leaves the caller's string as it was.
#pragma once

#include <cstdint>

#include "rw/bfile.h"
#include "rw/cstring.h"
#include "rw/vstream.h"

namespace paperio {

inline bool Get(RWBinaryFile& file, int16_t& v) { return file.ReadShort(&v); }
inline bool Get(RWBinaryFile& file, uint16_t& v) { return file.ReadUShort(&v); }
inline bool Get(RWBinaryFile& file, int32_t& v) { return file.ReadLong(&v); }
inline bool Get(RWBinaryFile& file, uint32_t& v) { return file.ReadULong(&v); }
inline bool Get(RWBinaryFile& file, RWCString& s) {
  RWCString read;
  read.ReadFromFile(file);
  if (file.AtEnd() || file.HasError()) return false;
  s = read;
  return true;
}

inline bool Get(RWInStream& stream, int16_t& v) { return !stream.ReadShort(v).HasFailed(); }
inline bool Get(RWInStream& stream, uint16_t& v) { return !stream.ReadUShort(v).HasFailed(); }
inline bool Get(RWInStream& stream, int32_t& v) { return !stream.ReadLong(v).HasFailed(); }
inline bool Get(RWInStream& stream, uint32_t& v) { return !stream.ReadULong(v).HasFailed(); }
inline bool Get(RWInStream& stream, RWCString& s) {
  RWCString read;
  read.ReadFromStream(stream);
  if (stream.HasFailed()) return false;
  s = read;
  return true;
}

inline void Put(RWBinaryFile& file, int16_t v) { file.WriteShort(v); }
inline void Put(RWBinaryFile& file, uint16_t v) { file.WriteUShort(v); }
inline void Put(RWBinaryFile& file, int32_t v) { file.WriteLong(v); }
inline void Put(RWBinaryFile& file, uint32_t v) { file.WriteULong(v); }
inline void Put(RWBinaryFile& file, const RWCString& s) { s.WriteToFile(file); }

inline void Put(RWOutStream& stream, int16_t v) { stream.WriteShort(v); }
inline void Put(RWOutStream& stream, uint16_t v) { stream.WriteUShort(v); }
inline void Put(RWOutStream& stream, int32_t v) { stream.WriteLong(v); }
inline void Put(RWOutStream& stream, uint32_t v) { stream.WriteULong(v); }
inline void Put(RWOutStream& stream, const RWCString& s) { s.WriteToStream(stream); }

// True when nothing more can be read.
inline bool Stopped(const RWBinaryFile& file) { return file.AtEnd() || file.HasError(); }
inline bool Stopped(const RWInStream& stream) { return !stream.IsGood(); }

}  // namespace paperio
