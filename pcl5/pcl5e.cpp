/*
 * Keeps the PCL back end's object state and turns instructions into bytes for the output channel.
 * Run expands a template into the buffered stream, and the stream calls FlushBuffer, which writes
 * to the channel. The context field records which language the printer is reading; EnterPCL and
 * EnterGL2 change it and write the settings that wait in one pending mask per language, so a
 * drawing operation has to enter its context before it writes. Because output is buffered, a
 * channel failure shows up later, through TakeOutputError.
 */
#include "pcl5/pcl5e.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "config/capabil.h"
#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/printer.h"
#include "jobstream/raster.h"
#include "pcl5/pcl5raster.h"
#include "persist/outchan.h"

RW_DEFINE_COLLECTABLE(GPcl5e, GPcl5e::kClassId, "GPcl5e")

namespace {

// Add-on kind of the PCL back end's modules.
constexpr int32_t kPclAddOnKind = 2;
// Pixel placement and raster operations are on unless the model says no.
constexpr uint32_t kDefaultDeviceSettings = (1u << 1) | (1u << 2);
// A short write the channel reports as success is still a failure.
constexpr uint16_t kShortWrite = 5;

}  // namespace

GPcl5e::GPcl5e() {
  SetKey(GPrinter::kBackEndKey);
  interpreter_.Reset();
  ResetFields();
  MakeStream();
  LoadDeviceSettings();
}

GPcl5e::GPcl5e(const RWCString& name, GState* initialState, GConfiguration* configuration,
               uint32_t key)
    : GPDLGenerator(name, initialState, configuration, key, 64, kPclAddOnKind, 2) {
  interpreter_.Reset();
  ResetFields();
  MakeStream();
  LoadDeviceSettings();
}

// The sink base is built afresh and the stream is not shared, because a stream delivers its bytes
// to the one object it was created with.
GPcl5e::GPcl5e(const GPcl5e& other) : GPDLGenerator(other), GStreamSink() {
  interpreter_.Reset();
  ResetFields();
  CopyJobValues(other);
  MakeStream();
  LoadDeviceSettings();
}

GPcl5e& GPcl5e::operator=(const GPcl5e& other) {
  if (this == &other) return *this;
  GPDLGenerator::operator=(other);
  // ResetFields has to come first, since it clears the very values CopyJobValues then fills in.
  // The copied device settings are in turn replaced by LoadDeviceSettings, which reads this
  // object's configuration.
  ResetFields();
  CopyJobValues(other);
  MakeStream();
  if (OwnsOutputChannel()) SetOutputChannel(nullptr, false);
  LoadDeviceSettings();
  return *this;
}

GPcl5e::~GPcl5e() { XLFreeStream(stream_); }

// Replaces the stream with an empty one that has this object as its sink. The interpreter holds a
// second pointer to it, which must change together with stream_, or Run would write through a
// freed stream.
void GPcl5e::MakeStream() {
  XLFreeStream(stream_);
  stream_ = XLCreateStream(kXLStreamSize, this, 0);
  interpreter_.stream = stream_;
}

// Leaves the stream and the device settings alone; callers renew those themselves.
void GPcl5e::ResetFields() {
  outputError_ = 0;
  writesEnabled_ = 1;
  writeFailed_ = 0;
  context_ = kContextPCL;
  gl2Initialized_ = 0;
  pictureScalingSet_ = 0;
  // Minus one matches no rotation, so the first GL/2 set-up writes its RO instruction even for
  // rotation 0.
  lastRotation_ = -1;
  pendingPCL_ = 0;
  pendingGL2_ = 0;
  xResolution_ = 0;
  yResolution_ = 0;
  patternScaling_ = 0;
  duplexMode_ = 0;
  ditherMatrix_.Reset(nullptr);
  pageBlock_ = 0;
  pageCounter_ = 0;
  medium_.Reset(nullptr);
  turnedMedium_.Reset(nullptr);
  pclPaperSize_ = 0;
  lastPaperId_ = -1;
  lastPaperSource_ = -1;
  lastMediumName_ = RWCString();
  orientationCode_ = 0;
  cursorX_ = 0;
  cursorY_ = 0;
  cursorXUnknown_ = 1;
  cursorYUnknown_ = 1;
  xScale_ = 1.0f;
  yScale_ = 1.0f;
  colorMode_ = 2;
  colorServices_ = 2;
  userPatternId_ = 0;
  rasterOperation_ = 240;
  sourceTransparent_ = 1;
  patternTransparent_ = 1;
  selectedPen_ = 1;
  penWidthKnown_ = 0;
  ResetColorState();
  ResetRasterState();
  ResetSoftFonts();
}

// Context, pending bits, cursor, media and output error are left out, so the copy starts in PCL
// with the values ResetFields gave it.
void GPcl5e::CopyJobValues(const GPcl5e& other) {
  deviceSettings_ = other.deviceSettings_;
  xResolution_ = other.xResolution_;
  yResolution_ = other.yResolution_;
  patternScaling_ = other.patternScaling_;
  duplexMode_ = other.duplexMode_;
  ditherMatrix_ = other.ditherMatrix_;
  pageBlock_ = other.pageBlock_;
  colorMode_ = other.colorMode_;
  colorServices_ = other.colorServices_;
  userPatternId_ = other.userPatternId_;
  xScale_ = other.xScale_;
  yScale_ = other.yScale_;
}

bool GPcl5e::IsKindOf(RWClassID id) const { return id == kClassId || GPDLGenerator::IsKindOf(id); }

bool GPcl5e::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GPDLGenerator::IsEqualTo(other)) return false;
  const auto* o = dynamic_cast<const GPcl5e*>(other);
  // These are the same seven fields that StoredFields writes, so objects that differ only in page
  // or cursor state compare equal.
  return o && userPatternId_ == o->userPatternId_ && outputError_ == o->outputError_ &&
         writesEnabled_ == o->writesEnabled_ && xResolution_ == o->xResolution_ &&
         yResolution_ == o->yResolution_ && colorMode_ == o->colorMode_ &&
         colorServices_ == o->colorServices_;
}

uint16_t GPcl5e::ApplyTo(GPeripheral* peripheral) {
  if (!peripheral) return 0;
  SetPending(0);
  // The printer node lives below this layer and cannot name this class:
  // it is handed the copy to install.
  if (peripheral->IsKindOf(GPrinter::kClassId)) {
    return static_cast<GPrinter*>(peripheral)->ReplaceMember(GPrinter::kBackEndKey,
                                                             new GPcl5e(*this));
  }
  return peripheral->HandlePcl5e(this);
}

void GPcl5e::Reset() {
  GPDLGenerator::Reset();
  ResetFields();
  LoadDeviceSettings();
  ResetGL2Path();
}

void GPcl5e::ConfigurationChanged(GPeripheral* changed) {
  RebuildConfiguration();
  ShareStatesWithMembers();
  // Must follow RebuildConfiguration, because the settings are looked up in the configuration it
  // renews.
  LoadDeviceSettings();
  GPeripheral::ConfigurationChanged(changed);
}

// ---------------------------------------------------------------- routing

GCommand* GPcl5e::ProcessCommand(GCommand* command) {
  // Only the next strip of an open band block may come between its strips.
  if (openBlock_ && command && command->ClassId() != GNoCommand::kClassId) {
    // A strip marked first begins a block of its own, so it closes the open one just as an
    // unrelated command does. A GNoCommand passes without closing it.
    const bool next = command->IsKindOf(GRasterGraphic::kClassId) &&
                      static_cast<GRasterGraphic*>(command)->GetBandPart() &&
                      !static_cast<GRasterGraphic*>(command)->GetBandPart()->first;
    if (!next) AbandonRasterBlock();
  }
  return ProcessThroughAddOns(command);
}

// ---------------------------------------------------------- device settings

void GPcl5e::LoadDeviceSettings() {
  // The defaults are bits 1 and 2, the value 6. They stand only while no capability set is found.
  deviceSettings_ = kDefaultDeviceSettings;
  const GConfiguration* configuration = GetConfiguration();
  MPersistentObject* group = configuration ? configuration->FindByKey(kCapabilityGroupKey) : nullptr;
  if (!group || !group->IsComposite()) return;
  const MPersistentObject* found = group->FindByKey(kDeviceSettingsKey);
  if (!found || !found->IsKindOf(GCapabilities::kClassId)) return;
  const auto* settings = static_cast<const GCapabilities*>(found);
  // A set that is found replaces the defaults entirely: one with only setting 0 gives the value 1,
  // which turns settings 1 and 2 off.
  deviceSettings_ = 0;
  for (uint32_t bit = 0; bit < kDeviceSettingCount; ++bit) {
    if (settings->IsSet(bit)) deviceSettings_ |= 1u << bit;
  }
}

bool GPcl5e::HasForbiddenCharacter(const RWCString& text) {
  // Runs by length rather than to a terminator, so an ESC behind an embedded zero byte is found
  // too.
  for (size_t i = 0; i < text.Length(); ++i) {
    if (text.Data()[i] == '\x1b') return true;
  }
  return false;
}

// ------------------------------------------------------------ output stream

void GPcl5e::FlushBuffer(XLStream* stream, uint32_t, const uint8_t* buffer, int32_t length) {
  if (length <= 0) return;
  if (writesEnabled_) {
    const uint16_t code = WriteToChannel(buffer, static_cast<uint32_t>(length));
    if (code != 0) {
      // Later buffers are then dropped, so the channel gets no data from beyond a gap.
      // TakeOutputError clears the code but does not turn writes on again.
      writesEnabled_ = 0;
      writeFailed_ = 1;
      outputError_ = static_cast<int16_t>(code);
    }
  }
  // The buffer is emptied even when the write failed or writes are off, so that the stream has
  // room again and callers can go on writing without checking.
  if (stream) {
    stream->bytesLeft = stream->size;
    stream->writePointer = stream->buffer;
  }
}

uint16_t GPcl5e::WriteToChannel(const uint8_t* bytes, uint32_t length) {
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return GOutputChannel::kWrongState;
  uint32_t written = 0;
  const uint16_t code = channel->Write(bytes, length, written);
  if (code != 0) return code;
  return written == length ? 0 : kShortWrite;
}

// A kept error is answered once. Without a stream the answer is kNoStream on every call that has
// no error to report.
uint16_t GPcl5e::TakeOutputError() {
  const auto code = static_cast<uint16_t>(outputError_);
  outputError_ = 0;
  if (code == 0 && !stream_) return kNoStream;
  return code;
}

int32_t GPcl5e::Run(const char* templ, std::initializer_list<int32_t> registers) {
  if (!stream_ || !templ) return 0;
  int i = 0;
  for (const int32_t value : registers) {
    // Values beyond the interpreter's registers are ignored, and registers without a value are not
    // cleared here, so a template should use only those its caller passes.
    if (i < GPclTemplateInterpreter::kRegisters) interpreter_.registers[i++] = value;
  }
  interpreter_.templ = templ;
  return interpreter_.RunToStream();
}

void GPcl5e::Write(const uint8_t* bytes, int32_t length) {
  if (stream_ && bytes && length > 0) XLWriteBytes(stream_, bytes, length);
}

void GPcl5e::Flush() {
  if (stream_) XLFlushStream(stream_);
}

// ----------------------------------------------------------- context switch

void GPcl5e::EnterPCL(uint32_t mask, bool restart) {
  // Makes the next switch to GL/2 write its whole set-up again.
  if (restart) gl2Initialized_ = 0;
  if (context_ == kContextGL2) {
    Run("#1B%%0A");
    context_ = kContextPCL;
    // GL/2 drawing leaves the cached PCL position unreliable; marking it unknown makes the next
    // cursor move send both coordinates.
    cursorXUnknown_ = 1;
    cursorYUnknown_ = 1;
  }
  // Only settings named in the mask are written, and done collects those actually sent. With
  // source transparency and raster operation pending (5) and device setting 2 off, only the
  // transparency goes out and 4 stays pending.
  const uint32_t pending = pendingPCL_ & mask;
  if (pending == 0) return;
  RWCString collected;
  uint32_t done = 0;
  if ((pending & kPendRasterOperation) && DeviceSetting(2)) {
    collected += "#1B*l%fA%A0O";
    done |= kPendRasterOperation;
  }
  if (pending & kPendSourceTransparency) {
    // PCL counts 0 as transparent and 1 as opaque, the reverse of the flag, hence one minus the
    // register. The letters A, B and C follow the order of the values given to Run below.
    collected += "#1B*v%f1B-%A0N";
    done |= kPendSourceTransparency;
  }
  if (pending & kPendPatternTransparency) {
    collected += "#1B*v%f1C-%A0O";
    done |= kPendPatternTransparency;
  }
  if (done == 0) return;
  Run(collected.Data(), {rasterOperation_, sourceTransparent_, patternTransparent_});
  pendingPCL_ &= ~done;
}

void GPcl5e::EnterGL2(uint32_t mask) {
  // Source transparency has no instruction among the GL/2 settings below, so it is dealt with
  // here, before the switch.
  if (mask & kPendSourceTransparency) MakeSourceTransparent();
  if (context_ == kContextPCL) {
    // The flag is tested on both sides of the switch: these two steps run while the context is
    // still PCL, the instructions further down need GL/2.
    if (!gl2Initialized_) {
      ResetGL2Path();
      SelectGL2Palette();
    }
    Run("#1B%%B");
    context_ = kContextGL2;
    if (!gl2Initialized_) {
      // GL/2 has 1016 plotter units to the inch, so at 600 dpi the factor is 1016 / 600 + 0.0001,
      // about 1.693433. The y factor is negative so that y grows downwards, as in device
      // coordinates.
      if (!pictureScalingSet_) {
        // One device pixel per user unit.
        Run("SC0,%f1016A/1 10000/+%F6,0,-%f1016B/1 10000/+%F6,2",
            {DivisorXResolution(), DivisorYResolution()});
        if (lastRotation_ != 0) {
          Run("RO%fA%A0", {0});
          lastRotation_ = 0;
        }
        // Puts P1, where the scaling has its origin, at the top left corner of the picture frame.
        Run("IR0,100,0,100");
      }
      // Fill patterns start on the halftone cell of the raster output.
      Run(DeviceSetting(1) ? "WUAC%fC%A0,%fD%A0SP1PP1PW0TD1IW" : "WUAC%fC%A0,%fD%A0SP1PW0TD1IW",
          {0, 0, HalftoneAnchor(), 4});
      // These fields mirror what the set-up string has just told the printer: the anchor lies on
      // the halftone cell, pen 1 is selected and no width is known. A change to the string has to
      // be matched here.
      fillsAtBrushOrigin_ = 0;
      selectedPen_ = 1;
      penWidthKnown_ = 0;
      gl2Initialized_ = 1;
    }
  }
  // Reached on every call, also when GL/2 was already active, so settings changed between two
  // drawings are written before the second.
  const uint32_t pending = pendingGL2_ & mask;
  if (pending == 0) return;
  RWCString collected;
  uint32_t done = 0;
  if ((pending & kPendRasterOperation) && DeviceSetting(2)) {
    collected += "MC1,%fA%A0";
    done |= kPendRasterOperation;
  }
  if (pending & kPendPatternTransparency) {
    // TR takes 1 as transparent, so the flag goes out unchanged. Pattern transparency is register
    // B here, but C in EnterPCL.
    collected += "TR%fB%A0";
    done |= kPendPatternTransparency;
  }
  if (pending & kPendClipWindow) {
    // The appended text becomes part of the template, and only registers A and B are set for it.
    AppendClipWindow(collected);
    done |= kPendClipWindow;
  }
  if (done == 0) return;
  Run(collected.Data(), {rasterOperation_, patternTransparent_});
  pendingGL2_ &= ~done;
}

// ------------------------------------------------------------------ cursor

void GPcl5e::SetCursor(int16_t x, int16_t y, bool forceX, bool forceY) {
  // Has to come before MoveCursor: leaving GL/2 marks the position unknown, and a comparison made
  // earlier could suppress a move that is needed. The zero mask leaves pending settings waiting.
  EnterPCL(0, false);
  switch (MoveCursor(x, y, forceX, forceY)) {
    case 3:
      Run("#1B*p%fA%A0x%fB%A0Y", {x, y});
      break;
    case 1:
      Run("#1B*p%fA%A0X", {x});
      break;
    case 2:
      // A move from a known (100, 200) to (100, 250) ends here and sends only the y coordinate.
      Run("#1B*p%fA%A0Y", {y});
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ values

const GMedia* GPcl5e::PageMedium() const {
  if (turnedMedium_.Get()) return static_cast<const GMedia*>(turnedMedium_.Get());
  return static_cast<const GMedia*>(medium_.Get());
}

const GMedia* GPcl5e::DrawingMedium() const {
  return static_cast<const GMedia*>(medium_.Get());
}

int32_t GPcl5e::LogicalPageLeft() const {
  const GMedia* medium = DrawingMedium();
  if (!medium) return 0;
  if (IsPageBlock()) return medium->GetPrintableOrigin()->x;
  // The printer's logical page leaves a quarter inch at the sides of a
  // portrait page and a fifth of an inch at those of a landscape page; on
  // the metric papers 71 and 59 dots at 300 dpi.
  const bool sideways = (orientationCode_ & 1) != 0;
  int32_t dots300 = sideways ? 60 : 75;
  switch (pclPaperSize_) {
    case 25:   // A5
    case 26:   // A4
    case 27:   // A3
    case 45:   // JIS B5
    case 46:   // JIS B4
    case 90:   // DL
    case 91:   // C5
    case 100:  // B5
      dots300 = sideways ? 59 : 71;
      break;
    // Other sizes, and code 0 for none or custom, keep 75 or 60.
    default:
      break;
  }
  // Portrait A4 at 600 dpi gives 600 * 71 / 300 = 142 dots; a fraction would be cut off.
  return DivisorXResolution() * dots300 / 300;
}

int32_t GPcl5e::PrintableLeft() const {
  const GMedia* medium = DrawingMedium();
  // The cursor does not go left of the logical page.
  return medium ? std::max<int32_t>(0, medium->GetPrintableOrigin()->x - LogicalPageLeft()) : 0;
}

const GDitherMatrix* GPcl5e::GetDitherMatrix() const {
  return static_cast<const GDitherMatrix*>(ditherMatrix_.Get());
}

int32_t GPcl5e::HalftoneAnchor() const {
  const int32_t cell = DitherCellSize();
  const GMedia* medium = DrawingMedium();
  const int32_t left = medium ? medium->GetPrintableOrigin()->x : 0;
  // The second remainder keeps the offset from going negative when left is under 4. With a cell of
  // 16, left 106 gives 16 - 6 = 10, and left 0 gives 16 - 12 = 4. The result runs from 1 to the
  // cell size, and is 0 only without a cell.
  return cell > 0 ? cell - (((left - 4) % cell) + cell) % cell : 0;
}

int32_t GPcl5e::DitherCellSize() const {
  const GDitherMatrix* matrix = GetDitherMatrix();
  return matrix ? matrix->GetWidth() : 0;
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GPcl5e, GPDLGenerator)

template <class Ar>
void GPcl5e::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    MakeStream();
    LoadDeviceSettings();
  }
  // One list serves reading and writing, so its order is the stored layout; reordering it would
  // misread data already stored.
  ar(userPatternId_, outputError_, writesEnabled_, xResolution_, yResolution_, colorMode_,
     colorServices_);
}
