// GJobSettingsContext: what one print job needs between the rendering
// engine and the peripheral tree: the job's settings resolved at its start,
// the document and page state, the factory of the job's commands and their
// sending into the tree with the check of the answer.
#pragma once

#include <cstdint>

#include "config/grayconv.h"
#include "rw/wstring.h"
#include "services/drvsrvcs.h"

class GCommand;
class GDocumentEnd;
class GDocumentStart;
class GMedia;
class GPageEnd;
class GPageStart;
class GState;

// Remembers at most one command, which then passes once unchecked.
class GCommandGate {
 public:
  // 0 to send; the remembered command is forgotten when it passes.
  uint16_t Ask(const GCommand* command);
  void Remember(const GCommand* command) { remembered_ = command; }
  bool HasRemembered() const { return remembered_ != nullptr; }

 private:
  const GCommand* remembered_ = nullptr;
};

class GJobSettingsContext : public virtual GDriverServices {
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
  virtual int32_t CheckAbort() { return abort_; }
  virtual void SetAbort() { abort_ = 1; }

  virtual GState* MakeDocumentState();
  virtual GDocumentStart* MakeDocumentStart(const RWWString& document, const RWWString& output);
  virtual GDocumentEnd* MakeDocumentEnd();
  virtual GPageStart* MakePageStart();
  virtual GPageEnd* MakePageEnd();
  // A copy of the listed medium for the paper id, or null.
  virtual GMedia* GetMediaForPaper(int16_t paperId);
  virtual GMedia* GetMediaForPaperAt(int16_t paperId, int16_t orientation, int16_t xResolution,
                                     int16_t yResolution);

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

  // The settings group with the key (borrowed), or null.
  MPersistentObject* SettingsGroup(uint32_t key);

  bool UseRasterGraphics(bool argument) const;
  int16_t GetGraphicsMode() const { return graphicsMode_; }
  int32_t GetTextBlack() const { return textBlack_; }
  int32_t GetFlag293() const { return flag293_; }
  int16_t GetBackEndClass() const { return backEndClass_; }
  int32_t GetPassThrough() const { return passThrough_; }
  int32_t GetJobState() const { return jobState_; }
  int32_t IsDocumentOpen() const { return documentOpen_; }
  int32_t IsPageOpen() const { return pageOpen_; }
  uint32_t GetPageCounter() const { return pageCounter_; }
  const GGrayConversion& GetGrayConversion() const { return gray_; }
  GCommandGate& Gate() { return gate_; }

 protected:
  // Capability bit b of attribute c of the printer configuration's group
  // 112; exists tells whether the attribute is there.
  bool Capability(uint32_t attribute, uint32_t bit, bool* exists = nullptr);
  // The value of value attribute key of group, or fallback when absent.
  static int16_t ValueOf(const MPersistentObject* group, uint32_t key, int16_t fallback);
  // How many pages belong to the first sheet: 1 or 2.
  uint32_t FirstSheetPages();
  void SetMediaDeviceName(GState* state);

 private:
  int32_t documentPending_ = 0;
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
  int16_t graphicsMode_ = 1;
  int16_t postScriptA_ = -1;
  int16_t postScriptB_ = 0;
  int32_t abort_ = 0;
  int32_t pageFlag_ = 0;
  int16_t value296_ = 0;
  int16_t backEndClass_ = 0;
  uint32_t perPage_ = 0x8000;
  int32_t passThrough_ = 0;
  int32_t postScript_ = 0;
  int32_t treeUsed_ = 0;
  // Set by the first failed answer of a document; later sends are refused.
  int32_t failed_ = 0;
  uint16_t lastError_ = 0;
};
