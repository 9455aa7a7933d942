// GPDLGenerator: the common base of the page-description back ends. On top
// of the peripheral composite it keeps what every back end needs during a
// job: the document and scan flags, the nesting of compound graphics, the
// clip-path definition flag, the printer-memory budget for downloaded
// fonts, the device-font list and the output channel taken over or opened
// at the document start; and the operations through which paints and the
// font machinery reach a back end.
#pragma once

#include <cstdint>
#include <memory>

#include "config/devfont.h"
#include "config/grayconv.h"
#include "jobstream/pcomp.h"
#include "jobstream/prnmem.h"

class GColorPaint;
class GDitherMatrix;
class GDriverServices;
class GFontDownloadState;
class GPathGraphic;
class GRasterPaint;

// An object a back end keeps beside its base; the base deletes it.
class GBackEndAuxiliary {
 public:
  virtual ~GBackEndAuxiliary() = default;
};

class GPDLGenerator : public GPeripheralComposite {
 public:
  // Kind only: the back ends are the classes the factory makes.
  static constexpr RWClassID kKindId = 765;
  static constexpr uint32_t kVersion = 1;
  // Configuration value: printer memory in units of 10485 bytes.
  static constexpr uint32_t kMemoryKey = 202;
  static constexpr uint32_t kMemoryUnit = 10485;
  static constexpr uint32_t kDeviceFontListKey = 414;

  GPDLGenerator() = default;
  GPDLGenerator(const RWCString& name, GState* initialState, GConfiguration* configuration,
                uint32_t key, uint32_t addOnListKey = 64, int32_t addOnKind = 6,
                int32_t addOnMode = 2);
  // The flags and the compound depth; no auxiliary objects, services or
  // words, and no channel.
  GPDLGenerator(const GPDLGenerator& other);
  GPDLGenerator& operator=(const GPDLGenerator& other);
  ~GPDLGenerator() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Takes over or opens the channel, marks the document active and resets
  // the printer-memory budget.
  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandlePageStart(GPageStart* command) override;
  uint16_t HandleStringAttribute(GStringAttribute* attribute) override;

  virtual uint32_t ReleasePrinterMemory(uint32_t bytes);
  virtual uint32_t ReservePrinterMemory(uint32_t bytes);
  virtual uint16_t RemoveFont(GFontDownloadState* state) = 0;
  virtual uint16_t SetPenPattern(GRasterPaint* paint) = 0;
  virtual uint16_t SetPenColor(GColorPaint* paint) = 0;
  virtual uint16_t SetBrushPattern(GRasterPaint* paint) = 0;
  virtual uint16_t SetBrushColor(GColorPaint* paint) = 0;
  virtual uint32_t QueryFontSupport(const void* font);
  // Sets *result to null and answers 1 in the base.
  virtual uint32_t FindDeviceFont(const void* metrics, int32_t orientationClass, int32_t nameKind,
                                  void** result, int32_t italic, int32_t weight,
                                  void** description);
  // The ternary raster operation of a binary one (codes 1 to 16, taken
  // modulo 16).
  virtual uint8_t MapBinaryRop(uint16_t code);
  virtual bool HasForbiddenCharacter(const RWCString& text);
  // The name of the header a download-header command of the id sends;
  // false when this back end sends none (the base).
  virtual bool LookupHeader(uint32_t id, RWCString& name);

  bool IsDocumentActive() const { return documentActive_ != 0; }
  bool IsInScan() const { return inScan_ != 0; }
  bool InCompound() const { return compoundDepth_ > 0; }
  bool IsDefiningClipPath() const { return definingClipPath_ != 0; }
  void SetDefiningClipPath(bool defining) { definingClipPath_ = defining ? 1 : 0; }
  // The configuration's device-font list (key 414), or a new empty one
  // kept by the back end when there is none.
  GDeviceFontListComposite* GetDeviceFontList();
  GDriverServices* GetServices() const { return services_; }
  GPrinterMemory& PrinterMemory() { return memory_; }
  // The colour-to-grey conversion the current document's job chose (the
  // fixed one for a document started without a job context): every grey
  // a back end writes comes from it, so that vector colours, images and
  // raster bands agree.
  GGrayConversion JobGrayConversion() const;

 protected:
  // A back end's ProcessCommand: document and page ends reach the add-on
  // peripherals before the back end, every other command after it, and a
  // command the back end failed skips them.
  GCommand* ProcessThroughAddOns(GCommand* command);
  // The job's dither matrix from the configuration's list (330) for the
  // resolutions, with keys A, B and C from the document's 325, 910 and 911,
  // universal when its 1005 and 252 are both 1. Borrowed from the list;
  // null when none fits.
  GDitherMatrix* SelectJobDitherMatrix(GState* document, int16_t xResolution,
                                       int16_t yResolution);
  // The page begins with the initial graphics state (244) under the
  // page's transform, all of it marked pending.
  void BeginPageState(GState* page);
  void SetInScan(bool inScan) { inScan_ = inScan ? 1 : 0; }
  void SetDocumentActive(bool active) { documentActive_ = active ? 1 : 0; }
  int16_t& CompoundDepth() { return compoundDepth_; }
  // Dispatches the path's elements to this back end inside a compound.
  // Stored pages may nest paths and share them between parents: both the
  // depth and the elements one top-level path draws are bounded. Answers
  // the first failure of an element, 0 when none failed.
  uint16_t DispatchPathElements(GPathGraphic* graphic);
  std::unique_ptr<GBackEndAuxiliary>& Auxiliary(int which) { return which == 0 ? auxA_ : auxB_; }
  uint32_t& Word(int which) { return words_[which % 3]; }

 private:
  int32_t documentActive_ = 0;
  int32_t inScan_ = 0;
  std::unique_ptr<GBackEndAuxiliary> auxA_;
  std::unique_ptr<GBackEndAuxiliary> auxB_;
  GDeviceFontListComposite deviceFonts_;
  uint32_t words_[3] = {0, 0, 0};
  int16_t compoundDepth_ = 0;
  int32_t definingClipPath_ = 0;
  int32_t pathDepth_ = 0;
  int32_t pathBudget_ = 0;  // elements a top-level path may still draw
  GDriverServices* services_ = nullptr;  // those of the current document start
  GCountedPtr deviceFontList_;           // the list GetDeviceFontList answered
  GPrinterMemory memory_;
};
