// GJobSettingsContext: what one print job needs between the rendering
// engine and the peripheral tree: the job's settings resolved at its start,
// the document and page state, the factory of the job's commands and their
// sending into the tree with the check of the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/gpoint.h"
#include "config/grayconv.h"
#include "config/periph.h"
#include "jobstream/ftdtabse.h"
#include "rw/wstring.h"
#include "services/drvsrvcs.h"

class GClip;
class GFont;
class GFontCache;
class GGraphic;
class GRGBColor;
struct GWatermarkDescription;
class GCustomMediaSize;
class GCommand;
class GGraphicBundle;
class GPathGraphic;
class GDocumentEnd;
class GDocumentStart;
class GMedia;
class GPageEnd;
class GPageStart;
class GState;

class GCommandGate;

// What may be attached to the command gate to refuse commands.
class GCommandGateDelegate {
 public:
  virtual ~GCommandGateDelegate();
  // Called when attached, with the gate and the attach argument.
  virtual void Attached(GCommandGate& gate, void* argument) = 0;
  // A non-zero code refuses the command.
  virtual uint16_t Ask(const GCommand* command) = 0;
  virtual int32_t Forward(void* argument) = 0;
  virtual int32_t Forward(void* a, void* b, void* c, void* d) = 0;
  virtual int32_t Test() = 0;
  // True when it stays attached after being asked to go.
  virtual bool KeepOnDetach() = 0;
};

// Remembers at most one command, which then passes once unchecked; any
// other command is asked of the delegate, when there is one.
class GCommandGate {
 public:
  GCommandGate() = default;
  GCommandGate(const GCommandGate&) = delete;
  GCommandGate& operator=(const GCommandGate&) = delete;
  ~GCommandGate();

  // 0 to send; the remembered command is forgotten when it passes.
  uint16_t Ask(const GCommand* command);
  void Remember(const GCommand* command) { remembered_ = command; }
  bool HasRemembered() const { return remembered_ != nullptr; }

  // Takes delegate over (the one held before is deleted) and tells it.
  void Attach(GCommandGateDelegate* delegate, void* argument);
  // 1: the delegate declined to stay and was deleted (or there was none);
  // 2: it stays.
  int32_t Detach();
  int32_t Forward(void* argument);
  int32_t Forward(void* a, void* b, void* c, void* d);
  // The delegate's test; 0 without one.
  int32_t Test();
  bool HasDelegate() const { return delegate_ != nullptr; }

 private:
  const GCommand* remembered_ = nullptr;
  GCommandGateDelegate* delegate_ = nullptr;
};

class GJobSettingsContext : public virtual GDriverServices, public GFontOwner {
 public:
  // No document is pending when its start is demanded.
  static constexpr uint16_t kNoDocumentPending = 403;
  static constexpr int32_t kJobFailed = 3;

  GJobSettingsContext();
  ~GJobSettingsContext() override;

  // Resolves the job's flags from its settings, the printer and the
  // application flags; 0.
  virtual int32_t BeginJob();
  // 2: weighted, 1: tables, else fixed (also without the blocks).
  virtual void SetColorMode(int32_t mode);
  virtual uint32_t GetServerHandle() = 0;
  // The watermark filter's requests: no library draws watermarks this way
  // (they come through the rendering device's watermark escape).
  virtual GFont* MakeWatermarkFont(const GWatermarkDescription& description,
                                   const GShortPoint& pageSize, int32_t& fontValue);
  virtual void ReleaseWatermarkFont(GFont*& font);
  virtual GGraphic* MakeWatermarkGraphic(const RWWString& text, GFont* font, int32_t fontValue,
                                         const GRGBColor& colour, const GMedia& medium,
                                         int16_t value387);
  virtual int32_t CheckAbort() { return abort_; }
  virtual void SetAbort() { abort_ = 1; }
  // The output name of the document; the services' own port name stays
  // reachable through GDriverServices (the rendering device answers the
  // spooler's port here).
  virtual const RWWString& GetPortName() { return outputName_; }

  virtual GState* MakeDocumentState();
  // The document's medium is one neither the printer nor a person turns:
  // it prints one-sided whatever its settings ask (from MakeDocumentState).
  bool DocumentUnturned() const { return unturned_; }
  virtual GDocumentStart* MakeDocumentStart(const RWWString& document, const RWWString& output);
  virtual GDocumentEnd* MakeDocumentEnd();
  virtual GPageStart* MakePageStart();
  virtual GPageEnd* MakePageEnd();
  // A copy of the listed medium for the paper id, or null.
  virtual GMedia* GetMediaForPaper(int16_t paperId);
  virtual GMedia* GetMediaForPaperAt(int16_t paperId, int16_t orientation, int16_t xResolution,
                                     int16_t yResolution);

  // Sends raw bytes (borrowed) for the language; with state they carry a
  // graphics bundle marking them raw; remember lets them pass the gate.
  virtual uint16_t SendRawBytes(const uint8_t* data, uint32_t length, uint16_t language,
                                bool withState, bool remember, bool unchecked);
  // When pages are scaled and the current page has no factors yet, sends
  // the pending page start to get them.
  virtual uint16_t EnsurePageScale();
  bool IsPageScaling() const { return pageScaling_ != 0; }
  GPageScale GetPageScaleFactors() const { return pageScale_; }

  // Records the names of a document the engine started.
  void BeginDocument(const RWWString& document, const RWWString& output);
  // Marks a page as started by the engine; it is sent with the next command.
  void BeginPage() { pagePending_ = 1; }

  virtual uint16_t SendPendingPageStart();
  virtual uint16_t CheckBeforeSend() = 0;
  // Takes command over.
  virtual uint16_t SendCommand(GCommand* command);
  virtual uint16_t SendAndCheck(GCommand* command);
  // requested is clamped and written back; answers the previous count.
  virtual int32_t SetCopyCount(int32_t& requested);
  virtual void ReconcileSettings();
  virtual uint16_t SendPendingDocumentStart();

  // Replaces medium by one of the same size whose margins are those of
  // settings attributes 501 and 502 (ten-thousandths of an inch) on both sides.
  virtual void MakeSymmetricMedia(GMedia& medium);
  // Turns a listed medium to the orientation (0, 90, 180, 270); a medium
  // that cannot be found turned stays as it was. The key is kept.
  void SetMediaOrientation(GMedia& medium, int32_t orientation);
  // The selected-entry group (key 379); owned by the caller.
  virtual MPersistentObject* GetSelectedEntry();
  // A copy, under the key, of the stored entry (list 378 of group 366)
  // named by the job's selection (383 of group 379 of group 364), with the
  // selection's 382 and 381 added; null when none is named or found.
  virtual MPersistentObject* FindStoredEntry(uint32_t key);
  virtual bool HasSelectedEntry();

  // Releases the job's font records and the font-state files written.
  virtual void ReleaseFonts();

  // Path bracket: levels of paths the renderer builds; answers the count.
  virtual int32_t OpenPath();
  virtual int32_t ClosePath(int32_t argument);
  // 0 / 1: save / restore the graphics values; 2 / 3: the path becomes the
  // clip; any other action answers 0.
  virtual int32_t PathAction(int32_t argument, int32_t action);
  // Takes the finished outermost path over.
  virtual void TakeFinishedPath(GPathGraphic* path) = 0;
  virtual bool IsClosedFigure(int32_t argument) = 0;
  virtual void SaveLineState();
  virtual void RestoreLineState();
  void SetLineState(int32_t cap, int32_t joint, float miterLimit);

  // Moves the carried device attributes of source's group 362 into target's.
  static void CarrySettings(GJobSettingsContext& target, GJobSettingsContext& source);

  void InvalidateCaches(const GPrinterIdentity* identity) override;
  int32_t FreeMemory() override;

  // GFontOwner: the handle is known once the job has a server handle.
  uint32_t GetFontOwnerHandle() const override { return fontHandle_; }
  GFontDatabase* GetFontDatabase() override { return fonts_.get(); }

  GGraphicBundle* GetCurrentBundle() const { return bundle_.get(); }
  GPathGraphic* GetCurrentPath() const { return path_; }
  int32_t GetPathLevels() const { return pathLevels_; }

  // The settings group with the key (borrowed), or null.
  MPersistentObject* SettingsGroup(uint32_t key);
  // A setting of the settings group (362 document, 364 job, 365 device):
  // its child with the key, else the child of the settings tree's top with
  // the key (a model may keep its settings there); borrowed, or null.
  // Every reader of the job's settings goes through this one lookup.
  MPersistentObject* GroupSetting(uint32_t group, uint32_t key);
  MPersistentObject* DocumentSetting(uint32_t key) { return GroupSetting(362, key); }
  MPersistentObject* JobSetting(uint32_t key) { return GroupSetting(364, key); }
  // The value of such a setting; fallback when it is missing or no value.
  int16_t SettingValue(uint32_t group, uint32_t key, int16_t fallback);
  int16_t JobValue(uint32_t key, int16_t fallback) { return SettingValue(364, key, fallback); }
  // The job's resolution group (323, 324), or null.
  MPersistentObject* ResolutionSetting() { return DocumentSetting(249); }

  bool UseRasterGraphics(bool argument) const;
  int16_t GetGraphicsMode() const { return graphicsMode_; }
  int32_t GetTextBlack() const { return textBlack_; }
  // The clip-capability pair: the back end clips to paths (first) and, in
  // vector mode, to complex regions (second).
  bool HasClipCapability() const { return clipCapability_[0] != 0; }
  bool AllowsClipPaths() const { return clipCapability_[1] != 0; }
  // The clip an application set through the path bracket, or null.
  const GClip* GetApplicationClip() const { return clip_.get(); }
  // Solid text colours print black.
  bool IsTextBlack() const { return textBlack_ != 0; }
  // The two capability flags resolved at job start.
  int32_t GetCapabilityFirst() const { return clipCapability_[0]; }
  int32_t GetCapabilitySecond() const { return clipCapability_[1]; }
  virtual int32_t GetPostScriptOption() const { return postScriptOption_; }
  int16_t GetPostScriptA() const { return postScriptA_; }
  int16_t GetPostScriptB() const { return postScriptB_; }
  // 1 from attribute 296 value 0, 2 from value 3, else 0.
  int16_t GetValue296() const { return value296_; }
  uint32_t GetPerPageValue() const { return perPage_; }
  // The per-page value is the tree's altered features, 0x8000 while they
  // are not known.
  static constexpr uint32_t kFeaturesUnknown = 0x8000;
  void SetPerPageValue(uint32_t value) { perPage_ = value; }
  // Drawing the variable-data escapes suppress (block transfers, text).
  int32_t GetSuppressDrawing() const { return suppressDrawing_; }
  void SetSuppressDrawing(int32_t suppress) { suppressDrawing_ = suppress; }
  // The first per-document counter (carried in the document state as 600).
  int32_t GetDocumentCounter() const { return further_[0]; }
  void SetDocumentCounter(int32_t value) { further_[0] = value; }
  void SetPageFlag(int32_t flag) { pageFlag_ = flag; }
  int32_t GetPageFlag() const { return pageFlag_; }
  GFontCache* GetFontCache() const { return fontCache_.get(); }
  // The colour of the graphics defaults, as the job now holds it.
  const GRGBColor& GetCurrentColor() const;
  int32_t GetFlag293() const { return flag293_; }
  int16_t GetBackEndClass() const { return backEndClass_; }
  int32_t GetPassThrough() const { return passThrough_; }
  int32_t GetJobState() const { return jobState_; }
  int32_t IsDocumentOpen() const { return documentOpen_; }
  int32_t IsPageOpen() const { return pageOpen_; }
  uint32_t GetPageCounter() const { return pageCounter_; }
  int32_t IsDocumentPending() const { return documentPending_; }
  const RWWString& GetDocumentName() const { return documentName_; }
  const RWWString& GetOutputName() const { return outputName_; }
  const GGrayConversion& GetGrayConversion() const { return gray_; }
  GCommandGate& Gate() { return gate_; }

 protected:
  // Capability bit b of attribute c of the printer configuration's group
  // 112; exists tells whether the attribute is there.
  bool Capability(uint32_t attribute, uint32_t bit, bool* exists = nullptr);
  // The value of value attribute key of group, or fallback when absent.
  static int16_t ValueOf(const MPersistentObject* group, uint32_t key, int16_t fallback);
  // The custom size with the id in the settings' list 276, or null.
  const GCustomMediaSize* FindCustomSize(int16_t id);
  // How many pages belong to the first sheet: 1 or 2.
  uint32_t FirstSheetPages();
  void SetMediaDeviceName(GState* state);
  // Registers the job's fonts under its server handle once it has one.
  void RegisterFonts();
  void DropPaths();
  // The current path of an open bracket, made when there is none.
  GPathGraphic* CollectingPath();
  // Puts clip (taken over) into the current bundle under key 177.
  void SetClip(GClip* clip);
  // The document and job state the rendering device steps through.
  void SetJobState(int32_t state) { jobState_ = state; }
  void SetDocumentPending(int32_t pending) { documentPending_ = pending; }
  void SetDocumentOpen(int32_t open) { documentOpen_ = open; }
  void ClearDocumentCounters() { further_[0] = further_[1] = 0; }

  struct LineState {
    int32_t cap;
    int32_t joint;
    float miterLimit;
    int32_t further;
    std::shared_ptr<GClip> clip;
  };

 private:
  // The child of the settings tree's top with the key, or null.
  MPersistentObject* TopSetting(uint32_t key);

  int32_t documentPending_ = 0;
  bool unturned_ = false;
  int32_t documentOpen_ = 0;
  RWWString documentName_;
  RWWString outputName_;
  int32_t jobState_ = 0;
  int32_t pageOpen_ = 0;
  int32_t pagePending_ = 0;
  int32_t further_[2] = {0, 0};
  GCommandGate gate_;
  GGrayConversion gray_;
  uint32_t pageCounter_ = 0;
  int32_t flag293_ = 0;
  int32_t textBlack_ = 0;
  int32_t clipCapability_[2] = {0, 0};
  int16_t graphicsMode_ = 1;
  int16_t postScriptA_ = -1;
  int16_t postScriptB_ = 0;
  int32_t abort_ = 0;
  int32_t pageFlag_ = 0;
  int16_t value296_ = 0;
  int16_t backEndClass_ = 0;
  uint32_t perPage_ = 0x8000;
  int32_t suppressDrawing_ = 0;
  int32_t passThrough_ = 0;
  int32_t postScript_ = 0;
  int32_t treeUsed_ = 0;
  // Set by the first failed answer of a document; later sends are refused.
  int32_t failed_ = 0;
  uint16_t lastError_ = 0;
  std::unique_ptr<GFontCache> fontCache_;
  std::unique_ptr<GFontDatabase> fonts_;
  std::unique_ptr<GRGBColor> color_;
  uint32_t fontHandle_ = 0;
  int32_t cap_ = 0;
  int32_t joint_ = 1;
  float miterLimit_ = 10.0f;
  int32_t bundleCap_ = -1;
  int32_t bundleJoint_ = -1;
  float bundleMiter_ = -1.0f;
  int16_t pathLevels_ = 0;
  GPathGraphic* path_ = nullptr;
  std::vector<GPathGraphic*> pathStack_;
  std::vector<LineState> lineStack_;
  std::shared_ptr<GClip> clip_;
  std::unique_ptr<GGraphicBundle> bundle_;
  int32_t postScriptOption_ = 0;
  int32_t pageScaling_ = 0;
  GPageScale pageScale_{1.0f, 1.0f};
  int32_t pageScaleFlag_ = 0;
  uint32_t pageScaleNumber_ = 0;
  std::unique_ptr<GState> scaleDocument_;
};
