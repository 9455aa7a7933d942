// GOutputChannel: the named byte sink a job's printer-language output is
// written into. Providers make the concrete channels; the base keeps the
// name, the running byte count and the four-state life cycle that every
// channel shares: closed, open, started (a page is being written) and
// finished (after an abort, it takes nothing more).
//
// Codes: 0 success, 1 an operation the state does not allow; channels add
// their own failure codes.
#pragma once

#include <cstdint>

#include "rw/cstring.h"
#include "rw/wstring.h"

class GOutputChannel {
 public:
  enum State : int32_t { kClosed = 0, kOpen = 1, kStarted = 2, kFinished = 3 };
  static constexpr uint16_t kWrongState = 1;

  explicit GOutputChannel(const RWWString& name);
  GOutputChannel(const GOutputChannel&) = delete;
  GOutputChannel& operator=(const GOutputChannel&) = delete;
  // Ends a started page and closes an open channel (the base's operations:
  // implementations release their own resources first).
  virtual ~GOutputChannel();

  // closed -> open. The document argument is for implementations.
  virtual uint16_t Open(const RWWString& document);
  // open -> started; a started channel stays started.
  virtual uint16_t Start();
  // 0 when open or started.
  virtual uint16_t CheckState();
  virtual uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) = 0;
  // Starts an open channel first, then writes the string's characters.
  virtual uint16_t WriteString(const RWCString& text, uint32_t& written);
  // started -> open; an open channel stays open.
  virtual uint16_t EndPage();
  // Ends a started page, then open -> closed.
  virtual uint16_t End();
  // Ends what is open and leaves the channel finished, whatever its state.
  virtual uint16_t Abort();
  // True while the implementation can still take output.
  virtual bool IsUsable() = 0;

  uint32_t GetByteCount() const { return byteCount_; }
  const RWWString& GetName() const { return name_; }
  bool IsActive() const { return state_ == kOpen || state_ == kStarted; }
  State GetState() const { return static_cast<State>(state_); }

 protected:
  // Implementations add every successful write; the file channel sets it
  // back when it opens.
  void AddToByteCount(uint32_t bytes) { byteCount_ += bytes; }
  void SetByteCount(uint32_t bytes) { byteCount_ = bytes; }

 private:
  uint32_t byteCount_ = 0;
  RWWString name_;
  int32_t state_ = kClosed;
};
