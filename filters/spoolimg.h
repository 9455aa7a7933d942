// The images of a spooled document, kept once. An application draws the
// same picture again and again (a logo, a letterhead, a photograph on every
// page); each page file holding its own raw copy made the spool larger than
// the job. GSpooledImages keeps each distinct image's pixels once, in one
// file of the document's spool folder; a page stores a GSpooledBitmapImp,
// the image's description with the place of its pixels in that file.
//
// The pages of the document and the spooling filter hold the store; its file
// goes when the last of them lets go (a killed job's file goes with its spool
// folder). Reads answer pixels only from a store that is alive in this
// process, at a place it wrote, of the size and hash it wrote there: a
// stored reference of forged data, or one whose store is gone, restores
// nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jobstream/bitmap.h"
#include "jobstream/raster.h"
#include "persist/fields.h"

class GSpoolDirectory;

using GSpooledPixels = std::shared_ptr<const std::vector<uint8_t>>;

class GSpooledImages : public std::enable_shared_from_this<GSpooledImages> {
 public:
  // Images smaller than this stay in the page: not worth a reference.
  static constexpr uint32_t kSmallestKept = 4096;
  // Pixels a store keeps in memory besides the file, for comparing and
  // replaying without reading the file (512 KB), the images used last; the
  // rest is read from the file when asked for. Answers the budget before
  // the call.
  static uint64_t SetMemoryBudget(uint64_t bytes);

  // Creates the file (name in the spool folder, which the store keeps); null
  // when it cannot be made.
  static std::shared_ptr<GSpooledImages> Make(const std::string& name,
                                              std::shared_ptr<GSpoolDirectory> directory);
  ~GSpooledImages();
  GSpooledImages(const GSpooledImages&) = delete;
  GSpooledImages& operator=(const GSpooledImages&) = delete;

  const std::string& Name() const { return name_; }

  // A handle on the same picture whose pixels are kept here (written the
  // first time, named by later equal images); the image itself when it is
  // not a plain whole image worth it or the file cannot take it.
  GBitmap Keep(const GBitmap& image);

  // The pixels the store of file name wrote at offset, when they have this
  // size and hash; null otherwise.
  static GSpooledPixels Pixels(const std::string& name, uint64_t offset, uint32_t size, uint64_t hash);
  // Whether pixels are the copy the live store of file name keeps in its
  // memory for offset (counted against its budget), not pixels read back
  // for a reader alone.
  static bool IsKeptCopy(const std::string& name, uint64_t offset, const GSpooledPixels& pixels);

  static uint64_t Hash(const uint8_t* data, size_t size);

 private:
  struct Entry {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint64_t hash = 0;
    GSpooledPixels kept;                               // within the budget
    uint64_t lastUse = 0;                              // of the kept pixels
    std::weak_ptr<const std::vector<uint8_t>> shared;  // while readers hold it
  };

  GSpooledImages(std::string name, int fd, std::shared_ptr<GSpoolDirectory> directory);
  // The entry's pixels from memory or the file (under the lock).
  GSpooledPixels PixelsOf(Entry& entry);
  // The entry whose pixels equal size bytes at data, found through the
  // buffer the last images kept were drawn from (under the lock); null
  // when none was drawn from it or its bytes changed since.
  Entry* FromKnownBuffer(const uint8_t* data, uint32_t size, GSpooledPixels& pixels);
  // Whether the entry's pixels are the entry's size of bytes at data (under
  // the lock); pixels are those in memory, or null when the file's were
  // compared there.
  bool Matches(Entry& entry, const uint8_t* data, GSpooledPixels& pixels);
  // Notes that the entry at offset was kept from data (under the lock).
  void NoteBuffer(const uint8_t* data, uint32_t size, uint64_t offset);
  void KeepInMemory(Entry& entry, const GSpooledPixels& pixels);
  // Lets the pixels used least recently go until size more fit the budget,
  // those only the store holds (what readers hold stays counted); whether
  // they fit.
  bool MakeRoom(uint64_t size);

  std::string name_;
  int fd_ = -1;
  std::shared_ptr<GSpoolDirectory> directory_;
  std::mutex lock_;
  std::map<uint64_t, Entry> entries_;           // by offset
  std::multimap<uint64_t, uint64_t> byHash_;    // hash to offset
  // An application draws a picture on every page from the same buffer:
  // the buffers of the last few images kept, each with the entry it held.
  // A buffer met again is compared with its entry's pixels at once, with
  // no hash of the image first.
  struct Buffer {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint64_t offset = 0;
  };
  static constexpr size_t kKnownBuffers = 4;
  Buffer buffers_[kKnownBuffers];
  size_t nextBuffer_ = 0;
  uint64_t end_ = 0;
  uint64_t keptBytes_ = 0;
  uint64_t uses_ = 0;
  bool failed_ = false;
};

// An image whose pixels a GSpooledImages keeps. Stored form: the image's
// own stored form without its pixel bytes, then u32 version 1, the store's
// file name, u32 offset low and high words, u32 hash low and high words.
class GSpooledBitmapImp : public GBitmapImp {
  RW_DECLARE_COLLECTABLE(GSpooledBitmapImp)

 public:
  static constexpr RWClassID kClassId = 554;
  static constexpr uint32_t kVersion = 1;

  GSpooledBitmapImp() = default;
  // image's description; its pixels borrowed from the store's copy in
  // memory when there is one (held here), else from image (the handle
  // keeps them).
  GSpooledBitmapImp(const GBitmap& image, std::string name, uint64_t offset, uint64_t hash,
                    GSpooledPixels pixels = nullptr);
  GSpooledBitmapImp(const GSpooledBitmapImp& other) = default;
  ~GSpooledBitmapImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Whether the pixels are the store's copy in memory, which it counts
  // against its budget (else the image itself holds them, or pixels read
  // back that nothing counts).
  bool HoldsStoreCopy() const;
  // Whether an image's pixels are counted somewhere: in its own stored
  // form, or in the image store's memory.
  static bool PixelsCounted(const GBitmap& image);

 protected:
  bool PixelsKeptApart() const override { return true; }
  bool PixelsHeld() const override { return pixels_ != nullptr; }

 private:
  RWCString name_;
  uint64_t offset_ = 0;
  uint64_t hash_ = 0;
  GSpooledPixels pixels_;  // read back, or the store's copy
  GBitmap source_;         // written, without the store's copy
};

// A band of a raster page as its page file keeps it. A band has the
// device's size and is mostly background: each row is kept as the spans
// that differ from the band's background byte, or as a mark when it repeats
// the row above, which costs one pass over the pixels where a codec costs
// many. Read back, it stays packed and makes each row as it is read: a walk
// that does not look at the pixels costs only the packed bytes, and the
// back end's walk only the rows it reads (one shared row for the background
// and for a run of repeated rows). The block a strip of a band belongs to
// goes with it, so that a replayed band reaches the back end as the plain
// page's does and is written the same.
//
// Stored form: the image's own stored form without its pixel bytes, then
// u32 version 1, u8 background byte, u8 pixel bytes (1 to 16), u8 part
// flags (1 a strip of a block, 2 its first, 4 its last), the block's left,
// top, right and bottom as i16, u32 row length, u32 row count, u32 packed
// size and the packed rows. A packed row is u8 0 (all background), 1 (the
// row above again) or 2 followed by u32 span count and each span's u32
// start, u32 length and its bytes as chunks: u8 c below 0x80, then c + 1
// literal bytes; else with the next byte ((c & 0x7F) << 8 | byte) + 1
// bytes that repeat the pixel before.
class GSpooledBandImp : public GBitmapImp {
  RW_DECLARE_COLLECTABLE(GSpooledBandImp)

 public:
  static constexpr RWClassID kClassId = 555;
  static constexpr uint32_t kVersion = 1;

  GSpooledBandImp() = default;
  // image's description and pixels, borrowed (the handle keeps them), and
  // the block it is a strip of (null: a whole image).
  GSpooledBandImp(const GBitmap& image, const GRasterBandPart* part);
  // Shares the other's pixels or packed rows.
  GSpooledBandImp(const GSpooledBandImp& other);
  ~GSpooledBandImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Whether the image can be kept so: plain rows that fill its data.
  static bool Takes(const GBitmap& image);
  // A handle on image kept so; the image itself when it cannot be.
  static GBitmap Keep(const GBitmap& image, const GRasterBandPart* part);
  // The block the band is a strip of; null for a whole image.
  const GRasterBandPart* Part() const { return hasPart_ ? &part_ : nullptr; }

 protected:
  bool PixelsKeptApart() const override { return true; }
  bool PixelsHeld() const override { return true; }
  // Not for concurrent readers: the rows made are kept here.
  const uint8_t* MakeRow(uint32_t storedRow) const override;

 private:
  // Bytes whose room is not zeroed as it grows: rows are packed straight
  // into it, and the stored bytes read into it at once.
  struct Bytes {
    std::unique_ptr<uint8_t[]> block;
    size_t size = 0;
    size_t room = 0;
    const uint8_t* data() const { return block.get(); }
    // Where n bytes past the end go (the room grown to take them); the
    // size stays until the writer sets it.
    uint8_t* Room(size_t n);
  };
  struct Packing {
    Bytes bytes;
    // Read back: where the record of each row's bytes starts (the first of
    // a run of repeated rows), kNoRecord for a row of background.
    std::vector<uint32_t> records;
  };
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
  // An empty packing whose buffers may be a freed one's.
  static std::shared_ptr<Packing> NewPacking();

  // The packed rows: of the source, made once for the counting and the
  // writing pass; or as read back.
  const Packing& Packed() const;

  GBitmap source_;  // written: the pixels borrowed
  std::shared_ptr<uint8_t[]> pixels_;  // read back whole (rows of several planes)
  const uint8_t* rows_ = nullptr;       // the source's or pixels_
  mutable std::shared_ptr<const Packing> packing_;
  bool rowsOnRead_ = false;  // read back, rows made from packing_
  // The two rows made last, and from which records; a row of background.
  mutable std::unique_ptr<uint8_t[]> made_[2];
  mutable uint32_t madeFrom_[2] = {kNoRecord, kNoRecord};
  mutable uint8_t recent_ = 0;
  mutable std::unique_ptr<uint8_t[]> blank_;
  uint8_t background_ = 0xFF;
  uint8_t unit_ = 1;  // bytes of a pixel, at least 1
  uint32_t rowLength_ = 0;
  uint32_t rowCount_ = 0;
  GRasterBandPart part_;
  bool hasPart_ = false;
};
