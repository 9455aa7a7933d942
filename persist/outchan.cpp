/*
 * Keeps a channel's life-cycle state and decides which operations it allows. A refused operation
 * answers with a code and leaves the state as it was. WriteString is the one path here into the
 * derived class's Write.
 */
#include "persist/outchan.h"

GOutputChannel::GOutputChannel(const RWWString& name) : name_(name) {}

GOutputChannel::~GOutputChannel() {
  // The base's own operations: the implementation's part is gone by now.
  if (state_ == kStarted) GOutputChannel::EndPage();
  if (state_ == kOpen) GOutputChannel::End();
}

uint16_t GOutputChannel::Open(const RWWString&) {
  if (state_ != kClosed) return kWrongState;
  state_ = kOpen;
  return 0;
}

uint16_t GOutputChannel::Start() {
  if (state_ == kOpen) {
    state_ = kStarted;
    return 0;
  }
  return state_ == kStarted ? 0 : kWrongState;
}

uint16_t GOutputChannel::CheckState() { return IsActive() ? 0 : kWrongState; }

uint16_t GOutputChannel::WriteString(const RWCString& text, uint32_t& written) {
  written = 0;
  if (state_ == kOpen) {
    // Start is virtual, so a derived channel's page start runs before the first byte. If it fails,
    // its code is returned with written still 0.
    const uint16_t code = Start();
    if (code != 0) return code;
  }
  if (state_ != kStarted) return kWrongState;
  return Write(text.Data(), text.Length(), written);
}

uint16_t GOutputChannel::EndPage() {
  if (state_ == kStarted) {
    state_ = kOpen;
    return 0;
  }
  return state_ == kOpen ? 0 : kWrongState;
}

uint16_t GOutputChannel::End() {
  uint16_t code = 0;
  if (state_ == kStarted) code = EndPage();
  // A page end that failed and left the page open keeps its own code.
  if (state_ != kOpen) return code != 0 ? code : kWrongState;
  state_ = kClosed;
  return code;
}

uint16_t GOutputChannel::Abort() {
  uint16_t code = 0;
  // Each step feeds the next test: a started channel goes 2, 1, 0 and then 3.
  if (state_ == kStarted) code = EndPage();
  if (state_ == kOpen) code = End();
  state_ = kFinished;
  return code;
}
