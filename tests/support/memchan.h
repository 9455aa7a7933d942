// An output channel that keeps what it is written in a log that outlives it
// (channels are deleted by the peripheral that opened them), and a provider
// that makes such channels, registered in the process's provider registry
// for the life of the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "persist/outchan.h"
#include "services/provreg.h"

namespace zktest {

struct ChannelLog {
  std::string bytes;
  int opened = 0;    // channels made
  int ended = 0;     // End calls
  int aborted = 0;   // Abort calls
  int deleted = 0;   // channels deleted
  int writes = 0;    // Write calls
  int pageEnds = 0;  // started pages ended (what a spooler counts)
  // From this Write call on (counted from 1), writes fail with failCode.
  int failFrom = 0;
  uint16_t failCode = 5;
};

class MemoryChannel : public GOutputChannel {
 public:
  explicit MemoryChannel(std::shared_ptr<ChannelLog> log, uint16_t failWrites = 0);
  ~MemoryChannel() override;
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override;
  uint16_t EndPage() override;
  uint16_t End() override;
  uint16_t Abort() override;
  bool IsUsable() override { return usable; }

  bool usable = true;

 private:
  std::shared_ptr<ChannelLog> log_;
  uint16_t failWrites_;
};

// Registered under its name while it lives.
class MemoryProvider : public GProvider {
 public:
  explicit MemoryProvider(const char* name = "Memory");
  ~MemoryProvider() override;
  GOutputChannel* OpenChannel(GDriverServices* requester, const RWCString& name, uint32_t bits,
                              const RWWString& outputName) override;
  uint32_t GetCapabilities() override { return 0xFFFF; }

  std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
  bool makeNone = false;      // answer no channel
  bool makeUnusable = false;  // answer a channel that is not usable
  uint16_t failWrites = 0;    // code every write answers

 private:
  RWCString name_;
};

}  // namespace zktest
