// A peripheral that records which attribute handler was called with which
// object, and answers the code a test sets for that object (0 otherwise).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/periph.h"

namespace zktest {

// One log entry. Two are equal when the names match as text and the pointers hold the same
// address; distinct objects with equal contents differ.
struct HandlerCall {
  std::string handler;
  // Not owned and not dereferenced by the recorder, so an entry may outlast its object; a later
  // object at the same address would then look the same.
  const void* object;  // the dispatching object
  bool operator==(const HandlerCall&) const = default;
};

// Log and codes are separate state: the log grows with each recorded call until Clear, while a
// code stays until AnswerFor replaces it.
class RecordingPeripheral : public GPeripheral {
 public:
  using GPeripheral::GPeripheral;
  // Answers 0 whatever codes are set, and leaves no entry in the log.
  uint32_t GetAlteredFeatures() override { return 0; }
  uint16_t HandleValueAttribute(GValueAttribute* a) override;
  uint16_t HandleStringAttribute(GStringAttribute* a) override;
  uint16_t HandleEnumAttribute(GEnumAttribute* a) override;
  uint16_t HandleRangeAttribute(GRangeAttribute* a) override;
  uint16_t HandleMedia(GMedia* a) override;
  uint16_t HandleTray(GTray* a) override;
  uint16_t HandleTransformAttribute(GTransformAttribute* a) override;
  // The job commands; the job-phase handlers also run the base's.
  uint16_t HandleDocumentStart(GDocumentStart* c) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* c) override;
  // Recorded only, unlike the document and page handlers around it: the base's version is not run.
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* c) override;
  uint16_t HandlePageStart(GPageStart* c) override;
  uint16_t HandlePageEnd(GPageEnd* c) override;
  uint16_t HandleJobAbort(GJobAbort* c) override;
  uint16_t HandleError(GErrorCommand* c) override;
  uint16_t HandlePassThrough(GPassThroughCommand* c) override;
  uint16_t HandleDownloadHeader(GDownloadHeaderCommand* c) override;
  uint16_t HandleColorMap(GColorMap* a) override;
  uint16_t HandleHalftone(GHalftone* a) override;
  uint16_t HandleNeutralGrays(GNeutralGrays* a) override;
  uint16_t HandleEdgeControl(GEdgeControl* a) override;
  uint16_t HandleSRGBColor(GSRGBColor* a) override;
  // Graphics and the attributes of the graphics state.
  uint16_t HandleBrush(GBrush* a) override;
  uint16_t HandleNoBrush(GNoBrush* a) override;
  uint16_t HandlePen(GPen* a) override;
  uint16_t HandleNoPen(GNoPen* a) override;
  uint16_t HandleDashedPen(GDashedPen* a) override;
  uint16_t HandleCap(GCap* a) override;
  uint16_t HandleJoint(GJoint* a) override;
  uint16_t HandleMiterJoint(GMiterJoint* a) override;
  uint16_t HandleClipToPage(GClipToPage* a) override;
  uint16_t HandleClipToPath(GClipToPath* a) override;
  uint16_t HandleClipToRectangle(GClipToRectangle* a) override;
  uint16_t HandleClipToSingleRectangle(GClipToSingleRectangle* a) override;
  uint16_t HandleFillMode(GFillMode* a) override;
  uint16_t HandleRasterOperation(GRasterOperation* a) override;
  uint16_t HandlePath(GPathGraphic* g) override;
  uint16_t HandlePolyBezier(GPolyBezierGraphic* g) override;
  uint16_t HandlePolygon(GPolygonGraphic* g) override;
  uint16_t HandleRectangle(GRectangleGraphic* g) override;
  uint16_t HandleRaster(GRasterGraphic* g) override;
  uint16_t HandleTextString(GTextStringGraphic* g) override;
  uint16_t HandleTextGraphic(GTextGraphic* g) override;
  uint16_t HandleDownloadFace(GDownloadFace* c) override;

  // The code the handlers answer for object.
  void AnswerFor(const void* object, uint16_t code) { codes_[object] = code; }
  // Refers to the live log: later calls extend it and Clear empties it, so copy it to keep a
  // snapshot.
  const std::vector<HandlerCall>& Calls() const { return calls_; }
  // The objects handed to any handler, in call order.
  std::vector<const void*> Objects() const;
  // Leaves codes_ alone, so answers set earlier still hold for the next round of calls.
  void Clear() { calls_.clear(); }

 private:
  // The one place that adds to the log; an override that skips it would be missing from Calls and
  // ignore the test's code.
  uint16_t Record(const char* handler, const void* object);

  std::vector<HandlerCall> calls_;
  // Keyed by object alone, not by handler: an object handed to two handlers gets the same code
  // from both.
  std::map<const void*, uint16_t> codes_;
};

}  // namespace zktest
