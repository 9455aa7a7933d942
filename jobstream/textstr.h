// GTextString: the persistable run of character codes of a text graphic.
// It records how its codes are stored (a byte or 16 bits each) and what
// they mean (a character set, glyph indices or a soft font's download
// codes), and converts itself into another character set.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"

class GCharCodeMap;

// The codes of a string: owned when the string allocated them (or was given
// a block from NewBlock), else borrowed from the caller.
struct GCodeBuffer {
  int32_t owned = 0;
  void* storage = nullptr;  // the owned block
  const void* codes = nullptr;
  uint32_t count = 0;  // codes held

  GCodeBuffer() = default;
  // Borrow the caller's codes.
  GCodeBuffer(const uint8_t* bytes, uint32_t n) : codes(bytes), count(bytes ? n : 0) {}
  GCodeBuffer(const uint16_t* units, uint32_t n) : codes(units), count(units ? n : 0) {}

  // A zeroed block of n codes of the width (1 or 2 bytes) that a buffer may
  // own; null when it cannot be had. Owned buffers are freed with FreeBlock.
  static void* NewBlock(uint32_t n, uint32_t width);
  static void FreeBlock(void* block);
  // An owning buffer over a zeroed block; empty (count 0) when it cannot be
  // had.
  static GCodeBuffer Owned(uint32_t n, uint32_t width);
};

// Character sets of one byte a character: 3 to 12, 14, 15 and 24 to 52.
bool IsSingleByteEncoding(int32_t encoding);

class GTextString : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GTextString)

 public:
  static constexpr RWClassID kClassId = 802;
  static constexpr uint32_t kVersion = 1;
  // Storage forms.
  static constexpr int32_t kBytes = 1;
  static constexpr int32_t kUnits16 = 2;
  // Encodings besides the character sets.
  static constexpr int32_t kGlyphIndices = 1;
  static constexpr int32_t kDownloadCodes = 2;
  static constexpr int32_t kUnicode = 16;

  GTextString() = default;
  // Takes the buffer over as it is (owned or borrowed). A length beyond the
  // buffer's codes is cut to them.
  GTextString(const GCodeBuffer& buffer, uint16_t length, int32_t form, int32_t encoding);
  // An owned copy of the codes.
  GTextString(const GTextString& other);
  // The source's codes in the target encoding, owned (map: the download
  // codes of a back end, or none).
  GTextString(const GTextString& source, int32_t target, GCharCodeMap* map);
  GTextString& operator=(const GTextString&) = delete;
  ~GTextString() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same length, form, encoding and codes.
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint16_t GetLength() const { return length_; }
  int32_t GetStorageForm() const { return form_; }
  int32_t GetEncoding() const { return encoding_; }
  bool IsOwned() const { return buffer_.owned != 0; }
  // The codes (bytes for form 1, 16-bit codes for form 2); null when empty.
  const void* GetUnits() const { return length_ ? buffer_.codes : nullptr; }
  // The code at index, a byte without sign extension or a 16-bit code; 0
  // for another form and beyond the codes.
  uint16_t GetCharAt(uint32_t index) const;
  // Copies borrowed codes into an owned block. When the copy cannot be made
  // the codes are dropped (and that reported) rather than kept pointing at
  // memory the caller may free.
  void OwnData();

 private:
  uint32_t Width() const { return form_ == kUnits16 ? 2 : form_ == kBytes ? 1 : 0; }
  void Free();
  // Makes an owned zeroed buffer of length codes in the form; false when it
  // cannot be had (the string is left empty).
  bool MakeOwned(uint32_t length, int32_t form);
  void Put(uint32_t index, uint16_t code);

  GCodeBuffer buffer_;
  uint16_t length_ = 0;
  int32_t form_ = 0;
  int32_t encoding_ = 0;
};
