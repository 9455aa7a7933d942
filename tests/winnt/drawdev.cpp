/*
 * Puts a rendering device on an open page and records what it is asked to draw or send. The
 * fixture writes the printer's model, takes a device from the driver server, enables it and starts
 * a document; drawing calls then end in the device's SendCommand, which keeps the graphics and raw
 * bytes for the test to look at. Brushes find their way back to the device through one global
 * pointer, so two fixtures must not live at once. Open has to succeed before a test draws, and the
 * destructor undoes whatever Open got done.
 */
#include "drawdev.h"

#include "config/valattr.h"
#include "jobstream/graphic.h"
#include "jobstream/passthru.h"
#include "model/refmodel.h"
#include "platform/spooler/winspool.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "support/teststore.h"
#include "winnt/rdosfact.h"

namespace zktest {

namespace {

// Realize is a plain function with no argument that names the device, so it finds it here. The
// fixture's constructor sets the pointer and its destructor clears it; while it is null, realising
// fails with FALSE.
DrawingDevice* g_realizer = nullptr;

BOOL Realize(BRUSHOBJ* brush, SURFOBJ*, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* xlate,
             ULONG hatch) {
  return g_realizer ? g_realizer->RealizeBrush(brush, pattern, mask, xlate, hatch) : FALSE;
}

// The rendering library's services, making test devices.
class DrawingFactory : public GRenderOSFactoryNT {
 public:
  // The fixture casts the server's device to DrawingDevice, which works because the device is made
  // here. The null check must come first, as the constructor reads the identity at once.
  GDriverServices* CreateRenderDevice(GPrinterIdentity* identity) override {
    return identity ? new DrawingDevice(identity) : nullptr;
  }
};

}  // namespace

DrawingDevice::DrawingDevice(GPrinterIdentity* identity)
    : GRenderDevice(identity->GetPrinterHandle(), identity->GetPrinterName(),
                    identity->GetDriverName(), identity->GetPortName(), identity->GetValue()) {}

uint16_t DrawingDevice::SendCommand(GCommand* command) {
  if (command && command->IsKindOf(GPassThroughCommand::kClassId)) {
    // Recorded once sent: raw data still held ahead of it goes first.
    const auto* pass = static_cast<GPassThroughCommand*>(command);
    // Copied before the base class gets the command, so the record needs nothing of it afterwards.
    std::string bytes(reinterpret_cast<const char*>(pass->GetData()), pass->GetLength());
    const uint16_t code = GRenderDevice::SendCommand(command);
    raw.push_back(std::move(bytes));
    return code;
  }
  // A null command also takes this way: the base class decides what to answer.
  if (!command || !command->IsKindOf(GGraphic::kKindId)) {
    return GRenderDevice::SendCommand(command);
  }
  // Kept beyond the call, as a filter that spools pages keeps them.
  command->OwnData();
  graphics.emplace_back(command);
  // A set answer wins over forward: the graphic is recorded but does not reach the tree. With
  // neither set, the caller gets 0.
  if (answer != 0) return answer;
  return forward ? GRenderDevice::SendCommand(command) : 0;
}

// Returns TRUE without drawing, so a test sees just the arguments. Absent ones leave the record's
// defaults; a missing foreground brush is recorded as 0, the same as a brush of colour 0.
BOOL DrawingDevice::TextOut(STROBJ* str, FONTOBJ*, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                            BRUSHOBJ* fore, BRUSHOBJ*, POINTL*, MIX) {
  TextCall call;
  if (str) {
    call.background = str->rclBkGround;
    for (ULONG i = 0; str->pgp && i < str->cGlyphs; ++i) call.positions.push_back(str->pgp[i].ptl);
  }
  if (clip) call.clip = clip->rclBounds;
  call.fore = fore ? fore->iSolidColor : 0;
  call.extra = extra != nullptr;
  call.opaque = opaque != nullptr;
  if (extra) call.firstExtra = extra[0];
  if (opaque) call.opaqueBox = *opaque;
  texts.push_back(call);
  return TRUE;
}

// With a watermark chosen, whatever key is asked gets a fresh copy carrying that key. The chosen
// object itself stays with the device, so it can answer again.
MPersistentObject* DrawingDevice::FindStoredEntry(uint32_t key) {
  if (!chosenWatermark) return GRenderDevice::FindStoredEntry(key);
  MPersistentObject* copy = chosenWatermark->DeepCopy();
  copy->SetKey(key);
  return copy;
}

GFont* DrawingDevice::MakeWatermarkFont(const GWatermarkDescription& description, const GShortPoint& pageSize,
                                        int32_t& fontValue) {
  if (!watermarkMaker) return GRenderDevice::MakeWatermarkFont(description, pageSize, fontValue);
  // Counts up here and down in ReleaseWatermarkFont, so 0 at the end means each font was handed
  // back.
  ++watermarkFontsHeld;
  // The filter only hands the font back: a token will do.
  static char token = 0;
  return reinterpret_cast<GFont*>(&token);
}

void DrawingDevice::ReleaseWatermarkFont(GFont*& font) {
  if (!watermarkMaker) return GRenderDevice::ReleaseWatermarkFont(font);
  // Clearing the reference below makes a second release of it count nothing.
  if (font) --watermarkFontsHeld;
  font = nullptr;
}

GGraphic* DrawingDevice::MakeWatermarkGraphic(const RWWString& text, GFont* font, int32_t fontValue,
                                              const GRGBColor& colour, const GMedia& medium, int16_t value387) {
  if (!watermarkMaker) {
    return GRenderDevice::MakeWatermarkGraphic(text, font, fontValue, colour, medium, value387);
  }
  // Just the colour reaches the maker; the font may be the token from MakeWatermarkFont and must
  // not be read as a GFont.
  return watermarkMaker(colour);
}

DrawingFixture::DrawingFixture(int backEnd) {
  zkmodel::WriteReferenceModel(store_.File("driver.zkd"), static_cast<zkmodel::BackEndKind>(backEnd));
  factory_ = new DrawingFactory;
  server_ = new GDriverServer;
  std::u16string name = TestStore::kPrinter;
  if (!OpenPrinterW(name.data(), &handle_, nullptr)) handle_ = nullptr;
  if (handle_) {
    // Null when the server gives no device or one of another type; Open then reports it, and the
    // destructor skips the device's part.
    device_ = dynamic_cast<DrawingDevice*>(server_->AcquireRenderDevice(
        new GPrinterIdentity(handle_, RWWString(TestStore::kPrinter), 0), serverHandle_));
  }
  g_realizer = device_;
}

// The order matters: the page is closed while the surface is still there, and the surface is
// unlocked before it is disabled. Brushes go before the translations and bitmaps they point to,
// and the device returns to the server before the server is deleted.
DrawingFixture::~DrawingFixture() {
  if (device_) {
    if (open_) Close();
    if (surfaceObject_) EngUnlockSurface(surfaceObject_);
    if (surface_) device_->DisableSurface();
    device_->DisablePDEV();
    if (record_.palette) EngDeletePalette(record_.palette);
  }
  for (PATHOBJ* p : paths_) EngDeletePath(p);
  for (CLIPOBJ* c : clips_) EngDeleteClip(c);
  for (zkeng::Brush* b : brushes_) zkeng::DeleteBrush(b);
  for (zkeng::Xlate* x : xlates_) zkeng::DeleteXlate(x);
  for (HSURF s : bitmaps_) EngDeleteSurface(s);
  if (device_) server_->ReleaseRenderDevice(serverHandle_);
  device_ = nullptr;
  g_realizer = nullptr;
  server_->ClearTables();
  server_->DropSpares();
  delete server_;
  delete factory_;
  if (handle_) ClosePrinter(handle_);
}

std::string DrawingFixture::Open(int16_t graphicsMode, bool twoLevel, int16_t resolution) {
  if (!device_) return "no device: the printer or its model is missing";
  GDIINFO gdi{};
  DEVINFO dev{};
  std::u16string port = TestStore::kPort, name = TestStore::kPrinter;
  auto enable = [&] {
    // Open enables twice on the same record, so the palette of the first time is freed before the
    // second fills it again.
    if (record_.palette) EngDeletePalette(record_.palette);
    record_.palette = nullptr;
    return device_->EnablePDEV(&record_, nullptr, port.data(), 0, nullptr, sizeof gdi,
                               reinterpret_cast<ULONG*>(&gdi), sizeof dev, &dev, &hdev_,
                               name.data(), handle_) == 1;
  };
  // The first enabling is what makes the job's settings reachable; they are changed below and take
  // effect with the second.
  if (!enable()) return "EnablePDEV";
  record_.device = device_;
  record_.serverHandle = static_cast<uint32_t>(serverHandle_);
  // The job's settings as asked, then the device enabled again on them.
  // Where the job finds them, whichever group of the tree holds them.
  auto* mode = dynamic_cast<GValueAttribute*>(device_->JobSetting(255));
  auto* colour = dynamic_cast<GValueAttribute*>(device_->JobSetting(296));
  if (!mode || !colour) return "the job's graphics mode and colour settings";
  mode->SetValue(graphicsMode);
  colour->SetValue(twoLevel ? 3 : 0);
  // Zero or less keeps the resolution the job already has. Otherwise both keys get the same value,
  // so 600 means 600 in each.
  if (resolution > 0) {
    MPersistentObject* group = device_->ResolutionSetting();
    for (const uint32_t key : {323u, 324u}) {
      auto* value = dynamic_cast<GValueAttribute*>(group ? group->FindByKey(key) : nullptr);
      if (!value) return "the job's resolution setting";
      value->SetValue(resolution);
    }
  }
  if (!enable()) return "EnablePDEV on the changed settings";
  if (device_->GetGraphicsMode() != graphicsMode) return "graphics mode";
  device_->CompletePDEV(&hdev_);
  surface_ = device_->EnableSurface();
  if (!surface_) return "EnableSurface";
  surfaceObject_ = EngLockSurface(surface_);
  std::u16string doc = u"Drawing";
  if (!device_->StartDoc(doc.data(), 1)) return "StartDoc";
  if (!device_->StartPage(surfaceObject_)) return "StartPage";
  // Set last, so the destructor calls Close just when both document and page were started.
  open_ = true;
  return "";
}

bool DrawingFixture::Close() {
  // Cleared first, so the destructor does not close again after a failure.
  open_ = false;
  const BOOL page = device_->IsInPage() ? device_->SendPage() : TRUE;
  // Runs even when the page failed, and both results are joined afterwards. A page the test has
  // already ended counts as a success.
  const BOOL doc = device_->EndDoc(0);
  return page && doc;
}

PATHOBJ* DrawingFixture::Path() {
  paths_.push_back(EngCreatePath());
  return paths_.back();
}

CLIPOBJ* DrawingFixture::RectClip(const std::vector<RECTL>& rects) {
  clips_.push_back(&zkeng::CreateRectClip(rects)->co);
  return clips_.back();
}

CLIPOBJ* DrawingFixture::PathClip(PATHOBJ* outline, FLONG mode, const RECTL& area) {
  ZKEngClip* clip = zkeng::CreatePathClip(outline, mode, area);
  // A failed clip is not stored, as the destructor frees each entry without a check.
  if (!clip) return nullptr;
  clips_.push_back(&clip->co);
  return clips_.back();
}

BRUSHOBJ* DrawingFixture::SolidBrush(ULONG rgb) {
  zkeng::Brush* b = zkeng::CreateBrush();
  brushes_.push_back(b);
  b->bo.iSolidColor = rgb;
  return &b->bo;
}

// Call it after Open: the brush takes the locked surface as its target, and before Open that is
// null.
BRUSHOBJ* DrawingFixture::HatchBrush(ULONG style, ULONG line, ULONG back, LONG cell) {
  zkeng::Brush* b = zkeng::CreateBrush();
  brushes_.push_back(b);
  // This value marks a brush as having no solid colour, which sends the driver to realise it.
  b->bo.iSolidColor = 0xFFFFFFFF;
  b->realize = &Realize;
  b->target = surfaceObject_;
  b->hatch = style;
  // What the engine paints the hatch with on a bitmap: the fixture's
  // surfaces hold 0x00RRGGBB pixels.
  b->fore = line;
  b->back = back;
  b->hatchCell = cell;
  // The mask is one bit a pixel, and the table below turns bit 0 into back and bit 1 into line. No
  // pixels are drawn here; the hatch style travels in b->hatch.
  HBITMAP bm = EngCreateBitmap(SIZEL{8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  bitmaps_.push_back(bm);
  b->pattern = EngLockSurface(bm);
  xlates_.push_back(zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, {back, line}));
  b->xlate = xlates_.back();
  return &b->bo;
}

// Neither a realize entry nor a pattern is set, so a test can see what the device does when
// realising gets it nothing.
BRUSHOBJ* DrawingFixture::UnrealisableBrush() {
  zkeng::Brush* b = zkeng::CreateBrush();
  brushes_.push_back(b);
  b->bo.iSolidColor = 0xFFFFFFFF;
  return &b->bo;
}

// Needs at least one point, since the first is read unchecked. Pixel 10 becomes 160 in path units.
// Closing draws the last edge, so the first point need not be repeated.
void Polygon(PATHOBJ* path, const std::vector<POINTL>& points) {
  PATHOBJ_bMoveTo(path, POINTFIX{Fix(points[0].x), Fix(points[0].y)});
  for (size_t i = 1; i < points.size(); ++i) {
    POINTFIX p{Fix(points[i].x), Fix(points[i].y)};
    PATHOBJ_bPolyLineTo(path, &p, 1);
  }
  PATHOBJ_bCloseFigure(path);
}

}  // namespace zktest
