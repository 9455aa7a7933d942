/*
 * Wraps a print job in PJL: a header of job, paper and finishing settings before the page data and
 * a trailer after it. ProcessCommand dispatches the document start, document end and job abort to
 * the handlers; other commands go back untouched. The start handler takes the output channel,
 * builds the header as one string, writes it and then enters the document; the end handler informs
 * the members, writes the trailer and closes a channel the node owns. BuildHeader leaves the job
 * name in jobName_ for BuildTrailer, so the header must be built first.
 */
#include "jobstream/pjl.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "config/gconfig.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/valattr.h"
#include "jobstream/docchan.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "persist/outchan.h"
#include "platform/win/codepage.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/osversn.h"

RW_DEFINE_COLLECTABLE(GPJL, GPJL::kClassId, "GPJL")

namespace {

constexpr const char* kUEL = "\x1b%-12345X";
constexpr const char* kCRLF = "\r\n";

// ------------------------------------------------------------ lookups

// The direct child of parent with that key.
MPersistentObject* Child(MPersistentObject* parent, uint32_t key) {
  // Stops at the first match among the direct children; a key nested deeper is not seen, and a
  // later duplicate is ignored.
  if (!parent || !parent->IsComposite()) return nullptr;
  std::unique_ptr<GCompositeIterator> it(parent->CreateIterator());
  if (!it) return nullptr;
  while (it->Advance()) {
    MPersistentObject* child = it->Current();
    if (child && child->GetKey() == key) return child;
  }
  return nullptr;
}

// Anywhere in a configuration tree.
MPersistentObject* Deep(MPersistentObject* tree, uint32_t key) {
  return tree ? tree->FindByKey(key) : nullptr;
}

// Also accepts classes derived from GValueAttribute. On failure value stays as it was, and callers
// rely on that by storing their default in it first.
bool ValueOf(const MPersistentObject* object, int16_t& value) {
  if (!object || !object->IsKindOf(GValueAttribute::kClassId)) return false;
  value = static_cast<const GValueAttribute*>(object)->GetValue();
  return true;
}

const RWCString* TextOf(const MPersistentObject* object) {
  if (!object || object->ClassId() != GStringAttribute::kClassId) return nullptr;
  return &static_cast<const GStringAttribute*>(object)->GetValue();
}

std::string_view View(const RWCString& text) { return {text.Data(), text.Length()}; }

// The text an association list gives for a value, or null.
const RWCString* Lookup(MPersistentObject* list, int16_t value) {
  if (!list || list->ClassId() != MAssociationList::kClassId) return nullptr;
  const GValueAttribute keyObject(value, 0);
  const MPersistentObject* found = static_cast<MAssociationList*>(list)->FindValue(&keyObject);
  if (!found || found->ClassId() != GSelectionString::kClassId) return nullptr;
  return &static_cast<const GSelectionString*>(found)->GetText();
}

// Settings of the job: the document state (direct children only), the
// node's configuration and the printer's (searched as trees).
struct Sources {
  MPersistentObject* document = nullptr;
  MPersistentObject* node = nullptr;
  MPersistentObject* printer = nullptr;

  bool Value(uint32_t key, int16_t& value) const { return ValueOf(Child(document, key), value); }
  const RWCString* Text(uint32_t key) const { return TextOf(Child(document, key)); }
  bool Present(uint32_t key) const { return Child(document, key) != nullptr; }
  // Sets a value attribute of the document state to 0.
  void Reset(uint32_t key) const {
    // This changes the document state itself, not a copy, so what reads the setting after the
    // header sees 0.
    MPersistentObject* value = Child(document, key);
    if (value && value->IsKindOf(GValueAttribute::kClassId)) static_cast<GValueAttribute*>(value)->SetValue(0);
  }
};

// ------------------------------------------------------------ the lines

void Set(std::string& h, std::string_view text) {
  // Neither this nor SetQuoted examines its text; a caller that passes text from the settings
  // checks it with IsValidPJLString first.
  h += "@PJL SET ";
  h += text;
  h += kCRLF;
}

void SetQuoted(std::string& h, std::string_view name, std::string_view value) {
  h += "@PJL SET ";
  h += name;
  h += '"';
  h += value;
  h += '"';
  h += kCRLF;
}

std::string Number(long long n) { return std::to_string(n); }

std::string Format2(const char* format, int a, int b = 0) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Raw PJL from the settings goes in as it stands only when it is whole
// PJL lines: each begins with "@PJL", nothing but tab, CR and LF among the
// control characters (so no Universal Exit Language), and it ends with a
// line end so that the next line cannot be glued to it.
bool IsSafeRawPJL(std::string_view raw) {
  if (raw.empty() || raw.back() != '\n') return false;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    // Only one CR directly before the LF is taken off. A CR elsewhere stays in the line and is
    // refused below, because it is under 0x20.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.substr(0, 4) != "@PJL") return false;
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && u != '\t') return false;
    }
    start = end + 1;
  }
  return true;
}

void ReplaceFirst(std::string& text, std::string_view mark, const std::string& with) {
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), with);
}

bool ContainsNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return false;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < what.size()) {
      char a = text[i + j];
      char b = what[j];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (a != b) break;
      ++j;
    }
    if (j == what.size()) return true;
  }
  return false;
}

bool SystemClock(GDateTimeRecord& local, int16_t& offset) {
  GOSFactory* os = GetOSFactory();
  // Without a factory there is no time, and the date lines and the JobAcct4 stamp are left out.
  if (!os) return false;
  GDateTimeRecord universal{};
  return os->GetLocalTime(local, universal, offset) != 0;
}

// Shared by all GPJL objects; SetClock replaces it, and a null clock brings this one back.
GPJL::Clock g_clock = SystemClock;

bool LocalTime(GDateTimeRecord& local, int16_t& offset) { return g_clock(local, offset); }

// The header's steps of the finishing device and the output bin.
// A custom paper's width and length in decipoints, the short edge first,
// as a printer takes a size it has no name for.
void WriteCustomPaperSize(std::string& h, MPersistentObject* paper) {
  if (paper->ClassId() != GMedia::kClassId) return;
  const auto* medium = static_cast<const GMedia*>(paper);
  const int32_t xr = medium->GetXResolution(), yr = medium->GetYResolution();
  if (xr <= 0 || yr <= 0) return;
  // Dots divided by dots per inch times 720, rounded to nearest by adding half the divisor: 5100
  // dots at 600 per inch give (3672000 + 300) / 600 = 6120. The product is formed in 64 bits
  // because more than 2982616 dots would overflow 32.
  const int64_t x = (int64_t{medium->GetPageSize()->x} * 720 + xr / 2) / xr;
  const int64_t y = (int64_t{medium->GetPageSize()->y} * 720 + yr / 2) / yr;
  if (x <= 0 || y <= 0) return;
  Set(h, "PAPERWIDTH=" + std::to_string(std::min(x, y)));
  Set(h, "PAPERLENGTH=" + std::to_string(std::max(x, y)));
}

// Chooses between two ways of describing the output. Bins 9 to 12 get PROCESSING lines and return
// at once. For other bins an OUTBIN line may be written, and then, with or without a bin, the
// FINISH lines for stapling (278, 289) and binding (612).
void WriteOutputBin(std::string& h, const Sources& s) {
  int16_t bin = 0;
  const bool hasBin = s.Value(248, bin);
  int16_t v = 0;
  if (hasBin && bin >= 9 && bin <= 12) {
    Set(h, bin == 10 ? "OUTBIN=OPTIONALOUTBIN2" : "OUTBIN=OPTIONALOUTBIN1");
    if (bin == 11 || bin == 12) {
      const char* side = bin == 11 ? "FACE_UP" : "FACE_DOWN";
      SetQuoted(h, "PROCESSINGTYPE=", side);
      SetQuoted(h, "PROCESSINGOPTION=", side);
    }
    if (s.Value(982, v)) {
      if (v == 1) {
        SetQuoted(h, "PROCESSINGTYPE=", "BOOKLET_MAKER");
        SetQuoted(h, "PROCESSINGOPTION=", "BOOKLET_MAKER");
      } else {
        // No booklet maker for the rest of the job.
        s.Reset(982);
      }
    }
    if (s.Value(278, v) && v != 0) {
      SetQuoted(h, "PROCESSINGTYPE=", "STAPLING");
      int16_t option = 0;
      if (s.Value(289, option)) {
        if (option == 8) SetQuoted(h, "PROCESSINGOPTION=", "ONE_STAPLE");
        if (option == 9) SetQuoted(h, "PROCESSINGOPTION=", "TWO_STAPLES");
      }
    }
    Set(h, "PROCESSINGBOUNDARY=MOPY");
    return;
  }
  if (hasBin) {
    // The installed optional output units.
    int16_t lastDefault = 2;
    bool anyDefaultTwo = false;
    MPersistentObject* units = Deep(s.node, 90);
    if (units && units->IsComposite()) {
      std::unique_ptr<GCompositeIterator> it(units->CreateIterator());
      while (it && it->Advance()) {
        const auto* unit = dynamic_cast<const GPaperHandlingDevice*>(it->Current());
        if (!unit || !unit->IsOptional() || !unit->IsInstalled() || unit->GetKind() != 1) continue;
        // The last matching unit decides lastDefault, while one unit with 2 anywhere sets
        // anyDefaultTwo. Defaults of 2 and then 3 turn bin 2 into OPTIONALOUTBIN1 and bin 3 into
        // OPTIONALOUTBIN2.
        lastDefault = unit->GetDefaultMemberKey();
        if (lastDefault == 2) anyDefaultTwo = true;
      }
    }
    std::string value;
    switch (bin) {
      case 1: value = "UPPER"; break;
      case 2: value = anyDefaultTwo ? "OPTIONALOUTBIN1" : "LOWER"; break;
      case 3: value = lastDefault == 2 ? "OPTIONALOUTBIN7" : "OPTIONALOUTBIN2"; break;
      case 4: value = "OPTIONALOUTBIN2"; break;
      case 5: value = "HCO-D"; break;
      case 6: value = "HCO-U"; break;
      default:
        // Names for these bins come from list 93 of the node's configuration; a missing, empty or
        // refused name leaves value empty.
        if (bin >= 30 && bin <= 59) {
          const RWCString* text = Lookup(Deep(s.node, 93), bin);
          if (text && IsValidPJLString(*text) && !text->IsEmpty()) value = View(*text);
        } else if (bin - 11 >= 1) {
          // Bins 13 to 29 and those from 60 on are numbered from 11: 13 gives OPTIONALOUTBIN2 and
          // 20 gives OPTIONALOUTBIN9.
          value = "OPTIONALOUTBIN" + Number(bin - 11);
        }
        break;
    }
    // A bin the printer cannot name leaves the line out.
    if (!value.empty()) Set(h, "OUTBIN=" + value);
  }
  if (s.Value(278, v)) {
    int16_t option = 0;
    const bool hasOption = s.Value(289, option);
    if (v != 0) {
      Set(h, "FINISH=STAPLE");
      static const char* const kOptions[] = {"DEFAULT", "ONE", "ONEANGLED", "TWO",
                                             "THREE",   "SIX", "CUSTOM"};
      // The option is an index into the table, 3 giving TWO; one outside 0 to 6 leaves only the
      // FINISH line.
      if (hasOption && option >= 0 && option <= 6) {
        Set(h, std::string("STAPLEOPTION=") + kOptions[option]);
      }
    } else {
      Set(h, "FINISH=NONE");
      if (hasOption && option != 7) Set(h, "STAPLEOPTION=NONE");
    }
  }
  if (s.Value(612, v)) {
    if (v == 1) {
      Set(h, "FINISH=ON");
      Set(h, "FINISHERTYPE=THERMALBINDER");
      Set(h, "FINISHEROPTION=REGULARBIND");
    } else if (v == 3) {
      Set(h, "FINISH=NONE");
      // The binder is reset for the rest of the job.
      s.Reset(612);
    }
  }
}

// Writes the job retention lines for setting 287. A missing or negative value writes nothing,
// while 0 and values above 4 write HOLD=OFF explicitly. The lambdas share the checked texts, so
// that the hold forms differ only in their type and in which lines they use.
void WriteRetention(std::string& h, const Sources& s) {
  int16_t hold = 0;
  if (!s.Value(287, hold) || hold < 0) return;
  const RWCString* user = s.Text(440);
  const std::string userText =
      user && !user->IsEmpty() && IsValidPJLString(*user) ? std::string(View(*user)) : "?";
  const RWCString* job = s.Text(282);
  const RWCString* key = s.Text(284);
  const std::string keyText = key && IsValidPJLString(*key) ? std::string(View(*key)) : "";
  const auto userLine = [&] { SetQuoted(h, "USERNAME=", userText); };
  const auto jobLine = [&] {
    // A job name that would break the line is left out with its line.
    const RWCString empty;
    // A missing job name is written as an empty one; only a refused text drops the line.
    const RWCString& text = job ? *job : empty;
    if (IsValidPJLString(text)) SetQuoted(h, "JOBNAME=", View(text));
  };
  const auto keyLine = [&] { SetQuoted(h, "HOLDKEY=", keyText); };
  switch (hold) {
    case 1:
      Set(h, "HOLD=ON");
      Set(h, "HOLDTYPE=PUBLIC");
      userLine();
      jobLine();
      break;
    case 2:
      Set(h, "HOLD=PROOF");
      userLine();
      jobLine();
      break;
    case 3: {
      Set(h, "HOLD=STORE");
      int16_t privateJob = 0;
      if (s.Value(290, privateJob) && privateJob != 0) {
        Set(h, "HOLDTYPE=PRIVATE");
        keyLine();
      }
      userLine();
      jobLine();
      break;
    }
    case 4:
      Set(h, "HOLD=ON");
      Set(h, "HOLDTYPE=PRIVATE");
      keyLine();
      userLine();
      jobLine();
      break;
    default:
      Set(h, "HOLD=OFF");
      break;
  }
}

void WriteDateLines(std::string& h, const Sources& s) {
  const RWCString* templ = s.Text(596);
  GDateTimeRecord t{};
  int16_t offset = 0;
  if (templ && LocalTime(t, offset)) GPJL::AppendDateLines(h, View(*templ), t, offset);
}

}  // namespace

// ------------------------------------------------------------- validation

int32_t IsValidPJLString(std::string_view text) {
  // Control characters other than tab, and the double quote, are refused. The cast matters where
  // char is signed: byte 0xE9 would be -23, below 0x20, and accented text would be rejected.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != 0x09) || u == 0x22) return 0;
  }
  return 1;
}

RWCString EscapedNarrowName(const RWWString& name, bool escapeQuote) {
  const std::u16string_view units = name.View();
  std::string out;
  std::string one;
  for (size_t i = 0; i < units.size();) {
    size_t n = 1;
    uint32_t code = units[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
      // \U0001F600 when the code page lacks it. With n at 2 the loop then skips both units.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      n = 2;
    }
    const bool plain = code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0) &&
                       !(escapeQuote && code == '"') && zkwin::Utf16ToMultiByte(CP_ACP, units.substr(i, n), one) &&
                       !one.empty();
    if (plain) {
      out += one;
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08X" : "\\u%04X", code);
      out += escape;
    }
    i += n;
  }
  return RWCString(out.data(), static_cast<uint32_t>(out.size()));
}

// The reflected CRC-16 with polynomial 0xA001 and start value 0; the digits 123456789 give 0xBB3D.
// A remainder of 0 is answered as 0xFFFF, so 0 is never a result.
uint16_t ComputeCRC16(std::string_view text) {
  uint16_t crc = 0;
  for (char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc == 0 ? 0xFFFF : crc;
}

// ------------------------------------------------------------- the node

namespace {

void AddEmptyGroups(GState* state) {
  if (!state) return;
  for (uint32_t key : {GPeripheral::kGraphicsBundleKey, GPeripheral::kPageStateKey,
                       GPeripheral::kDocumentStateKey}) {
    state->Add(new GState(key));
  }
}

}  // namespace

GPJL::GPJL() {
  AddEmptyGroups(GetInitialState());
  AddEmptyGroups(GetCurrentState());
}

GPJL::GPJL(uint32_t key) : GPeripheralComposite(key) {
  AddEmptyGroups(GetInitialState());
  AddEmptyGroups(GetCurrentState());
}

GPJL::GPJL(const RWCString& name, GState* initialState, GState* currentState,
           GConfiguration* configuration, uint32_t key, uint32_t addOnListKey,
           int32_t addOnKind, int32_t addOnMode)
    : GPeripheralComposite(name, initialState, configuration, key, addOnListKey, addOnKind,
                           addOnMode) {
  if (currentState) GPeripheral::SetCurrentState(currentState);
  if (configuration && !configuration->FindByKey(kDocumentStateKey)) {
    configuration->Add(new GState(kDocumentStateKey));
  }
}

GPJL::GPJL(const GPJL& other)
    : GPeripheralComposite(other), appliedMedia_(other.appliedMedia_), jobName_(other.jobName_) {}

bool GPJL::IsKindOf(RWClassID id) const {
  return id == kClassId || GPeripheralComposite::IsKindOf(id);
}

bool GPJL::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GPeripheralComposite::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GPJL*>(other);
  return jobName_ == o->jobName_ && appliedMedia_.IsEqualTo(&o->appliedMedia_);
}

void GPJL::ConfigurationChanged(GPeripheral* changed) {
  RebuildConfiguration();
  ShareStatesWithMembers();
  GPeripheral::ConfigurationChanged(changed);
}

uint16_t GPJL::HandleMedia(GMedia* media) {
  // Keeps a clone, independent of what the caller does with its medium. The list grows until
  // BuildHeader empties it for the next document, and it counts in IsEqualTo and in the stored
  // form.
  if (media) appliedMedia_.Add(static_cast<MPersistentObject*>(media->Clone()));
  return 0;
}

GCommand* GPJL::ProcessCommand(GCommand* command) {
  if (!command) return nullptr;
  const RWClassID id = command->ClassId();
  if (id != GDocumentStart::kClassId && id != GDocumentEnd::kClassId &&
      id != GJobAbort::kClassId) {
    return command;
  }
  int16_t enabled = 1;
  // Setting 579 turns the node off only when it is present and 0; without it enabled stays 1 and
  // the command is handled.
  if (ValueOf(Child(DocumentState(), 579), enabled) && enabled == 0) return command;
  // Keeps the command alive during the dispatch, while members are handed it too. On failure the
  // error command, built from the original before Reset lets go of it, is answered instead.
  GCommandRef held(command);
  const uint16_t code = command->DispatchTo(this);
  if (code != 0) held.Reset(new GErrorCommand(code, command, 0));
  return held.Release();
}

// ------------------------------------------------------------ job info

void GPJL::SetClock(Clock clock) { g_clock = clock ? clock : SystemClock; }

// Turns a template into PJL SET lines. The template is cut at each @ from the end, so the last
// segment is written first and text before the first @ is not written at all.
void GPJL::AppendDateLines(std::string& h, std::string_view templ, const GDateTimeRecord& t,
                           int16_t offset) {
  const std::string day = Format2("%2.2d", t.day);
  const std::string month = Format2("%2.2d", t.month);
  const std::string year = Format2("%4.4d", t.year);
  const std::string hour = Format2("%2.2d", t.hour);
  const std::string minute = Format2("%2.2d", t.minute);
  const std::string second = Format2("%2.2d", t.second);
  const int magnitude = offset < 0 ? -offset : offset;
  // The offset is in minutes: 330 becomes +05:30 and -300 becomes -05:00. The sign comes from the
  // format, so the magnitude is split as a positive number.
  const std::string zone =
      Format2(offset > 0 ? "+%2.2d:%2.2d" : "-%2.2d:%2.2d", magnitude / 60, magnitude % 60);
  std::string rest(templ);
  for (;;) {
    const size_t at = rest.rfind('@');
    if (at == std::string::npos) break;
    std::string segment = rest.substr(at + 1);
    rest.resize(at);
    // A segment TIME=#H:#MN at five past nine becomes TIME=09:05; each mark is replaced once per
    // segment.
    ReplaceFirst(segment, "#D", day);
    ReplaceFirst(segment, "#MO", month);
    ReplaceFirst(segment, "#Y", year);
    ReplaceFirst(segment, "#H", hour);
    ReplaceFirst(segment, "#MN", minute);
    ReplaceFirst(segment, "#S", second);
    ReplaceFirst(segment, "#G", zone);
    // A segment that would break its line is left out.
    if (IsValidPJLString(segment)) Set(h, segment);
  }
}

uint16_t GPJL::AppendOSInformation(std::string& text) {
  GOSVersionInfo info;
  info.Query();
  const char* name = "(n/a);";
  switch (info.GetPlatform()) {
    case 0: name = " (n/a);"; break;
    case 1: name = "DOS;"; break;
    case 2:
    case 4: name = "Win3x;"; break;
    case 3: name = "WFW;"; break;
    case 5: name = "Win9x;"; break;
    case 9: name = "WinNT;"; break;
    case 10: name = "WinNTAS;"; break;
    case 11: name = "WinNT Kernel;"; break;
    case 12: name = "OS2;"; break;
    case 13: name = "Win2k;"; break;
    default: break;
  }
  text += "OS Info:";
  text += name;
  const uint32_t version = info.GetVersion();
  const uint32_t build = info.GetBuild();
  // Both numbers hold two 16-bit parts, the high one printed first: version 0x00050001 gives 5.1
  // and build 0x00000893 gives 0.2195.
  text += std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + ";" +
          std::to_string(build >> 16) + "." + std::to_string(build & 0xFFFF) + ";";
  return 0;
}

uint16_t GPJL::WriteComments(std::string& h, GState* documentState) {
  const Sources s{documentState, nullptr, nullptr};
  const auto comment = [&h](std::string_view text) {
    h += "@PJL COMMENT \"";
    h += text;
    h += '"';
    h += kCRLF;
  };
  // The model text too is checked: it comes from the settings.
  if (const RWCString* model = s.Text(956); model && IsValidPJLString(*model)) {
    comment(View(*model));
  }
  // The system's own description is written only when 1007 is absent; a 1007 text that is refused
  // leaves no line at all.
  if (const RWCString* os = s.Text(1007)) {
    if (IsValidPJLString(*os)) comment(View(*os));
  } else {
    std::string own;
    AppendOSInformation(own);
    comment(own);
  }
  if (const RWCString* application = s.Text(1008); application && IsValidPJLString(*application)) {
    comment(View(*application));
  }
  return 0;
}

uint16_t GPJL::WriteUsageLine(std::string& h, GState* documentState, GDocumentStart* command) {
  const Sources s{documentState, nullptr, nullptr};
  if (!s.Present(1016)) return 0;
  // The fields after the optional model code have fixed places: two checksums, flags, system and
  // port. A field without a value keeps its comma, so the ones behind it do not move.
  std::string line = "@PJL USAGE";
  if (const RWCString* model = s.Text(956)) {
    const std::string_view examined = View(*model).substr(0, 99);
    if (examined.find("6190") != std::string_view::npos) {
      line += "=TAVR";
    } else if (examined.find("6140") != std::string_view::npos) {
      line += "=PEKO";
    } else if (examined.find("6350") != std::string_view::npos) {
      line += "=MUQA";
    }
  }
  const auto checksum = [&](uint32_t key) {
    line += ',';
    if (const RWCString* text = s.Text(key)) line += Format2("%02x", ComputeCRC16(View(*text)));
  };
  checksum(1000);
  checksum(1017);
  int flags = 0;
  int16_t v = 0;
  // One bit stands for either 269 or 270: with 269 and 253 both 1, and 266 at 1 or absent, the
  // flags are 0x01 | 0x08, written as 09.
  if ((s.Value(269, v) && v != 0) || (s.Value(270, v) && v != 0)) flags |= 0x01;
  if (s.Value(266, v) && v != 1) flags |= 0x02;
  if (s.Value(253, v) && v != 0) flags |= 0x08;
  line += ',' + Format2("%02x", flags);
  GOSVersionInfo info;
  info.Query();
  int kind = -1;
  switch (info.GetPlatform()) {
    case 5:
    case 7: kind = 0x02; break;
    case 6: kind = 0x01; break;
    case 8: kind = 0x10; break;
    case 9:
    case 11: kind = 0x04; break;
    case 13: kind = 0x08; break;
    case 14: kind = 0x20; break;
    default: break;
  }
  line += ',';
  line += kind < 0 ? std::string("(n/a)") : Format2("%02x", kind);
  line += ',';
  if (GDriverServices* services = command ? command->GetServices() : nullptr) {
    const RWCString portText = services->GetPortName().ToMultibyte();
    const std::string_view port = View(portText);
    // FILE is tested before LPT1, and a port matching neither counts as 0x02. Without services the
    // field stays empty.
    const int portKind = ContainsNoCase(port, "FILE") ? 0x04 : ContainsNoCase(port, "LPT1") ? 0x01 : 0x02;
    line += Format2("%02x", portKind);
  }
  h += line;
  h += kCRLF;
  return 0;
}

// ------------------------------------------------------------ the header

std::string GPJL::BuildHeader(GDocumentStart* command) {
  // Builds the whole header in memory. It starts with the Universal Exit Language, so that the
  // printer is in PJL whatever came before, and ends with ENTER LANGUAGE, after which the data
  // belongs to the named interpreter; new PJL lines therefore go above that one. Call it once per
  // document: it also replaces jobName_, empties appliedMedia_, may reset 982 and 612 in the
  // document state and sends the start command to the members.
  GDriverServices* services = command ? command->GetServices() : nullptr;
  const Sources s{DocumentState(), GetConfiguration(),
                  services ? services->GetPrinterConfiguration() : nullptr};
  std::string h = kUEL;
  h += "@PJL JOB NAME=\"";
  // A name the code page cannot hold whole is escaped, never dropped.
  const RWCString name = command ? EscapedNarrowName(command->GetDocumentData(), true) : RWCString();
  // Kept for the trailer, whose EOJ line names the job with the same text.
  jobName_ = IsValidPJLString(name) ? name : RWCString();
  h += View(jobName_);
  h += '"';
  h += kCRLF;

  WriteComments(h, static_cast<GState*>(s.document));
  // A value the check refuses leaves its quotes empty; the line stays.
  const auto valid = [](const RWCString& text) {
    return IsValidPJLString(text) ? std::string(View(text)) : std::string();
  };
  if (const RWCString* user = s.Text(975)) {
    h += "@PJL COMMENT \"Username: ";
    h += valid(*user);
    h += '"';
    h += kCRLF;
  }
  const auto jobAttribute = [&](const char* attribute, uint32_t key) {
    if (const RWCString* text = s.Text(key)) SetQuoted(h, "JOBATTR=", std::string(attribute) + valid(*text));
  };
  jobAttribute("JobAcct1=", 975);
  jobAttribute("JobAcct2=", 1000);
  jobAttribute("JobAcct3=", 999);
  GDateTimeRecord now{};
  int16_t offset = 0;
  if (LocalTime(now, offset)) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    SetQuoted(h, "JOBATTR=", std::string("JobAcct4=") + stamp);
  }
  int16_t v = 0;
  if (const RWCString* message = s.Text(800)) {
    // A nonzero 801 makes this an operator message, which stops the printer until it is attended
    // to; otherwise only the ready text changes.
    h += s.Value(801, v) && v != 0 ? "@PJL OPMSG DISPLAY = \"" : "@PJL RDYMSG DISPLAY = \"";
    h += valid(*message);
    h += '"';
    h += kCRLF;
  }
  if (s.Value(247, v) && v > 1) Set(h, "QTY=" + Number(v));
  if (const RWCString* raw = s.Text(240); raw && !raw->IsEmpty() && IsSafeRawPJL(View(*raw))) {
    h += View(*raw);
  }
  // A value above 4 would leave "SMX=" with no value, a line the printer
  // reports as a syntax error: no line is written for it.
  if (s.Value(250, v) && v >= 0 && v <= 4) {
    static const char* const kSmx[] = {"OFF", "LIGHT", "MEDIUM", "DARK", "ON"};
    Set(h, std::string("SMX=") + kSmx[v]);
  }
  int16_t duplex = 0;
  const bool hasDuplex = s.Value(253, duplex);
  int16_t backSide = 0;
  // Needs 1010 and a nonzero 245 in the printer's tree together with a nonzero 253 in the
  // document. The 245 read further down is a different one, from the document state.
  if (s.printer && Deep(s.printer, 1010) && ValueOf(Deep(s.printer, 245), backSide) &&
      backSide != 0 && hasDuplex && duplex != 0) {
    Set(h, "MANUALDUPLEX=ON");
  }
  if (hasDuplex) {
    int16_t unit = 0;
    // The unit 204 is looked up in the printer's configuration; without services, or without the
    // entry, it counts as absent and DUPLEX=OFF is written even when the document asks for duplex.
    if (!ValueOf(Deep(s.printer, 204), unit)) unit = 0;
    if (unit == 0 || duplex == 0) {
      Set(h, "DUPLEX=OFF");
    } else if (duplex == 1 || duplex == 2) {
      Set(h, "DUPLEX=ON");
      Set(h, duplex == 1 ? "BINDING=SHORTEDGE" : "BINDING=LONGEDGE");
    }
  }
  if (s.Value(245, v)) Set(h, v != 0 ? "PRINTONBACKSIDE=ON" : "PRINTONBACKSIDE=OFF");
  WriteUsageLine(h, static_cast<GState*>(s.document), command);
  WriteDateLines(h, s);
  if (s.Value(703, v)) Set(h, v != 0 ? "CLEANING=ON" : "CLEANING=OFF");
  if (s.Value(252, v) && (v == 0 || v == 1)) Set(h, v == 1 ? "LEANMODE=ON" : "LEANMODE=OFF");
  // Any other speed mode leaves its line out: a bare "@PJL SET" is a
  // command with no variable, which the printer reports as an error.
  if (s.Value(1009, v) && (v == 0 || v == 1)) Set(h, v == 1 ? "TURBOMODE=ON" : "TURBOMODE=OFF");
  WriteOutputBin(h, s);
  if (s.Value(251, v) && v >= 0) {
    static const char* const kProtect[] = {"ON", "AUTO", "OFF", "LETTER", "LEGAL", "A4"};
    Set(h, std::string("PAGEPROTECT=") + (v <= 5 ? kProtect[v] : "AUTO"));
  }
  if (MPersistentObject* paper = Child(s.document, 259)) {
    int32_t id = paper->ClassId() == GMedia::kClassId ? static_cast<GMedia*>(paper)->GetMediaId() : 1;
    // Ids 16385 to 17383 share the list entry of 16384, so one name serves the whole range.
    if (id >= 0x4001 && id <= 0x43E7) id = 0x4000;
    if (MPersistentObject* forms = Deep(s.node, 192)) {
      const RWCString* text = Lookup(forms, static_cast<int16_t>(id));
      // No entry means a size without a name, sent as CUSTOM with its dimensions; an entry with a
      // refused text writes nothing.
      if (!text) {
        Set(h, "PAPER=CUSTOM");
        WriteCustomPaperSize(h, paper);
      } else if (IsValidPJLString(*text)) {
        Set(h, "PAPER=" + std::string(View(*text)));
      }
    }
  }
  if (s.Value(907, v)) {
    const RWCString* setting = Lookup(Deep(s.node, 906), v);
    if (setting && IsValidPJLString(*setting)) {
      int16_t which = 0;
      const RWCString* names = s.Value(931, which) ? Lookup(Deep(s.node, 930), which) : nullptr;
      if (names && IsValidPJLString(*names)) {
        // The names, last to first.
        std::vector<std::string> list;
        // With the names A,B and the setting HOT the lines are B=HOT and then A=HOT.
        std::string all(View(*names));
        size_t start = 0;
        for (;;) {
          const size_t comma = all.find(',', start);
          list.push_back(all.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          Set(h, *it + "=" + std::string(View(*setting)));
        }
      } else {
        Set(h, "TRAY1TEMP=" + std::string(View(*setting)));
      }
    }
  }
  WriteRetention(h, s);
  appliedMedia_.RemoveAll();
  uint32_t resolution = 600;
  int16_t bitsPerPixel = 1;
  if (MPersistentObject* group = Child(s.document, 249)) {
    int16_t r = 0;
    // The cast through 16 bits unsigned brings back a value above 32767, which the attribute can
    // only hold as a negative number: -27136 is 38400 again.
    if (ValueOf(Child(group, 323), r)) resolution = static_cast<uint16_t>(r);
    ValueOf(Child(group, 325), bitsPerPixel);
  }
  Set(h, "RESOLUTION=" + Number(resolution));
  bool twoBitMode = false;
  if (MPersistentObject* modes = Deep(s.node, 206); modes && modes->IsComposite()) {
    std::unique_ptr<GCompositeIterator> it(modes->CreateIterator());
    while (it && it->Advance()) {
      int16_t bpp = 0;
      if (ValueOf(Child(it->Current(), 325), bpp) && bpp == 2) twoBitMode = true;
    }
  }
  int16_t bits = 0;
  // Without a two-bit mode in list 206, the line needs 1 bit per pixel and the bit of 955 for the
  // resolution: bit 0 for 300, bit 1 for 600. A 955 of 2 qualifies at 600 but not at 300.
  const bool fromFlags = bitsPerPixel == 1 && s.Value(955, bits) &&
                         (((bits & 1) && resolution == 300) || ((bits & 2) && resolution == 600));
  if (twoBitMode || fromFlags) Set(h, "BITSPERPIXEL=" + Number(bitsPerPixel));
  if (s.Value(442, v) && v >= 0) Set(h, v == 0 ? "EDGETOEDGE=NO" : "EDGETOEDGE=YES");

  // The members see the document start; their answers are not used.
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) {
      // The members run while the header is still only a string, before its write to the channel.
      // An error command they answer is dropped, so a failing member does not stop the job start.
      GCommandRef result(member->ProcessCommand(command));
    }
  }
  if (MPersistentObject* extra = Child(s.document, 985); extra && extra->IsComposite()) {
    std::unique_ptr<GCompositeIterator> it(extra->CreateIterator());
    while (it && it->Advance()) {
      const RWCString* text = TextOf(it->Current());
      if (text && IsValidPJLString(*text)) {
        h += View(*text);
        h += kCRLF;
      }
    }
  }
  const RWCString* language = TextOf(Child(GetCurrentState(), 373));
  if (language && !language->IsEmpty() && IsValidPJLString(*language)) {
    h += "@PJL ENTER LANGUAGE=";
    h += View(*language);
    h += kCRLF;
  }
  return h;
}

std::string GPJL::BuildTrailer() {
  MPersistentObject* document = DocumentState();
  // The Universal Exit Language returns the printer from the page language to PJL; without it the
  // EOJ line would be read as page data.
  std::string t = kUEL;
  if (MPersistentObject* extra = Child(document, 985); extra && extra->IsComposite()) {
    std::unique_ptr<GCompositeIterator> it(extra->CreateIterator());
    while (it && it->Advance()) {
      const RWCString* text = TextOf(it->Current());
      if (text && IsValidPJLString(*text)) {
        t += View(*text);
        t += kCRLF;
      }
    }
  }
  t += "@PJL EOJ NAME=\"";
  t += View(jobName_);
  t += '"';
  t += kCRLF;
  int16_t noExit = 0;
  if (!(ValueOf(Deep(GetConfiguration(), 1006), noExit) && noExit != 0)) t += kUEL;
  return t;
}

uint16_t GPJL::HandleDocumentStart(GDocumentStart* command) {
  if (!command) return 0;
  const uint16_t code = GTakeDocumentChannel(*this, *command);
  if (code != 0) return code;
  const std::string header = BuildHeader(command);
  GOutputChannel* channel = GetOutputChannel();
  uint32_t written = 0;
  const uint16_t result =
      channel->WriteString(RWCString(header.data(), static_cast<uint32_t>(header.size())), written);
  if (result != 0) return result;
  // Entered only after the write succeeded; a failed start leaves the node outside the document.
  EnterDocument();
  return 0;
}

uint16_t GPJL::HandleDocumentEnd(GDocumentEnd* command) {
  LeaveDocument();
  // Members get the end before the trailer is built, so whatever they still send precedes it.
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) {
      GCommandRef result(member->ProcessCommand(command));
    }
  }
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return 0;
  const std::string trailer = BuildTrailer();
  uint32_t written = 0;
  const uint16_t code = channel->WriteString(RWCString(trailer.data(), static_cast<uint32_t>(trailer.size())), written);
  if (code != 0) return code;
  // A borrowed channel stays open for its owner; an owned one is ended and then dropped, and its
  // End result is the answer.
  if (!OwnsOutputChannel()) return 0;
  const uint16_t end = channel->End();
  SetOutputChannel(nullptr, false);
  return end;
}

uint16_t GPJL::HandleJobAbort(GJobAbort* command) {
  // No trailer is built on an abort; after the base has run, an owned channel is dropped.
  const uint16_t code = GPeripheral::HandleJobAbort(command);
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  return code;
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GPJL, GPeripheralComposite)

template <class Ar>
void GPJL::StoredFields(Ar& ar) {
  // A version that does not match stops before the other fields. The media list comes before the
  // name in the stored order, which reading and writing share through this one body.
  if (!ar.Version(kVersion)) return;
  if (!ar.Embedded(appliedMedia_)) return;
  ar(jobName_);
}
