#include "persist/prestore.h"

#include "persist/pobject.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

namespace {

// The checks every member passes. Counted holders share: adoption is not
// exclusive.
bool Acceptable(RWCollectable* object, RWClassID kind, MPersistentObject*& member) {
  member = AsPersistent(object);
  return member && member->IsKindOf(kind) && RWRestoreAdopt(member, false);
}

template <class Source>
GRestoredMember Check(Source& source, RWCollectable* object, RWClassID kind) {
  if (!object) return {nullptr, !GRestoreStopped(source)};
  MPersistentObject* member = nullptr;
  if (!Acceptable(object, kind, member)) {
    // Left unadopted: the failed restore deletes it.
    RWReportInputMessage(RWMSG_REF);
    GFailRestore(source);
    return {nullptr, false};
  }
  return {member, !GRestoreStopped(source)};
}

}  // namespace

void GFailRestore(RWInStream& stream) { stream.AddState(RW_FAIL); }

void GFailRestore(RWBinaryFile& file) {
  if (!file.AtEnd() && file.MoveToEnd()) {
    char c;
    file.ReadChar(&c);  // sets the end-of-file indicator
  }
}

bool GRestoreStopped(const RWInStream& stream) { return !stream.IsGood(); }

bool GRestoreStopped(const RWBinaryFile& file) { return file.AtEnd() || file.HasError(); }

GRestoredMember GRestoreMember(RWBinaryFile& file, RWClassID kind) {
  if (GRestoreStopped(file)) return {nullptr, false};
  RWCollectable* object = nullptr;
  ReadObjectPointerFromFile(file, object);
  return Check(file, object, kind);
}

GRestoredMember GRestoreMember(RWInStream& stream, RWClassID kind) {
  if (GRestoreStopped(stream)) return {nullptr, false};
  RWCollectable* object = nullptr;
  ReadObjectPointerFromStream(stream, object);
  // Data that ends inside a holder's members is a failure, not a quiet end.
  if (stream.AtEnd() && !stream.HasFailed()) GFailRestore(stream);
  return Check(stream, object, kind);
}
