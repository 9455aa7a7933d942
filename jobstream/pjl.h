// GPJL: the job-language peripheral of the printer node. At the document
// start it writes the PJL job header (Universal Exit Language, job name,
// comments, job attributes, the @PJL SET variables of the job, the usage
// line, the language switch) into the job's channel in one write, ahead of
// everything the back end writes; at the document end the trailer. Every
// other command passes untouched.
//
// The header's values come from the job's settings. None of them reaches a
// line unchecked: a value that would break its line or inject a command
// (a quote, a control character, the Universal Exit Language) leaves its
// line out; an out-of-range value leaves its line out rather than writing
// a malformed one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/gstate.h"
#include "jobstream/pcomp.h"
#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/osfactry.h"

class GDocumentStart;

// 0 for a text holding a control character (other than tab) or a double
// quote; 1 otherwise (the empty text too).
int32_t IsValidPJLString(std::string_view text);
inline int32_t IsValidPJLString(const RWCString& text) {
  return IsValidPJLString(std::string_view(text.Data(), text.Length()));
}
inline int32_t IsValidPJLString(const char* text) { return IsValidPJLString(std::string_view(text)); }
inline int32_t IsValidPJLString(const std::string& text) {
  return IsValidPJLString(std::string_view(text));
}
// A document's name in the ANSI code page for a line of the job: each
// character the code page lacks, each control character and, with
// escapeQuote, the double quote is written as \uXXXX (\UXXXXXXXX past
// the 16-bit plane), so that no name is dropped and none can end its line.
RWCString EscapedNarrowName(const RWWString& name, bool escapeQuote);
// CRC-16/ARC of the characters; 0 is answered as 0xFFFF.
uint16_t ComputeCRC16(std::string_view text);

class GPJL : public GPeripheralComposite {
  RW_DECLARE_COLLECTABLE(GPJL)

 public:
  static constexpr RWClassID kClassId = 769;
  static constexpr uint32_t kVersion = 1;

  GPJL();
  explicit GPJL(uint32_t key);
  // Adds an empty document state (246) to the configuration when it has
  // none.
  GPJL(const RWCString& name, GState* initialState, GState* currentState,
       GConfiguration* configuration, uint32_t key, uint32_t addOnListKey = 64,
       int32_t addOnKind = 6, int32_t addOnMode = 2);
  GPJL(const GPJL& other);

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  GCommand* ProcessCommand(GCommand* command) override;
  // Looks only at the document's own steps, never into a list.
  bool TakesListsChildByChild() const override { return false; }
  void ConfigurationChanged(GPeripheral* changed) override;
  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  // Leaves the document and aborts a channel this node opened; answers
  // what the abort answered.
  uint16_t HandleJobAbort(GJobAbort* command) override;
  uint16_t HandleValueAttribute(GValueAttribute*) override { return 0; }
  uint16_t HandleStringAttribute(GStringAttribute*) override { return 0; }
  uint16_t HandleEnumAttribute(GEnumAttribute*) override { return 0; }
  uint16_t HandleRangeAttribute(GRangeAttribute*) override { return 0; }
  uint16_t HandleKestrel(GKestrel*) override { return 0; }
  uint16_t HandlePcl5e(GPcl5e*) override { return 0; }
  uint16_t HandlePostScript(GPostScript*) override { return 0; }
  // Keeps a copy of the medium among the applied media.
  uint16_t HandleMedia(GMedia* media) override;

  // Where the header's local time comes from (the operating-system
  // services by default; tests fix it). Answers false when there is none.
  using Clock = bool (*)(GDateTimeRecord& local, int16_t& offsetMinutes);
  static void SetClock(Clock clock);
  // One "@PJL SET" line per '@' segment of the template, the last segment
  // first, with the first #D #MO #Y #H #MN #S #G of each replaced.
  static void AppendDateLines(std::string& header, std::string_view templ,
                              const GDateTimeRecord& time, int16_t offsetMinutes);

  // The job-information lines.
  uint16_t WriteComments(std::string& header, GState* documentState);
  static uint16_t AppendOSInformation(std::string& text);
  uint16_t WriteUsageLine(std::string& header, GState* documentState, GDocumentStart* command);

  // The whole header for a document start, without writing it.
  std::string BuildHeader(GDocumentStart* command);
  std::string BuildTrailer();

  const RWCString& GetJobName() const { return jobName_; }
  const GState& GetAppliedMedia() const { return appliedMedia_; }

 private:
  GState* DocumentState() { return GetState(kDocumentStateKey); }

  GState appliedMedia_;
  RWCString jobName_;
};
