// RWCollectable: the root of every object that can live in the library's
// collections or be saved and restored. It fixes the twelve virtual
// operations the collections (hash, order, equality) and the persistence
// code (class id, stored size, contents in two forms) call on any object.
#pragma once

#include <cstdint>

#include "rw/cstring.h"
#include "rw/defs.h"

class RWInStream;
class RWOutStream;
class RWBinaryFile;

class RWCollectable {
 public:
  RWCollectable() = default;
  RWCollectable(const RWCollectable&) = default;
  RWCollectable& operator=(const RWCollectable&) = default;

  // New default-constructed object of the same class.
  virtual RWCollectable* NewInstance() const;
  // New copy of this object.
  virtual RWCollectable* Clone() const;
  virtual RWClassID ClassId() const;
  virtual ~RWCollectable();
  // Bytes that WriteContentsToFile writes.
  virtual uint32_t ContentsSize() const;
  // Three-way order: -1, 0 or 1 (the root orders by address).
  virtual int Compare(const RWCollectable* other) const;
  virtual uint32_t HashValue() const;
  virtual bool Equals(const RWCollectable* other) const;
  virtual void ReadContentsFromStream(RWInStream& stream);
  virtual void ReadContentsFromFile(RWBinaryFile& file);
  virtual void WriteContentsToStream(RWOutStream& stream) const;
  virtual void WriteContentsToFile(RWBinaryFile& file) const;

  // Saving this object and everything it refers to (rw/rwstore.cpp).
  void WriteObjectToFile(RWBinaryFile& file) const;
  void WriteObjectToStream(RWOutStream& stream) const;
  // Bytes WriteObjectToFile would write for this object at this point of
  // the current save (numbers the object, as the writer does).
  uint32_t ObjectStoredSize() const;

  // The class's create function.
  static RWCollectable* CreateInstance();
};

// Stands for a null pointer in saved data; object 0 of every save and restore.
extern RWCollectable NilCollectable;

// Boilerplate of a concrete persistable class.
//   In the class:   RW_DECLARE_COLLECTABLE(MyClass)
//   In its .cpp:    RW_DEFINE_COLLECTABLE(MyClass, 0x0101, "MyClass")
// The definition supplies NewInstance (default constructor), Clone (copy
// constructor), ClassId, the create function, and registers the class with
// the factory for the life of the library.
#define RW_DECLARE_COLLECTABLE(Class)                  \
 public:                                               \
  RWCollectable* NewInstance() const override;         \
  RWCollectable* Clone() const override;               \
  RWClassID ClassId() const override;                  \
  static RWCollectable* CreateInstance();

// As RW_DECLARE_COLLECTABLE for a class that writes its own Clone.
#define RW_DECLARE_COLLECTABLE_OWN_CLONE(Class)        \
 public:                                               \
  RWCollectable* NewInstance() const override;         \
  RWClassID ClassId() const override;                  \
  static RWCollectable* CreateInstance();

#define RW_DEFINE_COLLECTABLE_COMMON(Class, id, name)                           \
  RWCollectable* Class::NewInstance() const { return new Class; }               \
  RWClassID Class::ClassId() const { return static_cast<RWClassID>(id); }       \
  RWCollectable* Class::CreateInstance() { return new Class; }                  \
  static const RWFactoryRegistration rw_registration_##Class(&Class::CreateInstance, \
                                                             static_cast<RWClassID>(id), name);

#define RW_DEFINE_COLLECTABLE(Class, id, name)                          \
  RW_DEFINE_COLLECTABLE_COMMON(Class, id, name)                         \
  RWCollectable* Class::Clone() const { return new Class(*this); }

#define RW_DEFINE_COLLECTABLE_OWN_CLONE(Class, id, name) RW_DEFINE_COLLECTABLE_COMMON(Class, id, name)

// Registers a class with the factory while it lives (one static object per
// class); unregisters the class id and then the name when destroyed.
class RWFactoryRegistration {
 public:
  RWFactoryRegistration(RWCollectable* (*create)(), RWClassID id, const char* name);
  ~RWFactoryRegistration();
  RWFactoryRegistration(const RWFactoryRegistration&) = delete;
  RWFactoryRegistration& operator=(const RWFactoryRegistration&) = delete;

 private:
  RWClassID id_;
  const char* name_;
};
