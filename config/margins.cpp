#include "config/margins.h"

#include "config/paperio.h"

RW_DEFINE_COLLECTABLE(GMarginPool, GMarginPool::kClassId, "GMarginPool")

using paperio::Get;
using paperio::Put;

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

uint32_t GMarginPool::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 8 + GetRecordCount() * MarginRecord::kBytes;
}

template <class Sink>
void GMarginPool::WriteOwnFields(Sink& sink) const {
  Put(sink, kVersion);
  Put(sink, GetRecordCount());
  for (const MarginRecord& record : records_) {
    for (uint32_t value : record.values) Put(sink, value);
  }
}

// The stored count is not trusted: records are taken one by one as long as
// the data lasts, so a forged count never sizes an allocation. A record
// list that ends early leaves the pool empty.
template <class Source>
void GMarginPool::ReadOwnFields(Source& source) {
  uint32_t count = 0;
  if (!Get(source, count)) return;
  std::vector<MarginRecord> read;
  for (uint32_t i = 0; i < count; ++i) {
    MarginRecord record;
    for (uint32_t& value : record.values) {
      if (!Get(source, value)) return;
    }
    read.push_back(record);
  }
  records_.swap(read);
}

void GMarginPool::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  WriteOwnFields(file);
}

void GMarginPool::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  WriteOwnFields(stream);
}

void GMarginPool::ReadContentsFromFile(RWBinaryFile& file) {
  records_.clear();
  MPersistentObject::ReadContentsFromFile(file);
  if (ReadVersion(file, kVersion)) ReadOwnFields(file);
}

void GMarginPool::ReadContentsFromStream(RWInStream& stream) {
  records_.clear();
  MPersistentObject::ReadContentsFromStream(stream);
  if (ReadVersion(stream, kVersion)) ReadOwnFields(stream);
}
