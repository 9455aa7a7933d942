#include "jobstream/fontcach.h"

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

GFontTable::GFontTable() { entries_.reserve(kBuckets); }

GFontTable::~GFontTable() { Clear(); }

void GFontTable::Put(uint64_t key, MPersistentObject* object) {
  if (!object) {
    Remove(key);
    return;
  }
  object->IncrementReference();
  MPersistentObject*& held = entries_[key];
  MPersistentObject* before = held;
  held = object;
  if (before) MPersistentObject::Release(before);
}

bool GFontTable::Remove(uint64_t key) {
  MPersistentObject* object = Take(key);
  if (!object) return false;
  MPersistentObject::Release(object);
  return true;
}

MPersistentObject* GFontTable::Take(uint64_t key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  MPersistentObject* object = it->second;
  entries_.erase(it);
  return object;
}

MPersistentObject* GFontTable::Find(uint64_t key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void GFontTable::Clear() {
  // Deleting an object may reach this table again: it is emptied first.
  std::unordered_map<uint64_t, MPersistentObject*> entries;
  entries.swap(entries_);
  for (auto& [key, object] : entries) MPersistentObject::Release(object);
}

void GFontTable::ForEach(const std::function<void(uint64_t, MPersistentObject*)>& visit) const {
  for (const auto& [key, object] : entries_) visit(key, object);
}

// ---- GFontCache -------------------------------------------------------------

GFontCache::~GFontCache() = default;

void GFontCache::Put(Table table, uint64_t key, MPersistentObject* object) { tables_[table].Put(key, object); }

bool GFontCache::Remove(Table table, uint64_t key) { return tables_[table].Remove(key); }

MPersistentObject* GFontCache::Take(Table table, uint64_t key) { return tables_[table].Take(key); }

MPersistentObject* GFontCache::GetCopy(Table table, uint64_t key) {
  MPersistentObject* object = tables_[table].Find(key);
  return object ? static_cast<MPersistentObject*>(object->Clone()) : nullptr;
}

MPersistentObject* GFontCache::Find(Table table, uint64_t key) { return tables_[table].Find(key); }

bool GFontCache::Contains(Table table, uint64_t key) { return tables_[table].Contains(key); }

void GFontCache::PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font) {
  if (GFont* f = AsFont(font)) f->SetBackEndValue16(0);
  tables_[kText].Put(TextKey(fontKey, slot), font);
}

bool GFontCache::RemoveFont(uint64_t fontKey, int32_t slot) {
  if (GFont* f = AsFont(tables_[kText].Find(TextKey(fontKey, slot)))) f->SetProviderFontId(0);
  return tables_[kText].Remove(TextKey(fontKey, slot));
}

MPersistentObject* GFontCache::TakeFont(uint64_t fontKey, int32_t slot) {
  return tables_[kText].Take(TextKey(fontKey, slot));
}

MPersistentObject* GFontCache::GetFontCopy(uint64_t fontKey, int32_t slot) {
  return GetCopy(kText, TextKey(fontKey, slot));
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
    other.PutFont(key & ~uint64_t{31}, static_cast<int32_t>(key & 31), taken);
    MPersistentObject::Release(taken);
  }
}

void GFontCache::MoveInto(GFontCache& other) {
  if (&other == this) return;
  CopyTable(kThird, other);
  CopyTable(kFirst, other);
  MoveTextTable(other);
  Clear();
}
