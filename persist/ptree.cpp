/*
 * Takes out, replaces, counts, compares and stores the children that a composite keeps in its
 * counted vector. Sizing, writing and reading all run the one GTreeChildFields template with a
 * different archive object, so the three follow the same stored layout. No state is kept here
 * between calls.
 */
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
  // The copy is made before the vector is touched, so a null replacement or a failed copy leaves
  // the old child in place.
  MPersistentObject* copy = replacement ? replacement->DeepCopy() : nullptr;
  if (!copy) return 0;
  children.SetAt(index, GCountedPtr(copy));
  return 1;
}

uint32_t GTreeNodeCount(const GCountedPtrVector& children) {
  uint32_t n = 1;
  for (uint32_t i = 0; i < children.Count(); ++i) {
    // Empty slots add nothing: a null, a child answering 1 and a child answering 4 give 1 + 1 + 4
    // = 6.
    if (const MPersistentObject* child = children.TargetAt(i)) n += child->GetNodeCount();
  }
  return n;
}

bool GTreeChildrenEqual(const GCountedPtrVector& a, const GCountedPtrVector& b) {
  if (a.Count() != b.Count()) return false;
  for (uint32_t i = 0; i < a.Count() && i < b.Count(); ++i) {
    const MPersistentObject* x = a.TargetAt(i);
    const MPersistentObject* y = b.TargetAt(i);
    // Accepts a child shared by both lists, or two empty slots, without a deep comparison; after
    // this a single null means unequal.
    if (x == y) continue;
    if (!x || !y || x->IsNotEqualTo(y)) return false;
  }
  return true;
}

uint32_t GTreeStoredSize(const GCountedPtrVector& children) {
  GFieldCounter counter;
  // The cast is needed because the template also serves reading, which changes the vector; the
  // branch for saving only reads it and ignores the kind.
  GTreeChildFields(counter, const_cast<GCountedPtrVector&>(children), MPersistentObject::kKindId);
  return counter.Bytes();
}

void GTreeWriteChildren(RWBinaryFile& file, const GCountedPtrVector& children) {
  GFieldWriter<RWBinaryFile> writer(file);
  GTreeChildFields(writer, const_cast<GCountedPtrVector&>(children), MPersistentObject::kKindId);
}

void GTreeWriteChildren(RWOutStream& stream, const GCountedPtrVector& children) {
  GFieldWriter<RWOutStream> writer(stream);
  GTreeChildFields(writer, const_cast<GCountedPtrVector&>(children), MPersistentObject::kKindId);
}

void GTreeReadChildren(RWBinaryFile& file, GCountedPtrVector& children, RWClassID kind) {
  GFieldReader<RWBinaryFile> reader(file);
  GTreeChildFields(reader, children, kind);
}

void GTreeReadChildren(RWInStream& stream, GCountedPtrVector& children, RWClassID kind) {
  GFieldReader<RWInStream> reader(stream);
  GTreeChildFields(reader, children, kind);
}
