/*
 * Supplies the behaviour a collectable has until its class overrides it, and ties classes to the
 * factory. By default an object equals only itself, with order and hash taken from its address.
 * Its contents are empty, so the size is 0 and the readers and writers do nothing. A registration
 * object enters its class when built and withdraws it when destroyed.
 */
#include "rw/collect.h"

#include "rw/factory.h"
#include "rw/rwtable.h"

RWCollectable NilCollectable;

RWCollectable* RWCollectable::NewInstance() const { return new RWCollectable; }
RWCollectable* RWCollectable::Clone() const { return new RWCollectable; }
RWClassID RWCollectable::ClassId() const { return RW_COLLECTABLE_ID; }
RWCollectable::~RWCollectable() {
  // A restore running on this thread may have numbered this object: it must
  // never hand it out again.
  if (RWReadObjectTable* table = RWCurrentReadTableIfAny()) table->Forget(this);
}
uint32_t RWCollectable::ContentsSize() const { return 0; }

int RWCollectable::Compare(const RWCollectable* other) const {
  // Only the object itself gives 0, in step with Equals, so a tree keeps two distinct plain
  // objects as separate items.
  if (other == this) return 0;
  // Whole addresses, so that the order is consistent on a 64-bit host.
  return reinterpret_cast<uintptr_t>(this) > reinterpret_cast<uintptr_t>(other) ? 1 : -1;
}

uint32_t RWCollectable::HashValue() const { return RWAddressHash(this); }
bool RWCollectable::Equals(const RWCollectable* other) const { return other == this; }
void RWCollectable::ReadContentsFromStream(RWInStream&) {}
void RWCollectable::ReadContentsFromFile(RWBinaryFile&) {}
void RWCollectable::WriteContentsToStream(RWOutStream&) const {}
void RWCollectable::WriteContentsToFile(RWBinaryFile&) const {}
RWCollectable* RWCollectable::CreateInstance() { return new RWCollectable; }

RWFactoryRegistration::RWFactoryRegistration(RWCollectable* (*create)(), RWClassID id,
                                             const char* name)
    : id_(id), name_(name) {
  RWFactoryRegister(create, id, RWStringID(name));
}

RWFactoryRegistration::~RWFactoryRegistration() {
  RWFactoryUnregister(id_);
  // name_ is a bare pointer read again here, so its text must outlive this object.
  RWFactoryUnregisterStringId(RWStringID(name_));
}

static const RWFactoryRegistration rw_registration_RWCollectable(&RWCollectable::CreateInstance,
                                                                 RW_COLLECTABLE_ID,
                                                                 "RWCollectable");
