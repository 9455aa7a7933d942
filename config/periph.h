// GPeripheral: the abstract base of every node of the output pipeline
// (printer node, peripheral composites, page filters, add-on proxies, back
// ends). Commands reach a node through ProcessCommand; commands and
// attributes then meet it by double dispatch: a command's DispatchTo and an
// attribute's ApplyTo call the one handler below that belongs to their
// class. Every handler answers a 16-bit code, 0 for success.
//
// A peripheral is itself an attribute (kind 760), so it can stand in a
// configuration and be applied to another peripheral. It is never stored
// under its own id: each concrete subclass stores this part in its contents.
#pragma once

#include <cstdint>
#include <vector>

#include "config/attrib.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class GCommand;
class GCommandRef;
class GOutputChannel;
class GState;
class GConfiguration;

// Dispatching classes of the handlers.
class GGraphic;
class GEllipseGraphic;
class GPathGraphic;
class GPolyBezierGraphic;
class GPolyBezierToGraphic;
class GPolyLineGraphic;
class GPolyLineToGraphic;
class GPolygonGraphic;
class GRectangleGraphic;
class GRasterGraphic;
class GTextStringGraphic;
class GDownloadFace;
class GDocumentStart;
class GDocumentEnd;
class GManualDuplexFirstHalf;
class GPageStart;
class GPageEnd;
class GJobAbort;
class GErrorCommand;
class GPassThroughCommand;
class GDownloadHeaderCommand;
class GTextGraphic;
class GBrush;
class GCap;
class GClipToPage;
class GClipToPath;
class GClipToRectangle;
class GClipToSingleRectangle;
class GColorMap;
class GDashedPen;
class GFillMode;
class GHalftone;
class GHalftoneEnhanced;
class GNeutralGrays;
class GEdgeControl;
class GSRGBColor;
class GJoint;
class GMiterJoint;
class GNoBrush;
class GNoPen;
class GPen;
class GRasterOperation;
class GValueAttribute;
class GStringAttribute;
class GEnumAttribute;
class GRangeAttribute;
class GKestrel;
class GPcl5e;
class GPostScript;
class GPJL;
class GMedia;
class GTray;
class GTransformAttribute;

// A counted reference that takes from stored data only an object of one
// kind (and never the nil object): anything else fails the restore and
// leaves the present target.
template <RWClassID Kind>
class GKindPtr : public GCountedPtr {
 public:
  GKindPtr() = default;
  explicit GKindPtr(MPersistentObject* target) : GCountedPtr(target) {}
  GKindPtr(const GKindPtr& other) = default;
  GKindPtr& operator=(const GKindPtr& other) = default;

  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;
};

// The two kinds a peripheral holds (defined with the peripheral).
extern template class GKindPtr<758>;  // GState
extern template class GKindPtr<759>;  // GConfiguration

// Horizontal and vertical scale factors a peripheral gives a page.
struct GPageScale {
  float x;
  float y;
};

// Makers of the command-stream classes the base answers with. They live in
// the layer above (jobstream), which registers them from static objects, so
// that this layer names none of its classes.
using GErrorCommandMaker = GCommand* (*)(uint16_t code, GCommand* failed);
using GAddOnMaker = GPeripheral* (*)(const RWWString& module, int32_t kind, int32_t mode);
struct GPipelineMakerRegistration {
  explicit GPipelineMakerRegistration(GErrorCommandMaker maker);
  explicit GPipelineMakerRegistration(GAddOnMaker maker);
};

class GPeripheral : public GAttribute {
 public:
  static constexpr RWClassID kKindId = 760;

  // Job phases.
  static constexpr uint32_t kOutsideDocument = 0;
  static constexpr uint32_t kBetweenPages = 1;
  static constexpr uint32_t kInPage = 2;

  // Keys of the states and configuration a peripheral keeps.
  static constexpr uint32_t kStateKey = 243;
  static constexpr uint32_t kConfigurationKey = 198;
  static constexpr uint32_t kGraphicsBundleKey = 244;
  static constexpr uint32_t kDocumentStateKey = 246;
  static constexpr uint32_t kPageStateKey = 256;

  GPeripheral();
  explicit GPeripheral(uint32_t key);
  GPeripheral(const RWCString& name, GState* initialState, GConfiguration* configuration,
              uint32_t key, uint32_t addOnListKey, int32_t addOnKind, int32_t addOnMode);
  GPeripheral(const GPeripheral& other);
  GPeripheral& operator=(const GPeripheral& other);

  // Slots of the persistable base and the attribute.
  ~GPeripheral() override;
  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  MPersistentObject* DeepCopy() const override;
  uint16_t ApplyTo(GPeripheral* target) override;

  // Slots 54-82: the pipeline.
  //
  // The one way in for a command. Answers the command that goes on: the
  // same one, a replacement, a GNoCommand or a GErrorCommand carrying the
  // failure code and the failed command. The peripheral holds the command
  // only during the call: an unchanged command keeps the holders it had, a
  // replacement comes back with no holder (the caller takes it over), and a
  // given command nobody else held that was replaced is gone.
  virtual GCommand* ProcessCommand(GCommand* command);
  // Whether the answer to a command list is that of each of its children in
  // turn, as the base handling gives it. A document that an earlier member
  // of a chain replays as one list then goes through the members after it
  // a page at a time (each page through all of them before the next), so
  // that no member holds every page of the document at once.
  virtual bool TakesListsChildByChild() const { return true; }
  // The same for one list: a member that holds documents only when asked
  // to tells from the document start the list carries.
  virtual bool TakesListChildByChild(const GCommand* /*list*/) const { return TakesListsChildByChild(); }
  virtual void SetInitialState(GState* state);
  virtual void SetCurrentState(GState* state);
  virtual void SetConfiguration(GConfiguration* configuration);
  virtual GState* NewInitialState();
  virtual GState* NewCurrentState();
  virtual GConfiguration* NewConfiguration();
  virtual void Reset();
  virtual void SetName(const RWCString& name);
  // Dispatches the command; a non-zero code puts a GErrorCommand in its
  // place.
  virtual GCommandRef& HandleCommand(GCommandRef& command);
  // Sends each child of a command list through ProcessCommand and keeps
  // what comes back in its place; a child that fails ends the walk and its
  // GErrorCommand becomes the answer.
  virtual GCommandRef& HandleComposite(GCommandRef& command);
  // Whether a child of class id would go through unchanged just now, so
  // that a list on disk need not read it for this peripheral.
  virtual bool PassesUnread(RWClassID) const { return false; }
  // Folds a command's state into the sub-state of the same key.
  virtual void MergeState(GState* state);
  // Applies the pending children of the state with that key and clears the
  // flag of each that applied; answers the last non-zero code, else 0.
  virtual uint16_t ApplyPendingState(uint32_t key);
  virtual void AddOwner(GPeripheral* owner);
  virtual void RemoveOwner(GPeripheral* owner);
  virtual void ConfigurationChanged(GPeripheral* changed);
  // The sub-state for keys 244, 246 and 256 (made when missing), else the
  // current state itself.
  virtual GState* GetState(uint32_t key);
  virtual void EnterDocument();
  virtual void EnterPage();
  virtual void LeaveDocument();
  virtual GState* GetCurrentState() const;
  virtual GState* GetInitialState() const;
  virtual GConfiguration* GetConfiguration() const;
  virtual RWCString GetName() const;
  virtual bool IsInDocument() const;
  virtual bool IsInPage() const;
  virtual bool CanComputePageScale();
  virtual GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                                  int32_t queryKind);
  virtual uint32_t GetAlteredFeatures() = 0;

  // Slots 83-143: the handlers.
  virtual uint16_t HandleArc(GCommand* command);
  virtual uint16_t HandleChord(GCommand* command);
  virtual uint16_t HandleEllipse(GEllipseGraphic* graphic);
  virtual uint16_t HandleEndScan(GCommand* command);
  virtual uint16_t HandlePath(GPathGraphic* graphic);
  virtual uint16_t HandlePie(GCommand* command);
  virtual uint16_t HandlePolyBezier(GPolyBezierGraphic* graphic);
  virtual uint16_t HandlePolyBezierTo(GPolyBezierToGraphic* graphic);
  virtual uint16_t HandlePolyLine(GPolyLineGraphic* graphic);
  virtual uint16_t HandlePolyLineTo(GPolyLineToGraphic* graphic);
  virtual uint16_t HandlePolygon(GPolygonGraphic* graphic);
  virtual uint16_t HandleRectangle(GRectangleGraphic* graphic);
  virtual uint16_t HandleRaster(GRasterGraphic* graphic);
  virtual uint16_t HandleRoundRectangle(GCommand* command);
  virtual uint16_t HandleScanLine(GCommand* command);
  virtual uint16_t HandleBeginScan(GCommand* command);
  virtual uint16_t HandleTextString(GTextStringGraphic* graphic);
  virtual uint16_t HandleDownloadFace(GDownloadFace* command);
  virtual uint16_t HandleDocumentStart(GDocumentStart* command);
  virtual uint16_t HandleDocumentEnd(GDocumentEnd* command);
  virtual uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* command);
  virtual uint16_t HandlePageStart(GPageStart* command);
  virtual uint16_t HandlePageEnd(GPageEnd* command);
  virtual uint16_t HandleJobAbort(GJobAbort* command);
  virtual uint16_t HandleError(GErrorCommand* command);
  virtual uint16_t HandlePassThrough(GPassThroughCommand* command);
  virtual uint16_t HandleDownloadHeader(GDownloadHeaderCommand* command);
  virtual uint16_t HandleTextGraphic(GTextGraphic* graphic);
  virtual uint16_t HandleSpareCommand(GCommand* command);
  virtual uint16_t HandleBrush(GBrush* attribute);
  virtual uint16_t HandleCap(GCap* attribute);
  virtual uint16_t HandleClipToPage(GClipToPage* attribute);
  virtual uint16_t HandleClipToPath(GClipToPath* attribute);
  virtual uint16_t HandleClipToRectangle(GClipToRectangle* attribute);
  virtual uint16_t HandleClipToSingleRectangle(GClipToSingleRectangle* attribute);
  virtual uint16_t HandleColorMap(GColorMap* attribute);
  virtual uint16_t HandleDashedPen(GDashedPen* attribute);
  virtual uint16_t HandleFillMode(GFillMode* attribute);
  virtual uint16_t HandleHalftone(GHalftone* attribute);
  virtual uint16_t HandleHalftoneEnhanced(GHalftoneEnhanced* attribute);
  virtual uint16_t HandleNeutralGrays(GNeutralGrays* attribute);
  virtual uint16_t HandleEdgeControl(GEdgeControl* attribute);
  virtual uint16_t HandleSRGBColor(GSRGBColor* attribute);
  virtual uint16_t HandleSpareAttribute(GAttribute* attribute);
  virtual uint16_t HandleJoint(GJoint* attribute);
  virtual uint16_t HandleMiterJoint(GMiterJoint* attribute);
  virtual uint16_t HandleNoBrush(GNoBrush* attribute);
  virtual uint16_t HandleNoPen(GNoPen* attribute);
  virtual uint16_t HandlePen(GPen* attribute);
  virtual uint16_t HandleRasterOperation(GRasterOperation* attribute);
  virtual uint16_t HandleValueAttribute(GValueAttribute* attribute);
  virtual uint16_t HandleStringAttribute(GStringAttribute* attribute);
  virtual uint16_t HandleEnumAttribute(GEnumAttribute* attribute);
  virtual uint16_t HandleRangeAttribute(GRangeAttribute* attribute);
  virtual uint16_t HandleKestrel(GKestrel* backEnd);
  virtual uint16_t HandlePcl5e(GPcl5e* backEnd);
  virtual uint16_t HandlePostScript(GPostScript* backEnd);
  virtual uint16_t HandlePJL(GPJL* pjl);
  virtual uint16_t HandleMedia(GMedia* media);
  virtual uint16_t HandleTray(GTray* tray);
  virtual uint16_t HandleTransformAttribute(GTransformAttribute* attribute);

  // Non-virtual: add-on members and the enabled flag.
  void RebuildAddOns();
  void ReleaseAddOns();
  bool IsEnabled() const { return enabled_ != 0; }
  void Enable() { enabled_ = 1; }
  void Disable() { enabled_ = 0; }
  uint32_t GetJobPhase() const { return jobPhase_; }
  uint32_t GetAddOnListKey() const { return addOnListKey_; }
  int32_t GetAddOnKind() const { return addOnKind_; }
  int32_t GetAddOnMode() const { return addOnMode_; }

  // The job's output channel. A peripheral that opened its channel owns it
  // (owns true) and is the one that ends or aborts it; an owned channel is
  // deleted when another one is set, at Reset and with the peripheral.
  GOutputChannel* GetOutputChannel() const { return channel_; }
  bool OwnsOutputChannel() const { return ownsChannel_ != 0; }
  void SetOutputChannel(GOutputChannel* channel, bool owns);

  // The peripherals that hold this one as a member, in the order added.
  const std::vector<GPeripheral*>& GetOwners() const { return owners_; }

 private:
  // A cached sub-state: no reference held; valid while the current state
  // still has it at that index.
  struct CachedState {
    GState* state = nullptr;
    uint32_t index = 0;
  };
  CachedState* CacheFor(uint32_t key);
  void ClearSubStateCache();
  void DropChannel();
  uint32_t OwnerListStoredSize() const;

  RWCString name_;
  GOutputChannel* channel_ = nullptr;
  int32_t ownsChannel_ = 0;
  std::vector<GPeripheral*> owners_;  // borrowed back-links
  CachedState graphicsBundle_;
  CachedState pageState_;
  CachedState documentState_;
  uint32_t jobPhase_ = kOutsideDocument;
  uint32_t addOnListKey_ = 64;
  int32_t addOnKind_ = 6;
  int32_t addOnMode_ = 2;
  GKindPtr<758> currentState_;  // GState
  GKindPtr<758> initialState_;
  GKindPtr<759> configuration_;  // GConfiguration
  int32_t enabled_ = 1;
  // The last change notice that reached this peripheral: each passes a
  // peripheral once, so owner lists that loop back or meet again (forged
  // data) cost one visit each.
  uint64_t noticeRound_ = 0;
};

// The object as a peripheral, or null when it is none (or null).
inline GPeripheral* AsPeripheral(MPersistentObject* object) {
  return object && object->IsKindOf(GPeripheral::kKindId) ? static_cast<GPeripheral*>(object)
                                                           : nullptr;
}
