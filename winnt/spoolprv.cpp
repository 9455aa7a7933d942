/*
 * Hands out print output channels and implements two kinds: one writes to a spooler printer
 * handle, the other to a binary file. Both lean on GOutputChannel for the state and byte count,
 * and add the device work around it. A Write on a channel that is open but not started starts it
 * first.
 */
#include "winnt/spoolprv.h"

#include <string>

#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "services/osfactry.h"

RW_DEFINE_COLLECTABLE(GSpoolerProvider, GSpoolerProvider::kClassId, "GSpoolerProvider")

GSpoolerProvider::~GSpoolerProvider() = default;

ZK_DEFINE_STORED_FIELDS(GSpoolerProvider, GProvider)

template <class Ar>
void GSpoolerProvider::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

bool GSpoolerProvider::IsKindOf(RWClassID id) const {
  return id == kClassId || GProvider::IsKindOf(id);
}

GOutputChannel* GSpoolerProvider::OpenChannel(GDriverServices* requester, const RWCString&,
                                              uint32_t bits, const RWWString& outputName) {
  // A requester selects the factory's spooler channel, and the result is null when there is no
  // factory. Without a requester, outputName becomes the path of a file channel and bits is
  // ignored.
  if (requester) {
    GOSFactory* factory = GetOSFactory();
    return factory ? factory->CreateSpoolerChannel(requester, outputName, bits) : nullptr;
  }
  return new GFileChannel(outputName);
}

// ------------------------------------------------------------ spooler channel

GSpoolerChannel::~GSpoolerChannel() {
  // The page end of a started channel reaches the spooler too.
  if (GetState() == kStarted) EndPage();
}

uint16_t GSpoolerChannel::Open(const RWWString& document) {
  const uint16_t code = GOutputChannel::Open(document);
  if (code != 0) return code;
  return GOutputChannel::Start();
}

uint16_t GSpoolerChannel::Start() {
  // With no printer handle, a started state is ended through the base class before the error is
  // returned.
  if (!printer_) {
    if (GetState() == kStarted) GOutputChannel::EndPage();
    return kWrongState;
  }
  if (GetState() == kStarted) return 0;
  return GOutputChannel::Start();
}

uint16_t GSpoolerChannel::Write(const void* bytes, uint32_t length, uint32_t& written) {
  written = 0;
  if (!printer_) return kWrongState;
  if (GetState() == kOpen) GOutputChannel::Start();
  if (GetState() != kStarted) return 0;
  DWORD done = 0;
  const BOOL ok = WritePrinter(printer_, const_cast<void*>(bytes), length, &done);
  written = done;
  AddToByteCount(done);
  // A short write counts as failure even if WritePrinter succeeds: 60 of 100 bytes gives
  // kWriteFailed, with 60 in written and in the byte count.
  return !ok || done < length ? kWriteFailed : 0;
}

uint16_t GSpoolerChannel::EndPage() {
  if (!printer_) return kWrongState;
  if (GetState() != kStarted) return 0;
  // The base call comes first, so it has run even when EndPagePrinter fails.
  GOutputChannel::EndPage();
  return EndPagePrinter(printer_) ? 0 : kWrongState;
}

// ------------------------------------------------------------ file channel

GFileChannel::~GFileChannel() {
  if (IsActive()) End();
}

uint16_t GFileChannel::Open(const RWWString& document) {
  SetByteCount(0);
  const std::string path = zkwin::Utf16ToUtf8(GetName().View());
  file_.close();
  // Must follow close(), which sets failbit if no file was open; a leftover failbit would make the
  // check below reject a good open.
  file_.clear();
  if (!path.empty()) file_.open(path, std::ios::binary | std::ios::trunc);
  if (path.empty() || !file_.is_open() || file_.fail()) {
    // An empty path never reaches open(), so the failure is set by hand and later writes fail too.
    file_.setstate(std::ios::failbit);
    return kWrongState;
  }
  return GOutputChannel::Open(document);
}

uint16_t GFileChannel::Write(const void* bytes, uint32_t length, uint32_t& written) {
  written = 0;
  if (GetState() == kOpen) Start();
  if (GetState() != kStarted) return kWrongState;
  const std::streampos before = file_.tellp();
  file_.write(static_cast<const char*>(bytes), length);
  const std::streampos after = file_.tellp();
  // The count comes from the stream position: 100 before and 116 after gives 16. If positions are
  // unavailable but the stream is good, the full length is assumed.
  if (before != std::streampos(-1) && after != std::streampos(-1) && after > before) {
    written = static_cast<uint32_t>(after - before);
  } else if (!file_.fail()) {
    written = length;
  }
  AddToByteCount(written);
  return file_.fail() ? kWrongState : 0;
}

uint16_t GFileChannel::End() {
  const uint16_t code = GOutputChannel::End();
  // The file stays open when the base class refuses to end.
  if (code == 0) file_.close();
  return code;
}

uint16_t GFileChannel::Abort() {
  // Bytes already written stay in the file; it is closed, not deleted.
  if (file_.is_open()) {
    file_.flush();
    file_.close();
  }
  GOutputChannel::Abort();
  return 0;
}
