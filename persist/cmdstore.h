// Small readers shared by the stored forms of commands and peripherals, in
// the binary-file and the typed-stream flavour, so that one template reads
// both. Each answers false when the value did not arrive.
#pragma once

#include <cstdint>

#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/cstring.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"
#include "rw/wstring.h"

inline bool GReadU32(RWBinaryFile& file, uint32_t& value) { return file.ReadULong(&value); }
inline bool GReadU32(RWInStream& stream, uint32_t& value) {
  stream.ReadULong(value);
  return !stream.HasFailed();
}
inline bool GReadI32(RWBinaryFile& file, int32_t& value) { return file.ReadLong(&value); }
inline bool GReadI32(RWInStream& stream, int32_t& value) {
  stream.ReadLong(value);
  return !stream.HasFailed();
}
inline bool GReadU16(RWBinaryFile& file, uint16_t& value) { return file.ReadUShort(&value); }
inline bool GReadU16(RWInStream& stream, uint16_t& value) {
  stream.ReadUShort(value);
  return !stream.HasFailed();
}
inline bool GReadText(RWBinaryFile& file, RWWString& text) {
  text.ReadFromFile(file);
  return !GRestoreStopped(file);
}
inline bool GReadText(RWInStream& stream, RWWString& text) {
  text.ReadFromStream(stream);
  return !stream.HasFailed();
}
inline bool GReadText(RWBinaryFile& file, RWCString& text) {
  text.ReadFromFile(file);
  return !GRestoreStopped(file);
}
inline bool GReadText(RWInStream& stream, RWCString& text) {
  text.ReadFromStream(stream);
  return !stream.HasFailed();
}

// Stored data that breaks the class's rules: reported as a bad reference,
// and the whole restore fails.
template <class Source>
void GRejectStored(Source& source) {
  RWReportInputMessage(RWMSG_REF);
  GFailRestore(source);
}

// The version word of a class with no fields of its own: read, and its
// value does not matter.
template <class Source>
void GReadOwnVersion(Source& source) {
  uint32_t version = 0;
  if (!GRestoreStopped(source)) GReadU32(source, version);
}
