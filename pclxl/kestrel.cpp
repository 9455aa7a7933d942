/*
 * Turns a print job's commands into a PCL XL stream and passes it to the output channel. The
 * handlers encode into stream_, whose buffer comes back through FlushBuffer and goes on to
 * WriteToChannel. A failed write switches output off and leaves its code in pending_, which the
 * next handler that calls TakePendingCode returns, and in jobFailure_, which lasts until the
 * document ends. HandleDocumentStart has to run first, because it resets that state, reads the
 * resolution and opens the session that the pages are written into. Within a page, the placement
 * fields remember the current origin, rotation and scale so that they can be written again after
 * the coordinate system is reset.
 */
#include "pclxl/kestrel.h"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>
#include <memory>

#include "config/attrcomp.h"
#include "config/colorattr.h"
#include "config/dither.h"
#include "config/enumattr.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/locinfo.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/pdlvalue.h"
#include "jobstream/printer.h"
#include "jobstream/rasterop.h"
#include "jobstream/xform.h"
#include "pclxl/xlenc.h"
#include "rw/kmreal.h"
#include "persist/outchan.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GKestrel, GKestrel::kClassId, "GKestrel")

namespace {

// Document settings.
constexpr uint32_t kColorKey = 296;
constexpr uint32_t kPrintableOriginKey = 442;
constexpr uint32_t kResolutionGroupKey = 249;
constexpr uint32_t kXResolutionKey = 323;
constexpr uint32_t kYResolutionKey = 324;
constexpr uint32_t kPatternScalingKey = 277;
constexpr uint32_t kBitsPerPixelKey = 325;
constexpr uint32_t kRasterCompressionKey = 297;
constexpr uint32_t kPhotoKey = 405;
constexpr uint32_t kDirectConnectionKey = 1012;
constexpr uint32_t kPhotoCompressionKey = 1018;
constexpr uint32_t kPrintModeKey = 900;
constexpr uint32_t kFontOverheadKey = 932;
constexpr uint32_t kDocumentStringsKey = 986;
// Page settings.
constexpr uint32_t kCopiesKey = 257;
constexpr uint32_t kTrayKey = 258;
constexpr uint32_t kMediumKey = 259;
constexpr uint32_t kOrientationKey = 265;

constexpr int16_t kDefaultResolution = 600;
// Ids 16385 to 17383 share the size map entry of 16384, see WritePageSetup.
constexpr int16_t kUserFormId = 16384;
constexpr int16_t kLastUserFormId = 17383;

// Vendor extension codes.
constexpr uint32_t kPrintModeCode = 0x7A6B2002;
constexpr uint32_t kMatrixCode18 = 0x7A6B2008;
constexpr uint32_t kMatrixCode22 = 0x7A6B2009;
constexpr uint32_t kColorMapCode = 0x7A6B1001;
constexpr uint32_t kHalftoneCode = 0x7A6B1002;

// Attribute ids of the page set-up.
constexpr uint8_t kMediaSizeId = 0x25;
constexpr uint8_t kMediaSourceId = 0x26;
constexpr uint8_t kMediaTypeId = 0x27;
constexpr uint8_t kOrientationId = 0x28;
constexpr uint8_t kCustomMediaSizeId = 0x2F;
constexpr uint8_t kCustomMediaSizeUnitsId = 0x30;
constexpr uint8_t kBeginPage = 0x43;

// A Comment of 120 letters "H", its count given as a ubyte: the printer
// sees a page break without a page.
constexpr int kDuplexBreakLength = 126;
// Three leading bytes, 120 letters at indexes 3 to 122 and three trailing bytes make 126. A change
// in the number of letters has to change the count in byte 2, the loop bound, the trailing indexes
// and the length together.
constexpr auto kDuplexBreak = [] {
  std::array<uint8_t, kDuplexBreakLength> bytes{};
  bytes[0] = 0xC8;
  bytes[1] = 0xC0;
  bytes[2] = 0x78;
  for (int i = 3; i < 123; ++i) bytes[static_cast<size_t>(i)] = 0x48;
  bytes[123] = 0xF8;
  bytes[124] = 0x81;
  bytes[125] = 0x47;
  return bytes;
}();

using zkpdl::IsOne;
using zkpdl::Lookup;
using zkpdl::Value;
using zkpdl::ValueOr;

// Classes derived from GValueAttribute are accepted too, while a GSelectionString has to match
// exactly. Null and any other class give the fallback.
int16_t NumberOf(const MPersistentObject* object, int16_t fallback) {
  if (object && object->IsKindOf(GValueAttribute::kClassId)) {
    return static_cast<const GValueAttribute*>(object)->GetValue();
  }
  if (object && object->ClassId() == GSelectionString::kClassId) {
    return static_cast<const GSelectionString*>(object)->GetValue();
  }
  return fallback;
}

// The result points at the string the object returned by reference, so it must not be deleted or
// kept longer than the object. Null means that there is no text, which WritePageSetup takes as its
// cue to write a custom size.
const RWCString* TextOf(const MPersistentObject* object) {
  if (object && object->ClassId() == GSelectionString::kClassId) {
    return &static_cast<const GSelectionString*>(object)->GetText();
  }
  if (object && object->ClassId() == GStringAttribute::kClassId) {
    return &static_cast<const GStringAttribute*>(object)->GetValue();
  }
  return nullptr;
}

// Only attributes that the iterator yields are touched; this code does not descend into a
// composite among them. The caller owns the iterator, hence the unique_ptr.
void ClearPendingMarks(GState* state) {
  if (!state || !state->IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(state->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (child && child->IsKindOf(GAttribute::kKindId)) static_cast<GAttribute*>(child)->SetPending(0);
  }
}

// Clamps instead of wrapping: 70000 characters give 65535, where a bare cast would give 4464.
uint16_t ArrayLength(const RWCString& text) {
  return static_cast<uint16_t>(text.Length() > 0xFFFF ? 0xFFFF : text.Length());
}

}  // namespace

// ---------------------------------------------------------------- object

GKestrel::GKestrel() {
  SetKey(GPrinter::kBackEndKey);
  MakeStream();
}

GKestrel::GKestrel(const RWCString& name, GState* initialState, GConfiguration* configuration,
                   uint32_t key)
    : GPDLGenerator(name, initialState, configuration, key) {
  MakeStream();
  MakeAuxiliaries();
}

// The copy gets a stream of its own, so bytes still waiting in the other object's buffer are not
// taken over.
GKestrel::GKestrel(const GKestrel& other) : GPDLGenerator(other), GStreamSink() {
  CopyJobValues(other);
  MakeStream();
  MakeAuxiliaries();
}

// The self-assignment test comes first because MakeStream would otherwise throw away the object's
// own buffered bytes. A channel that counts as owned after the base assignment is dropped, which
// leaves the target to be given one of its own.
GKestrel& GKestrel::operator=(const GKestrel& other) {
  if (this == &other) return *this;
  GPDLGenerator::operator=(other);
  CopyJobValues(other);
  MakeStream();
  MakeAuxiliaries();
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  return *this;
}

GKestrel::~GKestrel() { XLFreeStream(stream_); }

// The stream holds this object as its sink, so it can never be shared or copied between objects:
// the bytes would reach the wrong back end and the stream would be freed twice. Bytes still in the
// old buffer are not flushed here.
void GKestrel::MakeStream() {
  XLFreeStream(stream_);
  stream_ = XLCreateStream(kXLStreamSize, this, 0);
}

// Slot 0 is the font list and slot 1 the code map. FontList and CodeMap cast without a check, so
// the slots must keep these types.
void GKestrel::MakeAuxiliaries() {
  Auxiliary(0) = std::make_unique<GKestrelFontList>();
  Auxiliary(1) = std::make_unique<GKestrelCodeMap>();
}

// A back end made without them (the default constructor) makes them when
// text first needs them.
GKestrelFontList* GKestrel::FontList() {
  if (!Auxiliary(0)) Auxiliary(0) = std::make_unique<GKestrelFontList>();
  return static_cast<GKestrelFontList*>(Auxiliary(0).get());
}

GKestrelCodeMap* GKestrel::CodeMap() {
  if (!Auxiliary(1)) Auxiliary(1) = std::make_unique<GKestrelCodeMap>();
  return static_cast<GKestrelCodeMap*>(Auxiliary(1).get());
}

// medium_ points into the other object's page state and is therefore not copied, and the empty
// media type makes the next page name its type again. The page count, the last tray, the
// checkpoint and jobFailure_ are left out; HandleDocumentStart sets them.
void GKestrel::CopyJobValues(const GKestrel& other) {
  storedSetting_ = other.storedSetting_;
  pending_ = other.pending_;
  outputEnabled_ = other.outputEnabled_;
  xResolution_ = other.xResolution_;
  yResolution_ = other.yResolution_;
  colorFlag_ = other.colorFlag_;
  patternScaling_ = other.patternScaling_;
  smoothing_ = other.smoothing_;
  printableOrigin_ = other.printableOrigin_;
  rasterCompression_ = other.rasterCompression_;
  photo_ = other.photo_;
  ditherMatrix_ = other.ditherMatrix_;
  currentX_ = other.currentX_;
  currentY_ = other.currentY_;
  pageCopies_ = other.pageCopies_;
  medium_ = nullptr;
  lastMediaType_ = RWCString();
}

bool GKestrel::IsKindOf(RWClassID id) const { return id == kClassId || GPDLGenerator::IsKindOf(id); }

// The resolutions, the compression and the dither matrix are not compared here, so a difference in
// them alone does not make this part of the test fail.
bool GKestrel::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GPDLGenerator::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GKestrel*>(other);
  return storedSetting_ == o->storedSetting_ && colorFlag_ == o->colorFlag_ &&
         currentX_ == o->currentX_ && currentY_ == o->currentY_;
}

// This object stays with its caller. The mark is cleared before the copy is made, and any
// peripheral that is not a printer gets the object itself through HandleKestrel.
uint16_t GKestrel::ApplyTo(GPeripheral* peripheral) {
  if (!peripheral) return 0;
  SetPending(0);
  // The printer node lives below this layer and cannot name this class:
  // it is handed the copy to install.
  if (peripheral->IsKindOf(GPrinter::kClassId)) {
    return static_cast<GPrinter*>(peripheral)->ReplaceMember(GPrinter::kBackEndKey,
                                                             new GKestrel(*this));
  }
  return peripheral->HandleKestrel(this);
}

void GKestrel::Reset() {
  GPDLGenerator::Reset();
  MakeAuxiliaries();
}

void GKestrel::ConfigurationChanged(GPeripheral* changed) {
  RebuildConfiguration();
  ShareStatesWithMembers();
  GPeripheral::ConfigurationChanged(changed);
}

bool GKestrel::HasForbiddenCharacter(const RWCString& text) {
  for (size_t i = 0; i < text.Length(); ++i) {
    if (text.Data()[i] == '!') return true;
  }
  return false;
}

const GDitherMatrix* GKestrel::GetDitherMatrix() const {
  return static_cast<const GDitherMatrix*>(ditherMatrix_.Get());
}

// ---------------------------------------------------------------- routing

GCommand* GKestrel::ProcessCommand(GCommand* command) { return ProcessThroughAddOns(command); }

// ------------------------------------------------------------------ sink

void GKestrel::FlushBuffer(XLStream* stream, uint32_t, const uint8_t* buffer, int32_t length) {
  // An empty flush returns before the buffer is reset or the channel is asked for its state.
  if (length <= 0) return;
  if (outputEnabled_) WriteToChannel(buffer, static_cast<uint32_t>(length));
  // The buffer is emptied even when output is off, so that after a failure the encoder can run on
  // to the end of the document while its bytes are dropped.
  if (stream) {
    stream->bytesLeft = stream->size;
    stream->writePointer = stream->buffer;
  }
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return;
  const uint32_t count = channel->GetByteCount();
  // Until the channel has counted kStateCheckBytes, its state is checked at each flush that
  // carries bytes. After that it is checked only when more than that many bytes have gone out
  // since the last check.
  if (count < kStateCheckBytes || count - checkpoint_ > kStateCheckBytes) {
    channel->CheckState();
    checkpoint_ = count;
  }
}

// A missing channel counts as kWrongState. The first failure wins in both fields: pending_ is
// cleared once it is reported, while jobFailure_ stays so that the end of the document still knows
// of it. This method does not look at outputEnabled_ itself; its callers have to.
void GKestrel::WriteToChannel(const uint8_t* bytes, uint32_t length) {
  GOutputChannel* channel = GetOutputChannel();
  uint16_t code = GOutputChannel::kWrongState;
  if (channel) {
    uint32_t written = 0;
    code = channel->Write(bytes, length, written);
    // A short write the channel calls success still loses bytes.
    if (code == 0 && written != length) code = GOutputChannel::kWrongState;
  }
  if (code == 0) return;
  outputEnabled_ = 0;
  if (pending_ == 0) pending_ = code;
  if (jobFailure_ == 0) jobFailure_ = code;
}

void GKestrel::Flush() {
  if (stream_) XLFlushStream(stream_);
}

// Reading the code clears it, so one failure is returned by one handler. A missing stream is
// reported only when no other code is waiting, and it is reported again on each call.
uint16_t GKestrel::TakePendingCode() {
  const uint16_t code = pending_;
  pending_ = 0;
  if (code == 0 && !stream_) return kNoStream;
  return code;
}

// -------------------------------------------------------------- protocol

void GKestrel::GetProtocolVersion(int16_t& major, int16_t& minor) {
  // The version is 2.0 unless the configuration has both numbers and the application flag is
  // clear. The numbers are read into locals, so a configuration with a major but no minor still
  // gives 2.0 and not a mixture.
  major = 2;
  minor = 0;
  const GConfiguration* configuration = GetConfiguration();
  int16_t a = 0;
  int16_t b = 0;
  if (!Value(configuration, kProtocolMajorKey, a) || !Value(configuration, kProtocolMinorKey, b)) {
    return;
  }
  const GDriverServices* services = GetServices();
  if (services && (services->GetAppFlags() & kBaseProtocolFlag) != 0) return;
  major = a;
  minor = b;
}

// The minor number counts only when the majors are equal: 3.0 is at least 2.1, but 2.0 is not.
bool GKestrel::IsProtocolAtLeast(int16_t major, int16_t minor) {
  int16_t a = 0;
  int16_t b = 0;
  GetProtocolVersion(a, b);
  return a != major ? a > major : b >= minor;
}

void GKestrel::WriteStreamHeader(int32_t flag) {
  int16_t major = 0;
  int16_t minor = 0;
  GetProtocolVersion(major, minor);
  if (flag == 1) {
    XLWriteStreamHeader(stream_, major, minor, "", 0);
    return;
  }
  uint32_t first = 0;
  uint32_t second = 0;
  GetFrameworkVersion(first, second);
  char comment[64];
  // Each number is 16 bits of a packed value, so 0x00030001 prints as 3.1. The longest text is 19
  // characters plus four numbers of five digits and three dots, 42 in all, so n stays below the
  // buffer size and can serve as the length.
  const int n = std::snprintf(comment, sizeof comment, " ZK printer driver %u.%u.%u.%u",
                              first >> 16, first & 0xFFFFu, second >> 16, second & 0xFFFFu);
  XLWriteStreamHeader(stream_, major, minor, comment, n > 0 ? static_cast<uint32_t>(n) : 0);
}

// -------------------------------------------------------------- document

uint16_t GKestrel::HandleDocumentStart(GDocumentStart* command) {
  // The failure state is reset before the header, since writing the header may already flush. The
  // settings come before the session, because BeginSession carries the resolution they yield.
  const uint16_t code = GPDLGenerator::HandleDocumentStart(command);
  if (code != 0) return code;
  SetGrayConversion(JobGrayConversion());
  // Output belongs to one document: a copy made after a failure, or the
  // next document, writes again.
  outputEnabled_ = 1;
  pending_ = 0;
  jobFailure_ = 0;
  checkpoint_ = 0;
  if (!stream_) MakeStream();
  WriteStreamHeader(0);

  GState* document = GetState(kDocumentStateKey);
  ReadDocumentSettings(document);
  SelectDitherMatrix(document);
  XLBeginSession(stream_, static_cast<uint16_t>(xResolution_), static_cast<uint16_t>(yResolution_),
                 0, 3);
  XLOpenDataSource(stream_, 0, 1);
  // With no tray and no media type remembered, the first page writes its own.
  lastMediaSource_ = -1;
  pagesStarted_ = 0;
  lastMediaType_ = RWCString();
  int16_t value = 0;
  if (Value(document, kPrintModeKey, value)) {
    XLVendorUnique(stream_, kPrintModeCode, static_cast<uint8_t>(value));
  }
  if (Value(document, kFontOverheadKey, value)) {
    PrinterMemory().SetFontOverhead(static_cast<uint16_t>(value));
  }
  // The settings have been read by now, so their marks are cleared before the document state is
  // entered.
  ClearPendingMarks(document);
  EnterDocument();
  WriteDocumentStrings(document);
  return TakePendingCode();
}

void GKestrel::ReadDocumentSettings(GState* document) {
  // The flag is the reverse of the setting: 0 gives 1, and any other value or a missing setting
  // gives 0.
  colorFlag_ = ValueOr(document, kColorKey, 1) == 0 ? 1 : 0;
  printableOrigin_ = IsOne(document, kPrintableOriginKey) ? 1 : 0;
  // The two resolutions are taken together or not at all: a group with 1200 for x and nothing for
  // y gives 600 by 600.
  const MPersistentObject* group = document ? document->FindByKey(kResolutionGroupKey) : nullptr;
  int16_t x = 0;
  int16_t y = 0;
  // A resolution that is missing, 0 or negative never reaches a division.
  if (!(group && Value(group, kXResolutionKey, x) && Value(group, kYResolutionKey, y) && x > 0 &&
        y > 0)) {
    x = kDefaultResolution;
    y = kDefaultResolution;
  }
  xResolution_ = x;
  yResolution_ = y;
  patternScaling_ = IsOne(document, kPatternScalingKey) ? 1 : 0;
  smoothing_ = ValueOr(document, kBitsPerPixelKey, 0) == 2 ? 1 : 0;
  int16_t value = 0;
  // Without this setting the earlier value stays, and the photo setting below may still override
  // it.
  if (Value(document, kRasterCompressionKey, value)) rasterCompression_ = value;
  if (Value(document, kPhotoKey, value)) {
    photo_ = value;
    if (value == 1) {
      GDriverServices* services = GetServices();
      const GConfiguration* printer = services ? services->GetPrinterConfiguration() : nullptr;
      // A missing services object or printer configuration counts like a missing key and gives 4.
      rasterCompression_ = printer && printer->FindByKey(kPhotoCompressionKey) ? 0 : 4;
    } else if (value == 0) {
      // A missing connection counts as 3 and so gives 4. Any value other than 1, 2 or 3 leaves the
      // compression as it was set above.
      const int16_t connection = ValueOr(document, kDirectConnectionKey, 3);
      if (connection == 1 || connection == 2) {
        rasterCompression_ = 512;
      } else if (connection == 3) {
        rasterCompression_ = 4;
      }
    } else if (value == 2) {
      rasterCompression_ = 512;
    }
  }
}

// ReadDocumentSettings has to run first, because the choice depends on the resolutions it sets.
void GKestrel::SelectDitherMatrix(GState* document) {
  ditherMatrix_.Reset(SelectJobDitherMatrix(document, xResolution_, yResolution_));
}

void GKestrel::WriteDocumentStrings(GState* document) {
  // The buffer goes first, so that each string follows what came before it.
  bool flushed = false;
  // The strings go straight to the channel, past the stream's buffer. One flush is enough, since
  // nothing is encoded between two strings, and without strings there is no flush at all. The
  // output flag is tested for each string, so a failed write stops the ones after it.
  zkpdl::ForEachString(document, kDocumentStringsKey, [this, &flushed](const RWCString& text) {
    if (!flushed) Flush();
    flushed = true;
    if (outputEnabled_) WriteToChannel(reinterpret_cast<const uint8_t*>(text.Data()), static_cast<uint32_t>(text.Length()));
  });
}

void GKestrel::CloseSession() {
  // The slot is tested first because FontList would otherwise create a list just to clear it.
  if (Auxiliary(0)) FontList()->Clear();
  XLCloseDataSource(stream_);
  XLEndSession(stream_);
}

uint16_t GKestrel::HandleDocumentEnd(GDocumentEnd*) {
  // The strings go out while the session is still open; the closing operators follow them.
  WriteDocumentStrings(GetState(kDocumentStateKey));
  LeaveDocument();
  CloseSession();
  ResetTextState();
  // The flush has to come before the code is taken, or a failure in the last bytes would be
  // missed.
  Flush();
  SetDocumentActive(false);
  uint16_t code = TakePendingCode();
  // Output lost earlier in the document (and reported then) still fails
  // the job: it was cut short.
  if (code == 0) code = jobFailure_;
  // Noted before jobFailure_ is cleared, because it decides below between Abort and End.
  const bool failed = jobFailure_ != 0;
  jobFailure_ = 0;
  GOutputChannel* channel = GetOutputChannel();
  // Only an owned channel is finished here; a borrowed one is left to its owner. A failure in
  // finishing takes precedence over the earlier code.
  if (!OwnsOutputChannel() || !channel) return code;
  const uint16_t end = failed ? channel->Abort() : channel->End();
  SetOutputChannel(nullptr, false);
  return end != 0 ? end : code;
}

uint16_t GKestrel::HandleJobAbort(GJobAbort* command) {
  LeaveDocument();
  // The session is closed only if a document is open, so that the bytes already sent end with the
  // operators a PCL XL stream needs. If output has failed before, the flush writes nothing.
  if (IsDocumentActive()) {
    CloseSession();
    Flush();
    CompoundDepth() = 0;
    SetDocumentActive(false);
    SetInScan(false);
    SetDefiningClipPath(false);
  }
  jobFailure_ = 0;
  const uint16_t code = GPDLGenerator::HandleJobAbort(command);
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  // Lost output takes precedence over the base class's code.
  const uint16_t pending = TakePendingCode();
  return pending != 0 ? pending : code;
}

uint16_t GKestrel::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) {
  XLWriteBytes(stream_, kDuplexBreak.data(), kDuplexBreakLength);
  Flush();
  // The channel's page is ended only if the break bytes got through. Without a stream
  // TakePendingCode gives kNoStream.
  if (pending_ != 0 || !stream_) return TakePendingCode();
  GOutputChannel* channel = GetOutputChannel();
  return channel ? channel->EndPage() : GOutputChannel::kWrongState;
}

uint16_t GKestrel::HandlePassThrough(GPassThroughCommand* command) {
  // A command in another language is skipped and is not an error.
  if (!command || command->GetLanguage() != kClassId) return 0;
  // Sends out what was encoded before. A failure here stays in pending_ for the next handler that
  // takes it, because this one returns 0.
  Flush();
  XLPassThrough(stream_, command->GetData(), command->GetData() ? command->GetLength() : 0);
  return 0;
}

// ------------------------------------------------------------------ page

uint16_t GKestrel::HandlePageStart(GPageStart* command) {
  uint16_t code = GPDLGenerator::HandlePageStart(command);
  if (code != 0) return code;
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return GOutputChannel::kWrongState;
  // The spooler counts the pages ended: the one before ends here, and the
  // last one with the job (the trailer after it stays its part).
  if (pagesStarted_ != 0) {
    // Three pages give Start, EndPage, Start, EndPage, Start, and the third is closed by End or
    // Abort when the document ends and the channel is owned.
    code = channel->EndPage();
    if (code != 0) return code;
  }
  code = channel->Start();
  if (code != 0) return code;
  ++pagesStarted_;

  GState* page = GetState(kPageStateKey);
  BeginPageState(page);
  ResetTextState();
  // PCL XL begins each page with a default graphics state, so the remembered raster operation has
  // to go back as well.
  rop_ = kDefaultRop;

  const GDitherMatrix* matrix = GetDitherMatrix();
  // A matrix with extra value 0 is only named by a code, ahead of BeginPage, and only at 600 with
  // key A equal to 2. One with another extra value is downloaded below, once the page is open, so
  // a page never gets both.
  if (matrix && matrix->GetExtraValue() == 0 && matrix->GetKeyA() == 2 && xResolution_ == 600) {
    if (matrix->GetKeyB() == 18) XLVendorUniqueCode(stream_, kMatrixCode18);
    if (matrix->GetKeyB() == 22) XLVendorUniqueCode(stream_, kMatrixCode22);
  }
  pageCopies_ = ValueOr(page, kCopiesKey, 1);
  WritePageSetup(page);
  WritePrintableOrigin(page);

  MPersistentObject* treatment = page ? page->FindByClassId(GHuewiseEnhancedAttribute::kClassId) : nullptr;
  if (treatment) WriteColorTreatment(*static_cast<const GHuewiseEnhancedAttribute*>(treatment));
  if (matrix && matrix->GetExtraValue() != 0) DownloadDitherMatrix();
  XLSetClipMode(stream_, 0);
  // Has to follow WritePrintableOrigin: at page start the clip relies on the origin already being
  // at the printable corner.
  ClipToPrintable(true);
  ClearPendingMarks(page);
  EnterPage();
  return TakePendingCode();
}

// In PCL XL each value is followed by its attribute id, and the operator at the end consumes the
// whole list. No other operator may be written between the first attribute and BeginPage.
void GKestrel::WritePageSetup(GState* page) {
  const uint8_t orientation = zkpdl::OrientationCode(ValueOr(page, kOrientationKey, 0));
  XLWriteUByte(stream_, orientation);
  XLWriteAttributeId(stream_, kOrientationId);

  const GConfiguration* configuration = GetConfiguration();
  int16_t tray = 0;
  // The tray is written only when it changes: trays 3, 3, 5 write it on the first and third page.
  // A tray that the map does not know goes out as 0.
  if (Value(page, kTrayKey, tray) && tray != lastMediaSource_) {
    lastMediaSource_ = tray;
    const MPersistentObject* map = configuration ? configuration->FindByKey(kSourceMapKey) : nullptr;
    XLWriteUByte(stream_, static_cast<uint8_t>(NumberOf(Lookup(map, tray), 0)));
    XLWriteAttributeId(stream_, kMediaSourceId);
  }

  medium_ = nullptr;
  const MPersistentObject* found = page ? page->FindByKey(kMediumKey) : nullptr;
  const MPersistentObject* sizes = configuration ? configuration->FindByKey(kSizeMapKey) : nullptr;
  // Without a size map neither the media type nor the size is written. medium_ borrows the page
  // state's object, so HandlePageEnd clears it.
  if (found && found->ClassId() == GMedia::kClassId && sizes) {
    const auto* medium = static_cast<const GMedia*>(found);
    medium_ = medium;
    const RWCString& type = *medium->GetDeviceName();
    // A medium without a type writes nothing and leaves the remembered one, so plain, none, plain
    // names the type once.
    if (type.Length() > 0 && type != lastMediaType_) {
      XLWriteUByteArray(stream_, reinterpret_cast<const uint8_t*>(type.Data()), ArrayLength(type));
      XLWriteAttributeId(stream_, kMediaTypeId);
      lastMediaType_ = type;
    }
    int16_t id = medium->GetMediaId();
    // An id of 16500 is looked up as 16384, while 17384 is looked up as itself.
    if (id > kUserFormId && id <= kLastUserFormId) id = kUserFormId;
    const RWCString* name = TextOf(Lookup(sizes, id));
    if (name) {
      XLWriteUByteArray(stream_, reinterpret_cast<const uint8_t*>(name->Data()),
                        ArrayLength(*name));
      XLWriteAttributeId(stream_, kMediaSizeId);
    } else {
      // Inches from the medium's dots; a medium without resolutions is
      // measured at the job's.
      const int32_t xr = medium->GetXResolution() > 0 ? medium->GetXResolution() : xResolution_;
      const int32_t yr = medium->GetYResolution() > 0 ? medium->GetYResolution() : yResolution_;
      // A page of 5100 by 6600 dots at 600 gives 8.5 by 11 inches; orientation codes 1 and 3 then
      // turn it into 11 by 8.5. The fallback in the divisor keeps it from being 0 or negative.
      GReal width = RealOverUShort(RealOfShort(medium->GetPageSize()->x),
                                   static_cast<uint16_t>(xr > 0 ? xr : kDefaultResolution));
      GReal height = RealOverUShort(RealOfShort(medium->GetPageSize()->y),
                                    static_cast<uint16_t>(yr > 0 ? yr : kDefaultResolution));
      if (orientation == 1 || orientation == 3) std::swap(width, height);
      XLWriteReal32XY(stream_, RealBits(width), RealBits(height));
      XLWriteAttributeId(stream_, kCustomMediaSizeId);
      XLWriteUByte(stream_, 0);
      XLWriteAttributeId(stream_, kCustomMediaSizeUnitsId);
    }
  }
  XLWriteOperator(stream_, kBeginPage);
}

// The engine draws from the printable area's corner, PCL XL from the
// paper's: the page's origin moves there, so that a page lands where the
// other back ends put it. A transform the page carries later sets its own.
void GKestrel::WritePrintableOrigin(GState* page) {
  // The placement is reset before the early return, so that a page without a medium does not
  // inherit the last page's. printable_ then stays false and ClipToPrintable does nothing.
  placedOffset_[0] = placedOffset_[1] = 0;
  placedRotation_ = 0;
  placedScale_[0] = placedScale_[1] = 1.0f;
  placementScaled_ = true;
  printable_ = false;
  const MPersistentObject* found = page ? page->FindByKey(kMediumKey) : nullptr;
  if (!found || found->ClassId() != GMedia::kClassId) return;
  const GShortPoint origin = *static_cast<const GMedia*>(found)->GetPrintableOrigin();
  printable_ = true;
  printableCorner_ = origin;
  printableExtent_ = *static_cast<const GMedia*>(found)->GetPrintableExtent();
  placedOffset_[0] = origin.x;
  placedOffset_[1] = origin.y;
  // A corner at 0, 0 needs no operator, but the placement has been recorded for WritePlacement.
  if (origin.x == 0 && origin.y == 0) return;
  XLSetPageOriginS16(stream_, origin.x, origin.y);
}

void GKestrel::ClipToPrintable(bool atPageStart) {
  if (!printable_ || !stream_) return;
  // Later in a page the origin may have moved, so it is first set back to the printable corner.
  // The rectangle then starts at 0, 0 whatever the transform in force.
  if (!atPageStart) {
    XLSetPageDefaultCTM(stream_);
    XLSetPageOriginS16(stream_, printableCorner_.x, printableCorner_.y);
  }
  XLNewPath(stream_);
  XLRectanglePathS16(stream_, 0, 0, printableExtent_.x, printableExtent_.y);
  XLSetClipIntersect(stream_, 0);
  // Puts back the placement the page had, with or without the scale as it was last written.
  if (!atPageStart) WritePlacement(placementScaled_);
}

// Origin, rotation and scale each build on the current matrix, so the default comes first: without
// it, writing an offset of 100, 50 twice would move the page by 200, 100. The order of the three
// matters too.
void GKestrel::WritePlacement(bool scaled) {
  placementScaled_ = scaled;
  XLSetPageDefaultCTM(stream_);
  XLSetPageOriginS16(stream_, placedOffset_[0], placedOffset_[1]);
  XLSetPageRotation(stream_, placedRotation_);
  if (scaled) XLSetPageScale(stream_, XLIdentity(placedScale_[0]), XLIdentity(placedScale_[1]));
}

void GKestrel::WriteColorTreatment(const GHuewiseEnhancedAttribute& attribute) {
  // Holds the configuration while the device values are looked up in it.
  const GCountedPtr configuration(GetConfiguration());
  uint8_t raw[3] = {};
  uint8_t device[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    attribute.GetEnhancedValue(i, 0, raw[i]);
    device[i] = static_cast<uint8_t>(GNeutralGrays(raw[i], 0).GetDeviceValue(configuration));
  }
  XLSetNeutralAxis(stream_, device[0], device[1], device[2]);
  for (int32_t i = 0; i < 3; ++i) {
    // Cleared so that a value the attribute does not supply goes out from 0 and not from the
    // neutral gray read above.
    raw[i] = 0;
    attribute.GetEnhancedValue(i, 1, raw[i]);
    device[i] = static_cast<uint8_t>(GHalftoneEnhanced(raw[i], 0).GetDeviceValue(configuration));
  }
  XLSetHalftoneMethodObjects(stream_, device[0], device[1], device[2]);
  uint8_t a = 0;
  attribute.GetEnhancedValue(3, 2, a);
  const uint16_t edge = GEdgeControl(a, 0).GetDeviceValue(configuration);
  // Only the low byte counts: 0x0102 switches adaptive halftoning on and gives trapping 2, while
  // 0x0100 gives 0 for both.
  const uint8_t adaptive = (edge & 0xFF) != 0 ? 1 : 0;
  XLSetAdaptiveHalftoning(stream_, adaptive, adaptive, adaptive);
  XLSetColorTrapping(stream_, static_cast<uint8_t>(edge));
  uint8_t b = 0;
  attribute.GetEnhancedValue(3, 3, b);
  XLSetColorTreatment(stream_, static_cast<uint8_t>(GSRGBColor(b, 0).GetDeviceValue(configuration)));
}

// The caller has to make sure that there is a matrix; it is not tested here.
void GKestrel::DownloadDitherMatrix() {
  const GDitherMatrix* matrix = GetDitherMatrix();
  const uint32_t width = matrix->GetWidth();
  const uint32_t height = matrix->GetHeight();
  XLSetHalftoneMethodDither(stream_, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                            2, 0);
  const uint32_t size = width * height;
  XLWriteDataLength(stream_, size);
  // Cells the matrix lacks go out as 0, so that the length holds.
  const std::vector<uint8_t>& cells = matrix->GetCells();
  // The length announced above must match the bytes that follow, or the printer would read
  // operators as cells. With 16 by 16 and 250 cells, six zeros are added; cells beyond 256 are
  // left out.
  const uint32_t have = cells.size() < size ? static_cast<uint32_t>(cells.size()) : size;
  if (have > 0) XLWriteBytes(stream_, cells.data(), static_cast<int32_t>(have));
  for (uint32_t i = have; i < size; ++i) XLWriteByte(stream_, 0);
}

// Ends the page in the PCL XL stream only. The channel's page stays open until the next page
// starts or the job ends. The flush lets a failure within the page come back from this call.
uint16_t GKestrel::HandlePageEnd(GPageEnd*) {
  EnterDocument();
  XLEndPageCopies(stream_, static_cast<uint16_t>(ValueOr(GetState(kPageStateKey), kCopiesKey, 1)));
  Flush();
  CompoundDepth() = 0;
  SetDefiningClipPath(false);
  medium_ = nullptr;
  return TakePendingCode();
}

// -------------------------------------------------------- state attributes

uint16_t GKestrel::HandleColorMap(GColorMap* attribute) {
  // Even a null attribute returns a waiting failure, here and in the handlers below.
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  XLVendorUnique(stream_, kColorMapCode,
                 static_cast<uint8_t>(attribute->GetDeviceValue(GCountedPtr(GetConfiguration()))));
  return TakePendingCode();
}

uint16_t GKestrel::HandleHalftone(GHalftone* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  XLVendorUnique(stream_, kHalftoneCode,
                 static_cast<uint8_t>(attribute->GetDeviceValue(GCountedPtr(GetConfiguration()))));
  return TakePendingCode();
}

uint16_t GKestrel::HandleTransformAttribute(GTransformAttribute* attribute) {
  // Outside a page nothing is written and the mark stays set, so the transform is still pending.
  if (!attribute || !IsInPage()) return TakePendingCode();
  // These values replace the printable origin and are not added to it. They are kept so that
  // ClipToPrintable can write them again.
  placedOffset_[0] = attribute->GetOffset().x;
  placedOffset_[1] = attribute->GetOffset().y;
  placedRotation_ = attribute->GetRotation();
  placedScale_[0] = attribute->GetXScale();
  placedScale_[1] = attribute->GetYScale();
  WritePlacement(true);
  attribute->SetPending(0);
  return TakePendingCode();
}

// This handler and the three after it write nothing. Settings such as the tray and the copies are
// looked up by key when a document or page starts or ends, so only the mark needs clearing.
uint16_t GKestrel::HandleValueAttribute(GValueAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingCode();
}

uint16_t GKestrel::HandleStringAttribute(GStringAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingCode();
}

uint16_t GKestrel::HandleEnumAttribute(GEnumAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingCode();
}

uint16_t GKestrel::HandleRangeAttribute(GRangeAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingCode();
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GKestrel, GPDLGenerator)

template <class Ar>
void GKestrel::StoredFields(Ar& ar) {
  // One template serves reading and writing, so the order of the fields below is the stored
  // format. With an unaccepted version nothing is touched.
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // An object being read may come from the default constructor, which makes no auxiliaries.
    MakeStream();
    MakeAuxiliaries();
  }
  // The pattern scaling, the smoothing and the dither matrix are not stored; HandleDocumentStart
  // works them out again.
  ar(storedSetting_, pending_, outputEnabled_, xResolution_, yResolution_, colorFlag_);
}
