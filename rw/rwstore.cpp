/*
 * Saves and restores linked objects and pointer lists in two forms, a binary file and a typed
 * stream. A table shared by nested calls numbers what has been written or read: the first meeting
 * stores a tag and contents, a later one just the number. Reading enters each object before its
 * contents, in the order the writer numbered them, or later references would name the wrong
 * object. A fault marks the table and spoils the file or stream, so nested readers stop; the call
 * that owns the table then cleans up in FinishOutermost.
 */
#include "rw/rwstore.h"

#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwtable.h"
#include "rw/vstream.h"

namespace {

// The innermost RWRestoredObjects of this thread; null when there is none, and then nothing
// collects the objects left over.
thread_local RWRestoredObjects* t_collector = nullptr;

// ---------------------------------------------------------------- writing

template <typename Sink>
void WriteTag(Sink& sink, RWWriteObjectTable& table, RWClassID id) {
  // An ordinary class id is its own tag. An id that IsRuntimeClassId accepts is written as a
  // string id: in full the first time, then by its number in the table, so two objects of such a
  // class store the name once.
  if (!IsRuntimeClassId(id)) {
    sink.Tag(id);
    return;
  }
  const RWStringID sid = RWClassIdToStringId(id);
  bool added = false;
  const uint32_t number = table.StringIdNumber(sid, added);
  if (added) {
    sink.Tag(RWStringIdTag);
    sink.Name(sid);
  } else {
    sink.Tag(RWStringIdRefTag);
    sink.Number(number);
  }
}

struct FileSink {
  RWBinaryFile& file;
  void Tag(uint16_t tag) { file.WriteUShort(tag); }
  void Name(const RWStringID& sid) { sid.WriteToFile(file); }
  void Number(uint32_t n) { file.WriteUInt(n); }
};

struct StreamSink {
  RWOutStream& stream;
  void Tag(uint16_t tag) { stream.WriteUShort(tag); }
  void Name(const RWStringID& sid) { sid.WriteToStream(stream); }
  void Number(uint32_t n) { stream.WriteInt(static_cast<int32_t>(n)); }
};

// ---------------------------------------------------------------- reading

void ReportRef() { RWReportInputMessage(RWMSG_REF); }

void ReportNoCreate(RWClassID id) {
  RWReportInputMessage(RWMSG_NOCREATE, static_cast<unsigned>(id), static_cast<unsigned>(id));
}

// A data fault: the whole restore fails. Every contents reader tests the
// file's end-of-file indicator, so the file is left at its end with it set.
void FailFile(RWBinaryFile& file, RWReadObjectTable& table) {
  table.Fail();
  // Reading past the end is what sets the indicator; the character itself is not used.
  if (!file.AtEnd() && file.MoveToEnd()) {
    char c;
    file.ReadChar(&c);
  }
}

void FailStream(RWInStream& stream, RWReadObjectTable& table) {
  table.Fail();
  stream.AddState(RW_FAIL);
}

bool FileFailed(RWBinaryFile& file) { return file.AtEnd() || file.HasError(); }

// Resolves a reference; false (and [REF]) when number names no object, or
// names another object than the one the caller holds or gives.
bool TakeReference(RWReadObjectTable& table, int64_t number, RWCollectable* given,
                   RWCollectable*& out) {
  RWCollectable* found = table.ObjectAt(number);
  // With given and out both null, whatever object the number names is accepted. If out already
  // holds object A, only a reference to A passes; one to B or to the nil object is refused.
  const RWCollectable* expect = given ? given : out;
  if (!found || (expect && found != expect)) {
    ReportRef();
    return false;
  }
  table.SetLastResult(static_cast<uint32_t>(number));
  // The nil object stands for a null pointer in the data and becomes one again here.
  out = found == &NilCollectable ? nullptr : found;
  return true;
}

// Makes the object for a tag (or takes the given one), enters it in the
// table and stores it in out. Null (and [NOCREATE]) when no class answers.
RWCollectable* MakeObject(RWReadObjectTable& table, uint16_t tag, RWClassID id,
                          const RWStringID* sid, RWCollectable* given, RWCollectable*& out,
                          uint32_t& slot) {
  RWCollectable* made = given;
  if (!made) made = sid ? RWFactoryCreateByStringId(*sid) : RWFactoryCreate(id);
  if (!made) {
    ReportNoCreate(id);
    out = nullptr;
    return nullptr;
  }
  out = made;
  // Entered before the contents are read, so that contents pointing back to this object find its
  // number. The flag tells the table whether this restore made the object or was given it.
  slot = table.AppendObject(made, given == nullptr);
  // Recorded just where a name was read, which keeps the records in step with the numbers WriteTag
  // gave out.
  if (tag == RWStringIdTag) table.AppendClassIdRecord(made->ClassId());
  return made;
}

// One object or reference from a file, into out (ReadObjectPointer
// semantics) or into given. Answers false on any fault or premature end.
bool ReadFileItem(RWBinaryFile& file, RWReadObjectTable& table, RWCollectable* given,
                  RWCollectable*& out) {
  uint16_t tag = 0;
  if (!file.ReadUShort(&tag)) {
    table.Fail();
    return false;
  }
  if (tag == RWObjectRefTag) {
    uint32_t number = 0;
    if (!file.ReadUInt(&number)) {
      table.Fail();
      return false;
    }
    if (!TakeReference(table, number, given, out)) {
      FailFile(file, table);
      return false;
    }
    return true;
  }

  // For an ordinary class the tag is the id. After a reference to a string id, ClassIdAt replaces
  // it with the recorded class id.
  RWClassID id = tag;
  RWStringID sid;
  if (tag == RWStringIdTag) {
    sid.ReadFromFile(file);
    if (FileFailed(file)) {
      table.Fail();
      return false;
    }
  } else if (tag == RWStringIdRefTag) {
    uint32_t number = 0;
    if (!file.ReadUInt(&number)) {
      table.Fail();
      return false;
    }
    if (!table.ClassIdAt(number, id)) {
      ReportRef();
      FailFile(file, table);
      return false;
    }
  }
  // Contents may hold further objects and come back here, so nesting in the data uses stack. The
  // test stands before MakeObject: nothing has been made for this item when it refuses.
  if (table.depth >= RWMaxReadDepth) {
    FailFile(file, table);
    return false;
  }
  uint32_t slot = 0;
  RWCollectable* made =
      MakeObject(table, tag, id, tag == RWStringIdTag ? &sid : nullptr, given, out, slot);
  if (!made) {
    FailFile(file, table);
    return false;
  }
  ++table.depth;
  table.SetOpen(slot, true);
  made->ReadContentsFromFile(file);
  table.SetOpen(slot, false);
  --table.depth;
  // Set after the contents, because objects nested in them may have set it to their own slots.
  table.SetLastResult(slot);
  // Asked through the slot: made may point to a destroyed object by now.
  if (table.IsGone(slot)) {
    // Destroyed by its own contents: nothing may use it.
    out = nullptr;
    ReportRef();
    FailFile(file, table);
    return false;
  }
  if (table.Failed() || FileFailed(file)) {
    table.Fail();
    return false;
  }
  return true;
}

// An object of a typed stream whose ':' and tag were read, into out or
// given (ReadStreamItem's rules).
bool ReadStreamObject(RWInStream& stream, RWReadObjectTable& table, uint16_t tag, RWCollectable* given,
                      RWCollectable*& out) {
  RWClassID id = tag;
  RWStringID sid;
  if (tag == RWStringIdTag) {
    sid.ReadFromStream(stream);
  } else if (tag == RWStringIdRefTag) {
    int32_t number = 0;
    stream.ReadInt(number);
    if (stream.IsGood() && !table.ClassIdAt(number, id)) {
      ReportRef();
      FailStream(stream, table);
      return false;
    }
  }
  char open = 0;
  if (stream.IsGood()) stream.ReadChar(open);
  if (!stream.IsGood() || open != '{' || table.depth >= RWMaxReadDepth) {
    FailStream(stream, table);
    return false;
  }
  uint32_t slot = 0;
  RWCollectable* made =
      MakeObject(table, tag, id, tag == RWStringIdTag ? &sid : nullptr, given, out, slot);
  if (!made) {
    FailStream(stream, table);
    return false;
  }
  ++table.depth;
  table.SetOpen(slot, true);
  made->ReadContentsFromStream(stream);
  table.SetOpen(slot, false);
  --table.depth;
  table.SetLastResult(slot);
  if (table.IsGone(slot)) {
    out = nullptr;
    ReportRef();
    FailStream(stream, table);
    return false;
  }
  // The closing brace is checked: contents that read more or fewer values
  // than were written leave the rest of the data out of step.
  char close = 0;
  if (!table.Failed() && stream.IsGood()) stream.ReadChar(close);
  if (table.Failed() || !stream.IsGood() || close != '}') {
    FailStream(stream, table);
    return false;
  }
  return true;
}

// The same from a typed stream.
bool ReadStreamItem(RWInStream& stream, RWReadObjectTable& table, RWCollectable* given,
                    RWCollectable*& out) {
  char marker = 0;
  stream.ReadChar(marker);
  // Tested before IsGood, so that running out of data does not add RW_FAIL.
  if (stream.AtEnd()) {
    table.Fail();  // nothing left: the end bit tells the caller
    return false;
  }
  if (!stream.IsGood()) {
    FailStream(stream, table);
    return false;
  }
  if (marker == '@') {
    int32_t number = 0;
    stream.ReadInt(number);
    if (!stream.IsGood() || !TakeReference(table, number, given, out)) {
      FailStream(stream, table);
      return false;
    }
    return true;
  }
  if (marker != ':') {
    FailStream(stream, table);
    return false;
  }

  uint16_t tag = 0;
  stream.ReadUShort(tag);
  if (!stream.IsGood()) {
    FailStream(stream, table);
    return false;
  }
  return ReadStreamObject(stream, table, tag, given, out);
}

// End of an outermost restore. A failed one deletes what it made unless the
// caller gave the object to fill; otherwise the objects nothing adopted go
// to the thread's collector, if any. results are what the caller gets.
// Answers whether it succeeded.
bool FinishOutermost(RWReadTableScope& scope, bool failed, bool deleteMade,
                     std::span<RWCollectable* const> results) {
  const bool deleting = failed && deleteMade;
  std::vector<RWCollectable*> unadopted;
  // Fetched while the table is still open, since EndTable closes it.
  if (!deleting && t_collector) unadopted = scope.Table().UnadoptedObjects();
  scope.EndTable(failed ? std::span<RWCollectable* const>() : results, deleting);
  if (deleting) return false;
  // Also reached by a failed read into a given object: what it made is not deleted, so the
  // collector receives the unadopted rest.
  if (t_collector) t_collector->Add(unadopted);
  return !failed;
}

bool ReadMagic(RWBinaryFile& file, RWReadObjectTable& table) {
  uint32_t magic = 0;
  if (!file.ReadULong(&magic)) {
    table.Fail();
    return false;
  }
  if (magic != RWFileMagic) {
    // The 32-bit value as the signed long of the message.
    RWReportInputMessage(RWMSG_MAGIC, static_cast<long>(static_cast<int32_t>(magic)),
                         static_cast<long>(RWFileMagic));
    FailFile(file, table);
    return false;
  }
  return true;
}

RWCollectable* ReadFromFile(RWBinaryFile& file, RWCollectable* given, RWCollectable*& out) {
  RWReadTableScope scope;
  RWReadObjectTable& table = scope.Table();
  // An enclosing restore has already failed, so nothing more is read from the data.
  if (table.Failed()) return nullptr;
  // A failed outermost read may delete the object out was set to, so the earlier pointer is put
  // back.
  RWCollectable* const before = out;
  // The magic number stands once, before the outermost object.
  bool ok = !scope.Owns() || ReadMagic(file, table);
  if (ok) ok = ReadFileItem(file, table, given, out);
  if (scope.Owns()) {
    ok = FinishOutermost(scope, !ok || table.Failed() || FileFailed(file), given == nullptr, {&out, 1});
    if (!ok) out = before;
  }
  // Null stands for a failure and for a stored nil object alike; the file's state tells them
  // apart.
  return ok ? out : nullptr;
}

RWCollectable* ReadFromStream(RWInStream& stream, RWCollectable* given, RWCollectable*& out) {
  if (!stream.IsGood()) return nullptr;
  RWReadTableScope scope;
  RWReadObjectTable& table = scope.Table();
  if (table.Failed()) return nullptr;
  RWCollectable* const before = out;
  bool ok = ReadStreamItem(stream, table, given, out);
  if (scope.Owns()) {
    ok = FinishOutermost(scope, !ok || table.Failed() || !stream.IsGood(), given == nullptr, {&out, 1});
    if (!ok) out = before;
  }
  return ok ? out : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- writers

void RWCollectable::WriteObjectToFile(RWBinaryFile& file) const {
  RWWriteTableScope scope;
  RWWriteObjectTable& table = scope.Table();
  if (scope.Owns()) file.WriteULong(RWFileMagic);
  bool added = false;
  // Numbered before its contents are written, so a cycle ends: an object whose contents point to
  // itself is met again with added false and becomes a 6-byte reference.
  const uint32_t number = table.Number(this, added);
  if (!added) {
    file.WriteUShort(RWObjectRefTag);
    file.WriteUInt(number);
    return;
  }
  FileSink sink{file};
  WriteTag(sink, table, ClassId());
  WriteContentsToFile(file);
}

// The same numbering as in the file form, but with '@' for a reference, ':' for an object and
// braces around the contents, which let the reader check that the contents ended where they
// should; there is no magic number.
void RWCollectable::WriteObjectToStream(RWOutStream& stream) const {
  RWWriteTableScope scope;
  RWWriteObjectTable& table = scope.Table();
  bool added = false;
  const uint32_t number = table.Number(this, added);
  if (!added) {
    stream.WriteChar('@');
    stream.WriteInt(static_cast<int32_t>(number));
    return;
  }
  stream.WriteChar(':');
  StreamSink sink{stream};
  WriteTag(sink, table, ClassId());
  stream.WriteChar('{');
  WriteContentsToStream(stream);
  stream.WriteChar('}');
}

// Must follow WriteObjectToFile step by step, since it sums what that would write. For an
// outermost object whose class goes by a string id of Length() 5, with 10 bytes of contents: 4 for
// the magic number, 4 + 5 for the string id, 2 for the tag and 10 make 25. A repeated object costs
// 6, its tag and number.
uint32_t RWCollectable::ObjectStoredSize() const {
  RWWriteTableScope scope;
  RWWriteObjectTable& table = scope.Table();
  uint32_t size = scope.Owns() ? 4 : 0;
  bool added = false;
  table.Number(this, added);
  if (!added) return size + 6;
  const RWClassID id = ClassId();
  if (IsRuntimeClassId(id)) {
    const RWStringID sid = RWClassIdToStringId(id);
    table.StringIdNumber(sid, added);
    size += added ? 4 + sid.Length() : 4;
  }
  return size + 2 + ContentsSize();
}

// Null is written as the nil object, so that each pointer in the contents has an item to be read
// back.
void WriteObjectPointerToFile(RWBinaryFile& file, const RWCollectable* object) {
  (object ? object : &NilCollectable)->WriteObjectToFile(file);
}

void WriteObjectPointerToStream(RWOutStream& stream, const RWCollectable* object) {
  (object ? object : &NilCollectable)->WriteObjectToStream(stream);
}

// ---------------------------------------------------------------- readers

void ReadObjectPointerFromFile(RWBinaryFile& file, RWCollectable*& object) {
  ReadFromFile(file, nullptr, object);
}

void ReadObjectPointerFromStream(RWInStream& stream, RWCollectable*& object) {
  ReadFromStream(stream, nullptr, object);
}

RWCollectable* ReadIntoObjectFromFile(RWBinaryFile& file, RWCollectable* object) {
  RWCollectable* out = nullptr;
  return ReadFromFile(file, object, out);
}

RWCollectable* ReadIntoObjectFromStream(RWInStream& stream, RWCollectable* object) {
  RWCollectable* out = nullptr;
  return ReadFromStream(stream, object, out);
}

bool RWSkipObjectFromStream(RWInStream& stream, RWSkipper& skipper) {
  RWReadObjectTable* current = RWCurrentReadTable();
  // Skipping works only inside a running restore, as skipped objects must still use up numbers in
  // its table.
  if (!current || current->Failed() || !stream.IsGood()) return false;
  RWReadObjectTable& table = *current;
  char marker = 0;
  stream.ReadChar(marker);
  if (!stream.IsGood()) {
    FailStream(stream, table);
    return false;
  }
  if (marker == '@') {
    int32_t number = 0;
    stream.ReadInt(number);
    if (!stream.IsGood() || !table.ObjectAt(number)) {
      if (stream.IsGood()) ReportRef();
      FailStream(stream, table);
      return false;
    }
    return true;
  }
  uint16_t tag = 0;
  if (marker == ':') stream.ReadUShort(tag);
  if (marker != ':' || !stream.IsGood()) {
    FailStream(stream, table);
    return false;
  }
  // The two string id tags are no class ids, so they must be ruled out before the skipper is
  // asked.
  if (tag != RWStringIdTag && tag != RWStringIdRefTag && skipper.Knows(tag)) {
    char open = 0;
    stream.ReadChar(open);
    if (!stream.IsGood() || open != '{' || table.depth >= RWMaxReadDepth) {
      FailStream(stream, table);
      return false;
    }
    // The number the object would have had, held by the nil object.
    table.AppendObject(&NilCollectable, false);
    ++table.depth;
    const bool skipped = skipper.SkipContents(tag, stream);
    --table.depth;
    char close = 0;
    if (skipped && !table.Failed() && stream.IsGood()) stream.ReadChar(close);
    if (!skipped || table.Failed() || !stream.IsGood() || close != '}') {
      FailStream(stream, table);
      return false;
    }
    return true;
  }
  // Another class (or one named by a string id) is made as usual.
  RWCollectable* made = nullptr;
  // The ':' and the tag are consumed already, so this enters below ReadStreamItem.
  if (!ReadStreamObject(stream, table, tag, nullptr, made)) return false;
  if (!skipper.Keep(made)) {
    ReportRef();
    FailStream(stream, table);
    return false;
  }
  return true;
}

bool RWRestoreAdopt(const RWCollectable* object, bool exclusive) {
  if (!object) return false;
  RWReadObjectTable* table = RWCurrentReadTable();
  return table ? table->Adopt(object, exclusive) : true;
}

bool RWRestoreKeep(const RWCollectable* object, RWRestoreDrop drop) {
  RWReadObjectTable* table = RWCurrentReadTable();
  // Answers false when no restore is running, as there is no table to keep the object;
  // RWRestoreAdopt answers true in that case.
  return object && drop && table && table->Keep(object, drop);
}

// Collectors nest: the new one takes over and the destructor puts the previous one back, so they
// must go in reverse order of creation, on the thread that made them.
RWRestoredObjects::RWRestoredObjects() : previous_(t_collector) { t_collector = this; }

// Objects still held are not deleted here; that takes a call of DeleteAll.
RWRestoredObjects::~RWRestoredObjects() { t_collector = previous_; }

void RWRestoredObjects::Add(const std::vector<RWCollectable*>& objects) {
  objects_.insert(objects_.end(), objects.begin(), objects.end());
}

void RWRestoredObjects::DeleteAll() {
  std::vector<RWCollectable*> objects;
  // Emptied first, so that a destructor which reaches this collector finds no objects about to be
  // deleted.
  objects.swap(objects_);
  for (RWCollectable* object : objects) delete object;
}

// ---------------------------------------------------------------- pointer lists

namespace {

template <typename Writer>
void WriteList(RWWriteObjectTable& table, const void* list,
               std::span<const RWCollectable* const> items, Writer& w) {
  bool added = false;
  // The list's address draws from the same numbers as the objects, and before its items, so an
  // item that leads back to this list finds it numbered.
  const uint32_t number = table.Number(list, added);
  if (!added) {
    w.Marker('@');
    w.Number(number);
    return;
  }
  w.Marker(':');
  w.Count(static_cast<uint32_t>(items.size()));
  for (const RWCollectable* item : items) {
    if (!w.Good()) break;
    w.Item(item);
  }
}

struct FileListWriter {
  RWBinaryFile& file;
  void Marker(char c) { file.WriteChar(c); }
  void Number(uint32_t n) { file.WriteInt(static_cast<int32_t>(n)); }
  void Count(uint32_t n) { file.WriteUInt(n); }
  bool Good() const { return !file.HasError(); }
  void Item(const RWCollectable* item) { WriteObjectPointerToFile(file, item); }
};

struct StreamListWriter {
  RWOutStream& stream;
  void Marker(char c) { stream.WriteChar(c); }
  void Number(uint32_t n) { stream.WriteInt(static_cast<int32_t>(n)); }
  void Count(uint32_t n) { stream.WriteUInt(n); }
  bool Good() const { return stream.IsGood(); }
  void Item(const RWCollectable* item) { WriteObjectPointerToStream(stream, item); }
};

// Ends a list read that is an outermost operation of its own: a failed one
// takes back the items it appended before deleting what it made.
bool FinishList(RWReadTableScope& scope, bool ok, std::vector<RWCollectable*>& items,
                size_t before) {
  // A nested list leaves the cleaning up to the restore around it.
  if (!scope.Owns()) return ok;
  // Only the newly read items are results: with 3 entries at the start and 2 read, the span covers
  // entries 3 and 4, and a failure cuts the vector back to 3.
  if (!FinishOutermost(scope, !ok, true, std::span<RWCollectable* const>(items).subspan(before))) {
    items.resize(before);
    return false;
  }
  return true;
}

}  // namespace

void RWPointerListForm::WriteToFile(RWBinaryFile& file, const void* list,
                                    std::span<const RWCollectable* const> items) {
  // This scope makes the items' own scopes nested ones, so no magic number is written before a
  // list or its items.
  RWWriteTableScope scope;
  FileListWriter w{file};
  WriteList(scope.Table(), list, items, w);
}

void RWPointerListForm::WriteToStream(RWOutStream& stream, const void* list,
                                      std::span<const RWCollectable* const> items) {
  RWWriteTableScope scope;
  StreamListWriter w{stream};
  WriteList(scope.Table(), list, items, w);
}

bool RWPointerListForm::ReadFromFile(RWBinaryFile& file, const void* list,
                                     std::vector<RWCollectable*>& items) {
  RWReadTableScope scope;
  RWReadObjectTable& table = scope.Table();
  const size_t before = items.size();
  if (table.Failed()) return false;
  // fault means data that was read but is wrong: it is reported and the file moved to its end. A
  // short read only marks the table, as the file's own state shows it already.
  auto fail = [&](bool fault) {
    if (fault) {
      ReportRef();
      FailFile(file, table);
    } else {
      table.Fail();
    }
    return FinishList(scope, false, items, before);
  };
  char marker = 0;
  if (!file.ReadChar(&marker)) return fail(false);
  if (marker == '@') {
    int32_t number = 0;
    if (!file.ReadInt(&number)) return fail(false);
    // A reference is accepted only if it names this very list, whose items belong to its first
    // meeting; nothing is appended.
    if (!table.IsList(number, list)) return fail(true);
    return FinishList(scope, true, items, before);
  }
  if (marker != ':') return fail(true);
  // Takes the list's number before the items take theirs, as WriteList does.
  table.AppendList(list);
  uint32_t count = 0;
  if (!file.ReadUInt(&count)) return fail(false);
  // Items are appended as they arrive: the count is never trusted for memory.
  for (uint32_t i = 0; i < count; ++i) {
    RWCollectable* item = nullptr;
    ReadObjectPointerFromFile(file, item);
    // Tested by state, not by item, since a null item is a valid entry.
    if (table.Failed() || FileFailed(file)) return fail(false);
    items.push_back(item);
  }
  return FinishList(scope, true, items, before);
}

bool RWPointerListForm::ReadFromStream(RWInStream& stream, const void* list,
                                       std::vector<RWCollectable*>& items) {
  if (!stream.IsGood()) return false;
  RWReadTableScope scope;
  RWReadObjectTable& table = scope.Table();
  const size_t before = items.size();
  if (table.Failed()) return false;
  auto fail = [&](bool fault) {
    if (fault) ReportRef();
    FailStream(stream, table);
    return FinishList(scope, false, items, before);
  };
  char marker = 0;
  stream.ReadChar(marker);
  if (!stream.IsGood()) return fail(false);
  if (marker == '@') {
    int32_t number = 0;
    stream.ReadInt(number);
    if (!stream.IsGood()) return fail(false);
    if (!table.IsList(number, list)) return fail(true);
    return FinishList(scope, true, items, before);
  }
  if (marker != ':') return fail(true);
  table.AppendList(list);
  uint32_t count = 0;
  stream.ReadUInt(count);
  if (!stream.IsGood()) return fail(false);
  // The loop ends with the data too: a count of 1000000 before three items fails at the fourth
  // read, with three pointers appended.
  for (uint32_t i = 0; i < count; ++i) {
    RWCollectable* item = nullptr;
    ReadObjectPointerFromStream(stream, item);
    if (table.Failed() || !stream.IsGood()) return fail(false);
    items.push_back(item);
  }
  return FinishList(scope, true, items, before);
}
