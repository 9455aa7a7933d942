#include "persist/ptree.h"

#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

MPersistentObject* GTreeTakeAt(GCountedPtrVector& children, uint32_t index) {
  GCountedPtr taken = children.RemoveAt(index);
  // Dropping our reference hands the child itself over when the vector was
  // its last holder, else a copy.
  return taken.Exchange(nullptr);
}

int32_t GTreeReplaceAt(GCountedPtrVector& children, uint32_t index,
                       const MPersistentObject* replacement) {
  MPersistentObject* copy = replacement ? replacement->DeepCopy() : nullptr;
  if (!copy) return 0;
  children.SetAt(index, GCountedPtr(copy));
  return 1;
}

uint32_t GTreeNodeCount(const GCountedPtrVector& children) {
  uint32_t n = 1;
  for (uint32_t i = 0; i < children.Count(); ++i) {
    if (const MPersistentObject* child = children.TargetAt(i)) n += child->GetNodeCount();
  }
  return n;
}

bool GTreeChildrenEqual(const GCountedPtrVector& a, const GCountedPtrVector& b) {
  if (a.Count() != b.Count()) return false;
  for (uint32_t i = 0; i < a.Count() && i < b.Count(); ++i) {
    const MPersistentObject* x = a.TargetAt(i);
    const MPersistentObject* y = b.TargetAt(i);
    if (x == y) continue;
    if (!x || !y || x->IsNotEqualTo(y)) return false;
  }
  return true;
}

uint32_t GTreeStoredSize(const GCountedPtrVector& children) {
  uint32_t size = 4;
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const MPersistentObject* child = children.TargetAt(i);
    size += child ? child->ObjectStoredSize() : NilCollectable.ObjectStoredSize();
  }
  return size;
}

void GTreeWriteChildren(RWBinaryFile& file, const GCountedPtrVector& children) {
  file.WriteUInt(children.Count());
  for (uint32_t i = 0; i < children.Count(); ++i) {
    WriteObjectPointerToFile(file, children.TargetAt(i));
  }
}

void GTreeWriteChildren(RWOutStream& stream, const GCountedPtrVector& children) {
  stream.WriteUInt(children.Count());
  for (uint32_t i = 0; i < children.Count(); ++i) {
    WriteObjectPointerToStream(stream, children.TargetAt(i));
  }
}

namespace {

// The stored count is not trusted: each child is read while data lasts, and
// nothing is allocated from the count.
template <class Source>
void ReadChildren(Source& source, GCountedPtrVector& children, RWClassID kind, uint32_t count) {
  for (uint32_t i = 0; i < count && !GRestoreStopped(source); ++i) {
    const GRestoredMember member = GRestoreMember(source, kind);
    if (member.object) children.Append(GCountedPtr(member.object));
    if (!member.ok) break;
  }
}

}  // namespace

void GTreeReadChildren(RWBinaryFile& file, GCountedPtrVector& children, RWClassID kind) {
  children.Clear(GCountedPtrVector::kResetCapacity);
  uint32_t count = 0;
  if (!file.ReadUInt(&count)) return;
  ReadChildren(file, children, kind, count);
}

void GTreeReadChildren(RWInStream& stream, GCountedPtrVector& children, RWClassID kind) {
  children.Clear(GCountedPtrVector::kResetCapacity);
  uint32_t count = 0;
  stream.ReadUInt(count);
  if (!stream.IsGood()) return;
  ReadChildren(stream, children, kind, count);
}
