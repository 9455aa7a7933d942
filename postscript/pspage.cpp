// GPostScript's job and page framing: document start and end, page start
// and end, job abort, pass-through data, the job-header download, the two
// coordinate spaces and the page transform.
#include <cmath>
#include <cstdint>
#include <memory>

#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/pdlvalue.h"
#include "jobstream/pjl.h"
#include "jobstream/xform.h"
#include "persist/outchan.h"
#include "persist/passoc.h"
#include "persist/pstreams.h"
#include "persist/pvalues.h"
#include "postscript/pscript.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "rw/kmreal.h"

namespace {

using zkdm::ValueAt;
using zkdm::ValueOr;

// Document-state attributes.
constexpr uint32_t kCopiesKey = 247;
constexpr uint32_t kResolutionGroupKey = 249;
constexpr uint32_t kPostRenderingKey = 250;
constexpr uint32_t kLeanModeKey = 252;
constexpr uint32_t kDuplexKey = 253;
constexpr uint32_t kBitmapScalingKey = 277;
constexpr uint32_t kColorTableKey = 295;
constexpr uint32_t kGrayKey = 296;
constexpr uint32_t kColorTableSwitchKey = 304;
constexpr uint32_t kAltColorTableKey = 208;
// The x and y resolutions sit inside the object stored under kResolutionGroupKey, not directly in
// the document state, so HandleDocumentStart looks them up in two steps.
constexpr uint32_t kXResolutionKey = 323;
constexpr uint32_t kYResolutionKey = 324;
constexpr uint32_t kEnhanceKey = 325;
constexpr uint32_t kExtendedAreaKey = 442;
constexpr uint32_t kBinaryKey = 574;
constexpr uint32_t kMirrorKey = 575;
constexpr uint32_t kNegativeKey = 576;
constexpr uint32_t kControlDStartKey = 577;
constexpr uint32_t kControlDEndKey = 578;
constexpr uint32_t kASCII85Key = 580;
constexpr uint32_t kErrorHandlerKey = 581;
constexpr uint32_t kNoColorRenderingKey = 582;
constexpr uint32_t kScreenFrequencyKey = 583;
constexpr uint32_t kScreenAngleKey = 584;
constexpr uint32_t kRawModeKey = 600;
constexpr uint32_t kSetup1Key = 605;
constexpr uint32_t kSetup2Key = 608;
// Page-state attributes.
constexpr uint32_t kPageCopiesKey = 257;
constexpr uint32_t kPaperSourceKey = 258;
constexpr uint32_t kMediumKey = 259;
constexpr uint32_t kRotationKey = 265;
constexpr uint32_t kNoSwapKey = 954;
constexpr uint32_t kMediaPoolKey = 189;

constexpr int16_t kDefaultResolution = 600;
// Ids 16385 to 17383 are folded into the single id 16384 before the form map is searched. The size
// lookup in HandlePageStart treats 16384 to 17383 as one range, which takes its size from the
// medium itself.
constexpr int16_t kFirstCustomId = 16385;
constexpr int16_t kLastCustomId = 17383;
constexpr int16_t kCustomId = 16384;

// Accepts two kinds of map entry: a GValueAttribute or a class derived from it, and a
// GSelectionString by exact class. On null or another class it returns false and leaves value as
// it was, so callers must test the result or set value beforehand.
bool AsValue(const MPersistentObject* found, int16_t& value) {
  if (found && found->IsKindOf(GValueAttribute::kClassId)) {
    value = static_cast<const GValueAttribute*>(found)->GetValue();
    return true;
  }
  if (found && found->ClassId() == GSelectionString::kClassId) {
    value = static_cast<const GSelectionString*>(found)->GetValue();
    return true;
  }
  return false;
}

// Points from device units, rounded; a non-positive resolution counts as
// the default.
int16_t Points(int32_t units, int32_t resolution) {
  // Integer-computed doubles (kmdouble.h): the same in both libraries.
  const KMDouble r = resolution > 0 ? resolution : kDefaultResolution;
  // Adding 0.5 before the floor rounds to the nearest point. For example, 5100 units at 600 give
  // 612.5, hence 612. The next line clamps before narrowing, so a huge page stays at 32767 instead
  // of wrapping to a negative size.
  const KMDouble v = KMFloor(KMDouble(units) / r * 72.0 + 0.5);
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : KMTruncToInt32(v));
}

}  // namespace

// ------------------------------------------------------------- document

uint16_t GPostScript::HandleDocumentStart(GDocumentStart* command) {
  // The base class goes first, and its error returns before any member is reset or anything is
  // sent to the writer.
  const uint16_t code = GPDLGenerator::HandleDocumentStart(command);
  if (code != 0) return code;
  SetGrayConversion(JobGrayConversion());
  // A failure belongs to the job it happened in: a new document writes.
  outputEnabled_ = 1;
  pendingError_ = 0;
  failCode_ = 0;
  GPSLibWriter& w = *writer_;
  // The previous document's resources are not on the printer any more.
  w.StartDocument();
  GState* document = GetState(kDocumentStateKey);
  const GCountedPtr configuration(GetConfiguration());

  if (GDriverServices* services = command ? command->GetServices() : nullptr) {
    const uint32_t flags = services->GetAppFlags();
    restoreByGsave_ = (flags & kRestoreByGsave) != 0 ? 1 : 0;
    forcedDownload_ = (flags & kForcedDownload) != 0 ? 1 : 0;
  }
  // Read before the fonts start and before the writer is set up, because the title, the binary
  // protocol and later the prolog, page framing and trailer all depend on it. Zero means the
  // driver frames the job itself. A value of 2 also keeps SelectCoordinateSpace from writing its
  // translate and scale.
  rawMode_ = ValueOr(document, kRawModeKey, 0);
  StartFonts(command);
  if (rawMode_ == 0) {
    // A name the code page cannot hold whole is escaped, never dropped.
    w.SetTitle(command ? EscapedNarrowName(command->GetDocumentData(), false) : RWCString());
    w.SetDeferredMediaSelection(true);
  }
  if (const GValueAttribute* handler = ValueAt(document, kErrorHandlerKey)) {
    w.SetErrorHandler(handler->GetValue() == 1);
  }
  if (const GValueAttribute* gray = ValueAt(document, kGrayKey)) {
    color_ = gray->GetValue() != 0 ? 0 : 1;
    w.SetColor(color_ != 0);
  }
  if (const GValueAttribute* a = ValueAt(document, kSetup1Key)) {
    w.SetSetupString1(GetAttributeItemString(kSetupStrings1Key, configuration, a->GetValue()));
  }
  if (const GValueAttribute* a = ValueAt(document, kSetup2Key)) {
    w.SetSetupString2(GetAttributeItemString(kSetupStrings2Key, configuration, a->GetValue()));
  }
  if (const GValueAttribute* a = ValueAt(document, kMirrorKey)) w.SetMirror(a->GetValue() == 1);
  // Must stay after the gray and setup-string attributes: a negative job replaces both setup
  // strings and forces gray output, whatever was chosen above. With the order reversed, the
  // earlier settings would win.
  if (const GValueAttribute* a = ValueAt(document, kNegativeKey)) {
    const bool negative = a->GetValue() == 1;
    w.SetNegative(negative);
    if (negative) {
      w.SetSetupString1("<< /CMYKInkSet 0 >> setpagedevice\r\n");
      w.SetSetupString2("<< /SpotColorMatching false >> setpagedevice\r\n");
      w.SetColor(false);
      color_ = 0;
    }
  }
  if (const GValueAttribute* a = ValueAt(document, kBinaryKey)) {
    // The attribute is inverted here: value 0 turns the binary protocol on, and raw mode keeps it
    // off for any value.
    w.SetBinaryProtocol(a->GetValue() == 0 && rawMode_ == 0);
  }
  // The two settings test differently: ASCII85 needs exactly 1, while run-length images follow any
  // non-zero value. A value of 2 therefore gives run length without ASCII85.
  if (const GValueAttribute* a = ValueAt(document, kASCII85Key)) {
    w.SetASCII85(a->GetValue() == 1);
    imageRunLength_ = a->GetValue() != 0 ? 1 : 0;
  }
  // A missing attribute makes no request at all and leaves the writer as StartDocument set it up.
  // The screen angle and frequency are looked at just when the installation is requested, and each
  // is passed on just when present.
  if (const GValueAttribute* a = ValueAt(document, kNoColorRenderingKey)) {
    if (a->GetValue() == 1) {
      w.RequestColorRenderingInstall(false);
    } else {
      w.RequestColorRenderingInstall(true);
      if (const GValueAttribute* angle = ValueAt(document, kScreenAngleKey)) {
        w.SetScreenAngle(angle->GetValue());
      }
      if (const GValueAttribute* frequency = ValueAt(document, kScreenFrequencyKey)) {
        w.SetScreenFrequency(frequency->GetValue());
      }
    }
  }
  const MPersistentObject* group = document ? document->FindByKey(kResolutionGroupKey) : nullptr;
  const GValueAttribute* x = ValueAt(group, kXResolutionKey);
  const GValueAttribute* y = ValueAt(group, kYResolutionKey);
  // A resolution that is missing, 0 or negative never reaches a division.
  const bool usable = x && y && x->GetValue() > 0 && y->GetValue() > 0;
  // Both axes fall back together. With x at 1200 and y missing the job runs at 600 by 600, not at
  // 1200 by 600.
  xResolution_ = usable ? x->GetValue() : kDefaultResolution;
  yResolution_ = usable ? y->GetValue() : kDefaultResolution;
  w.SetHWResolution(xResolution_, yResolution_);
  const bool enhance = ValueOr(document, kEnhanceKey, 0) == 2;
  w.SetPreRenderingEnhance(enhance ? 2 : 1);
  noDither_ = enhance ? 1 : 0;
  w.SetLeanMode(ValueOr(document, kLeanModeKey, 0));
  // The job's PostScript option turns the back sides the other way.
  const auto* context = dynamic_cast<const GJobSettingsContext*>(command ? command->GetServices() : nullptr);
  w.SetTumbleInversion(context && context->GetPostScriptOption() != 0);
  w.SetDuplex(ValueOr(document, kDuplexKey, 0));
  w.SetPostRenderingEnhance(ValueOr(document, kPostRenderingKey, 4));
  const int16_t copies = ValueOr(document, kCopiesKey, 1);
  w.SetCopies(copies);
  // Collating follows the job's copy count: 3 copies collate, 1 does not. A page with its own
  // count above 1 overrides both settings in HandlePageStart.
  w.SetCollate(copies > 1 ? 1 : 0);
  bitmapScaling_ = ValueOr(document, kBitmapScalingKey, 0) == 1 ? 1 : 0;
  // Needs xResolution_, so it has to follow the resolution block above.
  SelectDitherMatrix();

  // These resets make the first page compare against nothing: a source other than -1 and a
  // non-empty media name both count as changed and are handled again for the new job.
  lastPaperSource_ = -1;
  lastMediaName_ = RWCString();
  // The prolog is put off until the first page start, by which time that page's copies,
  // orientation, source, media type and size have been handed to the writer too.
  prologPending_ = 1;
  arcDirection_ = 1;
  pageCount_ = 0;
  if (document) document->ClearAllPending();
  EnterDocument();
  return TakePendingError();
}

// Picks the first matrix in the configuration's list whose x resolution equals the job's; the y
// resolution plays no part. Without a match the last matrix in the list is taken, and with no list
// or no matrix in it ditherMatrix_ stays null. The reset at the top keeps an early return from
// leaving the previous job's matrix in place.
void GPostScript::SelectDitherMatrix() {
  ditherMatrix_.Reset(nullptr);
  const GConfiguration* configuration = GetConfiguration();
  MPersistentObject* list = configuration ? configuration->FindByKey(kDitherListKey) : nullptr;
  if (!list || !list->IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  MPersistentObject* last = nullptr;
  while (it && it->Advance()) {
    MPersistentObject* entry = it->Current();
    if (!entry || !entry->IsKindOf(GDitherMatrix::kClassId)) continue;
    last = entry;
    if (static_cast<GDitherMatrix*>(entry)->GetXResolution() == xResolution_) {
      ditherMatrix_.Reset(entry);
      return;
    }
  }
  ditherMatrix_.Reset(last);
}

// Ends the job in a fixed order: fonts, then the trailer unless in raw mode, then the flush, and
// last the channel. A channel this object does not own is left open for its owner, and the failure
// code is simply returned.
uint16_t GPostScript::HandleDocumentEnd(GDocumentEnd*) {
  GState* document = GetState(kDocumentStateKey);
  LeaveDocument();
  EndFonts(false);
  if (!rawMode_) {
    writer_->WriteTrailer(ValueOr(document, kControlDEndKey, 0) == 1);
  }
  writer_->Flush();
  // Taken after the flush, so an error raised while the trailer is written still decides between
  // End and Abort below.
  const uint16_t error = TakePendingError();
  coordinateSpace_ = kNoSpace;
  GOutputChannel* channel = GetOutputChannel();
  // The last page ends with the channel, whoever ends it: the job's
  // trailer (ours and the job language's after it) stays part of that
  // page rather than starting one more for the spooler to count.
  pageCount_ = 0;
  // A job whose output was cut short ends as failed, wherever it was cut.
  const uint16_t failure = error != 0 ? error : failCode_;
  if (!OwnsOutputChannel() || !channel) return failure;
  // Abort is chosen if either the pending error or failCode_ is set. The channel is let go in both
  // cases. A code from the channel itself takes precedence over the earlier failure in the return
  // value.
  const uint16_t end = failure == 0 ? channel->End() : channel->Abort();
  SetOutputChannel(nullptr, false);
  return end != 0 ? end : failure;
}

uint16_t GPostScript::HandleJobAbort(GJobAbort* command) {
  // The phase is read before LeaveDocument, so the flush and the resets below depend on the state
  // in which the abort found the job.
  const bool active = GetJobPhase() != kOutsideDocument;
  LeaveDocument();
  if (active) {
    writer_->Flush();
    CompoundDepth() = 0;
    SetInScan(false);
  }
  GPDLGenerator::HandleJobAbort(command);
  EndFonts(true);
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  coordinateSpace_ = kNoSpace;
  return TakePendingError();
}

// Data for another language is ignored with code 0. For PostScript the switch to device space and
// the flush happen even when the command is empty, so an empty command still moves the job into
// device space.
uint16_t GPostScript::HandlePassThrough(GPassThroughCommand* command) {
  if (!command || command->GetLanguage() != kLanguage) return 0;
  SelectCoordinateSpace(kDeviceSpace);
  // The raw branch below writes straight to the channel, past the writer. Without this flush, text
  // still held by the writer, including the coordinate switch just made, could arrive after the
  // application's data.
  writer_->Flush();
  if (command->GetLength() == 0 || !command->GetData()) return TakePendingError();
  if (rawMode_) {
    if (outputEnabled_) {
      const uint16_t code = WriteToChannel(command->GetData(), command->GetLength());
      // Fail records the code, and TakePendingError at the end hands it to the caller.
      if (code != 0) Fail(code);
    }
    // The remembered graphics attributes are dropped, since passed-through PostScript can change
    // the printer's state without the driver knowing. The comparison keeps the current state
    // itself from being emptied when both calls give the same object.
    if (GState* bundle = GetState(kGraphicsBundleKey)) {
      if (bundle != GetCurrentState()) bundle->RemoveAll();
    }
  } else {
    writer_->WritePassThrough(command->GetData(), command->GetLength());
  }
  return TakePendingError();
}

// Returns 0 in all cases; an error raised while writing stays pending for the next handler that
// calls TakePendingError.
uint16_t GPostScript::HandleDownloadHeader(GDownloadHeaderCommand* command) {
  if (!command) return 0;
  const bool again = command->GetHeaderKind() == kHeaderProcSetAgain;
  writer_->IncludeProcSet(again ? GPSLibWriter::kProcSetAgain : GPSLibWriter::kStandardProcSet);
  // An application that writes its own job in raw mode gets the font
  // procedures and the mappings inside procedure set 0's dictionary.
  if (!again && rawMode_ && (!type3Written_ || !type42Written_)) {
    RWCString name;
    writer_->GetProcSetName(GPSLibWriter::kStandardProcSet, name);
    writer_->WriteString(name + " begin\r\n");
    // Both flags are cleared even if just one was unset, so both procedure groups are written
    // together between the begin and the end.
    type3Written_ = type42Written_ = 0;
    WriteType3Procedures();
    WriteType42Procedures();
    WriteEncodingMappings();
    writer_->WriteString("\r\n end\r\n");
  }
  return 0;
}

bool GPostScript::LookupHeader(uint32_t, RWCString& name) {
  // GetProcSetName reports success as 0, hence the comparison. The requested id is ignored: each
  // lookup is answered with the name of the standard set.
  return writer_->GetProcSetName(GPSLibWriter::kStandardProcSet, name) == 0;
}

// ------------------------------------------------------------------ page

uint16_t GPostScript::HandlePageStart(GPageStart* command) {
  uint16_t code = GPDLGenerator::HandlePageStart(command);
  if (code != 0) return code;
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return GOutputChannel::kWrongState;
  // HandlePageEnd does not end the page on the channel. The previous page is closed here when
  // another one follows, and the last page is closed with the channel in HandleDocumentEnd.
  if (pageCount_ != 0) {
    code = channel->EndPage();
    if (code != 0) return code;
  }
  code = channel->Start();
  if (code != 0) return code;

  GPSLibWriter& w = *writer_;
  GState* page = GetState(kPageStateKey);
  GState* document = GetState(kDocumentStateKey);
  ClearFontSelection();
  // The page begins with the initial graphics state, under the page's
  // transform.
  if (GState* current = GetCurrentState()) {
    const GState* initial = GetInitialState();
    MPersistentObject* bundle = initial ? initial->FindByKey(kGraphicsBundleKey) : nullptr;
    if (bundle && bundle->IsKindOf(GState::kClassId)) {
      // A deep copy, so that attributes changed during the page do not alter the initial state
      // from which the next page starts.
      current->Add(bundle->DeepCopy());
      ConfigurationChanged(this);
    }
    MPersistentObject* transform = page ? page->FindByClassId(GTransformAttribute::kClassId) : nullptr;
    // Fetched after the Add above, so the transform goes into the bundle just installed rather
    // than the previous page's.
    GState* currentBundle = GetState(kGraphicsBundleKey);
    if (transform && currentBundle && currentBundle != current) {
      auto* copy = static_cast<GAttribute*>(transform->DeepCopy());
      copy->SetPending(1);
      currentBundle->Add(copy);
    }
  }

  if (!rawMode_) {
    const int16_t copies = ValueOr(page, kPageCopiesKey, 1);
    // A page count of 1 or none leaves the job's copies and collating alone.
    if (copies > 1) {
      w.SetCopies(copies);
      w.SetCollate(0);
    }
    w.SetOrientation(zkpdl::OrientationCode(ValueOr(page, kRotationKey, 0)));
    ReadPaperSource(page);
  }

  currentMedia_.Reset(nullptr);
  MPersistentObject* found = page ? page->FindByKey(kMediumKey) : nullptr;
  // The page's own medium wins and the document's is the fallback; an object of another class
  // counts as missing.
  if (!found || !found->IsKindOf(GMedia::kClassId)) {
    found = document ? document->FindByKey(kMediumKey) : nullptr;
  }
  if (found && found->IsKindOf(GMedia::kClassId)) currentMedia_.Reset(found);
  const GMedia* medium = GetCurrentMedia();
  // Without a medium the page is 612 by 792 points, which is 8.5 by 11 inches.
  int16_t width = 612;
  int16_t height = 792;
  if (medium) {
    // A listed paper is named by its size at the finest resolution: at a
    // coarser one its dots round off a fraction of a point, and a page
    // would ask for another paper than the same page at normal quality.
    const GMedia* sized = medium;
    const int16_t id = medium->GetMediaId();
    const GConfiguration* configuration = GetConfiguration();
    MPersistentObject* pool = configuration ? configuration->FindByKey(kMediaPoolKey) : nullptr;
    // An id from 16384 to 17383 keeps the medium's own size. Any other id is looked up in the
    // pool, and if the pool has no entry at the finer resolution the medium's own size is used
    // after all.
    if ((id < kCustomId || id > kLastCustomId) && pool && pool->IsKindOf(GMediaPool::kClassId)) {
      if (const GMedia* fine =
              static_cast<GMediaPool*>(pool)->FindMedia(id, medium->GetOrientation(), kDefaultResolution)) {
        sized = fine;
      }
    }
    width = Points(sized->GetPageSize()->x, sized->GetXResolution());
    height = Points(sized->GetPageSize()->y, sized->GetYResolution());
    const RWCString& name = *medium->GetDeviceName();
    // The media type is sent when it changes, not on each page. An empty name changes nothing, and
    // in raw mode the name is remembered without being sent.
    if (name.Length() != 0 && name != lastMediaName_) {
      if (!rawMode_) w.SetMediaType(name);
      lastMediaName_ = name;
    }
  }

  if (!rawMode_) {
    const int16_t noSwap = ValueOr(page, kNoSwapKey, 0);
    if (noSwap != 0 && medium) {
      int16_t id = medium->GetMediaId();
      // All custom sizes share one entry in the form map: id 16500, for instance, is looked up as
      // 16384.
      if (id >= kFirstCustomId && id <= kLastCustomId) id = kCustomId;
      const GConfiguration* configuration = GetConfiguration();
      int16_t value = 0;
      const bool listed =
          AsValue(zkpdl::Lookup(configuration ? configuration->FindByKey(kFormMapKey) : nullptr, id), value);
      // The listed test is needed beside the range test, because value stays 0 when the lookup
      // fails and would otherwise pass for an ordinary paper.
      if ((!listed || value >= kCustomId) && coordinateSpace_ != kDeviceSpace) {
        w.SetNoLandscapeSwap(noSwap);
      }
    }
    w.SetPageSize(width, height);
  }
  // Must come before the counter goes up: SetPageStrings recognises the first page by pageCount_
  // being 0.
  SetPageStrings(document);
  ++pageCount_;

  if (prologPending_) {
    if (!rawMode_) {
      // A missing or negative value makes no call, so the writer's own setting stands.
      const GValueAttribute* extended = ValueAt(document, kExtendedAreaKey);
      if (extended && extended->GetValue() >= 0) w.SetExtendedPrintArea(extended->GetValue() != 0);
      w.WriteProlog(ValueOr(document, kControlDStartKey, 0) == 1);
      coordinateSpace_ = kPageSpace;
    } else {
      coordinateSpace_ = kDeviceSpace;
    }
    prologPending_ = 0;
  }
  if (!rawMode_) w.BeginPage();
  // Lets WritePagePlacement clip to the printable area once per page, however many transforms the
  // page receives.
  printableClipPending_ = !rawMode_;
  if (page) page->ClearAllPending();
  EnterPage();
  if (!rawMode_) {
    MPersistentObject* transform = page ? page->FindByClassId(GTransformAttribute::kClassId) : nullptr;
    if (transform) {
      auto* placement = static_cast<GTransformAttribute*>(transform);
      WritePagePlacement(*placement);
      placement->SetPending(0);
    } else {
      // A page no layout filter placed still needs page space: without it
      // the drawing would land in the printer's default space (points,
      // y upwards), off the paper. The page is placed as it is, at the
      // printable origin; that is the placement a switch back from device
      // space writes, so the flag that asks for it is set.
      const GShortPoint origin = medium ? *medium->GetPrintableOrigin() : GShortPoint();
      WritePagePlacement(GTransformAttribute(0, origin.x, origin.y, 1.0f, 1.0f));
      deviceSpaceFirst_ = 1;
    }
  }
  return TakePendingError();
}

void GPostScript::ReadPaperSource(GState* page) {
  const GValueAttribute* source = ValueAt(page, kPaperSourceKey);
  // An unchanged source keeps the writer's position and manual-feed settings. The new source is
  // stored before the map is searched, so one the map lacks is not searched for again on each
  // page.
  if (!source || source->GetValue() == lastPaperSource_) return;
  lastPaperSource_ = source->GetValue();
  const GConfiguration* configuration = GetConfiguration();
  const MPersistentObject* map = configuration ? configuration->FindByKey(kSourceMapKey) : nullptr;
  int16_t position = 0;
  if (!map || !AsValue(zkpdl::Lookup(map, lastPaperSource_), position)) return;
  GPSLibWriter& w = *writer_;
  // Negative positions are special: -3 becomes position 3 with manual feed on, while -1 and -2
  // leave the writer's settings untouched. Any other position is passed on as it is with manual
  // feed off.
  if (position == -3) {
    w.SetMediaPosition(3);
    w.SetManualFeed(1);
  } else if (position != -1 && position != -2) {
    w.SetManualFeed(0);
    w.SetMediaPosition(position);
  }
}

void GPostScript::SetPageStrings(GState* document) {
  const MPersistentObject* table = document ? document->FindByKey(kColorTableKey) : nullptr;
  const int16_t which = ValueOr(document, kColorTableSwitchKey, 0);
  // Value 10 takes the alternative table for the first page, value 9 for the pages after it. A
  // non-zero switch can only have come from the document, so document is not null in this branch.
  if ((which == 10 && pageCount_ == 0) || (which == 9 && pageCount_ > 0)) {
    table = document->FindByKey(kAltColorTableKey);
  }
  if (!table) return;
  // Six bytes: rows 0 to 2, columns 0 and 1 of the colour table.
  uint8_t b[6] = {};
  const GHuewiseAttribute* hues =
      table->IsKindOf(GHuewiseAttribute::kClassId) ? static_cast<const GHuewiseAttribute*>(table) : nullptr;
  if (!hues) return;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) hues->GetValue(r, c, b[r * 2 + c]);
  }
  const GCountedPtr configuration(GetConfiguration());
  RWCString strings[6];
  for (int r = 0; r < 3; ++r) {
    // Column 0 selects from string list A and column 1 from list B, so the strings alternate. Row
    // 2, for instance, fills strings 4 and 5.
    strings[2 * r] = GetAttributeItemString(kPageStringsAKey, configuration, b[r * 2]);
    strings[2 * r + 1] = GetAttributeItemString(kPageStringsBKey, configuration, b[r * 2 + 1]);
  }
  writer_->SetPageStrings(strings);
}

// The media object is released after EndPage has been written. From then until the next page
// start, SelectCoordinateSpace counts the origin and the page height as 0.
uint16_t GPostScript::HandlePageEnd(GPageEnd*) {
  EnterDocument();
  if (!rawMode_) {
    writer_->EndPage();
    writer_->Flush();
  }
  CompoundDepth() = 0;
  SetDefiningClipPath(false);
  currentMedia_.Reset(nullptr);
  return TakePendingError();
}

// ------------------------------------------------------- coordinate spaces

void GPostScript::SelectCoordinateSpace(int32_t kind) {
  if (kind == coordinateSpace_) return;
  GPSLibWriter& w = *writer_;
  const GMedia* medium = GetCurrentMedia();
  const int32_t ox = medium ? medium->GetPrintableOrigin()->x : 0;
  const int32_t oy = medium ? medium->GetPrintableOrigin()->y : 0;
  const int32_t ph = medium ? medium->GetPageSize()->y : 0;
  const GReal xr = RealOfShort(xResolution_ > 0 ? xResolution_ : kDefaultResolution);
  const GReal yr = RealOfShort(yResolution_ > 0 ? yResolution_ : kDefaultResolution);
  constexpr uint16_t kPoints = 72;
  if (kind == kPageSpace && coordinateSpace_ == kDeviceSpace) {
    // In raw mode the page operators run with the procedure set open, so it is opened before the
    // way into page space and closed after the way out.
    if (rawMode_) w.BeginProcSet(GPSLibWriter::kStandardProcSet);
    if (restoreByGsave_) {
      w.WriteString("grestore\r");
    } else if (rawMode_ != 2 && deviceSpaceFirst_) {
      // The exact inverse of the way out below, in reverse order. At 600 dots per inch, page
      // height 6600 and origin (100, 100), the way out is translate -100 6500 and scale 8.33
      // -8.33; the way back is scale 0.12 -0.12 and translate 100 -6500. A change to one side
      // needs the matching change to the other.
      w.Scale(RealAtRest(UShortOverReal(kPoints, xr)), RealAtRest(RealNeg(UShortOverReal(kPoints, yr))));
      w.Translate(ox, oy - ph);
    }
  } else if (kind == kDeviceSpace && coordinateSpace_ == kNoSpace) {
    // Nothing is written, as the printer is already in its default space. The flag makes later
    // switches write the translate and scale.
    deviceSpaceFirst_ = 1;
  } else if (kind == kDeviceSpace && coordinateSpace_ == kPageSpace) {
    if (restoreByGsave_) {
      // The gsave saves the page's clip and matrix before both are changed, so the way back is a
      // single grestore. The two must stay paired.
      w.WriteString("gsave\r");
      w.InitClip();
    }
    if (rawMode_ != 2 && deviceSpaceFirst_) {
      w.Translate(-ox, ph - oy);
      w.Scale(RealAtRest(RealOverUShort(xr, kPoints)), RealAtRest(RealOverUShort(RealNeg(yr), kPoints)));
    }
    if (rawMode_) w.EndProcSet(GPSLibWriter::kStandardProcSet);
  }
  coordinateSpace_ = kind;
}

uint16_t GPostScript::HandleTransformAttribute(GTransformAttribute* attribute) {
  // Outside a page nothing is written and the attribute stays pending.
  if (!attribute || !IsInPage()) return 0;
  WritePagePlacement(*attribute);
  attribute->SetPending(0);
  return TakePendingError();
}

// Shared by page start and by transforms arriving within a page. Coordinates are set up afresh on
// each call, so a second placement replaces the first instead of adding to it.
void GPostScript::WritePagePlacement(const GTransformAttribute& placement) {
  SelectCoordinateSpace(kPageSpace);
  GPSLibWriter& w = *writer_;
  w.WritePageSetupCoordinates(xResolution_, yResolution_);
  if (printableClipPending_) {
    // Cleared even when there is no medium. The clip comes before the translate, rotate and scale
    // below, because the printable area is given in the page's own dots, not in placed
    // coordinates.
    printableClipPending_ = false;
    if (const GMedia* medium = GetCurrentMedia()) {
      w.ClipToPrintable(medium->GetPrintableOrigin()->x, medium->GetPrintableOrigin()->y,
                        medium->GetPrintableExtent()->x, medium->GetPrintableExtent()->y);
    }
  }
  w.Translate(placement.GetOffset().x, placement.GetOffset().y);
  // Negated because y runs downwards here, which reverses the sense in which PostScript rotates.
  w.Rotate(RealAtRest(RealNeg(RealOfShort(placement.GetRotation()))));
  w.Scale(placement.GetXScale(), placement.GetYScale());
  // The placement is remembered for later use, with a scale that is not finite replaced by 1.
  placedScale_[0] = RealFinite(placement.GetXScale()) ? placement.GetXScale() : 1.0f;
  placedScale_[1] = RealFinite(placement.GetYScale()) ? placement.GetYScale() : 1.0f;
  placedOffset_[0] = placement.GetOffset().x;
  placedOffset_[1] = placement.GetOffset().y;
  placedRotation_ = placement.GetRotation();
}
