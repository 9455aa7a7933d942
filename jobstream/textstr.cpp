/*
 * Holds a run of character codes in bytes or 16-bit units, borrowed or owned, and copies,
 * converts, compares and streams it. Constructors that copy or convert, and reading from a stream,
 * call MakeOwned to set form, length and a zeroed block, then fill it through Put; reads go
 * through GetCharAt, which works for either form. Conversion between two character sets passes
 * through Unicode. If a block cannot be had, the string ends up empty and the loss is reported.
 */
#include "jobstream/textstr.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "jobstream/codemap.h"
#include "jobstream/unicode.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GTextString, GTextString::kClassId, "GTextString")

// ---------------------------------------------------------------- GCodeBuffer

void* GCodeBuffer::NewBlock(uint32_t n, uint32_t width) {
  if (n == 0 || width == 0) return nullptr;
  // Widened before multiplying so that the size cannot wrap in 32 bits; nothrow makes a failure
  // come back as null.
  void* block = ::operator new[](size_t(n) * width, std::nothrow);
  if (block) std::memset(block, 0, size_t(n) * width);
  return block;
}

void GCodeBuffer::FreeBlock(void* block) { ::operator delete[](block); }

GCodeBuffer GCodeBuffer::Owned(uint32_t n, uint32_t width) {
  GCodeBuffer buffer;
  buffer.storage = NewBlock(n, width);
  // Callers test owned to learn of a failure. A count of 0 looks the same, since NewBlock returns
  // null for it.
  if (!buffer.storage) return buffer;
  buffer.owned = 1;
  buffer.codes = buffer.storage;
  buffer.count = n;
  return buffer;
}

bool IsSingleByteEncoding(int32_t encoding) {
  return (encoding >= 3 && encoding <= 12) || encoding == 14 || encoding == 15 ||
         (encoding >= 24 && encoding <= 52);
}

// ---------------------------------------------------------------- GTextString

GTextString::GTextString(const GCodeBuffer& buffer, uint16_t length, int32_t form, int32_t encoding)
    : buffer_(buffer), length_(length), form_(form), encoding_(encoding) {
  // Codes are only ever read for the two forms that have them.
  if (Width() != 0) length_ = static_cast<uint16_t>(std::min<uint32_t>(length, buffer_.codes ? buffer_.count : 0));
}

GTextString::GTextString(const GTextString& other)
    : MPersistentObject(other), encoding_(other.encoding_) {
  if (!MakeOwned(other.length_, other.form_)) return;
  for (uint32_t i = 0; i < length_; ++i) Put(i, other.GetCharAt(i));
}

GTextString::GTextString(const GTextString& source, int32_t target, GCharCodeMap* map)
    : encoding_(target) {
  const int32_t from = source.encoding_;
  const uint16_t length = source.length_;
  // The same encoding needs no conversion, so the storage form is kept as well.
  if (target == from) {
    if (!MakeOwned(length, source.form_)) return;
    for (uint32_t i = 0; i < length_; ++i) Put(i, source.GetCharAt(i));
    return;
  }
  if (target == kDownloadCodes && source.Width() != 0) {
    if (!MakeOwned(length, source.form_)) return;
    for (uint32_t i = 0; i < length_; ++i) {
      const uint16_t code = source.GetCharAt(i);
      // Only 16-bit codes go through the map; bytes, and all codes when there is no map, are taken
      // unchanged.
      Put(i, source.form_ == kUnits16 && map ? map->Map(code) : code);
    }
    return;
  }
  // Glyph indices and download codes mean nothing in another set.
  if (from == kGlyphIndices || from == kDownloadCodes || target == kGlyphIndices ||
      target == kDownloadCodes) {
    // The result keeps the source's length, but its codes are all 0.
    MakeOwned(length, kBytes);
    return;
  }
  // Only Unicode going to a single-byte set is stored as bytes. From set 4 to set 3 the result has
  // 16-bit units although its codes are single-byte ones.
  const int32_t form = from == kUnicode && IsSingleByteEncoding(target) ? kBytes : kUnits16;
  if (!MakeOwned(length, form)) return;
  // Without a converter the codes stay 0.
  GCodePageConverter* converter = GetCodePageConverter();
  if (!converter) return;
  for (uint32_t i = 0; i < length_; ++i) {
    const uint16_t code = source.GetCharAt(i);
    if (target == kUnicode) {
      Put(i, converter->ToUnicode(code, from));
      continue;
    }
    // A code of another character set goes through Unicode first.
    const uint16_t unicode = from == kUnicode ? code : converter->ToUnicode(code, from);
    const uint16_t converted = converter->FromUnicode(unicode, target);
    Put(i, form == kBytes ? (converted & 0xFF) : converted);
  }
}

GTextString::~GTextString() { Free(); }

void GTextString::Free() {
  if (buffer_.owned) GCodeBuffer::FreeBlock(buffer_.storage);
  // Clearing the buffer makes a second Free harmless. length_ is left alone, so the caller has to
  // set it.
  buffer_ = GCodeBuffer();
}

bool GTextString::MakeOwned(uint32_t length, int32_t form) {
  Free();
  // The form must be set before Width is asked, as the width follows from it.
  form_ = form;
  length_ = 0;
  if (Width() == 0) {
    // No codes are kept for other forms; the length still says how many.
    length_ = static_cast<uint16_t>(length);
    return false;
  }
  // An empty string needs no block and is a success; Owned would return it looking like a failure.
  if (length == 0) return true;
  buffer_ = GCodeBuffer::Owned(length, Width());
  if (!buffer_.owned) {
    RWReportInputError(RWEnvironmentError("Out of memory: the codes of a text were dropped"));
    return false;
  }
  length_ = static_cast<uint16_t>(length);
  return true;
}

void GTextString::Put(uint32_t index, uint16_t code) {
  // Nothing is checked here: MakeOwned must have succeeded and index must lie below the length. In
  // a byte string only the low byte of code is kept.
  if (form_ == kUnits16) {
    static_cast<uint16_t*>(buffer_.storage)[index] = code;
  } else {
    static_cast<uint8_t*>(buffer_.storage)[index] = static_cast<uint8_t>(code);
  }
}

uint16_t GTextString::GetCharAt(uint32_t index) const {
  if (index >= length_ || index >= buffer_.count || !buffer_.codes) return 0;
  if (form_ == kBytes) return static_cast<const uint8_t*>(buffer_.codes)[index];
  if (form_ == kUnits16) return static_cast<const uint16_t*>(buffer_.codes)[index];
  return 0;
}

void GTextString::OwnData() {
  if (buffer_.owned || length_ == 0 || Width() == 0) return;
  // Keeps the caller's pointer, which the next line overwrites and the copy still needs.
  const GCodeBuffer borrowed = buffer_;
  buffer_ = GCodeBuffer::Owned(length_, Width());
  if (!buffer_.owned) {
    length_ = 0;
    RWReportInputError(RWEnvironmentError("Out of memory: the codes of a text were dropped"));
    return;
  }
  std::memcpy(buffer_.storage, borrowed.codes, size_t(length_) * Width());
}

bool GTextString::IsKindOf(RWClassID id) const { return id == kClassId || MPersistentObject::IsKindOf(id); }

bool GTextString::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* theirs = static_cast<const GTextString*>(other);
  if (length_ != theirs->length_ || form_ != theirs->form_ || encoding_ != theirs->encoding_) {
    return false;
  }
  // Form and length already agree, so the same address means the same codes.
  if (buffer_.codes == theirs->buffer_.codes) return true;
  for (uint32_t i = 0; i < length_; ++i) {
    if (GetCharAt(i) != theirs->GetCharAt(i)) return false;
  }
  return true;
}

ZK_DEFINE_STORED_FIELDS(GTextString, MPersistentObject)

template <class Ar>
void GTextString::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint16_t length = length_;
  int32_t form = form_;
  int32_t encoding = encoding_;
  // Read into locals, so that a stream that ends early leaves the string as it was.
  if (!ar(length, form, encoding)) return;
  const uint32_t width = form == kUnits16 ? 2 : form == kBytes ? 1 : 0;
  if constexpr (Ar::kReading) {
    // Checked before any code is read: 65535 units need 131070 bytes.
    if (!ar.Fits(uint64_t(length) * width)) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    // Read while the data lasts; nothing changes until all arrived.
    std::vector<uint16_t> read;
    for (uint32_t i = 0; width != 0 && i < length; ++i) {
      uint16_t code = 0;
      if (width == 1) {
        uint8_t byte = 0;
        if (!ar(byte)) return;
        code = byte;
      } else if (!ar(code)) {
        return;
      }
      read.push_back(code);
    }
    // MakeOwned also returns false for a form without codes, which is no error; only a block that
    // was needed and not had refuses the stream.
    if (!MakeOwned(length, form) && width != 0 && length != 0) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    encoding_ = encoding;
    for (uint32_t i = 0; i < read.size(); ++i) Put(i, read[i]);
  } else {
    // GetCharAt serves borrowed and owned codes alike, so a string can be written without calling
    // OwnData first.
    for (uint32_t i = 0; width != 0 && i < length; ++i) {
      if (width == 1) {
        uint8_t byte = static_cast<uint8_t>(GetCharAt(i));
        ar(byte);
      } else {
        uint16_t code = GetCharAt(i);
        ar(code);
      }
    }
  }
}
