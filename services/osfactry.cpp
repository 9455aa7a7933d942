/*
 * Holds the registered GOSFactory instance and builds the larger services on its virtual calls:
 * whole objects stored in printer data, unique file names, locks made once, and critical errors.
 * SaveObject and RestoreObject are two halves of one path: an object becomes bytes in a memory
 * buffer, by the settings codec or by object persistence, and the chunk calls of the concrete
 * class carry those bytes. Both halves ask UsesCodec, so they agree on the stored form.
 * MakeOwnLock has to run before threads share CreateLock, because a null own lock guards nothing.
 */
#include "services/osfactry.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "config/gconfig.h"
#include "config/valattr.h"
#include "persist/pstreams.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/drvrsrvr.h"
#include "services/drvsrvcs.h"

namespace {

GOSFactory* instance = nullptr;
GMutex* ownLock = nullptr;  // guards CreateLock only

// Deletes the registered instance when the library unloads.
struct InstanceCleanup {
  ~InstanceCleanup() {
    delete instance;
    instance = nullptr;
  }
} instanceCleanup;

// The text goes to standard error before the process ends.
void AbortTerminator(int32_t, uint16_t, const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// Atomic, so that one thread can report an error while another exchanges the function.
std::atomic<GCriticalTerminator> terminator{&AbortTerminator};

constexpr const char* kOsfactrySource = "osfactry";
// Keys of the codec choice in the printer configuration: group 359, its
// group 366, value 940.
constexpr uint32_t kChoiceKeys[] = {359, 366, 940};

// Built on first use, so the name does not depend on the order in which files are initialised.
const RWWString& BinPoolName() {
  static const RWWString name(u"DEKBinPool");
  return name;
}

}  // namespace

GMutex::~GMutex() = default;

// ------------------------------------------------------------ instance

GOSFactory::GOSFactory() {
  // Deleting the old instance also deletes ownLock. This happens before the concrete class's
  // constructor body runs, so a MakeOwnLock there makes a fresh lock instead of keeping the old
  // one.
  delete instance;
  instance = this;
}

GOSFactory::~GOSFactory() {
  if (instance == this) instance = nullptr;
  delete ownLock;
  ownLock = nullptr;
}

GOSFactory* GetOSFactory() { return instance; }

void GOSFactory::MakeOwnLock() {
  // NewLockObject is pure virtual in the base, so this call belongs in the concrete constructor
  // and not in the base one.
  if (!ownLock) ownLock = NewLockObject();
}

// ------------------------------------------------------------ plain answers

GDriverServices* GOSFactory::MakeErrorDevice(GDriverServices* device) { return device; }
void GOSFactory::SetTimeZoneBias(int16_t) {}
void GOSFactory::SetModuleHandle(HMODULE module) { module_ = module; }
HMODULE GOSFactory::GetModuleHandle() { return module_; }
char16_t GOSFactory::PathSeparator() { return u'\\'; }
RWWString GOSFactory::UniqueNameTemplate() { return RWWString(u"&&&&&&&&.&&&"); }
// Exhausted memory comes back as null, not as an exception; SaveObject and RestoreObject test for
// it. A class that overrides Allocate has to override Free to match.
void* GOSFactory::Allocate(size_t size) { return ::operator new(size, std::nothrow); }
void GOSFactory::Free(void* block) { ::operator delete(block); }
void GOSFactory::SetEngineVersion(uint32_t) {}

GCodePageConverter* GOSFactory::CreateCodePageConverter() { return nullptr; }

GFontProvider* GOSFactory::CreateFontProvider(GFontImp*) { return nullptr; }

GOSVersionInfo GOSFactory::GetOSVersion() {
  GOSVersionInfo info;
  // A failed Query leaves the zero defaults, so the caller then sees platform 0.
  info.Query();
  return GOSVersionInfo(info.GetPlatform(), info.GetVersion(), info.GetBuild());
}

// ------------------------------------------------------------ locks

void AcquireOrReport(GMutex* lock, const char* source, int32_t line) {
  // A null lock counts as taken. If a replaced terminator returns, the caller goes on without
  // holding the lock.
  if (lock && lock->Acquire() != 0) {
    ReportCriticalError(kCriticalShutdown, kErrorLockAcquire, source, line, "");
  }
}

void ReleaseOrReport(GMutex* lock, const char* source, int32_t line) {
  if (lock && lock->Release() == -2) {
    ReportCriticalError(kCriticalShutdown, kErrorLockRelease, source, line, "");
  }
}

void GOSFactory::CreateLock(GMutex** holder) {
  if (!holder || *holder) return;
  AcquireOrReport(ownLock, kOsfactrySource, __LINE__);
  // Tested again under the lock, because another thread may have filled the holder since the first
  // test.
  if (!*holder) *holder = NewLockObject();
  ReleaseOrReport(ownLock, kOsfactrySource, __LINE__);
}

// ------------------------------------------------------------ unique names

RWWString GOSFactory::MakeUniqueName(const RWWString& directory, const RWWString& nameTemplate,
                                     int32_t create) {
  RWWString pattern = nameTemplate.IsEmpty() ? UniqueNameTemplate() : nameTemplate;
  // The template counts up to 259 characters.
  if (pattern.Length() > MAX_PATH - 1) pattern = RWWString(pattern.Data(), MAX_PATH - 1);
  std::u16string base(directory.View());
  const char16_t separator = PathSeparator();
  // An empty directory gets no separator, so the name stays relative.
  if (!base.empty() && base.back() != separator) base += separator;
  SeedRandom();
  for (int32_t round = 0; round < kUniqueNameRounds; ++round) {
    std::u16string path = base;
    for (char16_t c : pattern.View()) {
      if (c == u'&') {
        // Values 0 to 9 give '0' to '9' and 10 to 35 give 'A' to 'Z', so 11 becomes 'B'. Random
        // must not answer a negative number.
        const int32_t digit = Random() % 36;
        c = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
      }
      path += c;
    }
    const RWWString result(path.data(), static_cast<uint32_t>(path.size()));
    if (FileExists(result)) continue;
    // With create, a name is handed out only once its empty file exists; a failed creation costs a
    // round just as an existing name does.
    if (!create || CreateEmptyFile(result)) return result;
  }
  return RWWString();
}

// ------------------------------------------------------------ stored objects

int16_t GOSFactory::DecideCodecChoice(GDriverServices* services) {
  int16_t choice = codecChoice_.load();
  if (choice != -1) return choice;
  // A missing services object, configuration or key leaves 0, and this 0 is stored like a found
  // value, so later calls do not look again.
  choice = 0;
  MPersistentObject* node = services ? services->GetPrinterConfiguration() : nullptr;
  for (uint32_t key : kChoiceKeys) {
    // Each key is looked up inside the node found by the key before it.
    node = node ? node->FindByKey(key) : nullptr;
  }
  if (node && node->IsKindOf(GValueAttribute::kClassId)) {
    choice = static_cast<GValueAttribute*>(node)->GetValue();
  }
  // Every thread computes the same value; the first store wins.
  int16_t expected = -1;
  codecChoice_.compare_exchange_strong(expected, choice);
  return codecChoice_.load();
}

bool GOSFactory::UsesCodec(GDriverServices* services, const RWWString& name) {
  // The choice is decided before the name is compared, so the first save or restore of any object
  // settles it.
  return DecideCodecChoice(services) == 1 && name.Compare(BinPoolName()) == 0;
}

int32_t GOSFactory::SaveObject(GDriverServices* services, const RWWString& name,
                               const MPersistentObject* object) {
  if (!object) return 0;
  const uint64_t contents = object->ContentsSize();
  // Half as much again as the object reports, doubled on each retry: 1000 bytes of contents give
  // buffers of 1500, 3000 and 6000. The 64-bit size lets the limit test below see a value past 32
  // bits.
  uint64_t size = contents + contents / 2;
  for (int32_t attempt = 1; attempt <= kSaveAttempts; ++attempt, size *= 2) {
    if (size > 0xFFFFFFFFu) return 0;
    void* buffer = Allocate(static_cast<size_t>(size));
    if (!buffer) return 0;
    GPersistentOutputStream* holder =
        CreateMemoryOutStream(buffer, static_cast<uint32_t>(size), kBinaryFormat);
    RWOutStream* stream = holder ? holder->Stream() : nullptr;
    if (!stream || !stream->IsGood()) {
      delete holder;
      Free(buffer);
      return 0;
    }
    const int64_t before = holder->Position();
    if (UsesCodec(services, name)) {
      std::lock_guard<std::mutex> lock(codecMutex_);
      codec_.Write(const_cast<MPersistentObject*>(object), *stream, *holder,
                   GConfigurationStreamCodec::kLongForm);
    } else {
      WriteObjectPointerToStream(*stream, object);
    }
    // Flushed before the state and the position are read, so that bytes still held in the stream
    // count and a full buffer shows as a failure.
    stream->FlushOutput();
    // A negative result asks for another round with a larger buffer. It stays -1 when the stream
    // failed; 0 or more, from the write, ends the loop.
    int32_t result = -1;
    if (stream->IsGood()) {
      const int64_t after = holder->Position();
      result = after >= before
                   ? WritePrinterDataChunks(services, name, buffer,
                                            static_cast<uint32_t>(after - before))
                   : 0;
    }
    // The stream writes into buffer, so its holder goes first.
    delete holder;
    Free(buffer);
    if (result >= 0) return result;
  }
  return 0;
}

MPersistentObject* GOSFactory::RestoreObject(GDriverServices* services, const RWWString& name,
                                             int32_t textFlag) {
  uint32_t size = 1024;
  void* buffer = Allocate(size);
  if (!buffer) return nullptr;
  uint32_t sizeOut = 0;
  int32_t read = ReadPrinterDataChunks(services, name, buffer, size, sizeOut);
  // An object of 3000 bytes fails the first read with sizeOut 3000 and is read again into a buffer
  // of that size. There is no third try.
  if (read != 1 && sizeOut > size) {
    Free(buffer);
    size = sizeOut;
    buffer = Allocate(size);
    if (!buffer) return nullptr;
    read = ReadPrinterDataChunks(services, name, buffer, size, sizeOut);
  }
  MPersistentObject* result = nullptr;
  if (read == 1 && sizeOut != 0 && sizeOut <= size) {
    GPersistentInputStream* holder =
        CreateMemoryStream(buffer, sizeOut, textFlag ? kTextFormat : kBinaryFormat);
    RWInStream* stream = holder ? holder->Stream() : nullptr;
    if (stream && stream->IsGood()) {
      if (!textFlag && UsesCodec(services, name)) {
        std::lock_guard<std::mutex> lock(codecMutex_);
        result = codec_.Read(*stream, *holder, services, GConfigurationStreamCodec::kLongForm);
      } else {
        RWCollectable* object = nullptr;
        ReadObjectPointerFromStream(*stream, object);
        result = AsPersistent(object);
        if (object && (!result || !stream->IsGood())) {
          // Half an object, or not a persistable one: nothing of it is used.
          delete object;
          result = nullptr;
        }
        // This also covers a stream that gave no object at all.
        if (!result) {
          RWReportInputError(RWEnvironmentError("stored printer-data object is malformed"));
        }
      }
    }
    delete holder;
  }
  Free(buffer);
  return result;
}

int32_t GOSFactory::UpdatePrinterData(GDriverServices*, const std::function<bool()>& change) {
  // The base has no transaction: a false answer gives 0 but undoes nothing. An empty function also
  // gives 0.
  return change && change() ? 1 : 0;
}

MPersistentObject* GOSFactory::RestoreObjectOfKind(GDriverServices* services,
                                                   const RWWString& name, RWClassID kind) {
  MPersistentObject* object = RestoreObject(services, name, 0);
  if (object && !object->IsKindOf(kind)) {
    RWReportInputError(RWEnvironmentError("stored printer-data object is of another kind"));
    MPersistentObject::DeleteIfUnheld(object);
    return nullptr;
  }
  return object;
}

// ------------------------------------------------------------ critical errors

namespace {

void ComposeCriticalErrorText(int32_t type, uint16_t id, char (&text)[256]) {
  if (type == kCriticalShutdown) {
    std::snprintf(text, sizeof text,
                  "There has been a critical error and the printer driver cannot continue.  "
                  "Save your work, and exit the current application.  (Error id = %u)",
                  static_cast<unsigned>(id));
  } else {
    std::snprintf(text, sizeof text, "Error id = %u  (No error string table, yet...)",
                  static_cast<unsigned>(id));
  }
}

}  // namespace

RWCString CriticalErrorText(int32_t type, uint16_t id) {
  char text[256];
  ComposeCriticalErrorText(type, id, text);
  return RWCString(text);
}

void ReportCriticalError(int32_t type, uint16_t id, const char*, int32_t, const char*) {
  // A local array instead of CriticalErrorText, whose string object may need memory.
  char text[256];
  ComposeCriticalErrorText(type, id, text);
  if (type == kCriticalShutdown) {
    // Comes before the terminator, which by default does not return.
    if (GDriverServer* server = GetDriverServer()) server->BeginShutdown();
  }
  if (type == kCriticalShutdown || type == kCriticalEndProcess) {
    // The text lives in this frame; a terminator that returns has to copy what it wants to keep.
    terminator.load()(type, id, text);
  }
}

GCriticalTerminator SetCriticalErrorTerminator(GCriticalTerminator next) {
  // Null brings back the default. The previous function is returned so that a caller can restore
  // it.
  return terminator.exchange(next ? next : &AbortTerminator);
}
