// What a TrueType font file has read, kept so that it outlives the engine's
// font objects and travels with the font-state files of spooled pages:
// GTTTableCache holds whole tables by table index, GGlyphCache one
// GGlyphCacheNode per glyph (its glyf bytes and, when the renderer made one,
// its glyph image). Nothing is ever evicted.
#pragma once

#include <cstdint>

#include "persist/bytebuf.h"
#include "persist/fields.h"
#include "persist/pobject.h"

// Every change of font data that a font-state file holds (glyph and table
// caches, TrueType files, font records) counts here, so that a job's font
// database can tell, without writing itself out, that its saved form may
// differ from the last one.
uint64_t GFontDataChangeCount();
void GNoteFontDataChange();

class GGlyphCacheNode : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GGlyphCacheNode)

 public:
  static constexpr RWClassID kClassId = 870;
  static constexpr uint32_t kVersion = 1;

  GGlyphCacheNode() = default;
  // Takes over the bytes of both buffers (either may be null) and deletes
  // the buffers.
  GGlyphCacheNode(GByteBuffer* data, GByteBuffer* image);
  GGlyphCacheNode(const GGlyphCacheNode& other);
  GGlyphCacheNode& operator=(const GGlyphCacheNode&) = delete;
  ~GGlyphCacheNode() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Data blobs only; the images are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Takes each blob this node lacks from other, then deletes other.
  void MergeFrom(GGlyphCacheNode* other);
  // New buffers viewing the blobs (the caller deletes them); null when empty.
  GByteBuffer* GetData() const;
  uint32_t GetDataLength() const { return dataLength_; }
  GByteBuffer* GetImage() const;
  uint32_t GetImageLength() const { return imageLength_; }
  const uint8_t* DataBytes() const { return data_; }
  const uint8_t* ImageBytes() const { return image_; }

 private:
  void Free();

  uint32_t dataLength_ = 0;
  uint8_t* data_ = nullptr;  // owned
  uint32_t imageLength_ = 0;
  uint8_t* image_ = nullptr;  // owned
};

class GTTTableCache : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GTTTableCache)

 public:
  static constexpr RWClassID kClassId = 872;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kSlots = 26;

  GTTTableCache() = default;
  GTTTableCache(const GTTTableCache& other);
  GTTTableCache& operator=(const GTTTableCache&) = delete;
  ~GTTTableCache() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Takes over the buffer's bytes into an unloaded slot and deletes the
  // buffer; a slot that is loaded already, or an index past the slots,
  // keeps what it has (the buffer is deleted all the same).
  void Put(uint32_t index, GByteBuffer* buffer);
  // A new buffer viewing the slot (an empty one for a cached absent table);
  // null when the slot is not loaded.
  GByteBuffer* Get(uint32_t index) const;
  bool IsLoaded(uint32_t index) const { return index < kSlots && slots_[index].loaded != 0; }
  uint32_t GetLength(uint32_t index) const { return index < kSlots ? slots_[index].length : 0; }
  const uint8_t* GetBytes(uint32_t index) const { return index < kSlots ? slots_[index].data : nullptr; }
  uint32_t GetPutCount() const { return putCount_; }
  uint32_t GetLoadedCount() const;
  // Moves every slot other has loaded and this one lacks.
  void MergeFrom(GTTTableCache& other);

 private:
  struct Slot {
    int32_t loaded = 0;
    uint32_t length = 0;
    uint8_t* data = nullptr;  // owned
  };
  void Free();

  uint32_t putCount_ = 0;
  Slot slots_[kSlots];
};

class GGlyphCache : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GGlyphCache)

 public:
  static constexpr RWClassID kClassId = 869;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kPages = 256;
  static constexpr uint32_t kPlaces = 256;
  // Glyph indices the pages can hold.
  static constexpr uint32_t kGlyphLimit = kPages * kPlaces;

  GGlyphCache() = default;
  GGlyphCache(const GGlyphCache& other);
  GGlyphCache& operator=(const GGlyphCache&) = delete;
  ~GGlyphCache() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Stores the node (a present node merges it); false, with the node
  // deleted and the input reported, for a glyph past the pages.
  bool Put(uint32_t glyph, GGlyphCacheNode* node);
  // The node (borrowed) or null.
  GGlyphCacheNode* Get(uint32_t glyph) const;
  uint32_t GetPutCount() const { return putCount_; }
  // Kept as nodes come and go: a capture asks it before and after every
  // glyph.
  uint32_t GetGlyphCount() const { return glyphCount_; }
  // Moves every node of other whose place here is empty.
  void MergeFrom(GGlyphCache& other);

 private:
  using Page = GGlyphCacheNode*[kPlaces];
  void Free();
  Page* PageFor(uint32_t page);

  uint32_t putCount_ = 0;
  uint32_t glyphCount_ = 0;  // not stored: the nodes held
  Page* pages_[kPages] = {};
};
