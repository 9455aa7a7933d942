// Restoring the members of persistable holders (composites, associations,
// counted references, attribute composites). Saved data is untrusted: a
// member must be a persistable object of the kind its holder expects, and a
// holder shares it through its count only when the object reader lets it
// adopt the object (not an embedded member, not an object whose own restore
// is still running, which would make the holder contain itself).
#pragma once

#include "rw/defs.h"

class MPersistentObject;
class RWBinaryFile;
class RWInStream;

// One member read from saved data. A non-null object belongs to the holder,
// which must take its reference at once (also when the read failed after the
// object was made: what was restored stays with its holders). ok false means
// the restore failed and the holder stops reading.
struct GRestoredMember {
  MPersistentObject* object;
  bool ok;
};

// Reads one member through the object-graph reader. Null (the nil object)
// is answered as null; a member that is not persistable, not a kind of
// `kind` or cannot be adopted is refused: reported as [REF], and the whole
// restore fails (the object reader then deletes what nobody adopted).
GRestoredMember GRestoreMember(RWBinaryFile& file, RWClassID kind);
GRestoredMember GRestoreMember(RWInStream& stream, RWClassID kind);

// Fails the running restore the way the object reader does: the stream gets
// its fail bit; the file is left at its end with the end-of-file indicator
// set, so that every read left in the restore returns at once.
void GFailRestore(RWInStream& stream);
void GFailRestore(RWBinaryFile& file);
// True when nothing more can be read: the stream is not good, or the file is
// at its end or in error.
bool GRestoreStopped(const RWInStream& stream);
bool GRestoreStopped(const RWBinaryFile& file);
