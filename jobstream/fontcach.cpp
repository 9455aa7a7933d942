/*
 * Holds counted references to persistent objects in hash tables searched by linear probing. A
 * key's upper bits lead to a place, and the place names a group whose 32 slots are indexed by the
 * low five bits. Places move when a table grows or an entry is vacated, while a group keeps its
 * index until its last object goes. The cache on top adds the resets for text fonts and the
 * transfer into another cache.
 */
#include "jobstream/fontcach.h"

#include <bit>
#include <vector>

#include "jobstream/brush.h"
#include "jobstream/font.h"
#include "jobstream/pen.h"
#include "persist/pobject.h"

namespace {

GFont* AsFont(MPersistentObject* object) {
  return object && object->IsKindOf(GFont::kKindId) ? static_cast<GFont*>(object) : nullptr;
}

}  // namespace

// ---- GFontTable -------------------------------------------------------------

GFontTable::GFontTable() { Allocate(kBuckets); }

GFontTable::~GFontTable() { Clear(); }

// capacity must be a power of two, since mask_ stands in for a modulus and Home keeps the top bits
// of a product: 64 gives mask_ 63 and shift_ 58, so homes run from 0 to 63.
void GFontTable::Allocate(uint32_t capacity) {
  places_ = std::make_unique<Place[]>(capacity);
  mask_ = capacity - 1;
  shift_ = 64 - static_cast<uint32_t>(std::countr_zero(capacity));
  used_ = 0;
}

// The probe ends because Put grows the table before it passes three quarters full, which leaves a
// free place to stop at.
uint64_t GFontTable::PlaceOf(uint64_t base) const {
  uint64_t i = Home(base);
  while (places_[i].count && places_[i].base != base) i = (i + 1) & mask_;
  return i;
}

void GFontTable::Grow() {
  const uint64_t old = mask_ + 1;
  std::unique_ptr<Place[]> places = std::move(places_);
  Allocate(static_cast<uint32_t>(old * 2));
  for (uint64_t i = 0; i < old; ++i) {
    if (!places[i].count) continue;
    // Only places move; their group numbers stay valid because groups_ is untouched. Allocate set
    // used_ to 0, hence the recount.
    places_[PlaceOf(places[i].base)] = places[i];
    ++used_;
  }
}

void GFontTable::Vacate(uint64_t i) {
  for (uint64_t j = (i + 1) & mask_; places_[j].count; j = (j + 1) & mask_) {
    // A place may fill the hole unless its home lies after the hole, up
    // to the place itself, along the run.
    const uint64_t home = Home(places_[j].base);
    // Distances wrap with the table. With 64 places, a hole at 63 and an entry at 0 whose home is
    // 63, both sides are 1 and the entry moves; with home 0 it is 0 against 1 and it stays.
    if (((j - home) & mask_) >= ((j - i) & mask_)) {
      places_[i] = places_[j];
      i = j;
    }
  }
  places_[i] = Place{};
  --used_;
}

void GFontTable::Put(uint64_t key, MPersistentObject* object) {
  if (!object) {
    Remove(key);
    return;
  }
  // Counted before the old object is released, because both may be the same object and the release
  // could delete it.
  object->IncrementReference();
  const uint64_t base = key & ~kGroupMask;
  uint64_t i = PlaceOf(base);
  if (!places_[i].count) {
    // Of 64 places 48 may be used: the 49th gives 196 > 192 and doubles the table, so the place
    // must be looked up again.
    if ((used_ + 1) * 4 > (mask_ + 1) * 3) {
      Grow();
      i = PlaceOf(base);
    }
    uint32_t group;
    if (freeGroups_.empty()) {
      group = static_cast<uint32_t>(groups_.size());
      groups_.emplace_back();
    } else {
      // A freed group needs no clearing, since it is given up only when its slots are all null.
      group = freeGroups_.back();
      freeGroups_.pop_back();
    }
    places_[i] = Place{base, group, 0};
    ++used_;
  }
  MPersistentObject*& held = groups_[places_[i].group].objects[key & kGroupMask];
  MPersistentObject* before = held;
  held = object;
  if (before) {
    MPersistentObject::Release(before);
  } else {
    ++places_[i].count;
    ++count_;
  }
}

bool GFontTable::Remove(uint64_t key) {
  MPersistentObject* object = Take(key);
  if (!object) return false;
  MPersistentObject::Release(object);
  return true;
}

MPersistentObject* GFontTable::Take(uint64_t key) {
  const uint64_t i = PlaceOf(key & ~kGroupMask);
  if (!places_[i].count) return nullptr;
  MPersistentObject*& held = groups_[places_[i].group].objects[key & kGroupMask];
  MPersistentObject* object = held;
  if (!object) return nullptr;
  held = nullptr;
  --count_;
  if (--places_[i].count == 0) {
    // The group number is read first, because Vacate overwrites the place.
    freeGroups_.push_back(places_[i].group);
    Vacate(i);
  }
  return object;
}

void GFontTable::Clear() {
  // Deleting an object may reach this table again: it is emptied first.
  std::vector<Group> groups;
  groups.swap(groups_);
  freeGroups_.clear();
  Allocate(kBuckets);
  count_ = 0;
  for (const Group& group : groups) {
    for (MPersistentObject* object : group.objects) {
      if (object) MPersistentObject::Release(object);
    }
  }
}

// visit must not put into this table or take from it: group refers into groups_, which an
// insertion may reallocate.
void GFontTable::ForEach(const std::function<void(uint64_t, MPersistentObject*)>& visit) const {
  const uint64_t capacity = mask_ + 1;
  for (uint64_t i = 0; i < capacity; ++i) {
    if (!places_[i].count) continue;
    const Group& group = groups_[places_[i].group];
    for (uint64_t k = 0; k <= kGroupMask; ++k) {
      if (group.objects[k]) visit(places_[i].base + k, group.objects[k]);
    }
  }
}

// ---- GFontCache -------------------------------------------------------------

GFontCache::~GFontCache() = default;

void GFontCache::Put(Table table, uint64_t key, MPersistentObject* object) { tables_[table].Put(key, object); }

bool GFontCache::Remove(Table table, uint64_t key) { return tables_[table].Remove(key); }

MPersistentObject* GFontCache::Take(Table table, uint64_t key) { return tables_[table].Take(key); }

MPersistentObject* GFontCache::Find(Table table, uint64_t key) { return tables_[table].Find(key); }

bool GFontCache::Contains(Table table, uint64_t key) { return tables_[table].Contains(key); }

void GFontCache::PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font) {
  if (GFont* f = AsFont(font)) f->SetBackEndValue16(0);
  tables_[kText].Put(TextKey(fontKey, slot), font);
}

bool GFontCache::RemoveFont(uint64_t fontKey, int32_t slot) {
  // Done while the table still holds its reference, since Remove may delete the font.
  if (GFont* f = AsFont(tables_[kText].Find(TextKey(fontKey, slot)))) f->SetProviderFontId(0);
  return tables_[kText].Remove(TextKey(fontKey, slot));
}

MPersistentObject* GFontCache::TakeFont(uint64_t fontKey, int32_t slot) {
  return tables_[kText].Take(TextKey(fontKey, slot));
}

bool GFontCache::ContainsFont(uint64_t fontKey, int32_t slot) {
  return tables_[kText].Contains(TextKey(fontKey, slot));
}

GBrush* GFontCache::MakeNoBrush() { return new GNoBrush; }

GPen* GFontCache::MakeNoPen() { return new GNoPen; }

void GFontCache::Clear() {
  for (GFontTable& t : tables_) t.Clear();
}

void GFontCache::CopyTable(Table table, GFontCache& other) {
  tables_[table].ForEach([&](uint64_t key, MPersistentObject* object) { other.tables_[table].Put(key, object); });
}

void GFontCache::MoveTextTable(GFontCache& other) {
  std::vector<std::pair<uint64_t, MPersistentObject*>> moved;
  tables_[kText].ForEach([&](uint64_t key, MPersistentObject* object) { moved.emplace_back(key, object); });
  for (const auto& [key, object] : moved) {
    MPersistentObject* taken = tables_[kText].Take(key);
    // The key splits back into font key and slot, 99 into 96 and 3. PutFont takes a reference for
    // other, so the one from Take is released afterwards.
    other.PutFont(key & ~uint64_t{31}, static_cast<int32_t>(key & 31), taken);
    MPersistentObject::Release(taken);
  }
}

void GFontCache::MoveInto(GFontCache& other) {
  // Without this, the final Clear would empty the very cache being filled.
  if (&other == this) return;
  CopyTable(kThird, other);
  CopyTable(kFirst, other);
  MoveTextTable(other);
  Clear();
}
