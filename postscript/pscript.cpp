/*
 * Covers the back end's object life, its stored form and the last stretch of its output. The
 * writer hands its bytes to FlushBuffer, which passes them to the output channel until a write
 * fails; later bytes are dropped, and the error waits in pendingError_ until TakePendingError
 * collects it. Applying the object to a printer installs a copy, which takes over the job values
 * but starts with a writer of its own and cleared job flags.
 */
#include "postscript/pscript.h"

#include "config/gconfig.h"
#include "config/media.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/periprox.h"
#include "jobstream/printer.h"
#include "persist/outchan.h"
#include "postscript/psttdata.h"

RW_DEFINE_COLLECTABLE(GPostScript, GPostScript::kClassId, "GPostScript")

namespace {

// Add-on kind of the PostScript back end's modules.
constexpr int32_t kPostScriptAddOnKind = 3;

}  // namespace

GPostScript::GPostScript() : writer_(std::make_unique<GPSLibWriter>(this)) {
  SetKey(GPrinter::kBackEndKey);
}

GPostScript::GPostScript(const RWCString& name, GState* initialState,
                         GConfiguration* configuration, uint32_t key)
    : GPDLGenerator(name, initialState, configuration, key, 64, kPostScriptAddOnKind, 2),
      writer_(std::make_unique<GPSLibWriter>(this)) {}

// The writer is built on this object as its sink, so it cannot be taken from other: its output
// would go to other's FlushBuffer.
GPostScript::GPostScript(const GPostScript& other)
    : GPDLGenerator(other), GPSLibSink(), writer_(std::make_unique<GPSLibWriter>(this)) {
  CopyJobValues(other);
}

GPostScript::~GPostScript() = default;

// outputEnabled_ and pendingError_ travel together, so a copy of an object whose output has failed
// stays silent too. failCode_ is not taken over and starts at 0 in a copy.
void GPostScript::CopyJobValues(const GPostScript& other) {
  storedValue_ = other.storedValue_;
  pendingError_ = other.pendingError_;
  outputEnabled_ = other.outputEnabled_;
  xResolution_ = other.xResolution_;
  yResolution_ = other.yResolution_;
  color_ = other.color_;
  bitmapScaling_ = other.bitmapScaling_;
  noDither_ = other.noDither_;
  imageRunLength_ = other.imageRunLength_;
  gray_ = other.gray_;
  ditherMatrix_ = other.ditherMatrix_;
  currentX_ = other.currentX_;
  currentY_ = other.currentY_;
  ClearJobFlags();
}

// Shared by copying and Reset. GetCurrentMedia answers null from here until a medium is set again.
void GPostScript::ClearJobFlags() {
  currentMedia_.Reset(nullptr);
  rawMode_ = 0;
  coordinateSpace_ = kNoSpace;
  deviceSpaceFirst_ = 0;
  restoreByGsave_ = 0;
  forcedDownload_ = 0;
}

bool GPostScript::IsKindOf(RWClassID id) const {
  return id == kClassId || GPDLGenerator::IsKindOf(id);
}

bool GPostScript::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The class id is compared before the cast below, which relies on it.
  if (!other || other->ClassId() != kClassId || !GPDLGenerator::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GPostScript*>(other);
  return storedValue_ == o->storedValue_ && color_ == o->color_ && currentX_ == o->currentX_ &&
         currentY_ == o->currentY_;
}

uint16_t GPostScript::ApplyTo(GPeripheral* peripheral) {
  if (!peripheral) return 0;
  SetPending(0);
  // The printer node lives below this layer and cannot name this class: it
  // is handed the copy to install.
  if (peripheral->IsKindOf(GPrinter::kClassId)) {
    return static_cast<GPrinter*>(peripheral)->ReplaceMember(GPrinter::kBackEndKey,
                                                             new GPostScript(*this));
  }
  return peripheral->HandlePostScript(this);
}

void GPostScript::Reset() {
  GPDLGenerator::Reset();
  writer_->Reset();
  ClearJobFlags();
  // true is the abort form: the fonts are dropped without writing anything to the printer.
  EndFonts(true);
  codeMap_.Reset();
}

void GPostScript::ConfigurationChanged(GPeripheral* changed) {
  RebuildConfiguration();
  ShareStatesWithMembers();
  GPeripheral::ConfigurationChanged(changed);
}

const GMedia* GPostScript::GetCurrentMedia() const {
  return static_cast<const GMedia*>(currentMedia_.Get());
}

// ------------------------------------------------------------------ routing

GCommand* GPostScript::ProcessCommand(GCommand* command) {
  // Ends reach the add-ons before this back end, everything else after.
  return ProcessThroughAddOns(command);
}

// --------------------------------------------------------------------- sink

uint16_t GPostScript::FlushBuffer(const uint8_t* bytes, uint32_t count) {
  if (count == 0 || !outputEnabled_) return 0;
  const uint16_t code = WriteToChannel(bytes, count);
  if (code != 0) Fail(code);
  // The writer carries on; what follows is dropped here.
  return 0;
}

// The first code wins in both fields, but they live differently: after a failure with 5,
// TakePendingError answers 5 and clears pendingError_, while failCode_ keeps the 5. Taking the
// error does not turn output on again.
void GPostScript::Fail(uint16_t code) {
  outputEnabled_ = 0;
  if (pendingError_ == 0) pendingError_ = code;
  if (failCode_ == 0) failCode_ = code;
}

uint16_t GPostScript::WriteToChannel(const uint8_t* bytes, uint32_t length) {
  GOutputChannel* channel = GetOutputChannel();
  if (!channel) return GOutputChannel::kWrongState;
  uint32_t written = 0;
  const uint16_t code = channel->Write(bytes, length, written);
  if (code != 0) return code;
  // A short write the channel reports as success is still a failure.
  return written == length ? 0 : kShortWrite;
}

uint16_t GPostScript::TakePendingError() {
  const uint16_t code = pendingError_;
  pendingError_ = 0;
  return code;
}

// -------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GPostScript, GPDLGenerator)

template <class Ar>
void GPostScript::StoredFields(Ar& ar) {
  // When the version is not accepted, the fields keep the values they had. The order in the next
  // line is the order of the stored form, so changing it makes existing records unreadable under
  // the same version.
  if (!ar.Version(kVersion)) return;
  ar(storedValue_, pendingError_, outputEnabled_, xResolution_, yResolution_, color_);
}
