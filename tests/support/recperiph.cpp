/*
 * Turns handler calls into a log of names and object addresses, and picks each return code by the
 * object's address. Every handler goes through Record, which appends to calls_ and then looks in
 * codes_, filled beforehand through AnswerFor. The document, page and job-abort handlers also call
 * the base class and merge the two codes; the others stop after Record. A test sets its codes
 * before dispatching, then reads Calls or Objects.
 */
#include "support/recperiph.h"

#include "config/colorattr.h"
#include "config/enumattr.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/dlface.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/rgraphic.h"

namespace zktest {

// Logs before looking up the code, so a handler told to fail still shows in the log. find is used
// because operator[] would insert an entry for each object seen. After AnswerFor(&a, 5), a call
// with &a returns 5 and one with &b returns 0.
uint16_t RecordingPeripheral::Record(const char* handler, const void* object) {
  calls_.push_back({handler, object});
  const auto it = codes_.find(object);
  return it == codes_.end() ? 0 : it->second;
}

// Repeats are kept: an object dispatched twice appears twice, so the result matches Calls() index
// for index.
std::vector<const void*> RecordingPeripheral::Objects() const {
  std::vector<const void*> objects;
  for (const HandlerCall& call : calls_) objects.push_back(call.object);
  return objects;
}

// The name is written out by hand here, and entries compare it as text, so renaming a handler
// means changing its string too.
uint16_t RecordingPeripheral::HandleValueAttribute(GValueAttribute* a) {
  return Record("HandleValueAttribute", a);
}
uint16_t RecordingPeripheral::HandleStringAttribute(GStringAttribute* a) {
  return Record("HandleStringAttribute", a);
}
uint16_t RecordingPeripheral::HandleEnumAttribute(GEnumAttribute* a) {
  return Record("HandleEnumAttribute", a);
}
uint16_t RecordingPeripheral::HandleRangeAttribute(GRangeAttribute* a) {
  return Record("HandleRangeAttribute", a);
}
uint16_t RecordingPeripheral::HandleMedia(GMedia* a) { return Record("HandleMedia", a); }
uint16_t RecordingPeripheral::HandleTray(GTray* a) { return Record("HandleTray", a); }
uint16_t RecordingPeripheral::HandleTransformAttribute(GTransformAttribute* a) {
  return Record("HandleTransformAttribute", a);
}

// Recorded first, so that the base's work (job phase, channel abort) runs
// whatever code the test sets.
#define ZK_RECORD_AND_RUN_BASE(Handler, Type)          \
  uint16_t RecordingPeripheral::Handler(Type* c) {     \
    const uint16_t code = Record(#Handler, c);         \
    const uint16_t base = GPeripheral::Handler(c);     \
    return code != 0 ? code : base;                    \
  }
// A nonzero code from the test wins, otherwise the base's stands: 7 set and 0 from the base gives
// 7, 0 set and 3 from the base gives 3. Setting 0 therefore cannot hide a nonzero code of the
// base.
ZK_RECORD_AND_RUN_BASE(HandleDocumentStart, GDocumentStart)
ZK_RECORD_AND_RUN_BASE(HandleDocumentEnd, GDocumentEnd)
ZK_RECORD_AND_RUN_BASE(HandlePageStart, GPageStart)
ZK_RECORD_AND_RUN_BASE(HandlePageEnd, GPageEnd)
ZK_RECORD_AND_RUN_BASE(HandleJobAbort, GJobAbort)
#undef ZK_RECORD_AND_RUN_BASE

uint16_t RecordingPeripheral::HandleError(GErrorCommand* c) { return Record("HandleError", c); }
uint16_t RecordingPeripheral::HandlePassThrough(GPassThroughCommand* c) {
  return Record("HandlePassThrough", c);
}
uint16_t RecordingPeripheral::HandleDownloadHeader(GDownloadHeaderCommand* c) {
  return Record("HandleDownloadHeader", c);
}
uint16_t RecordingPeripheral::HandleColorMap(GColorMap* a) { return Record("HandleColorMap", a); }
uint16_t RecordingPeripheral::HandleHalftone(GHalftone* a) { return Record("HandleHalftone", a); }
uint16_t RecordingPeripheral::HandleNeutralGrays(GNeutralGrays* a) {
  return Record("HandleNeutralGrays", a);
}
uint16_t RecordingPeripheral::HandleEdgeControl(GEdgeControl* a) {
  return Record("HandleEdgeControl", a);
}
uint16_t RecordingPeripheral::HandleSRGBColor(GSRGBColor* a) { return Record("HandleSRGBColor", a); }

// Graphics and the attributes of the graphics state: recorded only.
#define ZK_RECORD(Handler, Type) \
  uint16_t RecordingPeripheral::Handler(Type* o) { return Record(#Handler, o); }
// The logged name comes from the macro argument, so it cannot drift from the method's name. The
// base's version is not called, so whatever it would do for these objects does not happen.
ZK_RECORD(HandleBrush, GBrush)
ZK_RECORD(HandleNoBrush, GNoBrush)
ZK_RECORD(HandlePen, GPen)
ZK_RECORD(HandleNoPen, GNoPen)
ZK_RECORD(HandleDashedPen, GDashedPen)
ZK_RECORD(HandleCap, GCap)
ZK_RECORD(HandleJoint, GJoint)
ZK_RECORD(HandleMiterJoint, GMiterJoint)
ZK_RECORD(HandleClipToPage, GClipToPage)
ZK_RECORD(HandleClipToPath, GClipToPath)
ZK_RECORD(HandleClipToRectangle, GClipToRectangle)
ZK_RECORD(HandleClipToSingleRectangle, GClipToSingleRectangle)
ZK_RECORD(HandleFillMode, GFillMode)
ZK_RECORD(HandleRasterOperation, GRasterOperation)
ZK_RECORD(HandlePath, GPathGraphic)
ZK_RECORD(HandlePolyBezier, GPolyBezierGraphic)
ZK_RECORD(HandlePolygon, GPolygonGraphic)
ZK_RECORD(HandleRectangle, GRectangleGraphic)
ZK_RECORD(HandleTextString, GTextStringGraphic)
ZK_RECORD(HandleRaster, GRasterGraphic)
ZK_RECORD(HandleDownloadFace, GDownloadFace)
ZK_RECORD(HandleTextGraphic, GTextGraphic)
ZK_RECORD(HandleManualDuplexFirstHalf, GManualDuplexFirstHalf)
#undef ZK_RECORD

}  // namespace zktest
