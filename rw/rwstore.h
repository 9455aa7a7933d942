// Object persistence: saving a collectable and everything it refers to into
// a typed stream or a binary file, keeping object identity (an object met
// again is written as a reference by number), and reading it back through
// the factory. Numbering is per thread and per outermost operation
// (rw/rwtable.h).
//
// Binary file form (an outermost save starts with the 32-bit RWFileMagic):
//   reference   FFFF, 32-bit number (null is object 0)
//   new object  16-bit class id, contents
//   by name     888F, string id (32-bit length, characters), contents
//               888E, 32-bit number of the string id, contents
// Stream form (no magic): '@' number, or ':' tag '{' contents '}', with the
// tag as above spelled by the stream's typed operations.
//
// Reading untrusted data. A fault ([MAGIC], [REF], [NOCREATE], a stream form
// off its grammar, a premature end, nesting deeper than RWMaxReadDepth)
// fails the whole outermost restore: the message goes to the input-error
// channel (RWReportInputMessage), the stream gets its fail bit and a file
// its end-of-file indicator (it is moved to its end), and every read left in
// the operation returns at once. The outermost pointer reader then answers
// null and deletes what it made, as follows.
//
// Ownership of restored objects. The reader records every object the
// factory makes. Collections never own their elements; a holder that does
// own a child it restored (deletes or releases it when it dies: counted
// references, owning members) says so with RWRestoreAdopt right after
// reading it. When an outermost pointer read fails, it deletes, once each
// and in the order they were made, the objects no restored object adopted;
// the adopted ones go with their holders. A failed read into an object the
// caller gives deletes nothing: that object may hold any of them, and the
// caller clears it as its class requires. While a restore runs, no holder
// deletes an object the restore made (later data may refer to it again): a
// holder that refuses one just does not keep it, and counted holders hand
// their last reference to the restore (RWRestoreKeep).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rw/collect.h"

class RWBinaryFile;
class RWInStream;
class RWOutStream;

// Saved-format constants.
constexpr uint32_t RWFileMagic = 0x8888;
constexpr uint16_t RWObjectRefTag = 0xFFFF;
constexpr uint16_t RWStringIdTag = 0x888F;
constexpr uint16_t RWStringIdRefTag = 0x888E;

// Objects nested deeper than this in one restore fail it, so that forged
// data cannot exhaust the stack.
constexpr uint32_t RWMaxReadDepth = 1000;

// Save what a pointer refers to; null saves NilCollectable.
void WriteObjectPointerToFile(RWBinaryFile& file, const RWCollectable* object);
void WriteObjectPointerToStream(RWOutStream& stream, const RWCollectable* object);

// Read one saved object or reference into pointer (which should hold null):
// null for the nil object, the earlier object for a reference, a new object
// made through the factory otherwise. Inside a restore a failed read leaves
// what it made in the pointer, for its holder; an outermost read that fails
// leaves the pointer as it was.
void ReadObjectPointerFromFile(RWBinaryFile& file, RWCollectable*& object);
void ReadObjectPointerFromStream(RWInStream& stream, RWCollectable*& object);

// Read one saved object into an existing object (a member embedded by
// value), whatever class the data names; with a null object they behave as
// the pointer readers. Answer the object filled or found, or null (also on
// any failure).
RWCollectable* ReadIntoObjectFromFile(RWBinaryFile& file, RWCollectable* object);
RWCollectable* ReadIntoObjectFromStream(RWInStream& stream, RWCollectable* object);

// Reading past saved objects without making them, inside a restore (the
// members of a stored list beyond what its holder keeps). Each object read
// past still takes its number, so later references count right; a later
// reference to one reads as null.
class RWSkipper {
 public:
  virtual ~RWSkipper() = default;
  // Whether it reads past objects of class id; others are made and read
  // as usual, and handed to Keep.
  virtual bool Knows(RWClassID id) = 0;
  // Reads past the contents of an object of class id (after its '{', up to
  // its '}'); false when they are not what the class stores.
  virtual bool SkipContents(RWClassID id, RWInStream& stream) = 0;
  // Takes an object made instead of read past; false refuses it (the
  // restore fails and deletes it).
  virtual bool Keep(RWCollectable* object) = 0;
};
// Reads past one saved object or reference of a typed stream (stream form);
// false when the data are at fault, the restore then failed as a read of
// them would have. Outside a restore it reads nothing and answers false.
bool RWSkipObjectFromStream(RWInStream& stream, RWSkipper& skipper);

// Called by a holder, inside its contents reader, for a child it will own.
// Answers whether it may keep it: false for null, for an object this
// restore did not make (an embedded member, NilCollectable), for an object
// whose contents are still being read (owning an ancestor would make a
// cycle), for an object an exclusive owner took already and, when
// exclusive, for an object any holder adopted already. Counted holders pass
// exclusive false and share. Outside a restore, or for
// an object the restore does not know, it answers true and records nothing.
bool RWRestoreAdopt(const RWCollectable* object, bool exclusive = false);

// Called by a holder that would delete object while a restore runs (its
// last counted reference went, or a refusal drops it): later data may still
// name it. Answers true when the restore made the object and keeps it alive
// instead; the holder then gives the restore one reference, which the end
// of the outermost restore hands back through drop(object, mayDelete)
// (mayDelete false for the object the caller receives, who holds it).
// False outside a restore and for objects it did not make: delete as usual.
// An object destroyed during a restore in any other way is forgotten by
// the restore, and data that names it again is refused as [REF].
using RWRestoreDrop = void (*)(RWCollectable* object, bool mayDelete);
bool RWRestoreKeep(const RWCollectable* object, RWRestoreDrop drop);

// While one lives on a thread, every outermost restore there that does not
// delete what it made adds the objects no restored object adopted (the
// outermost new object first). Deleting those frees a restored graph held
// through non-owning pointers (tests, the fuzz targets).
class RWRestoredObjects {
 public:
  RWRestoredObjects();
  ~RWRestoredObjects();  // deletes nothing
  RWRestoredObjects(const RWRestoredObjects&) = delete;
  RWRestoredObjects& operator=(const RWRestoredObjects&) = delete;

  const std::vector<RWCollectable*>& Objects() const { return objects_; }
  void Add(const std::vector<RWCollectable*>& objects);
  // Deletes each collected object once and forgets them.
  void DeleteAll();

 private:
  std::vector<RWCollectable*> objects_;
  RWRestoredObjects* previous_;
};

// The stored form of a list of object pointers that is not itself a
// collectable (a peripheral's owner list). The list is numbered in the
// operation's table by its address:
//   new    ':' count (32-bit unsigned) and each item as an object pointer
//   again  '@' and the list's number (32-bit signed)
// Reading appends the items to items and answers true when the list was read
// whole. A marker other than ':' and '@', or an '@' that does not name this
// very list, is [REF]; a premature end before the count leaves items as they
// were and reports nothing (the file or stream state tells).
struct RWPointerListForm {
  static void WriteToFile(RWBinaryFile& file, const void* list,
                          std::span<const RWCollectable* const> items);
  static void WriteToStream(RWOutStream& stream, const void* list,
                            std::span<const RWCollectable* const> items);
  static bool ReadFromFile(RWBinaryFile& file, const void* list,
                           std::vector<RWCollectable*>& items);
  static bool ReadFromStream(RWInStream& stream, const void* list,
                             std::vector<RWCollectable*>& items);
};
