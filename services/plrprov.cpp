/*
 * Asks a printer about its equipment through the window of an agent program and writes the answers
 * into the options of a configuration. The questions and answers are printer-data values; the
 * window messages only tell the agent to act. GPLRSession::Query makes two passes over the option
 * group: phase 0 writes a placeholder under each name, Signal calls the agent through
 * GPLRProvider, and phase 1 reads the names back, where a placeholder still in place means no
 * answer. Sessions on one printer use the same names, so they share one lock and hold it for the
 * whole query.
 */
#include "services/plrprov.h"

#include <algorithm>
#include <map>
#include <string>

#include "config/gconfig.h"
#include "config/paperdev.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "platform/spooler/winspool.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/osversn.h"

RW_DEFINE_COLLECTABLE(GPLRProvider, GPLRProvider::kClassId, "GPLRProvider")

const char GPLRProvider::kRegisteredName[] = "ZKPLR 1.0";
const char16_t GPLRProvider::kAgentClass[] = u"zkplr";
const char16_t GPLRProvider::kRequestMessageName[] = u"ZKPLR_CLIENT_REQUEST";
// The placeholder of a text: one blank. An empty text could not serve, because ReadSized already
// takes a value without bytes as absent.
const char16_t GPLRSession::kNoText[] = u" ";

// ---------------------------------------------------------------- GPLRProvider

GPLRProvider::GPLRProvider() = default;

GPLRProvider::GPLRProvider(const GPLRProvider& other)
    : GProvider(other), agent_(other.agent_), message_(other.message_), first_(other.first_),
      second_(other.second_) {}

GPLRProvider& GPLRProvider::operator=(const GPLRProvider& other) {
  if (this == &other) return *this;
  GProvider::operator=(other);
  agent_ = other.agent_;
  message_ = other.message_;
  first_ = other.first_;
  second_ = other.second_;
  return *this;
}

GPLRProvider::~GPLRProvider() = default;

ZK_DEFINE_STORED_FIELDS(GPLRProvider, GProvider)

template <class Ar>
void GPLRProvider::StoredFields(Ar& ar) {
  // The window and the message number are not stored, since they mean nothing in a later run; a
  // restored provider has to search again.
  if constexpr (Ar::kReading) Forget();
  if (!ar.Version(kVersion)) return;
  if (!ar.Embedded(first_)) return;
  ar.Embedded(second_);
}

bool GPLRProvider::IsKindOf(RWClassID id) const { return id == kClassId || GProvider::IsKindOf(id); }

bool GPLRProvider::IsEqualTo(const MPersistentObject* other) const {
  if (!other || other->ClassId() != kClassId || !GProvider::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GPLRProvider*>(other);
  return agent_ == o->agent_ && message_ == o->message_ && first_.IsEqualTo(&o->first_) &&
         second_.IsEqualTo(&o->second_);
}

GChannelBase* GPLRProvider::OpenQueryChannel(GDriverServices* services, const RWCString& name, uint32_t,
                                             const RWWString& port) {
  return new (std::nothrow) GPLRSession(this, name, services, port);
}

int32_t GPLRProvider::Supports(uint32_t bits) {
  if (bits != kGDeviceQueryKind) return 0;
  // The condition is the whole or-expression, and the window is searched for only when none is
  // known yet.
  return IsAgentKnown() || FindAgent() ? 1 : 0;
}

int32_t GPLRProvider::IsAgentKnown() const { return agent_ && message_ ? 1 : 0; }

int32_t GPLRProvider::FindAgent() {
  // Windows gives the same message number to every program that registers the same string, which
  // is how both sides agree on it.
  message_ = RegisterWindowMessageW(kRequestMessageName);
  agent_ = FindWindowW(kAgentClass, nullptr);
  return IsAgentKnown();
}

int32_t GPLRProvider::SignalAgent(int32_t code) {
  // The second round runs only when the known window turned out to be gone, and then starts with a
  // new search.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!IsAgentKnown() && !FindAgent()) return 0;
    // SendMessageW answers 0 both when the agent accepts and when the window no longer exists.
    // Only the last error tells them apart, so an older error must be cleared first.
    SetLastError(ERROR_SUCCESS);
    // Waits, without a time limit, until the agent has handled the message.
    const LRESULT answer = SendMessageW(agent_, message_, 3, static_cast<LPARAM>(code));
    if (answer != 0 || GetLastError() != ERROR_INVALID_WINDOW_HANDLE) return answer == 0 ? 1 : 0;
    // The window went away since it was found: a 0 from no window is no answer.
    Forget();
  }
  return 0;
}

void GPLRProvider::ApplySystemRule() {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return;
  const GOSVersionInfo version = factory->GetOSVersion();
  // On these systems a found window is not kept between queries; the next signal searches again.
  if (version.GetPlatform() == 13 || version.GetFamily() == 3) Forget();
}

void GPLRProvider::Forget() {
  agent_ = nullptr;
  message_ = 0;
}

// ----------------------------------------------------------------- GPLRSession

namespace {

// Queries on one printer write the same value names: one at a time. The
// table holds the locks that sessions hold, no more: the last session of a
// printer to let go of its lock takes it out, so a process that meets many
// printers keeps only the live ones.
struct PrinterLocks {
  std::mutex guard;
  std::map<std::u16string, std::weak_ptr<std::recursive_mutex>> locks;
};

PrinterLocks& ThePrinterLocks() {
  // The table is never destroyed, so a lock let go during static destruction still finds it.
  static auto* table = new PrinterLocks;
  return *table;
}

// The last holder of a printer's lock let go of it.
void DropLock(const std::u16string& key, std::recursive_mutex* mutex) {
  delete mutex;
  PrinterLocks& table = ThePrinterLocks();
  // The guard is not recursive: the last reference to a printer's lock must not be dropped by code
  // that already holds the guard.
  std::lock_guard<std::mutex> lock(table.guard);
  auto it = table.locks.find(key);
  if (it != table.locks.end() && it->second.expired()) table.locks.erase(it);
}

std::shared_ptr<std::recursive_mutex> LockOfPrinter(const RWWString& name) {
  PrinterLocks& table = ThePrinterLocks();
  std::u16string key(name.View());
  // "Office" and "OFFICE" share one lock. Letters outside A to Z are compared as they stand.
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  std::lock_guard<std::mutex> lock(table.guard);
  auto& slot = table.locks[key];
  if (auto held = slot.lock()) return held;
  // Between the last release and the removal in DropLock, the slot is
  // expired: a new lock takes its place, and the removal leaves that one be.
  std::shared_ptr<std::recursive_mutex> made(
      new std::recursive_mutex, [key](std::recursive_mutex* mutex) { DropLock(key, mutex); });
  slot = made;
  return made;
}

RWWString Numbered(const char* pattern, int32_t index) {
  // pattern holds one "%d".
  std::string text(pattern);
  // "PHD%d-MODEL" with index 3 gives "PHD3-MODEL". A pattern without "%d" would make replace
  // throw.
  const size_t at = text.find("%d");
  text.replace(at, 2, std::to_string(index));
  return RWWString(text.c_str());
}

bool EqualIgnoringCase(const RWCString& a, const RWCString& b) {
  if (a.Length() != b.Length()) return false;
  for (uint32_t i = 0; i < a.Length(); ++i) {
    // The casts are needed because std::tolower is undefined for negative values, which a plain
    // char above 127 may have.
    if (std::tolower(static_cast<unsigned char>(a.Data()[i])) != std::tolower(static_cast<unsigned char>(b.Data()[i])))
      return false;
  }
  return true;
}

bool ContainsIgnoringCase(const RWCString& text, const RWCString& part) {
  const std::string_view t(text.Data(), text.Length());
  const std::string_view p(part.Data(), part.Length());
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // An empty part is found in any text that is not empty.
  return std::search(t.begin(), t.end(), p.begin(), p.end(), same) != t.end();
}

// An answer of the agent that is not one: reported, then taken as none.
bool Refuse(const char* why) {
  RWReportInputError(RWEnvironmentError(why));
  return false;
}

// Caps instead of wrapping: 40000 gives 32767, not a negative number.
int16_t ToInt16(uint32_t value) { return static_cast<int16_t>(std::min<uint32_t>(value, 0x7FFF)); }

// Accepts derived classes and null, unlike Dispatch, which compares the class id exactly.
template <class T>
T* As(MPersistentObject* object) {
  return object && object->IsKindOf(T::kClassId) ? static_cast<T*>(object) : nullptr;
}

}  // namespace

// The rules of the number objects (a type of the session's rows, so not in
// the unnamed namespace).
enum class PLRRule { kAvailableMemory, kPresent, kMemorySize, kCollates, kHeldJobs };

// How one option is asked. Dispatch finds the row by key and exact class; a row without a handler
// goes to QueryNumber, which uses name, rule and unread.
struct GPLRSession::Row {
  uint32_t key;
  RWClassID classId;
  Handler handler;   // null for a number object
  const char* name;  // the number object
  PLRRule rule;
  uint16_t unread;  // the answer when the number did not read
};

// The row of 228 has no handler either, but Dispatch sends it to QueryGroup before it looks. An
// unread of 0 lets a missing number pass, while 1 makes it a failure that reaches the group's
// result.
const GPLRSession::Row GPLRSession::kRows[] = {
    {228, GAttributeComposite::kClassId, nullptr, "MODEL_NAME", PLRRule::kPresent, 0},
    {202, GRangeAttribute::kClassId, nullptr, "HOST-APPLICATION-AVAILABLE-MEMORY", PLRRule::kAvailableMemory, 0},
    {204, GValueAttribute::kClassId, nullptr, "prtMediaPathType2", PLRRule::kPresent, 1},
    {201, GValueAttribute::kClassId, nullptr, "hrMemorySize", PLRRule::kMemorySize, 1},
    {231, GValueAttribute::kClassId, nullptr, "MOPY_MODE", PLRRule::kCollates, 1},
    {980, GValueAttribute::kClassId, nullptr, "prtInputMaxCapacity1", PLRRule::kPresent, 1},
    {90, GAttributeComposite::kClassId, &GPLRSession::QueryPaperHandling, nullptr, PLRRule::kPresent, 0},
    {701, GAttributeComposite::kClassId, &GPLRSession::QueryMediaNames, nullptr, PLRRule::kPresent, 0},
    {226, GValueAttribute::kClassId, &GPLRSession::QueryDiskStorage, nullptr, PLRRule::kPresent, 0},
    {441, GValueAttribute::kClassId, nullptr, "HELD-JOB-ENABLE", PLRRule::kHeldJobs, 0},
    {1011, GValueAttribute::kClassId, &GPLRSession::QueryScannerSource, nullptr, PLRRule::kPresent, 0},
};

GPLRSession::GPLRSession(GPLRProvider* provider, const RWCString& registeredName, GDriverServices* services,
                         const RWWString& port)
    : GChannelBase(provider, services, port), provider_(provider), registeredName_(registeredName) {
  if (services) printerName_ = services->GetPrinterName();
  // Must be set before Initialize, which locks it.
  printerLock_ = LockOfPrinter(printerName_);
  // The session writes printer data, which needs administrative access to the printer. If the open
  // fails the session still exists, but its reads and writes answer ERROR_INVALID_HANDLE and Query
  // answers kNoAnswer.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!printerName_.IsEmpty() && OpenPrinterW(printerName_.Data(), &printer, &defaults)) {
    printer_ = printer;
    ownsPrinter_ = true;
  }
  Initialize();
}

// Works on a handle that is already open and does not run Initialize, so making the session writes
// no printer data.
GPLRSession::GPLRSession(GPLRProvider* provider, const RWCString& registeredName, GDriverServices* services,
                         const RWWString& port, HANDLE printer)
    : GChannelBase(provider, services, port), provider_(provider), printer_(printer),
      registeredName_(registeredName) {
  if (services) printerName_ = services->GetPrinterName();
  printerLock_ = LockOfPrinter(printerName_);
}

GPLRSession::~GPLRSession() {
  // Only the constructor that opens the printer sets ownsPrinter_; a handle passed in stays open
  // for its owner.
  if (printer_ && ownsPrinter_) ClosePrinter(printer_);
}

void GPLRSession::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(*printerLock_);
  WriteText(RWWString(u"RegistryAgentName"), RWWString(u"ZKPLR"));
  // Signal raises this value to 1 for a request; a new session starts with none pending.
  WriteNumber(RWWString(u"ZkrdbUpdateRequest"), 0);
  RWWString model;
  // Takes the model that is already stored, before any query of this session; IsReady then tests
  // for this text.
  if (ReadText(RWWString(u"MODEL_NAME"), model)) GetSecondText() = model.ToMultibyte();
}

bool GPLRSession::IsReady() { return !GetSecondText().IsEmpty(); }

size_t GPLRSession::PrinterLocksForTest() {
  PrinterLocks& table = ThePrinterLocks();
  std::lock_guard<std::mutex> lock(table.guard);
  return table.locks.size();
}

// ------------------------------------------------------------ the exchange

DWORD GPLRSession::GetValue(const char16_t* name, DWORD* type, BYTE* data, DWORD size, DWORD* needed) {
  if (!printer_) return ERROR_INVALID_HANDLE;
  return GetPrinterDataW(printer_, name, type, data, size, needed);
}

DWORD GPLRSession::SetValue(const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  if (!printer_) return ERROR_INVALID_HANDLE;
  return SetPrinterDataW(printer_, name, type, data, size);
}

int32_t GPLRSession::SignalAgent(int32_t code) { return provider_ ? provider_->SignalAgent(code) : 0; }

bool GPLRSession::ReadNumber(const RWWString& name, uint32_t& value) {
  DWORD type = 0, needed = 0;
  BYTE bytes[4] = {};
  const DWORD rc = GetValue(name.Data(), &type, bytes, 4, &needed);
  // Any other error means that the value cannot be read, which is not reported. A value that is
  // there with the wrong type or size is reported below; ERROR_MORE_DATA is one longer than four
  // bytes.
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
  if (rc != ERROR_SUCCESS || type != REG_DWORD || needed != 4)
    return Refuse("agent answer: a number of another type or size");
  // Low byte first: 0, 4, 0, 0 gives 1024. The top byte is widened before the shift, because 0x80
  // and above shifted by 24 would not fit a signed int.
  value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool GPLRSession::ReadSized(const RWWString& name, DWORD wantedType, std::vector<uint8_t>& bytes) {
  DWORD type = 0, needed = 0;
  // Asks for type and size only; the bytes follow in a second call.
  const DWORD rc = GetValue(name.Data(), &type, nullptr, 0, &needed);
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
  // An empty value is the placeholder of a binary object: no answer.
  if (needed == 0 && type == wantedType) return false;
  // The size comes from outside this process, so it is limited before memory is taken for it.
  if (type != wantedType || needed == 0 || needed > kMaxValueBytes)
    return Refuse("agent answer: a value of another type, empty or too large");
  bytes.assign(needed, 0);
  DWORD got = 0;
  // The printer lock does not hold back the agent, so the value may change between the two calls.
  // A longer one fails here; a shorter one is accepted and cut to its real size below.
  if (GetValue(name.Data(), &type, bytes.data(), needed, &got) != ERROR_SUCCESS || type != wantedType ||
      got == 0 || got > needed) {
    return Refuse("agent answer: a value that changed while it was read");
  }
  bytes.resize(got);
  return true;
}

bool GPLRSession::ReadText(const RWWString& name, RWWString& text) {
  std::vector<uint8_t> bytes;
  // A text is whole UTF-16 characters; it may end at a 0 or simply stop.
  if (!ReadSized(name, REG_SZ, bytes)) return false;
  if (bytes.size() % 2 != 0) return Refuse("agent answer: a text of an odd size");
  std::u16string chars(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < chars.size(); ++i)
    chars[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // Whatever follows the first 0 is dropped: 'A', 0, 'B' reads as "A".
  const size_t end = chars.find(u'\0');
  if (end != std::u16string::npos) chars.resize(end);
  text = RWWString(chars.data(), static_cast<uint32_t>(chars.size()));
  return true;
}

bool GPLRSession::ReadBinary(const RWWString& name, std::vector<uint8_t>& bytes) {
  return ReadSized(name, REG_BINARY, bytes);
}

bool GPLRSession::WriteNumber(const RWWString& name, uint32_t value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return SetValue(name.Data(), REG_DWORD, bytes, 4) == ERROR_SUCCESS;
}

bool GPLRSession::WriteText(const RWWString& name, const RWWString& text) {
  // No terminating 0 is stored; ReadText accepts a text that simply stops.
  std::vector<BYTE> bytes(text.Length() * 2u);
  for (uint32_t i = 0; i < text.Length(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text.Data()[i]);
    bytes[2 * i + 1] = static_cast<BYTE>(text.Data()[i] >> 8);
  }
  return SetValue(name.Data(), REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool GPLRSession::WriteBinary(const RWWString& name) {
  return SetValue(name.Data(), REG_BINARY, nullptr, 0) == ERROR_SUCCESS;
}

// Visits the indices of the range option under key and answers true when every visit did. Without
// a usable range, last stays below first: nothing is visited and the answer is true.
template <class Visit>
bool GPLRSession::ForEachIndex(uint32_t key, Visit visit) const {
  int32_t first = 0, last = -1;
  IndexRange(key, first, last);
  bool all = true;
  // The visit stands left of the and, so the remaining indices are still visited after one fails.
  for (int32_t i = first; i <= last; ++i) all = visit(i) && all;
  return all;
}

bool GPLRSession::IndexRange(uint32_t key, int32_t& first, int32_t& last) const {
  const GRangeAttribute* range = configuration_ ? As<GRangeAttribute>(configuration_->FindByKey(key)) : nullptr;
  if (!range || range->GetMinimum() > range->GetMaximum()) return false;
  first = range->GetMinimum();
  // The configuration sets the range, and this limits the work: a range that starts at 1 ends at
  // kMaxIndices at the latest.
  last = std::min<int32_t>(range->GetMaximum(), first + kMaxIndices - 1);
  return true;
}

// ------------------------------------------------------------------ the query

uint16_t GPLRSession::Query(GConfiguration* configuration, int32_t flag) {
  // Held from the first placeholder to the last read, so that no other session of this process on
  // the same printer overwrites the values in between.
  std::lock_guard<std::recursive_mutex> lock(*printerLock_);
  if (!printer_ || !configuration) return kNoAnswer;
  // Borrowed for this call only, for the lookups of IndexRange and QueryGroup; it is cleared again
  // at the end.
  configuration_ = configuration;
  flag_ = flag;
  uint16_t result = kNoAnswer;
  // A 228 of another kind is no options group either.
  auto* group = As<GAttributeComposite>(configuration->FindByKey(228));
  if (group && group->ClassId() == GAttributeComposite::kClassId) {
    result = Dispatch(group, 0);
    // A handler that reports a failed placeholder write ends the query here, because an older
    // value under that name could later pass for an answer.
    if (result == 0 || result == 6) {
      result = Signal();
      if (result == 0) result = Dispatch(group, 1);
    }
  }
  configuration_ = nullptr;
  return result;
}

uint16_t GPLRSession::Signal() {
  const RWWString request(u"ZkrdbUpdateRequest");
  // Written before the messages go out, so that it is in place when the agent handles them.
  bool signalled = WriteNumber(request, 1);
  // Message 1 goes out only after the agent has accepted message 6. A failure of either withdraws
  // the request below.
  signalled = signalled && SignalAgent(6) && SignalAgent(1);
  if (!signalled) WriteNumber(request, 0);
  // Comes after both messages, so that the second can use the window found for the first.
  if (provider_) provider_->ApplySystemRule();
  return signalled ? 0 : kAgentNotSignalled;
}

uint16_t GPLRSession::Dispatch(MPersistentObject* option, int32_t phase) {
  if (!option) return 6;
  for (const Row& row : kRows) {
    if (row.key != option->GetKey() || row.classId != option->ClassId()) continue;
    if (row.key == 228) return QueryGroup(static_cast<GAttributeComposite*>(option), phase);
    if (row.handler) return (this->*row.handler)(option, phase);
    return QueryNumber(row, option, phase);
  }
  // 6 says that no row handles this option. QueryGroup does not count it as a failure.
  return 6;
}

uint16_t GPLRSession::QueryGroup(GAttributeComposite* group, int32_t phase) {
  const RWWString modelName(u"MODEL_NAME");
  uint16_t code = 0;
  if (phase == 0) {
    WriteText(modelName, RWWString(kNoText));
  } else if (phase == 1) {
    RWWString answer;
    // A blank or missing model means that nobody answered: the children are then not read and keep
    // their values.
    if (!ReadText(modelName, answer) || answer == RWWString(kNoText)) {
      code = kNoAnswer;
    } else {
      const RWCString model = answer.ToMultibyte();
      // With a flag, the model must be among the strings of option 230, in any case of letters.
      // Without such a list, no model is supported.
      if (flag_) {
        bool supported = false;
        auto* list = configuration_ ? As<GAttributeComposite>(configuration_->FindByKey(230)) : nullptr;
        for (uint32_t i = 0; list && !supported && i < list->GetChildCount(); ++i) {
          const GStringAttribute* name = As<GStringAttribute>(list->AttributeAt(i));
          supported = name && EqualIgnoringCase(name->GetValue(), model);
        }
        if (!supported) code = kUnsupportedModel;
      }
      if (code == 0) {
        if (GStringAttribute* own = As<GStringAttribute>(group->FindByKey(229))) own->SetValue(model);
      }
    }
  }
  if (code == 0) {
    // Every child in order; the answer is the last real failure.
    for (uint32_t i = 0; i < group->GetChildCount(); ++i) {
      // A later failure replaces an earlier one, but 0 and 6 do not: the answers 1, 6, 0 leave 1.
      const uint16_t answer = Dispatch(group->AttributeAt(i), phase);
      if (answer != 0 && answer != 6) code = answer;
    }
  }
  if (phase == 1) {
    // Set on failure too, after an unanswered or unsupported model as well: 2 for success, 1 for
    // everything else.
    if (GValueAttribute* status = As<GValueAttribute>(group->FindByKey(313))) status->SetValue(code == 0 ? 2 : 1);
  }
  return code;
}

uint16_t GPLRSession::QueryNumber(const Row& row, MPersistentObject* option, int32_t phase) {
  const RWWString name(row.name);
  if (phase == 0) {
    // kNoNumber is the placeholder of a number; the rules below recognise it as not answered.
    WriteNumber(name, kNoNumber);
    return 0;
  }
  uint32_t value = 0;
  if (phase != 1 || !ReadNumber(name, value)) return row.unread;
  // Null for the range option, which its own rule casts separately.
  auto* number = As<GValueAttribute>(option);
  switch (row.rule) {
    case PLRRule::kAvailableMemory:
      if (auto* range = As<GRangeAttribute>(option); range && value != kNoNumber) {
        // 1048576 gives 99. The quotient can reach 409590, so it is brought into the option's
        // range before it is cut to 16 bits.
        const int32_t megabytes = static_cast<int32_t>(value / 10486);
        range->SetValue(static_cast<int16_t>(std::clamp<int32_t>(megabytes, range->GetMinimum(), range->GetMaximum())));
      }
      break;
    case PLRRule::kPresent:
      // Any real number counts as present, 0 included.
      if (number) number->SetValue(value != kNoNumber ? 1 : 0);
      break;
    case PLRRule::kMemorySize:
      // 65536 gives 64; large results stop at 32767.
      if (number && value != kNoNumber) number->SetValue(ToInt16(value >> 10));
      break;
    case PLRRule::kCollates:
      if (number) number->SetValue(value >= 3 && value <= 5 ? 1 : 0);
      break;
    case PLRRule::kHeldJobs:
      // 1 switches the option to 0 and 2 to 1. Any other number, the placeholder included, leaves
      // it as it was.
      if (number && value == 1) number->SetValue(0);
      if (number && value == 2) number->SetValue(1);
      break;
  }
  return 0;
}

uint16_t GPLRSession::QueryDiskStorage(MPersistentObject* option, int32_t phase) {
  const char* pattern = "hrDiskStorageMedia%d";
  if (phase == 0) return ForEachIndex(236, [&](int32_t i) { return WriteNumber(Numbered(pattern, i), kNoNumber); }) ? 0 : 1;
  if (phase != 1) return 1;
  int16_t count = 0;
  ForEachIndex(236, [&](int32_t i) {
    uint32_t value = 0;
    // An index that cannot be read is passed over: the answers 3, 3 and a placeholder give a count
    // of 2.
    if (ReadNumber(Numbered(pattern, i), value) && value == 3) ++count;
    return true;
  });
  if (auto* number = As<GValueAttribute>(option)) number->SetValue(count);
  return 0;
}

uint16_t GPLRSession::QueryScannerSource(MPersistentObject* option, int32_t phase) {
  const RWWString name(u"NOT-READY-SOURCE-SCANNER");
  if (phase == 0) return WriteText(name, RWWString(kNoText)) ? 0 : 1;
  RWWString text;
  if (phase != 1 || !ReadText(name, text)) return 1;
  // The wording of the answer does not matter, only that it is no longer the blank.
  if (auto* number = As<GValueAttribute>(option)) number->SetValue(text != RWWString(kNoText) ? 1 : 0);
  return 0;
}

uint16_t GPLRSession::QueryMediaNames(MPersistentObject* option, int32_t phase) {
  const char* pattern = "MEDIA%d-NAME";
  const RWWString none(kNoText);
  if (phase == 0) return ForEachIndex(700, [&](int32_t i) { return WriteText(Numbered(pattern, i), none); }) ? 0 : 1;
  auto* group = As<GAttributeComposite>(option);
  if (phase != 1 || !group) return 1;
  // Emptied first, so that a repeated query replaces the names instead of adding to them. When the
  // agent answered no names, the group stays empty.
  group->RemoveAll();
  ForEachIndex(700, [&](int32_t i) {
    RWWString text;
    // Unanswered indices leave no gap: names at 1 and 3 become the first two children.
    if (ReadText(Numbered(pattern, i), text) && text != none) group->Add(new GStringAttribute(text.ToMultibyte(), 0));
    return true;
  });
  return 0;
}

// ------------------------------------------------------- paper handling

int16_t GPLRSession::DecodeDefaultTray(const std::vector<uint8_t>& bytes) {
  // Needs at least three bytes, the first of them 1; the second then selects the tray key, so 1,
  // 2, 0 gives 3. Everything else gives 0, which the caller takes as no known tray.
  if (bytes.size() <= 2 || bytes[0] != 1) return 0;
  switch (bytes[1]) {
    case 1: return 4;
    case 2: return 3;
    case 3: return 5;
    case 4: return 2;
    default: return 0;
  }
}

namespace {

// Where the printer reports the capacity of a tray of this id; 0 for none.
int32_t CapacityIndexOf(int16_t trayId) {
  switch (trayId) {
    case 1:
    case 2: return 2;
    case 3: return 3;
    case 4:
    case 13: return 5;
    case 5: return 4;
    case 6: return 1;
    case 20: return 6;
    // Ids 21 to 26 map to 7 to 12.
    default: return trayId >= 21 && trayId <= 26 ? trayId - 14 : 0;
  }
}

// The children of the unit's default member, in order.
template <class Visit>
void ForEachOfDefault(GPaperHandlingDevice* unit, Visit visit) {
  std::unique_ptr<GCompositeIterator> it(unit->CreateIterator());
  while (it && it->Advance())
    if (!visit(it->Current())) return;
}

}  // namespace

// Compares the trays of the unit's default member with the reported capacities. With 500 at index
// 2 and 250 at index 3, trays 1 and 3 holding 500 and 250 match; one different capacity ends the
// search with 0. A unit without trays does not match.
int32_t GPLRSession::MatchTrayCapacities(GPaperHandlingDevice* unit, const Capacities& capacities) {
  if (!unit) return 0;
  bool any = false, match = true;
  ForEachOfDefault(unit, [&](MPersistentObject* child) {
    const GTray* tray = As<GTray>(child);
    if (!tray) return true;
    any = true;
    const int32_t index = CapacityIndexOf(tray->GetTrayId());
    // A tray without a place in the report cannot be confirmed, so the whole member fails.
    if (index == 0) return match = false;
    for (const auto& [at, capacity] : capacities) {
      if (at == index) return match = tray->GetCapacity() == capacity;
    }
    // No capacity was collected for this index; the tray does not count against the member.
    return true;
  });
  return any && match ? 1 : 0;
}

// Phase 1 first collects the reported models and capacities, then decides which units are
// installed and which member is their default, and last names the output bins. The bins must come
// last, because they are counted over installed units and their default members.
uint16_t GPLRSession::QueryPaperHandling(MPersistentObject* option, int32_t phase) {
  const RWWString none(kNoText);
  if (phase == 0) {
    bool written = ForEachIndex(234, [&](int32_t i) { return WriteText(Numbered("prtOutputName%d", i), none); });
    // The calls stand left of written, so later placeholders are still written after an earlier
    // failure.
    written = ForEachIndex(233, [&](int32_t i) {
                const bool model = WriteText(Numbered("prtInputModel%d", i), none);
                return WriteNumber(Numbered("prtInputMaxCapacity%d", i), kNoNumber) && model;
              }) && written;
    written = ForEachIndex(232, [&](int32_t i) {
                const bool model = WriteText(Numbered("PHD%d-MODEL", i), none);
                return WriteBinary(Numbered("PHD%d-DEVICE-MEMORY", i)) && model;
              }) && written;
    return written ? 0 : 1;
  }
  auto* group = As<GAttributeComposite>(option);
  if (phase != 1 || !group) return 1;

  // The accessories the printer reported, in index order.
  struct Model {
    RWCString name;
    std::vector<uint8_t> memory;
  };
  std::vector<Model> models;
  ForEachIndex(232, [&](int32_t i) {
    RWWString text;
    if (!ReadText(Numbered("PHD%d-MODEL", i), text) || text == none) return true;
    Model model{text.ToMultibyte(), {}};
    // The result is not needed: an absent value leaves the memory empty, and DecodeDefaultTray
    // answers 0 for that.
    ReadBinary(Numbered("PHD%d-DEVICE-MEMORY", i), model.memory);
    models.push_back(std::move(model));
    return true;
  });
  Capacities capacities;
  const bool haveCapacities = ForEachIndex(233, [&](int32_t i) {
    uint32_t capacity = 0;
    if (!ReadNumber(Numbered("prtInputMaxCapacity%d", i), capacity)) return false;
    // An unanswered capacity is kept as 0 and compared as such; larger numbers stop at the signed
    // 32-bit limit.
    capacities.emplace_back(i, capacity == kNoNumber ? 0 : static_cast<int32_t>(std::min<uint32_t>(capacity, 0x7FFFFFFF)));
    return true;
  });

  std::vector<GPaperHandlingDevice*> units;
  for (uint32_t i = 0; i < group->GetChildCount(); ++i)
    if (auto* unit = As<GPaperHandlingDevice>(group->AttributeAt(i))) units.push_back(unit);

  // One unreadable capacity leaves this loop without units, those detected by name included, so
  // they keep their state and their default members.
  for (GPaperHandlingDevice* unit : haveCapacities ? units : std::vector<GPaperHandlingDevice*>()) {
    // A fixed unit with a single member leaves nothing to detect.
    if (unit->IsOptional() != 1 && unit->GetMemberCount() <= 1) continue;
    bool found = false;
    const int32_t method = unit->GetDetectionMethod();
    if (method == 3) {
      if (unit->GetKind() == GPaperHandlingDevice::kPaperSource) {
        const int16_t remembered = unit->GetDefaultMemberKey();
        std::vector<int16_t> keys;
        unit->CollectMemberKeys(keys);
        for (int16_t key : keys) {
          // MatchTrayCapacities sees only the default member, so each member is made the default
          // in turn. The first match stays; without one, the earlier default returns.
          unit->SetDefaultMemberKey(key);
          if ((found = MatchTrayCapacities(unit, capacities) == 1)) break;
        }
        if (!found) unit->SetDefaultMemberKey(remembered);
      }
    } else if (method == 1 || method == 2) {
      RWCString unitName;
      unit->GetName(unitName);
      for (const Model& model : models) {
        // Method 1 accepts a model that contains the unit's name, method 2 only the same name: the
        // unit "Stacker" is found in "Big Stacker 2" by method 1 alone.
        found = method == 1 ? ContainsIgnoringCase(model.name, unitName) : EqualIgnoringCase(model.name, unitName);
        if (!found) continue;
        if (unit->GetDetectDefault() == 1) {
          const int16_t key = DecodeDefaultTray(model.memory);
          // An unknown tray, or a key that the unit does not accept, clears the default instead of
          // keeping an old one.
          if (key == 0 || !unit->SetDefaultMemberKey(key)) unit->ClearDefaultMember();
        }
        break;
      }
    }
    // Found stays false for any other detection method, so such an optional unit becomes not
    // installed.
    if (unit->IsOptional() == 1) unit->SetInstalled(found ? 1 : 0);
  }

  int32_t outputs0 = 0, outputs1 = -1;
  IndexRange(234, outputs0, outputs1);
  std::vector<RWCString> names;
  const bool named = ForEachIndex(234, [&](int32_t i) {
    RWWString text;
    if (!ReadText(Numbered("prtOutputName%d", i), text)) return false;
    // An unanswered name keeps its place as an empty string, so that names[0] stays the name of
    // the first index.
    names.push_back(text == none ? RWCString() : text.ToMultibyte());
    return true;
  });
  // One unreadable name leaves all bins unnamed; the unit changes made above remain.
  if (!named) return 1;
  int32_t count = 0;
  for (GPaperHandlingDevice* unit : units) {
    if (unit->GetKind() != GPaperHandlingDevice::kOutput || !unit->IsInstalled()) continue;
    ForEachOfDefault(unit, [&](MPersistentObject* child) {
      if (GBin* bin = As<GBin>(child)) {
        ++count;
        // Bins are counted from 1 across the units. With a range from 2 to 4, the second bin gets
        // names[0] and the first keeps its name. Both limits come from IndexRange, so the
        // subscript stays inside names.
        if (count >= outputs0 && count <= outputs1) bin->SetName(names[static_cast<size_t>(count - outputs0)]);
      }
      return true;
    });
  }
  return 0;
}
