// GPcl5e's job and page framing: document start and end, page start and
// end, job abort, the first half of a manual duplex job, pass-through data
// and the page transform.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "config/attrcomp.h"
#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlvalue.h"
#include "jobstream/passthru.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "persist/countptr.h"
#include "persist/outchan.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "rw/kmreal.h"

namespace {

constexpr uint32_t kResolutionGroupKey = 249;
constexpr uint32_t kXResolutionKey = 323;
constexpr uint32_t kYResolutionKey = 324;
constexpr uint32_t kPatternScalingKey = 277;
constexpr uint32_t kDuplexKey = 253;
constexpr uint32_t kPageBlockKey = 442;
constexpr uint32_t kRasterControlKey = 901;
constexpr uint32_t kPrintModeKey = 900;
constexpr uint32_t kFontOverheadKey = 932;
constexpr uint32_t kDocumentStringsKey = 986;
constexpr uint32_t kCopiesKey = 257;
constexpr uint32_t kPaperSourceKey = 258;
constexpr uint32_t kMediumKey = 259;
constexpr uint32_t kOrientationKey = 265;

constexpr int16_t kCustomPaperId = 0x4000;
constexpr int16_t kLastCustomPaperId = 0x43E7;
constexpr int16_t kDefaultResolution = 600;

using zkpdl::IsOne;
using zkpdl::Lookup;
using zkpdl::Value;
using zkpdl::ValueOr;

// Saturating conversion of a computed register value. Register values are
// integer-computed doubles (kmdouble.h): the same in both libraries.
int32_t Saturate(KMDouble value) {
  if (value.IsNaN()) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return KMTruncToInt32(value);
}

// Dots at a resolution to decipoints.
int32_t Decipoints(int32_t dots, int32_t resolution) {
  return Saturate(KMDouble(dots) * 720.0 / KMDouble(resolution > 0 ? resolution : kDefaultResolution));
}

// A scale the transform may divide by: 0, tiny and non-finite read as 1.
// The scale over the resolution in the units of GL/2 scaling (2.032e7 a
// dot), exact in single precision.
KMDouble ScalingUnits(float scale, int32_t resolution) {
  return RealExact(RealAtRest(RealMul(RealOverUShort(RealOf(scale), static_cast<uint16_t>(resolution)), RealOf(2.032e7f))));
}

}  // namespace

// ------------------------------------------------------------- document

uint16_t GPcl5e::HandleDocumentStart(GDocumentStart* command) {
  const uint16_t code = GPDLGenerator::HandleDocumentStart(command);
  if (code != 0) return code;
  SetGrayConversion(JobGrayConversion());
  // The write latch belongs to one job: a new document starts writing.
  writesEnabled_ = 1;
  writeFailed_ = 0;
  outputError_ = 0;

  GState* document = GetState(kDocumentStateKey);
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
  duplexMode_ = ValueOr(document, kDuplexKey, 0);
  pageBlock_ = IsOne(document, kPageBlockKey) ? 1 : 0;
  SelectDitherMatrix(document);

  context_ = kContextPCL;
  gl2Initialized_ = 0;
  Run(DeviceSetting(1) ? "#1BE#1B*l1R#1B&u%fA%A0D#1B*t%fA%A0R" : "#1BE#1B&u%fA%A0D#1B*t%fA%A0R",
      {yResolution_});
  int16_t value = 0;
  if (Value(document, kRasterControlKey, value)) Run("#1B*o%fA%A0M", {value});
  if (Value(document, kPrintModeKey, value)) Run("#1B&b%fA%A0F", {value});
  if (Value(document, kFontOverheadKey, value)) {
    PrinterMemory().SetFontOverhead(static_cast<uint16_t>(value));
  }
  lastPaperSource_ = -1;
  // The reset above forgot the paper size too.
  lastPaperId_ = -1;
  lastMediumName_ = RWCString();
  pageCounter_ = 0;
  EnterDocument();
  WriteDocumentStrings(document);
  return TakeOutputError();
}

void GPcl5e::SelectDitherMatrix(GState* document) {
  ditherMatrix_.Reset(SelectJobDitherMatrix(document, xResolution_, yResolution_));
}

void GPcl5e::WriteDocumentStrings(GState* document) {
  // The buffer goes first, so that each string follows what came before it.
  bool flushed = false;
  zkpdl::ForEachString(document, kDocumentStringsKey, [this, &flushed](const RWCString& text) {
    if (!flushed) Flush();
    flushed = true;
    if (!writesEnabled_) return;
    const uint16_t code =
        WriteToChannel(reinterpret_cast<const uint8_t*>(text.Data()), static_cast<uint32_t>(text.Length()));
    if (code != 0) {
      writesEnabled_ = 0;
      writeFailed_ = 1;
      outputError_ = static_cast<int16_t>(code);
    }
  });
}

uint16_t GPcl5e::HandleDocumentEnd(GDocumentEnd*) {
  WriteDocumentStrings(GetState(kDocumentStateKey));
  LeaveDocument();
  RemoveDownloadedFonts();
  ResetTextState();
  Flush();
  const uint16_t error = TakeOutputError();
  if (!OwnsOutputChannel() || !GetOutputChannel()) return error;
  // A job whose output was cut short is not handed on as printed.
  const uint16_t code = writeFailed_ ? GetOutputChannel()->Abort() : GetOutputChannel()->End();
  SetOutputChannel(nullptr, false);
  return code != 0 ? code : error;
}

uint16_t GPcl5e::HandleJobAbort(GJobAbort* command) {
  const bool active = GetJobPhase() != kOutsideDocument;
  LeaveDocument();
  if (active) {
    RemoveDownloadedFonts();
    Flush();
    SetInScan(false);
    CompoundDepth() = 0;
    SetDefiningClipPath(false);
  }
  const uint16_t code = GPDLGenerator::HandleJobAbort(command);
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  const uint16_t error = TakeOutputError();
  return error != 0 ? error : code;
}

uint16_t GPcl5e::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) {
  static constexpr uint8_t kZeros[200] = {};
  Write(kZeros, sizeof kZeros);
  Flush();
  if (outputError_ != 0 || !stream_) return TakeOutputError();
  GOutputChannel* channel = GetOutputChannel();
  return channel ? channel->EndPage() : GOutputChannel::kWrongState;
}

uint16_t GPcl5e::HandlePassThrough(GPassThroughCommand* command) {
  if (!command || command->GetLanguage() != GPassThroughCommand::kPcl5) return 0;
  Flush();
  // What went before failed: the block is refused rather than written
  // after a gap.
  const uint16_t error = TakeOutputError();
  if (error != 0) return error;
  if (!writesEnabled_) return GOutputChannel::kWrongState;
  if (command->GetLength() == 0) return 0;
  if (!command->GetData()) return GOutputChannel::kWrongState;
  const uint16_t code = WriteToChannel(command->GetData(), command->GetLength());
  if (code != 0) {
    writesEnabled_ = 0;
    writeFailed_ = 1;
  }
  return code;
}

// ------------------------------------------------------------------ page

uint16_t GPcl5e::HandlePageStart(GPageStart* command) {
  uint16_t code = GPDLGenerator::HandlePageStart(command);
  if (code != 0) return code;
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return GOutputChannel::kWrongState;
  if (pageCounter_ != 0) {
    code = channel->EndPage();
    if (code != 0) return code;
  }
  code = channel->Start();
  if (code != 0) return code;

  EnterPCL(0, true);
  GState* page = GetState(kPageStateKey);
  BeginPageState(page);

  // The printer keeps GL/2's label direction from page to page: the next
  // label that stands upright must still turn it back.
  const float labelDirection = labelAngle_;
  ResetTextState();
  labelAngle_ = labelDirection;
  cursorXUnknown_ = 1;
  cursorYUnknown_ = 1;
  ResetLineAndFillState();
  ResetColorCaches();
  // The draw flags start again from the pen alone: the last page's pen and
  // brush, still held, are handed over again with the next graphic
  // (BeginPageState marked them), or a page that starts in the last page's
  // brush would not be filled.
  pictureScalingSet_ = 0;

  orientationCode_ = zkpdl::OrientationCode(ValueOr(page, kOrientationKey, 0));
  Run("#1B&l%fA%A0O", {orientationCode_});
  if (duplexMode_ == 0 && (pageCounter_ & 1) != 0) ++pageCounter_;
  const int16_t duplex = ValueOr(page, kDuplexKey, 0);
  if (!DeviceSetting(11) && duplex != duplexMode_ && (duplex == 0 || (pageCounter_ & 1) == 0)) {
    duplexMode_ = duplex;
    Run("#1B&l%fA%A0S", {duplex == 1 ? 2 : duplex == 2 ? 1 : 0});
  }
  int16_t source = 0;
  if (Value(page, kPaperSourceKey, source) && source != lastPaperSource_) {
    lastPaperSource_ = source;
    const GConfiguration* configuration = GetConfiguration();
    const MPersistentObject* mapped =
        Lookup(configuration ? configuration->FindByKey(kSourceMapKey) : nullptr, source);
    int32_t byte = 7;
    if (mapped && mapped->IsKindOf(GValueAttribute::kClassId)) {
      byte = static_cast<const GValueAttribute*>(mapped)->GetValue();
    } else if (mapped && mapped->ClassId() == GSelectionString::kClassId) {
      byte = static_cast<const GSelectionString*>(mapped)->GetValue();
    }
    Run("#1B&l%fA%A0H", {byte});
  }

  const bool customSize = WritePaper(page);
  WriteFrame(customSize);
  EnterPage();
  return TakeOutputError();
}

bool GPcl5e::WritePaper(GState* page) {
  medium_.Reset(nullptr);
  turnedMedium_.Reset(nullptr);
  pclPaperSize_ = 0;
  MPersistentObject* found = page ? page->FindByKey(kMediumKey) : nullptr;
  if (found && found->IsKindOf(GMedia::kClassId)) medium_.Reset(found);
  const GConfiguration* configuration = GetConfiguration();
  const MPersistentObject* formMap = configuration ? configuration->FindByKey(kFormMapKey) : nullptr;
  if (!medium_.Get() || !formMap || formMap->ClassId() != MAssociationList::kClassId) {
    // No paper to set: the page still gets its colour set-up.
    RunPageColorSetup();
    return false;
  }
  const auto* medium = static_cast<const GMedia*>(medium_.Get());
  int16_t paperId = medium->GetMediaId();
  if (paperId > kCustomPaperId && paperId <= kLastCustomPaperId) paperId = kCustomPaperId;
  const MPersistentObject* entry = Lookup(formMap, paperId);
  const GSelectionString* form = entry && entry->ClassId() == GSelectionString::kClassId
                                     ? static_cast<const GSelectionString*>(entry)
                                     : nullptr;
  const bool custom = !form || form->GetValue() >= kCustomPaperId;
  if (!custom) pclPaperSize_ = static_cast<int16_t>(form->GetValue());

  int32_t wanted = 0;
  if (DeviceSetting(9) && custom && orientationCode_ == 3) {
    orientationCode_ = 1;
    Run("#1B&l%fA%A0O", {1});
    wanted = 90;
  }
  if (NormalizeDegrees(medium->GetOrientation()) != wanted) {
    turnedMedium_.Reset(TurnMedium(*medium, wanted));
  }
  const GMedia& paper = *PageMedium();

  const RWCString& name = *paper.GetDeviceName();
  if (name.Length() == 0) {
    RunPageColorSetup();
  } else if (name != lastMediumName_) {
    RunPageColorSetup();
    MPersistentObject* types = configuration->FindByKey(kMediaTypeListKey);
    if (types && types->IsComposite()) {
      std::unique_ptr<GCompositeIterator> it(types->CreateIterator());
      while (it && it->Advance()) {
        const MPersistentObject* type = it->Current();
        if (!type || type->ClassId() != GSelectionString::kClassId) continue;
        const auto* named = static_cast<const GSelectionString*>(type);
        if (named->GetText() == name) {
          Run("#1B&l%fA%A0M", {named->GetValue()});
          break;
        }
      }
    } else if (name.Length() < 0x7FFF) {
      // The name goes out as counted bytes: a '%' or '#' in it must not
      // change what the count promises.
      Run("#1B&n%fA%A0Wd", {static_cast<int32_t>(name.Length()) + 1});
      Write(reinterpret_cast<const uint8_t*>(name.Data()), static_cast<int32_t>(name.Length()));
    }
    lastMediumName_ = name;
  }

  ++pageCounter_;
  Run("#1B&a0P");

  const int32_t xr = DivisorXResolution();
  const int32_t yr = DivisorYResolution();
  const bool sideways = (orientationCode_ & 1) != 0;
  const int32_t width = paper.GetPageSize()->x;
  const int32_t height = paper.GetPageSize()->y;
  if (paperId != lastPaperId_) {
    lastPaperId_ = paperId;
    if (custom && !DeviceSetting(9)) {
      // The size in decipoints, then the custom paper size that takes it.
      Run("#1B&f%fA720*C+1-C/%A0i%fB720*D+1-D/%A0J",
          {custom && !DeviceSetting(10) ? std::min(width, height) : sideways ? height : width,
           custom && !DeviceSetting(10) ? std::max(width, height) : sideways ? width : height, xr, yr});
    }
    if (!custom) {
      Run(form->GetText().Data());
    } else {
      Run("#1B&l101A");
    }
    if (duplexMode_ != 0 && (pageCounter_ & 1) == 0) ++pageCounter_;
  } else if (DeviceSetting(9) && custom) {
    Run("#1B&l101A");
  }

  if (custom && !DeviceSetting(9) && DeviceSetting(10)) {
    const int32_t left = paper.GetPrintableOrigin()->x;
    const int32_t right = width - paper.GetPrintableExtent()->x - left;
    const int32_t standard = sideways ? xr / 5 : xr / 4;
    if (left != standard || right != standard) {
      Run("#1B&a10W%fA%I2#00#00%fB%I1#00%fC%I2%fD%I2",
          {Decipoints(left, xr), orientationCode_, Decipoints(paper.GetPrintableExtent()->x, xr),
           Decipoints(height, yr)});
    }
  } else if (!custom && !DeviceSetting(9) && !DeviceSetting(10)) {
    Run("#1B&l0u0Z");
  }
  return custom;
}

void GPcl5e::WriteFrame(bool customSize) {
  Run("#1B&l0E");
  const GMedia* medium = PageMedium();
  const int32_t cell = DitherCellSize();
  const int32_t left = medium ? medium->GetPrintableOrigin()->x : 0;
  const int32_t anchor = cell > 0 ? cell - (((left - 1) % cell) + cell) % cell : 0;
  SetCursor(static_cast<int16_t>(anchor), 14, true, true);
  Run("#1B*pR");
  // Without a medium there is no printable area to frame.
  if (!medium) return;
  const int32_t xr = DivisorXResolution();
  const int32_t yr = DivisorYResolution();
  const int32_t width = medium->GetPageSize()->x;
  const int32_t height = medium->GetPageSize()->y;
  const int32_t extentX = medium->GetPrintableExtent()->x;
  const int32_t extentY = medium->GetPrintableExtent()->y;
  const int32_t top = medium->GetPrintableOrigin()->y;
  if (pageBlock_) {
    Run("#1B&a10W%fF720*D/%I2%fG%I2%fA%I1#00%fB720*D/%I2%fC720*E/%I2#1B&l0E#1B&a0L",
        {orientationCode_, extentX, extentY, xr, yr, left, 0});
  }
  const bool rotatedCustom = customSize && DeviceSetting(9);
  // The frame holds what the engine draws: the printable area as the page
  // is oriented, not the paper's upright form.
  const GMedia* drawing = DrawingMedium() ? DrawingMedium() : medium;
  Run("#1B*c%fA720*C+1-C/%A0x%fB720*D+1-D/%A0Y",
      {rotatedCustom ? width - xr / 2 : drawing->GetPrintableExtent()->x,
       rotatedCustom ? height - yr / 2 : drawing->GetPrintableExtent()->y, xr, yr});
  if (rotatedCustom && orientationCode_ == 1) Run("#1B*c0T#1B&l1C#1B&l17E");
  // The frame starts at the printable area, which need not be where the
  // printer's logical page starts (a landscape page's is a fifth of an
  // inch from the edge, its printable area may be further in).
  SetCursor(static_cast<int16_t>(rotatedCustom ? 0 : PrintableLeft()),
            static_cast<int16_t>(rotatedCustom ? top : drawing->GetPrintableOrigin()->y), true, true);
  Run("#1B*c0T");

  const bool bit5 = DeviceSetting(5);
  const bool sideRegistration = bit5 || DeviceSetting(6);
  const bool topRegistration = bit5 || DeviceSetting(7);
  const bool sideways = (orientationCode_ & 1) != 0;
  if (sideways && sideRegistration) {
    Run("#1B&l-%fA%A0Z", {Saturate(KMDouble(width - extentX - left) * 720.0 / KMDouble(xr))});
  } else if (!sideways && topRegistration) {
    Run("#1B&l-%fA%A0Z", {Saturate(KMDouble(top) * 720.0 / KMDouble(yr))});
  }
}

uint16_t GPcl5e::HandlePageEnd(GPageEnd*) {
  EnterPCL(0, false);
  EnterDocument();
  Run("#1B&l%fA%A0X#0C", {ValueOr(GetState(kPageStateKey), kCopiesKey, 1)});
  Flush();
  medium_.Reset(nullptr);
  turnedMedium_.Reset(nullptr);
  return TakeOutputError();
}

GMedia* GPcl5e::TurnMedium(const GMedia& medium, int32_t orientation) {
  const GConfiguration* configuration = GetConfiguration();
  MPersistentObject* pool = configuration ? configuration->FindByKey(kMediaPoolKey) : nullptr;
  const GMedia* listed = nullptr;
  if (pool && pool->IsKindOf(GMediaPool::kClassId)) {
    listed = static_cast<GMediaPool*>(pool)->FindMedia(
        medium.GetMediaId(), orientation, static_cast<int16_t>(medium.GetXResolution()),
        static_cast<int16_t>(medium.GetYResolution()));
  }
  GMedia* turned = nullptr;
  if (listed) {
    turned = new GMedia(*listed);
  } else {
    // The same sheet turned: a quarter turn exchanges the axes, a half
    // turn brings the far margins to the origin.
    const GShortPoint size = *medium.GetPageSize();
    const GShortPoint extent = *medium.GetPrintableExtent();
    const GShortPoint origin = *medium.GetPrintableOrigin();
    const int32_t turn = NormalizeDegrees(medium.GetOrientation() - orientation);
    if (turn == 90 || turn == 270) {
      turned = new GMedia(*medium.GetName(), {size.y, size.x}, {extent.y, extent.x},
                          {origin.y, origin.x}, orientation, medium.GetMediaId(),
                          medium.GetYResolution(), medium.GetXResolution(), medium.GetKey(),
                          medium.GetExtraCode());
    } else {
      const GShortPoint far = medium.GetFarMargins();
      turned = new GMedia(*medium.GetName(), size, extent, turn == 180 ? far : origin,
                          orientation, medium.GetMediaId(), medium.GetXResolution(),
                          medium.GetYResolution(), medium.GetKey(), medium.GetExtraCode());
    }
  }
  // The device name is the job's, not the pool's.
  turned->SetDeviceName(*medium.GetDeviceName());
  return turned;
}

// ------------------------------------------------------------- transform

float GPcl5e::PictureScale(float scale) {
  return RealFinite(scale) && !RealLess(RealAbs(RealOf(scale)), RealOf(1e-4f)) ? scale : 1.0f;
}

uint16_t GPcl5e::HandleTransformAttribute(GTransformAttribute* attribute) {
  if (!attribute || !IsInPage()) return 0;
  xScale_ = PictureScale(attribute->GetXScale());
  yScale_ = PictureScale(attribute->GetYScale());
  const int32_t rotation = attribute->GetRotation();
  const KMDouble tx = attribute->GetOffset().x;
  const KMDouble ty = attribute->GetOffset().y;
  EnterPCL(0, false);
  Run("#1B&a%fA%A0P", {rotation});
  pictureScalingSet_ = 1;
  EnterGL2(0);
  const GMedia* medium = DrawingMedium();
  const KMDouble ox = medium ? medium->GetPrintableOrigin()->x : 0;
  const KMDouble oy = medium ? medium->GetPrintableOrigin()->y : 0;
  const KMDouble ew = medium ? medium->GetPrintableExtent()->x : 0;
  const KMDouble eh = medium ? medium->GetPrintableExtent()->y : 0;
  const KMDouble sx = RealExact(xScale_);
  const KMDouble sy = RealExact(yScale_);
  int32_t* r = interpreter_.registers;
  r[0] = Saturate(ScalingUnits(xScale_, DivisorXResolution()));
  r[1] = Saturate(ScalingUnits(yScale_, DivisorYResolution()));
  switch (rotation) {
    case 0:
      r[4] = Saturate((ox - tx) / sx);
      r[5] = Saturate((oy - ty) / sy);
      break;
    case 90:
      r[4] = Saturate((ty - oy - eh) / sy);
      r[5] = Saturate((ox - tx) / sx);
      break;
    case 180:
      r[4] = Saturate((tx - ox - ew) / sx);
      r[5] = Saturate((ty - oy - eh) / sy);
      break;
    case 270:
      r[4] = Saturate((oy - ty) / sy);
      r[5] = Saturate((tx - ox - ew) / sx);
      break;
    default:
      break;  // the registers keep what they held
  }
  Run("SC%fE%A0,%fA 20000/%F7,%fF%A0,-%fB 20000/%F7,2");
  if (rotation != lastRotation_) {
    Run("RO%fA%A0", {rotation});
    lastRotation_ = rotation;
  }
  Run("IR0,100,0,100");
  attribute->SetPending(0);
  return TakeOutputError();
}
