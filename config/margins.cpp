#include "config/margins.h"

RW_DEFINE_COLLECTABLE(GMarginPool, GMarginPool::kClassId, "GMarginPool")

void MarginRecord::SetGroup(uint32_t group, uint32_t left, uint32_t top, uint32_t right,
                            uint32_t bottom) {
  values[group * 4] = left;
  values[group * 4 + 1] = top;
  values[group * 4 + 2] = right;
  values[group * 4 + 3] = bottom;
}

GMarginPool::~GMarginPool() = default;

bool GMarginPool::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

int32_t GMarginPool::AddRecord(const MarginRecord* record) {
  if (!record) return -1;
  records_.push_back(*record);
  return static_cast<int32_t>(records_.size() - 1);
}

const MarginRecord* GMarginPool::GetRecord(uint32_t index) const {
  return index < records_.size() ? &records_[index] : nullptr;
}

void GMarginPool::CopyRecords(const GMarginPool& other) {
  if (this != &other) records_ = other.records_;
}

ZK_DEFINE_STORED_FIELDS(GMarginPool, MPersistentObject)

// A read starts from no records. The stored count is not trusted: records
// are taken one by one as long as the data lasts, so a forged count never
// sizes an allocation. A record list that ends early leaves the pool empty.
template <class Ar>
void GMarginPool::StoredFields(Ar& ar) {
  if constexpr (Ar::kReading) records_.clear();
  if (!ar.Version(kVersion)) return;
  uint32_t count = GetRecordCount();
  if (!ar(count)) return;
  if constexpr (Ar::kReading) {
    std::vector<MarginRecord> read;
    for (uint32_t i = 0; i < count; ++i) {
      MarginRecord record;
      for (uint32_t& value : record.values) {
        if (!ar(value)) return;
      }
      read.push_back(record);
    }
    records_.swap(read);
  } else {
    for (const MarginRecord& record : records_) {
      for (const uint32_t& value : record.values) ar(value);
    }
  }
}
