/*
 * Test channels that append to a shared log and fail on demand. The provider passes its log and
 * failure code to each channel it makes, and the channel's calls, down to its destructor, update
 * the log's counters.
 */
#include "support/memchan.h"

namespace zktest {

MemoryChannel::MemoryChannel(std::shared_ptr<ChannelLog> log, uint16_t failWrites)
    : GOutputChannel(RWWString(u"memory")), log_(std::move(log)), failWrites_(failWrites) {
  ++log_->opened;
}

MemoryChannel::~MemoryChannel() { ++log_->deleted; }

uint16_t MemoryChannel::Write(const void* bytes, uint32_t length, uint32_t& written) {
  written = 0;
  ++log_->writes;
  // The call is counted first: with failFrom 3, calls 1 and 2 go on, while call 3 and later ones
  // fail before the channel's state is touched.
  if (log_->failFrom > 0 && log_->writes >= log_->failFrom) return log_->failCode;
  if (GetState() == kOpen && Start() != 0) return kWrongState;
  if (GetState() != kStarted) return kWrongState;
  if (failWrites_ != 0) return failWrites_;
  log_->bytes.append(static_cast<const char*>(bytes), length);
  AddToByteCount(length);
  written = length;
  return 0;
}

uint16_t MemoryChannel::EndPage() {
  // Counted before the base call, while the state still tells whether a page was started.
  if (GetState() == kStarted) ++log_->pageEnds;
  return GOutputChannel::EndPage();
}

uint16_t MemoryChannel::End() {
  ++log_->ended;
  return GOutputChannel::End();
}

uint16_t MemoryChannel::Abort() {
  ++log_->aborted;
  return GOutputChannel::Abort();
}

MemoryProvider::MemoryProvider(const char* name) : name_(name) {
  GetProviderRegistry()->Register(this, name_);
}

MemoryProvider::~MemoryProvider() { GetProviderRegistry()->Unregister(name_); }

GOutputChannel* MemoryProvider::OpenChannel(GDriverServices*, const RWCString&, uint32_t,
                                            const RWWString&) {
  if (makeNone) return nullptr;
  auto* channel = new MemoryChannel(log, failWrites);
  channel->usable = !makeUnusable;
  return channel;
}

}  // namespace zktest
