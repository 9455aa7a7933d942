// Raw printer data of the pass-through escape, gathered into blocks of up
// to 11 KB before they become pass-through commands: applications send it
// in many small pieces.
#pragma once

#include <cstdint>

#include "jobstream/jobctx.h"

// Downstream of a sink: turns a block into a pass-through command.
class GPassThroughSender {
 public:
  virtual ~GPassThroughSender();
  // 0 on success.
  virtual uint16_t SendPassThrough(const uint8_t* data, uint16_t length, uint16_t language,
                                   uint32_t value) = 0;
};

// A sink with nowhere to put the bytes: writing and flushing answer 501.
class GPassThroughSink {
 public:
  static constexpr uint16_t kNotSupported = 501;

  GPassThroughSink(GPassThroughSender* sender, uint32_t word) : sender_(sender), word_(word) {}
  GPassThroughSink(const GPassThroughSink&) = delete;
  GPassThroughSink& operator=(const GPassThroughSink&) = delete;
  virtual ~GPassThroughSink();

  virtual uint16_t Write(const uint8_t* data, uint32_t length, uint16_t language, uint32_t value);
  virtual uint16_t Flush();

  GPassThroughSender* GetSender() const { return sender_; }
  uint32_t GetWord() const { return word_; }

 private:
  GPassThroughSender* sender_;  // not owned
  uint32_t word_;
};

class GPassThroughBuffer : public GPassThroughSink {
 public:
  static constexpr uint32_t kCapacity = 11264;
  // Longer blocks go to the sender as they are.
  static constexpr uint32_t kLargestBuffered = 5631;

  using GPassThroughSink::GPassThroughSink;
  ~GPassThroughBuffer() override;

  // Appends the bytes, handing over what is held first when the language
  // or value changes or the buffer would overflow. Blocks longer than
  // 65535 bytes reach the sender in pieces of at most that size.
  uint16_t Write(const uint8_t* data, uint32_t length, uint16_t language, uint32_t value) override;
  // Hands over what is held; the sender's code.
  uint16_t Flush() override;

  bool HasData() const { return held_ != 0; }
  // Forgets what is held (the job was aborted).
  void Discard() { held_ = 0; }
  uint32_t GetHeld() const { return held_; }

 private:
  uint16_t Send(const uint8_t* data, uint32_t length);

  uint8_t buffer_[kCapacity];
  uint32_t held_ = 0;
  uint16_t language_ = 0;
  uint32_t value_ = 0;
};

// The buffer of the pass-through escapes, standing at the job's command
// gate: whatever the job sends next first takes the bytes held ahead of
// it, so raw data keeps its place among the drawing. A document start (or
// a GNoCommand) leaves them for the page that follows; an abort drops them. Each
// block goes on as a pass-through command through the job's sending.
class GPassThroughGate : public GCommandGateDelegate, public GPassThroughSender {
 public:
  explicit GPassThroughGate(GJobSettingsContext& job) : job_(job), buffer_(this, 0) {}
  ~GPassThroughGate() override;

  void Attached(GCommandGate& gate, void* argument) override;
  uint16_t Ask(const GCommand* command) override;
  // Hands over what is held.
  int32_t Forward(void* argument) override;
  int32_t Forward(void* a, void* b, void* c, void* d) override;
  int32_t Test() override { return buffer_.HasData() ? 1 : 0; }
  bool KeepOnDetach() override { return buffer_.HasData(); }

  uint16_t Write(const uint8_t* data, uint32_t length, uint16_t language, uint32_t value) {
    return buffer_.Write(data, length, language, value);
  }
  uint16_t Flush() { return buffer_.Flush(); }
  GPassThroughBuffer& Buffer() { return buffer_; }

  uint16_t SendPassThrough(const uint8_t* data, uint16_t length, uint16_t language,
                           uint32_t value) override;

 private:
  GJobSettingsContext& job_;
  GPassThroughBuffer buffer_;
};
