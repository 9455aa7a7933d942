#include "config/gconfig.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GConfiguration, GConfiguration::kClassId, "GConfiguration")

bool GConfiguration::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

void GConfiguration::Add(MPersistentObject* child) {
  if (!child) return;
  if (child->ClassId() != kClassId) {
    const GCountedPtrVector& children = Children();
    for (uint32_t i = 0; i < children.Count(); ++i) {
      if (child->IsEqualTo(children.TargetAt(i))) {
        // Not deleted when it has holders elsewhere (or is this very child).
        DeleteIfUnheld(child);
        return;
      }
    }
  }
  AppendChild(child);
}

uint32_t GConfiguration::ContentsSize() const { return MPersistentComposite::ContentsSize() + 4; }

void GConfiguration::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentComposite::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GConfiguration::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentComposite::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GConfiguration::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentComposite::ReadContentsFromFile(file);
  ReadVersion(file, kVersion);  // nothing follows it
}

void GConfiguration::ReadContentsFromStream(RWInStream& stream) {
  MPersistentComposite::ReadContentsFromStream(stream);
  ReadVersion(stream, kVersion);
}
