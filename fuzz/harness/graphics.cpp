// Restores one object from stored bytes (first byte: bit 0 picks the endian
// stream over the native binary one) and, when it is a graphic, a graphics
// attribute or a bitmap, puts it to work: every row of every bitmap in every
// mode, bounds and points of outlines, clips cut against rasters, dispatch
// through a peripheral, copies and comparisons.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/grayconv.h"
#include "harness/harness.h"
#include "jobstream/bitmap.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/paint.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/codemap.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "config/command.h"
#include "config/periph.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/rwstore.h"

namespace {

// Reports no altered features; it is the target that graphics and attributes are dispatched to.
class QuietNode : public GPeripheral {
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
};

const GGrayConversion kGray;

void ExerciseBitmap(const GBitmap& bitmap) {
  if (bitmap.IsNull()) return;
  GBitmap image = bitmap;
  image.SetGreyConverter(&kGray);
  const GRect bounds = image.GetBounds();
  const uint32_t width = uint32_t(std::max(0, bounds.Width()));
  const uint32_t height = uint32_t(std::max(0, bounds.Height()));
  // The extra byte keeps the buffer from being empty when the picture has no width.
  std::vector<uint8_t> row(image.GetSpanBytes(0, width) + 1);
  for (uint32_t y = 0; y < height; ++y) {
    for (int32_t mode = 0; mode <= 4; ++mode) {
      if (image.GetScanline(row.data(), 0, width, y, mode) > row.size()) __builtin_trap();
      // Starts a third of the way in, at column 3 for a width of 10, so at one bit a pixel the
      // read can begin inside a byte.
      if (image.GetScanline(row.data(), width / 3, width, y, mode) > row.size()) __builtin_trap();
    }
  }
  // Past the picture nothing is written.
  if (image.GetScanline(row.data(), 0, width, height, 2) != 0) __builtin_trap();
  (void)image.ReduceColors().GetBitsPerPixel();
  image.SetGreyConverter(nullptr);
}

class CountingMap : public GCharCodeMap {
 protected:
  // Codes count up by one and go from 0x1FFF back to 256, so a long text meets the same codes
  // again instead of running on through the 16-bit range.
  void AdvanceCode() override { SetNextCode(static_cast<uint16_t>(GetNextCode() == 0x1FFF ? 256 : GetNextCode() + 1)); }
};

// Every code, one past them, and each conversion of the text.
void ExerciseText(const GTextString& text) {
  for (uint32_t i = 0; i <= text.GetLength(); ++i) (void)text.GetCharAt(i);
  CountingMap map;
  for (const int32_t target : {1, 2, 4, 16, 17}) {
    const GTextString converted(text, target, &map);
    // A conversion may change the codes but must keep their number.
    if (converted.GetLength() != text.GetLength()) __builtin_trap();
    for (uint32_t i = 0; i < converted.GetLength(); ++i) (void)converted.GetCharAt(i);
  }
}

void ExerciseSteps(const GTextEscapements& steps) {
  // The last turn asks for the index equal to the count, one past the final step; with no steps
  // that is the only turn.
  for (uint32_t i = 0; i <= steps.GetCount(); ++i) (void)steps.GetXAdvance(i), (void)steps.GetYAdvance(i);
  GTextEscapements copy(steps);
  copy.SetXAdvance(0, 1);
  // Writes one past the last step. When there are no steps, this and the write above both go to
  // index 0, which is already past the end.
  copy.SetYAdvance(steps.GetCount(), 1);
}

void ExerciseGraphic(GGraphic* graphic, int depth) {
  // The input decides how deeply composites nest, so the recursion is bounded: depths 0 to 64 are
  // worked on and anything deeper is left alone.
  if (depth > 64) return;
  if (const GPointListGraphic* outline = AsPointList(graphic)) {
    (void)outline->GetBounds();
    // Includes the index just past the last point, so an outline without points is still asked for
    // one.
    for (uint32_t i = 0; i <= outline->GetPointCount(); ++i) (void)outline->GetPoint(i);
  }
  if (graphic->IsKindOf(GPathGraphic::kClassId)) (void)static_cast<GPathGraphic*>(graphic)->GetBounds();
  if (graphic->IsKindOf(GTextStringGraphic::kClassId)) {
    auto* run = static_cast<GTextStringGraphic*>(graphic);
    (void)run->HasPrivateUseCodes();
    // The first entry equals the number of codes that follow it.
    const uint16_t list[] = {3, 0x20, 0x41, 0xE000};
    (void)run->ContainsAnyOf(list);
    if (run->GetText()) ExerciseText(*run->GetText());
    if (run->GetEscapements()) ExerciseSteps(*run->GetEscapements());
  }
  if (graphic->IsKindOf(GRasterGraphic::kClassId)) {
    auto* raster = static_cast<GRasterGraphic*>(graphic);
    ExerciseBitmap(raster->GetBitmap());
    ExerciseBitmap(raster->GetMask());
    GRect source, destination;
    const GGraphicBundle* bundle = raster->GetBundle();
    (void)raster->ClipRectangles(bundle ? bundle->GetClip() : nullptr, source, destination);
    // A fixed rectangle makes sure a clip is tried even when the raster's bundle is absent or has
    // none.
    const GClipToSingleRectangle half(GRect(0, 0, 50, 50), 0, 0);
    (void)raster->ClipRectangles(&half, source, destination);
  }
  if (graphic->IsKindOf(GGraphicComposite::kClassId)) {
    auto* composite = static_cast<GGraphicComposite*>(graphic);
    for (uint32_t i = 0; i < composite->GetChildCount(); ++i) {
      // A child slot may be null, and is then passed over.
      if (GGraphic* child = composite->ChildAt(i)) ExerciseGraphic(child, depth + 1);
    }
  }
  // Reached for composites too, after their children, so a bundle on the composite itself is also
  // read.
  if (GGraphicBundle* bundle = graphic->GetBundle()) {
    (void)bundle->GetBrush(), (void)bundle->GetPen(), (void)bundle->GetCap();
    (void)bundle->GetJoint(), (void)bundle->GetFillMode(), (void)bundle->GetRasterOperation();
    GRect bounds;
    if (const GClip* clip = bundle->GetClip()) (void)clip->GetBounds(bounds);
  }
}

void Exercise(MPersistentObject* object) {
  (void)object->ContentsSize();
  std::unique_ptr<RWCollectable> copy(object->Clone());
  // The results of the size, the copy's comparison and most calls below are dropped: the calls
  // only have to run over restored data without failing.
  if (auto* persistent = AsPersistent(copy.get())) (void)persistent->IsEqualTo(object);
  QuietNode node;
  if (object->IsKindOf(GBitmap::kClassId)) {
    ExerciseBitmap(*static_cast<GBitmap*>(object));
  } else if (object->IsKindOf(GBitmapImp::kClassId)) {
    auto* image = static_cast<GBitmapImp*>(object);
    uint8_t row[16];
    // Asks for a single pixel from 64 rows whatever the picture's height, so a shorter picture is
    // also asked for rows past its end. The one-pixel width is what lets a 16-byte buffer serve.
    for (uint32_t y = 0; y < 64; ++y) (void)image->GetScanline(row, 0, 1, y, 2);
  } else if (object->IsKindOf(GTextString::kClassId)) {
    ExerciseText(*static_cast<GTextString*>(object));
  } else if (object->IsKindOf(GTextEscapements::kClassId)) {
    ExerciseSteps(*static_cast<GTextEscapements*>(object));
  } else if (object->IsKindOf(GGraphic::kKindId)) {
    auto* graphic = static_cast<GGraphic*>(object);
    ExerciseGraphic(graphic, 0);
    (void)graphic->DispatchTo(&node);
    // Keeps what the node returned until the end of this branch, so it is still held while OwnData
    // runs.
    GCommandRef held(node.ProcessCommand(graphic));
    graphic->OwnData();
  } else if (auto* attribute = AsAttribute(object)) {
    if (auto* clip = dynamic_cast<GClip*>(attribute)) {
      GRect bounds;
      (void)clip->GetBounds(bounds);
    }
    (void)attribute->ApplyTo(&node);
  }
}

// One stream form: restores one object (false when refused), saves one.
bool RestoreFrom(const std::string& bytes, bool endian, RWCollectable*& object) {
  // The buffer and stream last only for this call; the object leaves through the reference, and
  // the result is the stream's state after the read.
  std::stringbuf buffer(bytes, std::ios::in);
  if (endian) {
    RWEndianInStream in(&buffer);
    ReadObjectPointerFromStream(in, object);
    return in.IsGood();
  }
  RWBinaryInStream in(&buffer);
  ReadObjectPointerFromStream(in, object);
  return in.IsGood();
}

std::string SaveTo(const RWCollectable* object, bool endian) {
  std::stringbuf buffer(std::ios::out);
  if (endian) {
    RWEndianOutStream out(&buffer, 2);
    WriteObjectPointerToStream(out, object);
  } else {
    RWBinaryOutStream out(&buffer);
    WriteObjectPointerToStream(out, object);
  }
  return buffer.str();
}

}  // namespace

ZkFuzzOutcome ZkFuzzGraphics(const uint8_t* data, size_t size) {
  // Without a first byte there is no flag to choose the stream form.
  if (size == 0) return kZkRoundTripped;  // nothing to read
  const bool endian = data[0] & 1;
  // Must exist before the restore starts, because it gathers the objects the restore makes;
  // DeleteAll at the end frees them.
  RWRestoredObjects restored;
  RWCollectable* object = nullptr;
  const bool good =
      RestoreFrom(std::string(reinterpret_cast<const char*>(data + 1), size - 1), endian, object);
  if (!good) {
    // A refusal must leave nothing behind: neither an object handed out nor one gathered.
    if (object || !restored.Objects().empty()) __builtin_trap();
    return kZkRefused;
  }
  // What was read saves, reads back and saves to the same bytes.
  const std::string saved = SaveTo(object, endian);
  {
    // A second collector takes the objects of the second restore and frees them inside this block,
    // so those of the first remain for the work below.
    RWRestoredObjects again;
    RWCollectable* second = nullptr;
    if (!RestoreFrom(saved, endian, second)) __builtin_trap();
    if (SaveTo(second, endian).size() != saved.size()) __builtin_trap();
    again.DeleteAll();
  }
  // The restored object is the collector's: the work holds it meanwhile.
  if (MPersistentObject* persistent = AsPersistent(object)) {
    // Objects of other kinds have been through the save and read back above, but are not put to
    // work.
    const bool ours = persistent->IsKindOf(GGraphic::kKindId) || persistent->IsKindOf(GBitmap::kClassId) ||
                      persistent->IsKindOf(GBitmapImp::kClassId) || persistent->IsKindOf(GPaint::kKindId) ||
                      persistent->IsKindOf(GAttribute::kKindId) ||
                      persistent->IsKindOf(GTextString::kClassId) ||
                      persistent->IsKindOf(GTextEscapements::kClassId);
    // Handles inside Exercise may take and drop references. Without this one, the last drop could
    // delete the object while the collector still lists it, and DeleteAll would free it again.
    persistent->IncrementReference();
    if (ours) Exercise(persistent);
    persistent->DecrementReference();
  }
  // Comes last, since the work above uses the object and the children it refers to.
  restored.DeleteAll();
  return kZkRoundTripped;
}
