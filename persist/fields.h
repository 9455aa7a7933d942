// One description of a class's stored fields. A persistable class writes a
// single member template
//
//   template <class Ar> void StoredFields(Ar& ar);
//
// that names its own fields in stored order, and ZK_DEFINE_STORED_FIELDS
// derives from it the five stored-form operations: writing to a binary file
// and to a typed stream, reading from both, and ContentsSize. ContentsSize
// runs the same description through a byte-counting archive, so it can
// never disagree with the bytes the writers write.
//
// The archives share one interface:
//   kReading            true only for the readers
//   ar(a, b, ...)       the values in order; a reader assigns them only when
//                       every one of them arrived, so a short record leaves
//                       the object as it was
//   ar.Int / UInt       32-bit values that the stored form spells as "int"
//                       rather than "long" (the endian stream keeps the two
//                       widths apart)
//   ar.Version(own)     the class's version word: written as own; a reader
//                       answers whether it read exactly own
//   ar.VersionWord(own, v)  written as own; a reader answers it in v
//   ar.Bytes(p, n)      n raw bytes
//   ar.Object(p)        a saved object (pointer form); written and counted
//                       only: a reader restores members with ar.Member
//   ar.Member(kind)     a reader's member restore (persist/prestore.h)
//   ar.Embedded(obj)    an object the class embeds, saved whole
//   ar.Refuse(message)  a reader reports the stored data and fails the
//                       whole restore; writers ignore it
//   ar.Ok()             nothing has failed so far
//   ar.Fits(n)          a reader: at least n bytes may remain (a stored
//                       count never drives an allocation beyond the data)
// Branches that only a reader takes go under `if constexpr (Ar::kReading)`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/checked.h"
#include "rw/collect.h"
#include "rw/cstring.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"
#include "rw/wstring.h"

namespace gfields {

// ------------------------------------------------------------ value I/O

// Reals travel as their single-precision value. Out of line: the
// kernel-mode library saves and restores them through its own reals
// instead (kmode/zkgr2_real_exports.cpp).
void PutReal(RWBinaryFile& f, float v);
void PutReal(RWOutStream& s, float v);
bool GetReal(RWBinaryFile& f, float& v);
bool GetReal(RWInStream& s, float& v);

inline void Put(RWBinaryFile& f, int8_t v) { f.WriteChar(static_cast<char>(v)); }
inline void Put(RWBinaryFile& f, uint8_t v) { f.WriteUChar(v); }
inline void Put(RWBinaryFile& f, char v) { f.WriteChar(v); }
inline void Put(RWBinaryFile& f, int16_t v) { f.WriteShort(v); }
inline void Put(RWBinaryFile& f, uint16_t v) { f.WriteUShort(v); }
inline void Put(RWBinaryFile& f, int32_t v) { f.WriteLong(v); }
inline void Put(RWBinaryFile& f, uint32_t v) { f.WriteULong(v); }
inline void Put(RWBinaryFile& f, float v) { PutReal(f, v); }
inline void Put(RWBinaryFile& f, const RWCString& v) { v.WriteToFile(f); }
inline void Put(RWBinaryFile& f, const RWWString& v) { v.WriteToFile(f); }

inline void Put(RWOutStream& s, int8_t v) { s.WriteChar(static_cast<char>(v)); }
inline void Put(RWOutStream& s, uint8_t v) { s.WriteUChar(v); }
inline void Put(RWOutStream& s, char v) { s.WriteChar(v); }
inline void Put(RWOutStream& s, int16_t v) { s.WriteShort(v); }
inline void Put(RWOutStream& s, uint16_t v) { s.WriteUShort(v); }
inline void Put(RWOutStream& s, int32_t v) { s.WriteLong(v); }
inline void Put(RWOutStream& s, uint32_t v) { s.WriteULong(v); }
inline void Put(RWOutStream& s, float v) { PutReal(s, v); }
inline void Put(RWOutStream& s, const RWCString& v) { v.WriteToStream(s); }
inline void Put(RWOutStream& s, const RWWString& v) { v.WriteToStream(s); }

inline bool Get(RWBinaryFile& f, int8_t& v) {
  char c = 0;
  if (!f.ReadChar(&c)) return false;
  v = static_cast<int8_t>(c);
  return true;
}
inline bool Get(RWBinaryFile& f, uint8_t& v) { return f.ReadUChar(&v); }
inline bool Get(RWBinaryFile& f, char& v) { return f.ReadChar(&v); }
inline bool Get(RWBinaryFile& f, int16_t& v) { return f.ReadShort(&v); }
inline bool Get(RWBinaryFile& f, uint16_t& v) { return f.ReadUShort(&v); }
inline bool Get(RWBinaryFile& f, int32_t& v) { return f.ReadLong(&v); }
inline bool Get(RWBinaryFile& f, uint32_t& v) { return f.ReadULong(&v); }
inline bool Get(RWBinaryFile& f, float& v) { return GetReal(f, v); }
inline bool Get(RWBinaryFile& f, RWCString& v) {
  v.ReadFromFile(f);
  return !GRestoreStopped(f);
}
inline bool Get(RWBinaryFile& f, RWWString& v) {
  v.ReadFromFile(f);
  return !GRestoreStopped(f);
}

inline bool Get(RWInStream& s, int8_t& v) {
  char c = 0;
  if (s.ReadChar(c).HasFailed()) return false;
  v = static_cast<int8_t>(c);
  return true;
}
inline bool Get(RWInStream& s, uint8_t& v) { return !s.ReadUChar(v).HasFailed(); }
inline bool Get(RWInStream& s, char& v) { return !s.ReadChar(v).HasFailed(); }
inline bool Get(RWInStream& s, int16_t& v) { return !s.ReadShort(v).HasFailed(); }
inline bool Get(RWInStream& s, uint16_t& v) { return !s.ReadUShort(v).HasFailed(); }
inline bool Get(RWInStream& s, int32_t& v) { return !s.ReadLong(v).HasFailed(); }
inline bool Get(RWInStream& s, uint32_t& v) { return !s.ReadULong(v).HasFailed(); }
inline bool Get(RWInStream& s, float& v) { return GetReal(s, v); }
inline bool Get(RWInStream& s, RWCString& v) {
  v.ReadFromStream(s);
  return !s.HasFailed();
}
inline bool Get(RWInStream& s, RWWString& v) {
  v.ReadFromStream(s);
  return !s.HasFailed();
}

// Bytes of the binary-file form.
constexpr uint32_t Size(int8_t) { return 1; }
constexpr uint32_t Size(uint8_t) { return 1; }
constexpr uint32_t Size(char) { return 1; }
constexpr uint32_t Size(int16_t) { return 2; }
constexpr uint32_t Size(uint16_t) { return 2; }
constexpr uint32_t Size(int32_t) { return 4; }
constexpr uint32_t Size(uint32_t) { return 4; }
constexpr uint32_t Size(float) { return 4; }
inline uint32_t Size(const RWCString& v) { return 4 + v.Length(); }
inline uint32_t Size(const RWWString& v) { return 4 + 2 * v.Length(); }

// Enumerations are stored as their underlying type.
template <class T>
using Stored = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
template <class T>
using StoredT = typename Stored<T>::type;

// The value as its stored type, without copying strings.
template <class T>
constexpr decltype(auto) AsStored(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v);
  } else {
    return (v);
  }
}

}  // namespace gfields

// Writes to a binary file or a typed stream.
template <class Sink>
class GFieldWriter {
 public:
  static constexpr bool kReading = false;
  static constexpr bool kCounting = false;

  explicit GFieldWriter(Sink& sink) : sink_(sink) {}

  template <class... T>
  bool operator()(T&... values) {
    (gfields::Put(sink_, gfields::AsStored(values)), ...);
    return true;
  }
  bool Int(const int32_t& v) {
    sink_.WriteInt(v);
    return true;
  }
  bool UInt(const uint32_t& v) {
    sink_.WriteUInt(v);
    return true;
  }
  bool Version(uint32_t own) { return (*this)(own); }
  bool VersionWord(uint32_t own, uint32_t& version) {
    version = own;
    return (*this)(own);
  }
  bool Bytes(const void* bytes, size_t n) {
    if (n == 0) return true;
    if constexpr (std::is_same_v<Sink, RWBinaryFile>) {
      sink_.WriteChars(static_cast<const char*>(bytes), n);
    } else {
      sink_.WriteUChars(static_cast<const unsigned char*>(bytes), n);
    }
    return true;
  }
  bool Object(const RWCollectable* object) {
    if constexpr (std::is_same_v<Sink, RWBinaryFile>) WriteObjectPointerToFile(sink_, object);
    else WriteObjectPointerToStream(sink_, object);
    return true;
  }
  // An object the class embeds, saved whole as an object.
  bool Embedded(const RWCollectable& object) {
    if constexpr (std::is_same_v<Sink, RWBinaryFile>) object.WriteObjectToFile(sink_);
    else object.WriteObjectToStream(sink_);
    return true;
  }
  void Refuse(const RWMessageEntry& /*message*/) {}
  bool Ok() const { return true; }
  bool Fits(uint64_t /*n*/) const { return true; }
  Sink& Target() { return sink_; }

 private:
  Sink& sink_;
};

// Counts the bytes of the binary-file form.
class GFieldCounter {
 public:
  static constexpr bool kReading = false;
  static constexpr bool kCounting = true;

  template <class... T>
  bool operator()(T&... values) {
    ((bytes_ += gfields::Size(gfields::AsStored(values))), ...);
    return true;
  }
  bool Int(const int32_t&) { return Add(4); }
  bool UInt(const uint32_t&) { return Add(4); }
  bool Version(uint32_t) { return Add(4); }
  bool VersionWord(uint32_t own, uint32_t& version) {
    version = own;
    return Add(4);
  }
  bool Bytes(const void*, size_t n) { return Add(static_cast<uint32_t>(n)); }
  bool Object(const RWCollectable* object) {
    return Add(object ? object->ObjectStoredSize() : NilCollectable.ObjectStoredSize());
  }
  bool Embedded(const RWCollectable& object) { return Add(object.ObjectStoredSize()); }
  void Refuse(const RWMessageEntry&) {}
  bool Ok() const { return true; }
  bool Fits(uint64_t) const { return true; }
  bool Add(uint32_t n) {
    bytes_ += n;
    return true;
  }
  uint32_t Bytes() const { return bytes_; }

 private:
  uint32_t bytes_ = 0;
};

// Reads from a binary file or a typed stream. Once a read fails every
// later one fails at once and assigns nothing.
template <class Source>
class GFieldReader {
 public:
  static constexpr bool kReading = true;
  static constexpr bool kCounting = false;

  explicit GFieldReader(Source& source) : source_(source) {}

  template <class... T>
  bool operator()(T&... values) {
    if (!ok_) return false;
    std::tuple<gfields::StoredT<T>...> read{};
    if (!std::apply([this](auto&... v) { return (gfields::Get(source_, v) && ...); }, read)) {
      return ok_ = false;
    }
    Assign(read, std::index_sequence_for<T...>{}, values...);
    return true;
  }
  bool Int(int32_t& v) {
    if (!ok_) return false;
    int32_t read = 0;
    if constexpr (std::is_same_v<Source, RWBinaryFile>) ok_ = source_.ReadInt(&read);
    else ok_ = !source_.ReadInt(read).HasFailed();
    if (ok_) v = read;
    return ok_;
  }
  bool UInt(uint32_t& v) {
    if (!ok_) return false;
    uint32_t read = 0;
    if constexpr (std::is_same_v<Source, RWBinaryFile>) ok_ = source_.ReadUInt(&read);
    else ok_ = !source_.ReadUInt(read).HasFailed();
    if (ok_) v = read;
    return ok_;
  }
  // Exactly the class's own version, as MPersistentObject::ReadVersion.
  bool Version(uint32_t own) {
    uint32_t version = 0;
    return (*this)(version) && version == own;
  }
  bool VersionWord(uint32_t /*own*/, uint32_t& version) { return (*this)(version); }
  bool Bytes(void* bytes, size_t n) {
    if (!ok_) return false;
    if (n == 0) return true;
    if constexpr (std::is_same_v<Source, RWBinaryFile>) {
      ok_ = source_.ReadChars(static_cast<char*>(bytes), n);
    } else {
      ok_ = !source_.ReadUChars(static_cast<unsigned char*>(bytes), n).HasFailed();
    }
    return ok_;
  }
  GRestoredMember Member(RWClassID kind) {
    if (!ok_) return {nullptr, false};
    const GRestoredMember member = GRestoreMember(source_, kind);
    if (!member.ok) ok_ = false;
    return member;
  }
  // Restores into an object the class embeds; false when the restore failed.
  bool Embedded(RWCollectable& object) {
    if (!ok_) return false;
    RWCollectable* read = nullptr;
    if constexpr (std::is_same_v<Source, RWBinaryFile>) {
      read = ReadIntoObjectFromFile(source_, &object);
    } else {
      read = ReadIntoObjectFromStream(source_, &object);
    }
    if (read == &object && !GRestoreStopped(source_)) return true;
    // Anything but the object itself (a reference to another) is forged.
    if (!GRestoreStopped(source_)) Refuse(RWMSG_REF);
    return ok_ = false;
  }
  void Refuse(const RWMessageEntry& message) {
    RWReportInputMessage(message);
    GFailRestore(source_);
    ok_ = false;
  }
  // A failed read left the source stopped; refusing without a message
  // fails the restore the same way.
  void Stop() {
    GFailRestore(source_);
    ok_ = false;
  }
  bool Ok() const { return ok_; }
  // n is counted in bytes of the binary-file form. A typed stream may
  // spell values shorter (text), but never in less than a byte per 32-bit
  // value, so a stream is held to a quarter of it.
  bool Fits(uint64_t n) const {
    if constexpr (std::is_same_v<Source, RWBinaryFile>) {
      return rw::RoomFor(rw::BytesLeft(source_.FileSize(), source_.Position()), n, 1);
    } else {
      return rw::RoomFor(source_.BytesAvailable(), n / 4, 1);
    }
  }
  Source& Target() { return source_; }

 private:
  template <class Tuple, size_t... I, class... T>
  static void Assign(Tuple& read, std::index_sequence<I...>, T&... values) {
    ((values = static_cast<T>(std::move(std::get<I>(read)))), ...);
  }

  Source& source_;
  bool ok_ = true;
};

// In the class:    ZK_DECLARE_STORED_FIELDS
// In its .cpp:     ZK_DEFINE_STORED_FIELDS(Class, Base)
//                  template <class Ar> void Class::StoredFields(Ar& ar) { ... }
// Base's part is read and written first, as the stored layout requires.
#define ZK_DECLARE_STORED_FIELDS                                    \
 public:                                                            \
  uint32_t ContentsSize() const override;                           \
  void ReadContentsFromStream(RWInStream& stream) override;         \
  void ReadContentsFromFile(RWBinaryFile& file) override;           \
  void WriteContentsToStream(RWOutStream& stream) const override;   \
  void WriteContentsToFile(RWBinaryFile& file) const override;      \
                                                                    \
 private:                                                           \
  template <class Ar>                                               \
  void StoredFields(Ar& ar);                                        \
                                                                    \
 public:

#define ZK_DEFINE_STORED_FIELDS(Class, Base)                                     \
  uint32_t Class::ContentsSize() const {                                         \
    GFieldCounter counter;                                                       \
    const_cast<Class*>(this)->StoredFields(counter);                             \
    return Base::ContentsSize() + counter.Bytes();                               \
  }                                                                              \
  void Class::WriteContentsToFile(RWBinaryFile& file) const {                    \
    Base::WriteContentsToFile(file);                                             \
    GFieldWriter<RWBinaryFile> writer(file);                                     \
    const_cast<Class*>(this)->StoredFields(writer);                              \
  }                                                                              \
  void Class::WriteContentsToStream(RWOutStream& stream) const {                 \
    Base::WriteContentsToStream(stream);                                         \
    GFieldWriter<RWOutStream> writer(stream);                                    \
    const_cast<Class*>(this)->StoredFields(writer);                              \
  }                                                                              \
  void Class::ReadContentsFromFile(RWBinaryFile& file) {                         \
    Base::ReadContentsFromFile(file);                                            \
    GFieldReader<RWBinaryFile> reader(file);                                     \
    StoredFields(reader);                                                        \
  }                                                                              \
  void Class::ReadContentsFromStream(RWInStream& stream) {                       \
    Base::ReadContentsFromStream(stream);                                        \
    GFieldReader<RWInStream> reader(stream);                                     \
    StoredFields(reader);                                                        \
  }
