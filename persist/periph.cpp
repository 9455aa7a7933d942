/*
 * Holds a peripheral's current state, initial state and configuration as counted objects and
 * tracks where in a job it stands. Reset makes the current state a deep copy of the initial one,
 * so changes made during a job do not alter the starting point. Cached sub-state pointers belong
 * to the current state and are cleared when a method replaces it. The document, page and abort
 * handlers move jobPhase_ between its three values; the other handlers at the end answer 0 and
 * change nothing.
 */
#include "persist/periph.h"

#include "config/gconfig.h"
#include "config/gstate.h"

// Placeholder bodies (command processing, sub-states, owners, add-ons, the
// output channel, the stored form) are completed by the pipeline work.

namespace {

// The cast is unchecked, so the reference must hold a GState or null. The setters ensure this by
// taking a GState pointer, and Reset by storing a deep copy of one.
GState* StateOf(const GCountedPtr& ref) { return static_cast<GState*>(ref.Get()); }

}  // namespace

// Current and initial state are two separate objects from the start, so a change to one does not
// show in the other.
GPeripheral::GPeripheral()
    : currentState_(new GState(kStateKey)),
      initialState_(new GState(kStateKey)),
      configuration_(new GConfiguration(kConfigurationKey)) {}

// The key given is the peripheral's own; the states and the configuration keep their fixed keys.
GPeripheral::GPeripheral(uint32_t key)
    : GAttribute(key),
      currentState_(new GState(kStateKey)),
      initialState_(new GState(kStateKey)),
      configuration_(new GConfiguration(kConfigurationKey)) {}

GPeripheral::GPeripheral(const RWCString& name, GState* initialState,
                         GConfiguration* configuration, uint32_t key, uint32_t addOnListKey,
                         int32_t addOnKind, int32_t addOnMode)
    : GAttribute(key),
      name_(name),
      addOnListKey_(addOnListKey),
      addOnKind_(addOnKind),
      addOnMode_(addOnMode) {
  // Missing arguments are replaced before the setters see them: SetInitialState ignores null, and
  // SetConfiguration would store it. Virtual calls made in this constructor run GPeripheral's own
  // versions, because the derived part does not exist yet.
  SetConfiguration(configuration ? configuration : new GConfiguration);
  SetInitialState(initialState ? initialState : new GState);
  SetCurrentState(new GState);
  // Must come after SetInitialState, since it replaces the empty current state with a copy of the
  // initial one.
  Reset();
}

// The copy shares the other's states and configuration by reference until one side replaces its
// own, as Reset does with the current state. Channel, job phase and cached sub-states are not
// taken from the other.
GPeripheral::GPeripheral(const GPeripheral& other)
    : GAttribute(other),
      name_(other.name_),
      addOnListKey_(other.addOnListKey_),
      addOnKind_(other.addOnKind_),
      addOnMode_(other.addOnMode_),
      currentState_(other.currentState_),
      initialState_(other.initialState_),
      configuration_(other.configuration_),
      enabled_(other.enabled_) {}

GPeripheral& GPeripheral::operator=(const GPeripheral& other) {
  if (this == &other || !IsNotEqualTo(&other)) return *this;
  GAttribute::operator=(other);
  name_ = other.name_;
  addOnListKey_ = other.addOnListKey_;
  addOnKind_ = other.addOnKind_;
  addOnMode_ = other.addOnMode_;
  currentState_ = other.currentState_;
  initialState_ = other.initialState_;
  configuration_ = other.configuration_;
  enabled_ = other.enabled_;
  // Channel and phase describe a job in progress, not the value being assigned, so they are reset
  // and not copied.
  channel_ = nullptr;
  ownsChannel_ = 0;
  jobPhase_ = kOutsideDocument;
  ClearSubStateCache();
  return *this;
}

GPeripheral::~GPeripheral() = default;

// The assignment, SetCurrentState, NewCurrentState and Reset all call this when they replace
// currentState_. A new method that replaces it must do the same, or the cached pointers would
// still belong to the old state.
void GPeripheral::ClearSubStateCache() {
  graphicsBundle_ = nullptr;
  pageState_ = nullptr;
  documentState_ = nullptr;
}

// ------------------------------------------------- persistable and attribute

uint32_t GPeripheral::ContentsSize() const { return GAttribute::ContentsSize(); }
void GPeripheral::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
}
void GPeripheral::ReadContentsFromFile(RWBinaryFile& file) { GAttribute::ReadContentsFromFile(file); }
void GPeripheral::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
}
void GPeripheral::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
}

bool GPeripheral::IsKindOf(RWClassID id) const { return id == kKindId || GAttribute::IsKindOf(id); }

bool GPeripheral::IsEqualTo(const MPersistentObject* other) const {
  return GAttribute::IsEqualTo(other);
}

MPersistentObject* GPeripheral::DeepCopy() const { return MPersistentObject::DeepCopy(); }

// Applied as an attribute: every child of the current state goes to target.
uint16_t GPeripheral::ApplyTo(GPeripheral* target) {
  GState* state = GetCurrentState();
  if (!state) return 0;
  uint16_t code = 0;
  const GCountedPtrVector& children = state->Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    // The counted copy keeps the child alive while its ApplyTo runs, even if that call drops it
    // from the state.
    const GCountedPtr element = children.At(i);
    if (auto* child = static_cast<GAttribute*>(element.Get())) {
      const uint16_t result = child->ApplyTo(target);
      // A failing child does not stop the loop, and the last non-zero code wins: results 0, 3, 0,
      // 5 return 5, and 0, 3, 0 return 3.
      if (result != 0) code = result;
    }
  }
  SetPending(0);
  return code;
}

// ------------------------------------------------------------- the pipeline

GCommand* GPeripheral::ProcessCommand(GCommand* command) { return command; }

void GPeripheral::SetInitialState(GState* state) {
  // Null is ignored, so the state already held stays in place.
  if (!state) return;
  // The caller's own object is rekeyed, not a copy, so whatever key it carried is lost.
  state->SetKey(kStateKey);
  initialState_.Reset(state);
}

// Takes effect at once, whereas a state given to SetInitialState reaches the current state only at
// the next Reset. That is why only this setter clears the cache.
void GPeripheral::SetCurrentState(GState* state) {
  if (!state) return;
  state->SetKey(kStateKey);
  currentState_.Reset(state);
  ClearSubStateCache();
}

// Unlike the state setters, this one stores a null, and GetConfiguration then answers null.
void GPeripheral::SetConfiguration(GConfiguration* configuration) {
  configuration_.Reset(configuration);
  // Called after the swap, so that code run from it sees the new configuration.
  ConfigurationChanged(this);
}

GState* GPeripheral::NewInitialState() {
  // The result is the state held until now, not the fresh one that takes its place.
  return static_cast<GState*>(initialState_.Exchange(new GState(kStateKey)));
}

GState* GPeripheral::NewCurrentState() {
  ClearSubStateCache();
  return static_cast<GState*>(currentState_.Exchange(new GState(kStateKey)));
}

GConfiguration* GPeripheral::NewConfiguration() {
  // The old configuration is kept in a local so that the change can be announced, with the new one
  // in place, before the old one is returned.
  auto* old = static_cast<GConfiguration*>(configuration_.Exchange(new GConfiguration));
  ConfigurationChanged(this);
  return old;
}

void GPeripheral::Reset() {
  Enable();
  const GState* initial = GetInitialState();
  // A shared reference would let later changes to the current state alter the initial one and
  // spoil the next Reset. Without an initial state the current one becomes null, which is why
  // ApplyTo tests for it.
  currentState_.Reset(initial ? initial->DeepCopy() : nullptr);
  ClearSubStateCache();
  // The configuration object itself stays the same; only the notice is given again.
  ConfigurationChanged(this);
  channel_ = nullptr;
  ownsChannel_ = 0;
}

void GPeripheral::SetName(const RWCString& name) { name_ = name; }

GCommandRef& GPeripheral::HandleCommand(GCommandRef& command) { return command; }
GCommandRef& GPeripheral::HandleComposite(GCommandRef& command) { return command; }
void GPeripheral::MergeState(GState*) {}
void GPeripheral::ApplyPendingState(uint32_t) {}
void GPeripheral::AddOwner(GPeripheral*) {}
void GPeripheral::RemoveOwner(GPeripheral*) {}
void GPeripheral::ConfigurationChanged(GPeripheral*) {}
// The argument is ignored: every value gets the current state.
GState* GPeripheral::GetState(uint32_t) { return GetCurrentState(); }

void GPeripheral::EnterDocument() { jobPhase_ = kBetweenPages; }
void GPeripheral::EnterPage() { jobPhase_ = kInPage; }
void GPeripheral::LeaveDocument() { jobPhase_ = kOutsideDocument; }
GState* GPeripheral::GetCurrentState() const { return StateOf(currentState_); }
GState* GPeripheral::GetInitialState() const { return StateOf(initialState_); }
GConfiguration* GPeripheral::GetConfiguration() const {
  return static_cast<GConfiguration*>(configuration_.Get());
}
RWCString GPeripheral::GetName() const { return name_; }
// True only between pages. During a page this is false and IsInPage is true, so code that asks for
// anywhere inside a document must test both.
bool GPeripheral::IsInDocument() const { return jobPhase_ == kBetweenPages; }
bool GPeripheral::IsInPage() const { return jobPhase_ == kInPage; }
bool GPeripheral::CanComputePageScale() { return true; }
// Both factors are 1.0, which means no scaling, whatever is passed in.
GPageScale GPeripheral::GetPageScale(GState*, GState*, uint32_t, int32_t) { return {1.0f, 1.0f}; }

void GPeripheral::RebuildAddOns() {}
void GPeripheral::ReleaseAddOns() {}

// ------------------------------------------------------------- the handlers

uint16_t GPeripheral::HandleArc(GCommand*) { return 0; }
// The drawing handlers do not read their argument and leave jobPhase_ alone.
uint16_t GPeripheral::HandleChord(GCommand*) { return 0; }
uint16_t GPeripheral::HandleEllipse(GEllipseGraphic*) { return 0; }
uint16_t GPeripheral::HandleEndScan(GCommand*) { return 0; }
uint16_t GPeripheral::HandlePath(GPathGraphic*) { return 0; }
uint16_t GPeripheral::HandlePie(GCommand*) { return 0; }
uint16_t GPeripheral::HandlePolyBezier(GPolyBezierGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyBezierTo(GPolyBezierToGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyLine(GPolyLineGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyLineTo(GPolyLineToGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolygon(GPolygonGraphic*) { return 0; }
uint16_t GPeripheral::HandleRectangle(GRectangleGraphic*) { return 0; }
uint16_t GPeripheral::HandleRaster(GRasterGraphic*) { return 0; }
uint16_t GPeripheral::HandleRoundRectangle(GCommand*) { return 0; }
uint16_t GPeripheral::HandleScanLine(GCommand*) { return 0; }
uint16_t GPeripheral::HandleBeginScan(GCommand*) { return 0; }
uint16_t GPeripheral::HandleTextString(GTextStringGraphic*) { return 0; }
uint16_t GPeripheral::HandleDownloadFace(GDownloadFace*) { return 0; }

// A one-page job goes from kOutsideDocument to kBetweenPages here, to kInPage at the page start,
// back to kBetweenPages at the page end and to kOutsideDocument at the document end.
uint16_t GPeripheral::HandleDocumentStart(GDocumentStart*) {
  EnterDocument();
  return 0;
}

uint16_t GPeripheral::HandleDocumentEnd(GDocumentEnd*) {
  LeaveDocument();
  return 0;
}

// The phase does not change, so IsInDocument and IsInPage answer the same before and after this
// command.
uint16_t GPeripheral::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) { return 0; }

uint16_t GPeripheral::HandlePageStart(GPageStart*) {
  EnterPage();
  return 0;
}

uint16_t GPeripheral::HandlePageEnd(GPageEnd*) {
  // EnterDocument serves as the way back from a page, because it sets the between-pages phase.
  // LeaveDocument here would end the document after its first page.
  EnterDocument();
  return 0;
}

uint16_t GPeripheral::HandleJobAbort(GJobAbort*) {
  // The phase is set without looking at the present one, so an abort inside a page needs no page
  // end first.
  LeaveDocument();
  return 0;
}

// Unlike a job abort, an error command leaves the phase as it is.
uint16_t GPeripheral::HandleError(GErrorCommand*) { return 0; }
uint16_t GPeripheral::HandlePassThrough(GPassThroughCommand*) { return 0; }
uint16_t GPeripheral::HandleDownloadHeader(GDownloadHeaderCommand*) { return 0; }
uint16_t GPeripheral::HandleTextGraphic(GTextGraphic*) { return 0; }
uint16_t GPeripheral::HandleSpareCommand(GCommand*) { return 0; }
uint16_t GPeripheral::HandleBrush(GBrush*) { return 0; }
uint16_t GPeripheral::HandleCap(GCap*) { return 0; }
uint16_t GPeripheral::HandleClipToPage(GClipToPage*) { return 0; }
uint16_t GPeripheral::HandleClipToPath(GClipToPath*) { return 0; }
uint16_t GPeripheral::HandleClipToRectangle(GClipToRectangle*) { return 0; }
uint16_t GPeripheral::HandleClipToSingleRectangle(GClipToSingleRectangle*) { return 0; }
uint16_t GPeripheral::HandleColorMap(GColorMap*) { return 0; }
uint16_t GPeripheral::HandleDashedPen(GDashedPen*) { return 0; }
uint16_t GPeripheral::HandleFillMode(GFillMode*) { return 0; }
uint16_t GPeripheral::HandleHalftone(GHalftone*) { return 0; }
uint16_t GPeripheral::HandleHalftoneEnhanced(GHalftoneEnhanced*) { return 0; }
uint16_t GPeripheral::HandleNeutralGrays(GNeutralGrays*) { return 0; }
uint16_t GPeripheral::HandleEdgeControl(GEdgeControl*) { return 0; }
uint16_t GPeripheral::HandleSRGBColor(GSRGBColor*) { return 0; }
uint16_t GPeripheral::HandleSpareAttribute(GAttribute*) { return 0; }
uint16_t GPeripheral::HandleJoint(GJoint*) { return 0; }
uint16_t GPeripheral::HandleMiterJoint(GMiterJoint*) { return 0; }
uint16_t GPeripheral::HandleNoBrush(GNoBrush*) { return 0; }
uint16_t GPeripheral::HandleNoPen(GNoPen*) { return 0; }
uint16_t GPeripheral::HandlePen(GPen*) { return 0; }
uint16_t GPeripheral::HandleRasterOperation(GRasterOperation*) { return 0; }
uint16_t GPeripheral::HandleValueAttribute(GValueAttribute*) { return 0; }
uint16_t GPeripheral::HandleStringAttribute(GStringAttribute*) { return 0; }
uint16_t GPeripheral::HandleEnumAttribute(GEnumAttribute*) { return 0; }
uint16_t GPeripheral::HandleRangeAttribute(GRangeAttribute*) { return 0; }
uint16_t GPeripheral::HandleKestrel(GKestrel*) { return 0; }
uint16_t GPeripheral::HandlePcl5e(GPcl5e*) { return 0; }
uint16_t GPeripheral::HandlePostScript(GPostScript*) { return 0; }
uint16_t GPeripheral::HandlePJL(GPJL*) { return 0; }
uint16_t GPeripheral::HandleMedia(GMedia*) { return 0; }
uint16_t GPeripheral::HandleTray(GTray*) { return 0; }
uint16_t GPeripheral::HandleTransformAttribute(GTransformAttribute*) { return 0; }
