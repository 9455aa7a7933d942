/*
 * Keeps font tables in numbered slots and glyphs in pages that are allocated on demand, each with
 * blocks of bytes it owns, and copies, merges, compares and streams them. Incoming buffers and
 * nodes are consumed by the call that takes them, whether they are kept or not, and what is
 * already cached wins over what arrives later. Puts and merges that move something raise one
 * process-wide change count. Reading from a stream first empties the object and then fills it
 * piece by piece.
 */
#include "jobstream/ttcache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "persist/fieldmem.h"

RW_DEFINE_COLLECTABLE(GGlyphCacheNode, GGlyphCacheNode::kClassId, "GGlyphCacheNode")
RW_DEFINE_COLLECTABLE(GTTTableCache, GTTTableCache::kClassId, "GTTTableCache")
RW_DEFINE_COLLECTABLE(GGlyphCache, GGlyphCache::kClassId, "GGlyphCache")

namespace {

// Relaxed order is enough for a bare count: comparing two readings shows whether a change was
// noted between them, but it does not make other data visible across threads.
std::atomic<uint64_t> fontDataChanges{0};

uint8_t* CopyOf(const uint8_t* bytes, uint32_t length) {
  // Null and empty both give null, so a copy has a block only where there are bytes to hold.
  if (!bytes || length == 0) return nullptr;
  uint8_t* copy = new uint8_t[length];
  std::memcpy(copy, bytes, length);
  return copy;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  // Equal pointers cover the case where both are null. A null and a non-null block differ even at
  // length 0.
  if (a == b) return true;
  if (!a || !b) return false;
  return std::memcmp(a, b, length) == 0;
}

// Takes the buffer's bytes (the block itself when it owns it) and deletes it.
uint8_t* Adopt(GByteBuffer* buffer, uint32_t& length) {
  length = 0;
  if (!buffer) return nullptr;
  // The length is fetched first, while the buffer still holds its data. If no block comes back,
  // length stays 0, which keeps null and 0 together.
  const uint32_t n = buffer->GetLength();
  uint8_t* block = buffer->TakeData();
  delete buffer;
  if (block) length = n;
  return block;
}

// A stored blob of `length` bytes. The bytes must be there before the block
// is allocated; where the source cannot tell how much remains they are read
// in pieces while they last.
template <class Ar>
bool ReadBlob(Ar& ar, uint32_t length, uint8_t*& out) {
  out = nullptr;
  if (length == 0) return true;
  if (!ar.Fits(length)) {
    ar.Refuse(RWMSG_STREAM);
    return false;
  }
  std::vector<uint8_t> read;
  // Reads at most 65536 bytes at a time: a length of 150000 arrives as 65536, 65536 and 18928. A
  // length larger than the data fails at the first missing piece instead of reserving everything
  // beforehand.
  for (uint32_t at = 0; at < length;) {
    const uint32_t piece = std::min<uint32_t>(length - at, 1u << 16);
    read.resize(at + piece);
    if (!ar.Bytes(read.data() + at, piece)) return false;
    at += piece;
  }
  // The vector may have spare room and frees itself, so the bytes move to a block of the exact
  // size that the owner releases with delete[].
  out = CopyOf(read.data(), length);
  return true;
}

}  // namespace

uint64_t GFontDataChangeCount() { return fontDataChanges.load(std::memory_order_relaxed); }

void GNoteFontDataChange() { fontDataChanges.fetch_add(1, std::memory_order_relaxed); }

// ------------------------------------------------------------ GGlyphCacheNode

GGlyphCacheNode::GGlyphCacheNode(GByteBuffer* data, GByteBuffer* image) {
  data_ = Adopt(data, dataLength_);
  image_ = Adopt(image, imageLength_);
}

GGlyphCacheNode::GGlyphCacheNode(const GGlyphCacheNode& other)
    : MPersistentObject(other),
      dataLength_(other.dataLength_),
      data_(CopyOf(other.data_, other.dataLength_)),
      imageLength_(other.imageLength_),
      image_(CopyOf(other.image_, other.imageLength_)) {}

GGlyphCacheNode::~GGlyphCacheNode() { Free(); }

void GGlyphCacheNode::Free() {
  delete[] data_;
  delete[] image_;
  data_ = image_ = nullptr;
  dataLength_ = imageLength_ = 0;
}

bool GGlyphCacheNode::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GGlyphCacheNode::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* b = static_cast<const GGlyphCacheNode*>(other);
  // The data bytes decide; the image is not compared.
  return dataLength_ == b->dataLength_ && SameBytes(data_, b->data_, dataLength_);
}

// Takes other over and fills only the parts missing here: a node with data but no image keeps its
// data and gains the image. Unless other is this node, it is deleted and must not be used
// afterwards.
void GGlyphCacheNode::MergeFrom(GGlyphCacheNode* other) {
  if (!other || other == this) return;
  if (!data_ && other->data_) {
    data_ = other->data_;
    dataLength_ = other->dataLength_;
    // Cleared so that deleting other below does not free the block that has just moved here.
    other->data_ = nullptr;
    other->dataLength_ = 0;
  }
  if (!image_ && other->image_) {
    image_ = other->image_;
    imageLength_ = other->imageLength_;
    other->image_ = nullptr;
    other->imageLength_ = 0;
  }
  delete other;
}

GByteBuffer* GGlyphCacheNode::GetData() const {
  // Each call creates a new buffer object on the node's own block and hands it to the caller;
  // without data there is none.
  return data_ ? new GByteBuffer(data_, dataLength_, 0) : nullptr;
}

GByteBuffer* GGlyphCacheNode::GetImage() const {
  return image_ ? new GByteBuffer(image_, imageLength_, 0) : nullptr;
}

ZK_DEFINE_STORED_FIELDS(GGlyphCacheNode, MPersistentObject)

template <class Ar>
void GGlyphCacheNode::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    Free();
    uint32_t length = 0;
    if (!ar(length) || !ReadBlob(ar, length, data_)) return;
    // Set only after the bytes have arrived, so a read that breaks off leaves no length without a
    // block.
    dataLength_ = data_ ? length : 0;
    if (!ar(length) || !ReadBlob(ar, length, image_)) return;
    imageLength_ = image_ ? length : 0;
  } else {
    ar(dataLength_);
    if (data_) ar.Bytes(data_, dataLength_);
    ar(imageLength_);
    if (image_) ar.Bytes(image_, imageLength_);
  }
}

// -------------------------------------------------------------- GTTTableCache

GTTTableCache::GTTTableCache(const GTTTableCache& other)
    : MPersistentObject(other), putCount_(other.putCount_) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    // The loaded mark is copied by itself because a slot can be loaded and still have no data.
    slots_[i].loaded = other.slots_[i].loaded;
    slots_[i].length = other.slots_[i].length;
    slots_[i].data = CopyOf(other.slots_[i].data, other.slots_[i].length);
  }
}

GTTTableCache::~GTTTableCache() { Free(); }

void GTTTableCache::Free() {
  for (Slot& slot : slots_) {
    delete[] slot.data;
    // Back to the empty state, so the slots can be filled again or freed once more.
    slot = Slot{};
  }
}

bool GTTTableCache::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GTTTableCache::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* b = static_cast<const GTTTableCache*>(other);
  for (uint32_t i = 0; i < kSlots; ++i) {
    const Slot& x = slots_[i];
    const Slot& y = b->slots_[i];
    if (x.loaded != y.loaded || x.length != y.length || !SameBytes(x.data, y.data, x.length)) {
      return false;
    }
  }
  return true;
}

void GTTTableCache::Put(uint32_t index, GByteBuffer* buffer) {
  ++putCount_;
  GNoteFontDataChange();
  // The first table put in a slot stays; a later one is deleted, though the put has been counted
  // and noted. The range test has to come before the slot is looked at.
  if (index >= kSlots || slots_[index].loaded) {
    delete buffer;
    return;
  }
  Slot& slot = slots_[index];
  // A null buffer still leaves the slot loaded, with length 0. Get then returns an empty buffer,
  // whereas for a slot not loaded it returns null.
  slot.data = Adopt(buffer, slot.length);
  slot.loaded = 1;
}

GByteBuffer* GTTTableCache::Get(uint32_t index) const {
  if (!IsLoaded(index)) return nullptr;
  const Slot& slot = slots_[index];
  return new GByteBuffer(slot.data, slot.data ? slot.length : 0, 0);
}

uint32_t GTTTableCache::GetLoadedCount() const {
  return static_cast<uint32_t>(
      std::count_if(std::begin(slots_), std::end(slots_), [](const Slot& s) { return s.loaded != 0; }));
}

void GTTTableCache::MergeFrom(GTTTableCache& other) {
  if (&other == this) return;
  for (uint32_t i = 0; i < kSlots; ++i) {
    Slot& theirs = other.slots_[i];
    // A slot loaded on both sides is left as it is, and the other cache keeps its table.
    if (!theirs.loaded || slots_[i].loaded) continue;
    slots_[i] = theirs;
    // The block now belongs to this cache; without the reset both destructors would free it.
    theirs = Slot{};
    GNoteFontDataChange();
  }
}

ZK_DEFINE_STORED_FIELDS(GTTTableCache, MPersistentObject)

template <class Ar>
void GTTTableCache::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint8_t slots = kSlots;
  if constexpr (Ar::kReading) {
    Free();
    putCount_ = 0;
    if (!ar(slots)) return;
    // The slots follow without numbers of their own, so a stream with another slot count cannot be
    // matched to them and is refused.
    if (slots != kSlots) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    if (!ar(putCount_)) return;
    for (Slot& slot : slots_) {
      int32_t loaded = 0;
      if (!ar(loaded)) return;
      // For an unloaded slot only the mark was written, so no length follows.
      if (loaded != 1) continue;
      uint32_t length = 0;
      if (!ar(length) || !ReadBlob(ar, length, slot.data)) return;
      // Marked only after the blob was read; a failed read leaves the slot unloaded.
      slot.loaded = 1;
      slot.length = slot.data ? length : 0;
    }
  } else {
    ar(slots, putCount_);
    for (Slot& slot : slots_) {
      // Written as exactly 0 or 1, because the reader accepts only 1 as loaded.
      int32_t loaded = slot.loaded ? 1 : 0;
      ar(loaded);
      if (!loaded) continue;
      ar(slot.length);
      if (slot.data) ar.Bytes(slot.data, slot.length);
    }
  }
}

// ---------------------------------------------------------------- GGlyphCache

GGlyphCache::GGlyphCache(const GGlyphCache& other)
    : MPersistentObject(other), putCount_(other.putCount_), glyphCount_(other.glyphCount_) {
  for (uint32_t p = 0; p < kPages; ++p) {
    if (!other.pages_[p]) continue;
    // Pages are made only where the source has them. The glyph count was already copied above, so
    // this loop does not count.
    Page* page = PageFor(p);
    for (uint32_t i = 0; i < kPlaces; ++i) {
      // A clone keeps the node's own class (bitmap nodes carry a box).
      if ((*other.pages_[p])[i]) (*page)[i] = static_cast<GGlyphCacheNode*>((*other.pages_[p])[i]->Clone());
    }
  }
}

GGlyphCache::~GGlyphCache() { Free(); }

void GGlyphCache::Free() {
  for (Page*& page : pages_) {
    if (!page) continue;
    // The nodes go before their page, as the page holds the only pointers to them here.
    for (GGlyphCacheNode* node : *page) delete node;
    delete[] page;
    page = nullptr;
  }
  glyphCount_ = 0;
}

GGlyphCache::Page* GGlyphCache::PageFor(uint32_t page) {
  if (!pages_[page]) {
    // Page is itself an array type, so new Page[1] is what yields a Page pointer, and Free must
    // match it with delete[]. The places start out undefined and are set to null next. The caller
    // has to keep page below kPages.
    pages_[page] = new Page[1];
    std::fill(std::begin(*pages_[page]), std::end(*pages_[page]), nullptr);
  }
  return pages_[page];
}

bool GGlyphCache::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GGlyphCache::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* b = static_cast<const GGlyphCache*>(other);
  for (uint32_t p = 0; p < kPages; ++p) {
    // The negations reduce both pointers to present or absent, so a page found on one side only
    // settles the answer before any place is read.
    if (!pages_[p] != !b->pages_[p]) return false;
    if (!pages_[p]) continue;
    for (uint32_t i = 0; i < kPlaces; ++i) {
      const GGlyphCacheNode* x = (*pages_[p])[i];
      const GGlyphCacheNode* y = (*b->pages_[p])[i];
      if (!x != !y) return false;
      if (x && !x->IsEqualTo(y)) return false;
    }
  }
  return true;
}

bool GGlyphCache::Put(uint32_t glyph, GGlyphCacheNode* node) {
  // Refused before anything is counted. The node is deleted here because the caller has already
  // given it up.
  if (glyph >= kGlyphLimit) {
    delete node;
    RWReportInputError(RWEnvironmentError("[GLYPH] Glyph index beyond the glyph cache"));
    return false;
  }
  ++putCount_;
  GNoteFontDataChange();
  // A null node counts as a put but stores nothing and creates no page.
  if (!node) return true;
  Page* page = PageFor(glyph / kPlaces);
  // The quotient picks the page and the remainder the place: with 256 places a page, glyph 300
  // would be page 1, place 44.
  GGlyphCacheNode*& place = (*page)[glyph % kPlaces];
  if (place) {
    // The node already cached stays at its address, so pointers from Get remain good; the new one
    // is used up. The glyph count rises only for a place that was empty.
    place->MergeFrom(node);
  } else {
    place = node;
    ++glyphCount_;
  }
  return true;
}

// Returns the cache's own node, which the caller must not delete. Looking up a glyph never creates
// a page.
GGlyphCacheNode* GGlyphCache::Get(uint32_t glyph) const {
  if (glyph >= kGlyphLimit) return nullptr;
  const Page* page = pages_[glyph / kPlaces];
  return page ? (*page)[glyph % kPlaces] : nullptr;
}

void GGlyphCache::MergeFrom(GGlyphCache& other) {
  if (&other == this) return;
  for (uint32_t p = 0; p < kPages; ++p) {
    if (!other.pages_[p]) continue;
    for (uint32_t i = 0; i < kPlaces; ++i) {
      GGlyphCacheNode*& theirs = (*other.pages_[p])[i];
      if (!theirs) continue;
      // Reached only when there is a node to offer, so an empty page of the other cache does not
      // create one here.
      GGlyphCacheNode*& mine = (*PageFor(p))[i];
      if (mine) continue;
      mine = theirs;
      // Each node has one owner, so the place it left is cleared and both counts change together.
      // Glyphs present on both sides stay where they are.
      theirs = nullptr;
      ++glyphCount_;
      --other.glyphCount_;
      GNoteFontDataChange();
    }
  }
}

ZK_DEFINE_STORED_FIELDS(GGlyphCache, MPersistentObject)

template <class Ar>
void GGlyphCache::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint16_t pages = kPages;
  uint16_t places = kPlaces;
  if constexpr (Ar::kReading) {
    Free();
    putCount_ = 0;
    if (!ar(pages, places)) return;
    // Glyph numbers are not stored but follow from page and place, so both sizes must match or
    // glyphs would land under wrong numbers.
    if (pages != kPages || places != kPlaces) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    if (!ar(putCount_)) return;
    for (uint32_t p = 0; p < kPages; ++p) {
      int32_t present = 0;
      if (!ar(present)) return;
      if (present != 1) continue;
      for (uint32_t i = 0; i < kPlaces; ++i) {
        int32_t nodePresent = 0;
        if (!ar(nodePresent)) return;
        if (nodePresent != 1) continue;
        const GRestoredMember node = GOwnedMember(ar, GGlyphCacheNode::kClassId, false);
        // Stored before ok is tested, so that an object returned along with a failure still has an
        // owner and is freed with the cache.
        if (node.object) {
          (*PageFor(p))[i] = static_cast<GGlyphCacheNode*>(node.object);
          // The count is not in the stream and is rebuilt here, one for each node restored.
          ++glyphCount_;
        }
        if (!node.ok) return;
      }
    }
  } else {
    ar(pages, places, putCount_);
    for (Page* page : pages_) {
      // A missing page costs a single 0 mark; a present one is followed by a mark for each place,
      // and by the node where there is one.
      int32_t present = page ? 1 : 0;
      ar(present);
      if (!page) continue;
      for (GGlyphCacheNode* node : *page) {
        int32_t nodePresent = node ? 1 : 0;
        ar(nodePresent);
        if (node) ar.Object(node);
      }
    }
  }
}
