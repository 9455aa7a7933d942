// The PostScript escapes of the rendering device and its variable-data form
// cache: forms that an application defines once are kept as files on the
// printer's disk and placed on later pages by name. Everything here needs
// a job in PostScript; without it every code answers 0.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "jobstream/jobcmd.h"
#include "jobstream/passthru.h"
#include "jobstream/pdlgen.h"
#include "rw/kmreal.h"
#include "winnt/escinput.h"
#include "winnt/rdevice.h"

namespace {

// PostScript escapes that are taken and need nothing done.
constexpr ULONG kAcceptedCodes[] = {36, 42, 4100, 4101, 4105, 4107, 4108, 4109, 4114, 4116};
constexpr ULONG kRawValue = 33;
constexpr ULONG kRawValueCleared = 4113;
constexpr ULONG kPostScriptData = 37;
constexpr ULONG kSuppressOutput = 38;
constexpr ULONG kBeginPath = 4096;
constexpr ULONG kClipToPath = 4097;
constexpr ULONG kEndPath = 4098;
constexpr ULONG kCounterOn = 4110;
constexpr ULONG kDownloadHeader = 4111;
constexpr ULONG kCounterOff = 4112;
constexpr ULONG kPostScriptPassThrough = 4115;
constexpr ULONG kDefineForm = 0x5048;
constexpr ULONG kEndForm = 0x5049;
constexpr ULONG kExecuteForm = 0x504A;
constexpr ULONG kDeleteForm = 0x504C;
constexpr ULONG kGetFormCaps = 0x504D;
constexpr ULONG kGetFaceName = 513;
constexpr ULONG kDownloadFace = 514;
// The flag-word bit that refuses PostScript data (escape 37).
constexpr uint32_t kRefusePostScriptData = 0x10000000;

// The form record: a tag, the name's field (31 characters and the
// terminator, before the words at 36 and 38), the intent, the box and the
// placement matrix.
constexpr uint16_t kFormTag = 76;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameField = 32;
constexpr size_t kEndMarkOffset = 36;
constexpr size_t kIntentOffset = 38;
// The box is four signed 16-bit words in bytes 40 to 47, the matrix six 32-bit floats in bytes 52
// to 75. The readers test no bounds of their own, so the record size that IsFormRecord asks for
// has to cover both.
constexpr size_t kBoxOffset = 40;
constexpr size_t kMatrixOffset = 52;
// The table's buckets: the hash picks one by its low bits.
constexpr uint32_t kBuckets = 64;
// Features under which the printer's disk cannot be reached.
constexpr uint32_t kFeaturesAgainstForms = 0x34;

using zkesc::Dword;
using zkesc::PutWord;
using zkesc::Word;

float Float(const uint8_t* bytes) {
  const uint32_t bits = Dword(bytes);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The tests run in this order so that a null or short record is turned away before its tag is
// read.
bool IsFormRecord(const uint8_t* record, ULONG size) {
  return record && size >= GRenderDevice::kFormRecordSize && Word(record) == kFormTag;
}

// The name in a record's field: up to its terminator, never past the field.
RWCString FormName(const uint8_t* record) {
  // A field filled to its end without a terminator gives 32 characters.
  const auto* name = reinterpret_cast<const char*>(record + kNameOffset);
  return RWCString(name, static_cast<uint32_t>(strnlen(name, kNameField)));
}

// A name the printer's disk can take as it is: printable, and nothing that
// would end the PostScript string or leave the forms' folder.
bool IsSafeNameCharacter(char c) {
  // The range leaves out the space, control characters and bytes above 127, whether char is signed
  // or not. Braces and angle brackets pass, so text that uses the name has to write it as a string
  // and convert it with cvn.
  return c >= '!' && c <= '~' && c != '(' && c != ')' && c != '%' && c != '/' && c != '\\';
}

std::string Number(int32_t value) { return std::to_string(value); }

}  // namespace

// ---------------------------------------------------------------- escapes

ULONG GRenderDevice::PostScriptEscape(ULONG code, ULONG inSize, PVOID in, ULONG outSize,
                                      PVOID out) {
  if (!PostScriptLanguage()) return 0;
  auto* bytes = static_cast<uint8_t*>(in);
  // A null buffer counts as empty, so the size tests in the cases below are enough to guard their
  // reads.
  if (!bytes) inSize = 0;
  for (ULONG accepted : kAcceptedCodes) {
    if (code == accepted) return 1;
  }
  switch (code) {
    case kRawValue:
      if (inSize < 4) return 0;
      rawValue_ = Dword(bytes);
      return 1;
    case kRawValueCleared:
      rawValue_ = 0;
      return 1;
    case kPostScriptData:
      if (GetAppFlags() & kRefusePostScriptData) return 0;
      // The first two bytes are skipped and the length comes from inSize, not from them: 10 bytes
      // in send 8.
      return inSize > 2 ? SendPassThrough(bytes + 2, inSize - 2) : 0;
    case kSuppressOutput:
      // Input shorter than a word counts as 0 and turns suppression off.
      SetSuppressDrawing(inSize >= 2 && Word(bytes) != 0 ? 1 : 0);
      return 1;
    case kBeginPath:
      return static_cast<uint16_t>(OpenPath());
    case kEndPath:
      return static_cast<uint16_t>(ClosePath(inSize >= 2 ? Word(bytes) : 0));
    case kClipToPath:
      // The input's words are passed in reverse order: the second becomes the first argument. A
      // missing second word counts as 0, a missing first word as 2.
      return static_cast<uint16_t>(
          PathAction(inSize >= 4 ? Word(bytes + 2) : 0, inSize >= 2 ? Word(bytes) : 2));
    case kCounterOn:
      SetDocumentCounter(2);
      return 1;
    case kCounterOff:
      SetDocumentCounter(0);
      return 1;
    case kDownloadHeader:
      return DownloadHeader(in, inSize, out, outSize) ? 1 : 0;
    case kPostScriptPassThrough:
      return SendPassThrough(bytes, inSize);
    case kDefineForm:
      return DefineForm(bytes, inSize);
    case kEndForm:
      return EndForm(bytes, inSize, static_cast<uint8_t*>(out), out ? outSize : 0);
    case kExecuteForm:
      return ExecuteForm(bytes, inSize);
    case kDeleteForm:
      return DeleteForm(bytes, inSize);
    case kGetFormCaps:
      return GetFormCaps(out, outSize);
    default:
      return 0;
  }
}

// Has to agree with PostScriptEscape: a code added there must be answered here too. Codes 513 and
// 514 are the exception, since FontManagement serves them and PostScriptEscape answers them with
// 0.
ULONG GRenderDevice::QueryPostScriptEscape(ULONG code) {
  if (!PostScriptLanguage()) return 0;
  switch (code) {
    case kPostScriptData:
      return (GetAppFlags() & kRefusePostScriptData) ? 0 : 1;
    case kRawValue:
    case 36:
    case kSuppressOutput:
    case 42:
    case kGetFaceName:
    case kDownloadFace:
    case 4100:
    case 4101:
    case 4105:
    case kDefineForm:
    case kEndForm:
    case kExecuteForm:
    case kDeleteForm:
    case kGetFormCaps:
      return 1;
    default:
      // The conditional covers both ranges, as || binds tighter than ?:. Code 4098 gives 1, while
      // 4099 lies in neither range and gives 0.
      return (code >= kBeginPath && code <= kEndPath) || (code >= 4107 && code <= 4116) ? 1 : 0;
  }
}

ULONG GRenderDevice::FontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) {
  return 0;
}

ULONG GRenderDevice::FontManagement(FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in,
                                    ULONG outSize, PVOID out) {
  if (CheckCallState(kCallEscape) != 0) return 0;
  switch (mode) {
    case QUERYESCSUPPORT:
      return in && inSize >= 4 ? QueryPostScriptEscape(Dword(static_cast<uint8_t*>(in))) : 0;
    case kGetFaceName:
      return GetFontName(font, 0, out, outSize);
    case kDownloadFace:
      return DownloadFace(font);
    default:
      SetLastErrorFromCode(7);
      return 0;
  }
}

BOOL GRenderDevice::DownloadHeader(const void* in, ULONG inSize, void* out, ULONG outSize) {
  if (!PostScriptLanguage()) return FALSE;
  const uint16_t id = in && inSize >= 2 ? Word(static_cast<const uint8_t*>(in)) : 0;
  auto* backEnd = dynamic_cast<GPDLGenerator*>(GetPDLGenerator());
  RWCString name;
  // The lookup comes before the command, so an unknown id sends nothing to the printer.
  if (!backEnd || !backEnd->LookupHeader(id, name)) return FALSE;
  const uint16_t code = SendAndCheck(new GDownloadHeaderCommand(id, 0));
  if (code != 0) {
    SetLastErrorFromCode(code);
    return FALSE;
  }
  if (out && outSize > 1) {
    auto* text = static_cast<char*>(out);
    // The caller gets the whole name or an empty string, not a cut one: a 10-character name needs
    // outSize 11. The answer is TRUE in both cases, because the header has been sent by then.
    const bool fits = name.Length() + 1 <= outSize;
    if (fits) std::memcpy(text, name.Data(), name.Length());
    text[fits ? name.Length() : 0] = '\0';
  }
  return TRUE;
}

// ---------------------------------------------------------------- the form cache

uint16_t GRenderDevice::QueryFormCache() {
  if (!HeldCurrentSettings() || (GetStaleFlags() & 1)) SetCurrentSettings(nullptr);
  formEnabled_ = SettingValue(362, 702, 0) != 0 ? 1 : 0;
  if (formEnabled_) {
    uint16_t code = 0;
    if (IsDocumentPending()) {
      code = SendCommand(new GNoCommand(0));
      SetPerPageValue(kFeaturesUnknown);
    }
    // Forms need the printer's disk and a job that reaches it unchanged.
    if (code != 0 || (AlteredFeatures() & kFeaturesAgainstForms) != 0) formEnabled_ = 0;
  }
  if (!formEnabled_) return 0;
  // The value 0xFFFFFFFF stands for a mask not read yet. No real mask can equal it, since only
  // bits 0 to 10 are ever set.
  if (formMask_ != 0xFFFFFFFFu) return static_cast<uint16_t>(formMask_);
  uint32_t mask = 0;
  bool exists = false;
  Capability(750, 0, &exists);
  if (GetPassThrough() && exists) {
    if (Capability(750, 0)) {
      formEnabled_ = 0;
    } else {
      static constexpr uint32_t kOptions[] = {1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 10};
      // The bit is the option's place in the list, not its number: option 11 takes bit 5, and
      // options 6 to 10 take the bits of their own number. Options 1 and 11 together give 0x21.
      // Reordering the list would change what GetFormCaps reports.
      for (uint32_t bit = 0; bit < std::size(kOptions); ++bit) {
        if (Capability(750, kOptions[bit])) mask |= 1u << bit;
      }
    }
  }
  formMask_ = mask;
  return static_cast<uint16_t>(formEnabled_);
}

// Runs the query again on each call, so a setting or feature changed between two escapes is taken
// into account.
bool GRenderDevice::FormCacheOn() {
  QueryFormCache();
  return formEnabled_ == 1;
}

// Compares hashes only, so two names with the same hash count as one form. Hash 130 is looked for
// in bucket 2. The pointer leads into the bucket; do not keep it across a change of the table.
const GRenderDevice::FormEntry* GRenderDevice::FindForm(uint32_t hash) const {
  for (const FormEntry& entry : formTable_[hash % kBuckets]) {
    if (entry.hash == hash) return &entry;
  }
  return nullptr;
}

bool GRenderDevice::RemoveForm(uint32_t hash) {
  auto& bucket = formTable_[hash % kBuckets];
  for (auto i = bucket.begin(); i != bucket.end(); ++i) {
    if (i->hash == hash) {
      // Erasing invalidates the iterator, so the loop must end here. One removal is enough,
      // because DefineForm adds a hash only when it is absent.
      bucket.erase(i);
      return true;
    }
  }
  return false;
}

uint32_t GRenderDevice::GetFormCount() const {
  uint32_t count = 0;
  for (const auto& bucket : formTable_) count += static_cast<uint32_t>(bucket.size());
  return count;
}

// Replaces an unusable name in the caller's buffer instead of refusing it, and fails only without
// a buffer. The hash in formValidated_ is taken before any replacement, so it belongs to the name
// as given; EndForm compares against that one.
int32_t GRenderDevice::ValidateFormName(char* name, size_t size) {
  if (!name || size == 0) return 0;
  const size_t length = strnlen(name, size);
  const RWCString given(name, static_cast<uint32_t>(length));
  formValidated_ = given.HashCode();
  // A length equal to size means that no terminator was found, so a 32-byte field holds at most 31
  // characters. A name already in the table is also refused, which gives a second definition a
  // made name instead of overwriting the first.
  bool valid = length >= 1 && length < size && length <= 32 && !FindForm(formValidated_);
  for (size_t i = 0; valid && i < length; ++i) valid = IsSafeNameCharacter(name[i]);
  if (valid) return 1;
  // The counter moves on with each made name, so they differ from one another: at 7 the name is
  // ZKVDPFORM7.
  const std::string made = "ZKVDPFORM" + Number(formCounter_++);
  const size_t kept = std::min(made.size(), size - 1);
  std::memcpy(name, made.data(), kept);
  // Clears the rest of the field, which ends the name and leaves nothing of the old one behind it.
  std::memset(name + kept, 0, size - kept);
  return 1;
}

uint16_t GRenderDevice::SendFormText(const RWCString& text) {
  return SendRawBytes(reinterpret_cast<const uint8_t*>(text.Data()), text.Length(),
                      static_cast<uint16_t>(GetBackEndClass()), false, false, true);
}

uint16_t GRenderDevice::DefineForm(uint8_t* record, ULONG size) {
  if (!IsFormRecord(record, size) || formOpen_) return 0;
  const uint16_t intent = Word(record + kIntentOffset);
  if (intent < 1 || intent > 3) return 0;
  if (!FormCacheOn()) return 0;
  // May rewrite the name inside the record, so the name is read only afterwards.
  ValidateFormName(reinterpret_cast<char*>(record + kNameOffset), kNameField);
  const RWCString name = FormName(record);
  formDefining_ = name.HashCode();
  if (!FindForm(formDefining_)) formTable_[formDefining_ % kBuckets].push_back({formDefining_, name});

  // STORE copies the job's following bytes into a file, up to 2024 at a time, until the filter
  // meets %%VDP_ENDFORM, which EndForm sends. The procedure nfexec, used by ExecuteForm, finds the
  // form resource by name and paints it.
  std::string text =
      "            /STORE % <pathname> store -\n"
      "            {\n"
      "                /tempstr 2024 string def\n"
      "                /tmpfile exch (w)file def\n"
      "                /srcfile currentfile 0 (%%VDP_ENDFORM) /SubFileDecode filter def\n"
      "                {\n"
      "                    srcfile tempstr readstring\n"
      "                    {tmpfile exch writestring}\n"
      "                    {dup length 0 ne\n"
      "                        {tmpfile exch writestring}\n"
      "                        {pop}ifelse\n"
      "                        tmpfile flushfile tmpfile closefile\n"
      "                        srcfile closefile exit\n"
      "                    }ifelse\n"
      "                }loop\n"
      "            } bind def\n"
      "            \n"
      "            /nfexec { /Form findresource /ZK_execform where {pop ZK_execform}\n"
      "                {execform}ifelse } bind def\n"
      "            \n"
      "            (";
  const std::string formName(name.Data(), name.Length());
  // A string made a name: bare, a delimiter in the name ({ [ < ...) would
  // end it and run the rest as code.
  text += formName;
  // The form's own matrix is the identity; ExecuteForm sets the placement with concat.
  text += ") cvn\n<<\n /FormType 1\n /Matrix [ 1 0 0 1 0 0 ]\n /FormIntent ";
  text += Number(intent);
  // The first begin takes the form dictionary that the PaintProc is handed. The inner dictionary
  // receives what the file defines and is dropped by the first end.
  text += "\n  /PaintProc\n {\n    begin\n     1 dict begin\n     gsave\n     (%disk0%ZK_VDP1.0/";
  text += formName;
  text += ".ps) run\n     grestore\n     end\n    end\n } bind\n /BBox [ ";
  for (size_t i = 0; i < 4; ++i) {
    // The words are signed: 0xFFF6 is written as -10.
    text += Number(static_cast<int16_t>(Word(record + kBoxOffset + 2 * i)));
    text += ' ';
  }
  // The resource must be defined before STORE runs, since what follows STORE goes into the file.
  // The file need not exist yet, as the PaintProc opens it only when the form is painted.
  text += "]\n>> /Form defineresource pop\n(%disk0%ZK_VDP1.0/";
  text += formName;
  text += ".ps) STORE\n";
  // Follows STORE and so becomes the start of the stored file: a showpage inside the form then
  // does nothing when the file is run.
  text += "\n  /showpage {} def\n";
  if (SendFormText(RWCString(text.data(), static_cast<uint32_t>(text.size()))) != 0) return 0;
  if (SendCommand(new GDownloadHeaderCommand(19, 0)) != 0) return 0;
  // Set only after both sends succeeded. Until EndForm clears it, another definition and
  // ExecuteForm are refused.
  formOpen_ = true;
  return 1;
}

uint16_t GRenderDevice::EndForm(uint8_t* record, ULONG size, uint8_t* out, ULONG outSize) {
  if (!IsFormRecord(record, size) || !formOpen_) return 0;
  if (!FormCacheOn()) return 0;
  uint16_t result = 0;
  const FormEntry* form = FindForm(formDefining_);
  // The record must carry the name as first given, while the table entry is found by the name
  // actually stored. The two differ when ValidateFormName made a new one.
  if (FormName(record).HashCode() == formValidated_ && form) {
    const RWCString stored = form->name;
    if (SendFormText("%%VDP_ENDFORM\n") == 0) {
      if (out && outSize >= kFormRecordSize) {
        PutWord(out, kFormTag);
        std::memset(out + kNameOffset, 0, kNameField);
        // At most 31 characters are copied, so the last byte of the cleared field stays the
        // terminator. The caller needs this name to execute or delete the form.
        std::memcpy(out + kNameOffset, stored.Data(), std::min<size_t>(stored.Length(), kNameField - 1));
        PutWord(out + kEndMarkOffset, 0x600);
      }
      result = 1;
    }
  }
  // A definition that did not end properly is forgotten, so ExecuteForm cannot place it.
  if (!result) RemoveForm(formDefining_);
  formOpen_ = false;
  return result;
}

uint16_t GRenderDevice::ExecuteForm(uint8_t* record, ULONG size) {
  if (!IsFormRecord(record, size) || formOpen_) return 0;
  if (!FormCacheOn()) return 0;
  const FormEntry* form = FindForm(FormName(record).HashCode());
  if (!form) return 0;
  // The gsave and grestore pair keeps the matrix from affecting what is drawn after the form.
  RWCString text("gsave\n[ ");
  for (size_t i = 0; i < 6; ++i) {
    text += FormatReal(Float(record + kMatrixOffset + 4 * i));
    text += " ";
  }
  text += " ] concat";
  text += "\n";
  text += "(";
  text += form->name;
  text += ") cvn nfexec\ngrestore\n";
  return SendFormText(text) == 0 ? 1 : 0;
}

uint16_t GRenderDevice::DeleteForm(uint8_t* record, ULONG size) {
  if (!IsFormRecord(record, size)) return 0;
  if (!FormCacheOn()) return 0;
  const FormEntry* form = FindForm(FormName(record).HashCode());
  if (!form) return 0;
  // The file name is a string: bare, it would start a comment.
  const RWCString text = "(%disk0%ZK_VDP1.0/" + form->name + ".ps) deletefile\n";
  // The entry goes only after the command was sent; on failure the form stays known and can be
  // deleted again.
  if (SendFormText(text) != 0) return 0;
  // The hash is passed by value, so erasing the entry that form points to does not disturb the
  // search.
  RemoveForm(form->hash);
  return 1;
}

uint16_t GRenderDevice::GetFormCaps(void* out, ULONG outSize) {
  if (!FormCacheOn()) return 0;
  if (!out || outSize < 2) return 0;
  PutWord(static_cast<uint8_t*>(out), static_cast<uint16_t>(formMask_));
  return 1;
}

// Writes up to four decimals, with a sign or blank in front and a blank behind, so that numbers
// can be joined directly. 1.5 gives " 1.5000 ", 0.05 gives " .0500 " and -2 gives "-2 ".
RWCString GRenderDevice::FormatReal(float value) {
  // NaN prints as 0; the integer part is held to 32 bits.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0;
  const RealDecimal d = DecimalOf(nan ? 0u : bits);
  const char sign = d.negative ? '-' : ' ';
  // Infinity and larger values become 2147483647 without a fraction but keep their sign.
  const bool held = !d.finite || d.whole > 2147483647u;
  const auto whole = held ? 2147483647u : static_cast<uint32_t>(d.whole);
  const auto fraction = held ? 0u : static_cast<uint32_t>(d.tenThousandths);
  // Pads the fraction to four digits: 7 ten-thousandths must read .0007, not .7.
  const char* fill = fraction <= 9 ? "000" : fraction <= 99 ? "00" : fraction <= 999 ? "0" : "";
  char text[32];
  if (fraction != 0 && whole != 0) {
    std::snprintf(text, sizeof text, "%c%u.%s%u ", sign, whole, fill, fraction);
  } else if (fraction != 0) {
    std::snprintf(text, sizeof text, "%c.%s%u ", sign, fill, fraction);
  } else {
    std::snprintf(text, sizeof text, "%c%u ", sign, whole);
  }
  return RWCString(text);
}
