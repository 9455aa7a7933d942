/*
 * Gives collections their shared stored form and default bulk operations, built on the concrete
 * class's ForEach, Add, Take, Lookup and RemoveAll. Saving writes the count, then the elements in
 * ForEach order; restoring empties the collection and hands each element read to an adder. The
 * file and stream forms follow the same steps.
 */
#include "rw/container.h"

#include "rw/bfile.h"
#include "rw/hashtab.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RWClassID RWContainer::ClassId() const { return kClassId; }

uint32_t RWContainer::ContentsSize() const {
  uint32_t size = RWCollectable::ContentsSize() + 4;
  ForEachItem([&size](RWCollectable* item) {
    // A null element is measured as NilCollectable, which stands for it in saved data.
    size += (item ? item : &NilCollectable)->ObjectStoredSize();
  });
  return size;
}

void RWContainer::WriteContentsToFile(RWBinaryFile& file) const {
  RWCollectable::WriteContentsToFile(file);
  file.WriteUInt(Count());
  ForEachItem([&file](RWCollectable* item) {
    // ForEach cannot be stopped early, so after an error the remaining elements are visited but
    // not written, although the count already includes them.
    if (!file.HasError()) WriteObjectPointerToFile(file, item);
  });
}

void RWContainer::WriteContentsToStream(RWOutStream& stream) const {
  RWCollectable::WriteContentsToStream(stream);
  stream.WriteUInt(Count());
  ForEachItem([&stream](RWCollectable* item) {
    if (stream.IsGood()) WriteObjectPointerToStream(stream, item);
  });
}

void RWContainer::ReadItemsFromFile(RWBinaryFile& file, Adder adder) {
  RemoveAll();
  uint32_t count = 0;
  if (!file.ReadUInt(&count)) return;
  // Each element read consumes input, and the loop ends with the input.
  for (uint32_t i = 0; i < count && !file.AtEnd() && !file.HasError(); ++i) {
    RWCollectable* item = nullptr;
    ReadObjectPointerFromFile(file, item);
    // With a count of 5 and input ending after two elements, at most two are added; an item left
    // null is skipped.
    if (item) adder(*this, item);
  }
}

void RWContainer::ReadItemsFromStream(RWInStream& stream, Adder adder) {
  RemoveAll();
  uint32_t count = 0;
  stream.ReadUInt(count);
  for (uint32_t i = 0; i < count && stream.IsGood(); ++i) {
    RWCollectable* item = nullptr;
    ReadObjectPointerFromStream(stream, item);
    if (item) adder(*this, item);
  }
}

void RWContainer::ReadContentsFromFile(RWBinaryFile& file) {
  RWCollectable::ReadContentsFromFile(file);
  ReadItemsFromFile(file, [](RWContainer& self, RWCollectable* item) { self.Add(item); });
}

void RWContainer::ReadContentsFromStream(RWInStream& stream) {
  RWCollectable::ReadContentsFromStream(stream);
  ReadItemsFromStream(stream, [](RWContainer& self, RWCollectable* item) { self.Add(item); });
}

bool RWContainer::Includes(const RWCollectable* target) const { return Lookup(target) != nullptr; }

// Take answers null when nothing matches, and deleting null does nothing.
void RWContainer::TakeAndDelete(const RWCollectable* target) { delete Take(target); }

void RWContainer::DeleteAll() {
  // Collect first so that an element held twice is deleted once.
  RWIdentitySet seen(Count() / 4);
  ForEachItem([&seen](RWCollectable* item) { seen.Add(item); });
  // Deletion waits until the walk is over. The collection still points at the deleted elements
  // when RemoveAll runs, so RemoveAll must not look into them.
  seen.ForEachItem([](RWCollectable* item) { delete item; });
  RemoveAll();
}

void RWAddAllTo(const RWContainer& from, RWContainer& to) {
  from.ForEachItem([&to](RWCollectable* item) { to.Add(item); });
}

void RWAddClonesTo(const RWContainer& from, RWContainer& to) {
  from.ForEachItem([&to](RWCollectable* item) { to.Add(item ? item->Clone() : nullptr); });
}
