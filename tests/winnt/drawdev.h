// A rendering device of the reference printer, enabled, with a document
// and a page open whose printer output goes to memory. The graphics the
// device sends are kept for the test; they go on down the peripheral tree
// only when asked, and a code can stand in for the tree's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/command.h"
#include "platform/engine/engobj.h"
#include "support/memchan.h"
#include "support/teststore.h"
#include "winnt/rdevice.h"

class GDriverServer;
class GOSFactory;

namespace zktest {

class DrawingDevice : public GRenderDevice {
 public:
  explicit DrawingDevice(GPrinterIdentity* identity);
  uint16_t SendCommand(GCommand* command) override;

  // What the device form of text was given (it draws nothing here).
  BOOL TextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
               BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) override;
  struct TextCall {
    RECTL background{};
    std::vector<POINTL> positions;
    RECTL clip{};
    ULONG fore = 0;
    bool extra = false;
    bool opaque = false;
    RECTL firstExtra{};  // the first extra rectangle, when given
    RECTL opaqueBox{};
  };
  std::vector<TextCall> texts;

  // A watermark chosen in the job's settings: when set, the document state
  // takes a copy as its selected entry (key 379). With a maker, the device
  // also answers the watermark filter's requests: a font token (counted
  // while held) and the maker's graphic for the mark's colour.
  std::unique_ptr<MPersistentObject> chosenWatermark;
  std::function<GGraphic*(const GRGBColor& colour)> watermarkMaker;
  int watermarkFontsHeld = 0;
  MPersistentObject* FindStoredEntry(uint32_t key) override;
  GFont* MakeWatermarkFont(const GWatermarkDescription& description, const GShortPoint& pageSize,
                           int32_t& fontValue) override;
  void ReleaseWatermarkFont(GFont*& font) override;
  GGraphic* MakeWatermarkGraphic(const RWWString& text, GFont* font, int32_t fontValue, const GRGBColor& colour,
                                 const GMedia& medium, int16_t value387) override;

  std::vector<GCommandRef> graphics;
  // The bytes of every pass-through command sent, in order (they go on).
  std::vector<std::string> raw;
  bool forward = false;  // graphics also go to the tree
  uint16_t answer = 0;   // when not 0, graphics are answered with it instead
  using GJobSettingsContext::SetJobState;
};

// One at a time: it makes the process's printer store and services.
class DrawingFixture {
 public:
  // The reference printer of the back end (PCL 5 unless asked).
  explicit DrawingFixture(int backEnd = 0);
  ~DrawingFixture();
  DrawingFixture(const DrawingFixture&) = delete;
  DrawingFixture& operator=(const DrawingFixture&) = delete;

  // Enables the device with the graphics mode (job setting 255), in two
  // levels (job setting 296 monochrome) when asked, else in colour, and
  // opens a document and a page, at the resolution (dpi) when given;
  // empty when all went well, else what failed.
  std::string Open(int16_t graphicsMode = 1, bool twoLevel = false, int16_t resolution = 0);
  // Ends the page and the document; false when either failed.
  bool Close();

  DrawingDevice& Device() { return *device_; }
  SURFOBJ* Surface() const { return surfaceObject_; }
  const std::string& Output() const { return provider_.log->bytes; }

  // Engine objects made for a test and freed with the fixture.
  PATHOBJ* Path();
  CLIPOBJ* RectClip(const std::vector<RECTL>& rects);
  CLIPOBJ* PathClip(PATHOBJ* outline, FLONG mode, const RECTL& area);
  BRUSHOBJ* SolidBrush(ULONG rgb);
  // A hatch brush the device realises through its own entry; the engine
  // paints it in cells of cell pixels.
  BRUSHOBJ* HatchBrush(ULONG style, ULONG line, ULONG back, LONG cell = 1);
  // A pattern brush without a driver to realise it.
  BRUSHOBJ* UnrealisableBrush();

 private:
  MemoryProvider provider_;
  TestStore store_;
  GOSFactory* factory_ = nullptr;
  GDriverServer* server_ = nullptr;
  HANDLE handle_ = nullptr;
  int32_t serverHandle_ = 0;
  DrawingDevice* device_ = nullptr;  // the server's
  DeviceRecord record_;
  char hdev_ = 0;
  HSURF surface_ = nullptr;
  SURFOBJ* surfaceObject_ = nullptr;
  bool open_ = false;
  std::vector<PATHOBJ*> paths_;
  std::vector<CLIPOBJ*> clips_;
  std::vector<zkeng::Brush*> brushes_;
  std::vector<HSURF> bitmaps_;
  std::vector<zkeng::Xlate*> xlates_;
};

// Engine path coordinates (28.4 fixed point) of whole pixels.
constexpr FIX Fix(LONG pixels) { return pixels * 16; }
// A closed figure through the points (pixels), in their order.
void Polygon(PATHOBJ* path, const std::vector<POINTL>& points);

}  // namespace zktest
