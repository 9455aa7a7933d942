// The clip of the graphics state: where drawing may mark the page. GClip is
// the abstract base (fill rule and region side); the whole page, a path, one
// rectangle or a list of rectangles are its four forms. Any clip replaces
// any other in a graphics state (type id 756).
#pragma once

#include <cstdint>
#include <vector>

#include "config/attrib.h"
#include "jobstream/geom.h"
#include "persist/fields.h"

class GPathGraphic;

class GClip : public GKeyedAttribute {
 public:
  // Kind id only: never stored under its own id.
  static constexpr RWClassID kKindId = 756;
  static constexpr uint32_t kVersion = 1;
  // Rules.
  static constexpr int32_t kEvenOdd = 0;
  static constexpr int32_t kWinding = 1;
  // Regions.
  static constexpr int32_t kInside = 0;
  static constexpr int32_t kOutside = 1;
  static constexpr int32_t kNotSet = 2;

  GClip() = default;
  GClip(int32_t region, int32_t rule, uint32_t key) : GKeyedAttribute(key), rule_(rule), region_(region) {}
  GClip(const GClip& other) = default;
  GClip& operator=(const GClip& other) = default;
  ~GClip() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kKindId; }
  bool IsKindOf(RWClassID id) const override;
  // Same key, rule and region (classes are compared by the forms).
  bool IsEqualTo(const MPersistentObject* other) const override;
  // True with the clip's bounding rectangle in bounds.
  virtual bool GetBounds(GRect& bounds) const = 0;

  int32_t GetRegion() const { return region_; }
  int32_t GetRule() const { return rule_; }
  void SetRegion(int32_t region) { region_ = region; }
  void SetRule(int32_t rule) { rule_ = rule; }

 protected:
  // The same class and the clip rule.
  bool SameClassAndClip(const MPersistentObject* other) const;

 private:
  int32_t rule_ = kNotSet;
  int32_t region_ = kNotSet;
};

class GClipToPage : public GClip {
  RW_DECLARE_COLLECTABLE(GClipToPage)

 public:
  static constexpr RWClassID kClassId = 503;
  static constexpr uint32_t kFactoryKey = 177;

  // The factory's: key 177.
  GClipToPage() : GClip(kInside, kWinding, kFactoryKey) {}
  explicit GClipToPage(uint32_t key) : GClip(kInside, kWinding, key) {}
  GClipToPage(const GClipToPage& other) = default;
  GClipToPage& operator=(const GClipToPage& other) = default;
  ~GClipToPage() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  bool GetBounds(GRect& bounds) const override;
};

class GClipToPath : public GClip {
  RW_DECLARE_COLLECTABLE(GClipToPath)

 public:
  static constexpr RWClassID kClassId = 502;

  GClipToPath() = default;
  // Adopts path (none allowed); the clip owns it outright.
  GClipToPath(GPathGraphic* path, int32_t region, int32_t rule, uint32_t key = 0);
  // Holds a clone of the other's path.
  GClipToPath(const GClipToPath& other);
  GClipToPath& operator=(const GClipToPath& other);
  ~GClipToPath() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The clip rule, and equal paths or none on either side.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  // The path's box; false without a path.
  bool GetBounds(GRect& bounds) const override;

  GPathGraphic* GetPath() const { return path_; }

 private:
  void SetPath(GPathGraphic* path);

  GPathGraphic* path_ = nullptr;  // owned
};

class GClipToSingleRectangle : public GClip {
  RW_DECLARE_COLLECTABLE(GClipToSingleRectangle)

 public:
  static constexpr RWClassID kClassId = 504;

  GClipToSingleRectangle() = default;
  GClipToSingleRectangle(const GRect& rectangle, int32_t region, int32_t rule, uint32_t key = 0)
      : GClip(region, rule, key), rectangle_(rectangle) {}
  GClipToSingleRectangle(const GClipToSingleRectangle& other) = default;
  GClipToSingleRectangle& operator=(const GClipToSingleRectangle& other) = default;
  ~GClipToSingleRectangle() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  bool GetBounds(GRect& bounds) const override;

  const GRect* GetRectangle() const { return &rectangle_; }
  void SetRectangle(const GRect& rectangle) { rectangle_ = rectangle; }

 private:
  GRect rectangle_;
};

// The rectangle list of a clip: rectangles by value, growing 64 at a time
// beyond its first one.
class GRectList {
 public:
  static constexpr uint32_t kGrowth = 64;

  explicit GRectList(uint32_t capacity = 1) : capacity_(capacity) {}

  void Append(const GRect& rectangle);
  // Room for n more rectangles without growing (the visible capacity stays).
  void Reserve(uint32_t n) { rects_.reserve(rects_.size() + n); }
  // Index of the first equal rectangle, or -1.
  int32_t IndexOf(const GRect& rectangle) const;
  uint32_t Occurrences(const GRect& rectangle) const;
  // 1 when the first equal rectangle was removed, else 0.
  int32_t RemoveFirst(const GRect& rectangle);
  // Removes every equal rectangle; answers how many.
  uint32_t RemoveAll(const GRect& rectangle);

  uint32_t Count() const { return static_cast<uint32_t>(rects_.size()); }
  uint32_t Capacity() const { return capacity_; }
  // The rectangle at index; all zeros beyond the count.
  GRect At(uint32_t index) const { return index < Count() ? rects_[index] : GRect(); }
  bool operator==(const GRectList& other) const { return rects_ == other.rects_; }

 private:
  std::vector<GRect> rects_;
  uint32_t capacity_;
};

class GClipToRectangle : public GClip {
  RW_DECLARE_COLLECTABLE(GClipToRectangle)

 public:
  static constexpr RWClassID kClassId = 501;

  GClipToRectangle() = default;
  GClipToRectangle(const GRect& rectangle, int32_t region, int32_t rule, uint32_t key = 0);
  GClipToRectangle(const GRectList& rectangles, int32_t region, int32_t rule, uint32_t key = 0)
      : GClip(region, rule, key), rects_(rectangles) {}
  GClipToRectangle(const GClipToRectangle& other) = default;
  GClipToRectangle& operator=(const GClipToRectangle& other) = default;
  ~GClipToRectangle() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The clip rule and equal lists.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  // The union of the rectangles; false for an empty list.
  bool GetBounds(GRect& bounds) const override;

  GRect GetRectangle(uint32_t index) const { return rects_.At(index); }
  uint32_t GetCount() const { return rects_.Count(); }
  const GRectList& GetRectangles() const { return rects_; }
  GRectList& MutableRectangles() { return rects_; }

 private:
  GRectList rects_;
};
