// GReducingFilter removes overdraw among solid filled rectangles. It
// gathers a run of consecutive qualifying rectangles in a store, cuts away
// from earlier ones what later ones cover or cancel, and sends the store on
// as one command composite of rectangles that do not overlap as soon as any
// other command comes, ahead of that command, so that drawing order is
// kept. A document start empties the store without output.
//
// Rectangles are right and bottom exclusive (GRect): two that share a
// single row or column of units overlap, two that only touch do not.
//
// Stored form: the peripheral part and u32 version 1 (the store is never
// stored).
#pragma once

#include <cstdint>
#include <list>

#include "config/periph.h"
#include "persist/countptr.h"
#include "persist/fields.h"

class GClip;
class GGraphicBundle;

class GReducingFilter : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GReducingFilter)

 public:
  static constexpr RWClassID kClassId = 1112;
  static constexpr uint32_t kVersion = 1;
  // New rectangles are merged while the store holds fewer entries.
  static constexpr int32_t kLimit = 1000;
  // Raster classes: the binary code a ternary operation reduces to without
  // a source, plus one.
  static constexpr uint16_t kCopy = 13;
  static constexpr uint16_t kXor = 7;

  // One rectangle, or one piece of one, with what its rebuilt command
  // needs. Values are 32-bit; a rectangle in the store is ordered.
  struct Entry {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t clipKind = 1;  // 0 one clip rectangle, 1 the whole page
    int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    int32_t clipRegion = 0;
    int32_t clipRule = 0;
    GCountedPtr brush;
    GCountedPtr pen;
    uint16_t rasterClass = 0;
    uint16_t rasterOperation = 0;
    int32_t rasterValue = 0;
    GCountedPtr fillMode;
    GCountedPtr joint;  // the bundle's child under key 172
  };

  // What a compatible pair does where the new piece meets a stored entry.
  enum class Outcome { kIncompatible, kCovers, kCancels, kRecolours };

  GReducingFilter() : GReducingFilter(0) {}
  explicit GReducingFilter(uint32_t key);
  // The peripheral part and the store.
  GReducingFilter(const GReducingFilter& other) = default;
  ~GReducingFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override;
  // Band blocks, which never qualify, while nothing is stored.
  bool PassesUnread(RWClassID id) const override;

  // ---- the steps (public for their tests)

  // Whether a rectangle's bundle lets it into the store.
  static bool Qualifies(const GCommand* rectangle);
  // The entry of a qualifying rectangle; its bundle is left as it was.
  static Entry MakeEntry(const GCommand* rectangle);
  // True when the store must be emitted at once (an incompatible overlap).
  bool Store(Entry entry);
  // The store as a new composite (null when empty); the store ends empty.
  GCommand* Flush();
  // The entry as a new rectangle with a bundle of its own.
  static GCommand* MakeRectangle(const Entry& entry);

  static bool RectanglesOverlap(const Entry& a, const Entry& b);
  using GPeripheral::Compare;
  static Outcome Compare(const Entry& piece, const Entry& stored);
  // stored minus inner (inner lies inside stored): up to four strips.
  static int32_t SubtractRectangle(const Entry& stored, const Entry& inner, Entry pieces[4]);
  // 1 + (((operation & 0x30) >> 2) | (operation & 0x03)).
  static uint16_t RasterClassOf(uint16_t operation);

  int32_t GetCount() const { return count_; }
  const std::list<Entry>& Entries() const { return store_; }

 private:
  using Iterator = std::list<Entry>::iterator;
  void Append(Entry entry);
  bool Merge(Entry entry);
  // Resolves the one piece in pieces against *stored, leaving in pieces
  // what goes on pending; false for an incompatible pair (pieces as they
  // were). stored moves on when the entry leaves the store.
  bool Resolve(Iterator& stored, bool& removed, std::list<Entry>& pieces);
  // The rectangle and clip of a rectangle command, ordered.
  static void Geometry(const GCommand* rectangle, const GGraphicBundle* bundle, Entry& e);

  // Wider than the limit needs: one merge can add several pieces an entry.
  int32_t count_ = 0;
  std::list<Entry> store_;
};
