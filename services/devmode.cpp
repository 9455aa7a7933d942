/*
 * Keeps a printer's settings in two forms that have to agree, a flat device mode buffer and a tree
 * of persistent objects, and converts between them. Encoding writes the tree to an object stream,
 * compresses it with zlib and puts it behind the private header; decoding runs the other way and
 * can fall back to older stream forms. Store goes from tree to buffer, while MergeFrom takes in a
 * foreign device mode, stores the result and rolls both forms back if that fails. The printer's
 * variant fills itself from the stored default, or builds one.
 */
#include "services/devmode.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/cfgcodec.h"
#include "config/gconfig.h"
#include "config/valattr.h"
#include "persist/lzw.h"
#include "persist/memstream.h"
#include "persist/pobject.h"
#include "persist/pstreams.h"
#include "persist/zlibcodec.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/drvsrvcs.h"
#include "services/setcheck.h"

using namespace zkdm;

namespace zkdm {

// Reads low byte first, one byte at a time, so neither alignment nor the host's byte order
// matters: bytes 34 12 (hex) give 0x1234.
uint16_t Get16(const uint8_t* p, uint32_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

uint32_t Get32(const uint8_t* p, uint32_t at) {
  return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 |
         uint32_t{p[at + 3]} << 24;
}

void Put16(uint8_t* p, uint32_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One term is widened to 32 bits before the addition, so two large 16-bit sizes cannot wrap to a
// small extent.
uint32_t Extent(const uint8_t* dm) { return uint32_t{Get16(dm, kSizeAt)} + Get16(dm, kDriverExtraAt); }

// A field that ends exactly at the stated public size still counts: offset 70 and width 2 are
// covered by a size of 72, but not by 71.
bool Covers(const uint8_t* dm, uint32_t offset, uint32_t width) {
  return offset + width <= Get16(dm, kSizeAt);
}

}  // namespace zkdm

namespace {

void ReportBadDevMode(const char* why) {
  RWReportInputError(RWEnvironmentError((std::string("device mode: ") + why).c_str()));
}

// 1 when the private header of dm lies within what its sender vouches for:
// its fields run to the data capacity, the last one before the stream.
bool HasPrivateHeader(const uint8_t* dm) {
  // Both tests are needed because private offsets are fixed. With a public size below kPublicSize,
  // a just sufficient extra size passes the first test, yet the sum still ends before kStream.
  return Get16(dm, kDriverExtraAt) >= kStream - kPublicSize && Extent(dm) >= kStream;
}

// The bytes of the stream that dm really holds: within the 902-byte area
// and within its extent; 0 when it carries none.
uint32_t StreamBytes(const uint8_t* dm, uint32_t extent) {
  // The extent is tested first because it guards the two reads after it. A zero capacity or a zero
  // first byte means there is no stream, which is not reported as an error.
  if (extent < kStream + 1 || Get16(dm, kDataCapacity) == 0 || dm[kStream] == 0) return 0;
  uint32_t length = Get16(dm, kDataLength);
  if (length > kStreamCapacity || kStream + length > extent) {
    ReportBadDevMode("settings stream longer than its area");
    return 0;
  }
  return length;
}

}  // namespace

// ------------------------------------------------------------ construction

GDevMode::GDevMode(GDriverServices* services)
    : services_(services), buffer_(new uint8_t[kTotalSize]()), codec_(new GConfigurationStreamCodec) {
  // The buffer starts zeroed, so with only these header fields set the data capacity is still 0
  // and StreamBytes finds no stream in it.
  Put16(buffer_, kPrivSize, kTotalSize);
  Put16(buffer_, kPrivHeaderSize, kPrivateHeaderSize);
  Put16(buffer_, kLayout, kLayoutVersion);
  Put16(buffer_, kDataOffset, kStreamOffset);
}

// Delegating gives the copy its own buffer and codec, and from then on the destructor runs even if
// DeepCopy throws. The tree is copied too, since each object drops its own.
GDevMode::GDevMode(const GDevMode& other) : GDevMode(other.services_) {
  if (bufferSize_ == other.bufferSize_) {
    std::memcpy(buffer_, other.buffer_, kTotalSize);
    if (other.settings_) settings_ = other.settings_->DeepCopy();
  }
}

GDevMode::~GDevMode() {
  Drop(settings_);
  delete codec_;
  if (ownsBuffer_) delete[] buffer_;
}

// The held tree's serials are cleared: they are the process's running
// numbers, and the stored form would otherwise depend on how many objects
// the process made before. A tree from outside (a device mode, the
// printer's stored default, a sheet's answer) has its values checked as
// options are: what the printer does not take never reaches a job.
void GDevMode::HoldSettings(MPersistentObject* settings, const char* source) {
  // Takes over ownership of the tree. Without this test, passing the held tree again would drop it
  // and then keep the dead pointer. It also means that the same tree is not checked again here.
  if (settings == settings_) return;
  Drop(settings_);
  settings_ = settings;
  if (settings_) settings_->ClearSerials();
  if (settings_ && source) zksvc::CheckSettingValues(settings_, services_, source);
}

GConfiguration* GDevMode::PrinterConfiguration() const {
  return services_ ? services_->GetPrinterConfiguration() : nullptr;
}

int32_t GDevMode::AttachServices(GDriverServices* services) {
  if (services) {
    const RWWString& driver = services->GetDriverName();
    const uint32_t n = driver.Length() < 32 ? driver.Length() : 32;
    bool same = true;
    for (uint32_t i = 0; i < 32 && same; ++i) {
      const uint8_t mine = buffer_[kDriverName + i];
      const uint8_t theirs = i < n ? static_cast<uint8_t>(driver.Data()[i]) : 0;
      same = mine == theirs;
      if (mine == 0) break;
    }
    if (!same) {
      for (uint32_t i = 0; i < n; ++i) buffer_[kDriverName + i] = static_cast<uint8_t>(driver.Data()[i]);
    }
    const RWWString& printer = services->GetPrinterName();
    if (GetDeviceName() != printer) {
      const uint32_t m = printer.Length() < 32 ? printer.Length() : 32;
      // Clearing the whole field removes the tail of a longer old name. The zero put in the last
      // of the 32 units afterwards limits a long printer name to 31 characters.
      std::memset(buffer_ + kDeviceName, 0, 64);
      for (uint32_t i = 0; i < m; ++i) Put16(buffer_, kDeviceName + 2 * i, printer.Data()[i]);
      Put16(buffer_, kDeviceName + 62, 0);
    }
  }
  services_ = services;
  return 1;
}

RWWString GDevMode::GetDeviceName() const {
  std::u16string name;
  // The count of 32 ends the read when the field is full and has no terminating zero.
  for (uint32_t i = 0; i < 32; ++i) {
    const char16_t c = Get16(buffer_, kDeviceName + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  return RWWString(name.data(), static_cast<uint32_t>(name.size()));
}

RWCString GDevMode::GetNarrowDriverName() const {
  uint32_t n = 0;
  while (n < 32 && buffer_[kDriverName + n] != 0) ++n;
  return RWCString(reinterpret_cast<const char*>(buffer_ + kDriverName), n);
}

int16_t GDevMode::GetXResolution() const {
  // No tree, no option under this key and an option of another type all end in a null pointer, and
  // so in a resolution of 0.
  auto* x = settings_ ? dynamic_cast<GValueAttribute*>(settings_->FindByKey(323)) : nullptr;
  return x ? x->GetValue() : 0;
}

int16_t GDevMode::GetYResolution() const {
  auto* y = settings_ ? dynamic_cast<GValueAttribute*>(settings_->FindByKey(324)) : nullptr;
  return y ? y->GetValue() : 0;
}

uint32_t GDevMode::GetJobFlags() const { return Get32(buffer_, kJobFlags); }
void GDevMode::SetJobFlags(uint32_t flags) { Put32(buffer_, kJobFlags, flags); }
// The offset is kept as an unsigned 16-bit pattern and cast back here: -60 is stored as 65476 and
// reads as -60 again.
int16_t GDevMode::GetTimeZoneOffset() const { return static_cast<int16_t>(Get16(buffer_, kTimeZone)); }
void GDevMode::SetTimeZoneOffset(int16_t minutes) {
  Put16(buffer_, kTimeZone, static_cast<uint16_t>(minutes));
}

int16_t GDevMode::CodecFlag() {
  // -1 marks a value not looked up yet. The flag is 0 unless the path 359, 366, 940 leads to a
  // value attribute; a value of 1 selects the short binary form in both EncodeSettings and
  // DecodeSettings.
  if (codecFlag_ == -1) {
    codecFlag_ = 0;
    MPersistentObject* group = PrinterConfiguration();
    group = group ? group->FindByKey(359) : nullptr;
    group = group ? group->FindByKey(366) : nullptr;
    auto* flag = group ? dynamic_cast<GValueAttribute*>(group->FindByKey(940)) : nullptr;
    if (flag) codecFlag_ = flag->GetValue();
  }
  return codecFlag_;
}

// ------------------------------------------------------------ settings stream

uint16_t GDevMode::EncodeSettings(uint8_t* dm, MPersistentObject* tree) {
  // Returns the compressed size, or 0 on failure. It does not write the data length field; the
  // caller does that once the stream is in place.
  if (!dm || !tree) return 0;
  const bool shortCodec = CodecFlag() == 1;
  std::vector<char> block(kCodecBlockSize, 0);
  GPersistentOutputStream holder(block.data(), block.size(),
                                 shortCodec ? kBinaryStreamFormat : kTextStreamFormat);
  RWOutStream* stream = holder.Stream();
  if (!stream || !stream->IsGood()) return 0;
  if (shortCodec) {
    if (codec_->Write(tree, *stream, holder, GConfigurationStreamCodec::kShortForm) != 1) return 0;
  } else {
    WriteObjectPointerToStream(*stream, tree);
  }
  stream->FlushOutput();
  const int64_t written = holder.Position();
  // A completely full block is refused too, since it cannot be told from output that was cut off
  // at the end of the block.
  if (!stream->IsGood() || written <= 0 || written >= int64_t{kCodecBlockSize}) return 0;
  // Compressed beside the device mode first: a failure leaves its stream.
  uint8_t packed[kStreamCapacity];
  GMemoryInStream in(block.data(), static_cast<size_t>(written));
  GMemoryOutStream out(packed, sizeof packed);
  GZlibCodec zlib;
  if (zlib.Compress(in, out) != 1) return 0;
  const std::streamoff used = out.tellp();
  if (used <= 0 || used > std::streamoff{kStreamCapacity}) return 0;
  std::memcpy(dm + kStream, packed, static_cast<size_t>(used));
  return static_cast<uint16_t>(used);
}

MPersistentObject* GDevMode::DecodeSettings(const uint8_t* dm, uint32_t flags) {
  if (!dm) return nullptr;
  // Bit 1 of flags forces the text form and bit 4 selects LZW in place of zlib. So 0 is the
  // current form, 1 is text under zlib and 5 is text under LZW. The caller owns the returned tree.
  const bool shortCodec = CodecFlag() == 1 && (flags & 1) == 0;
  // The own buffer is allocated at kTotalSize whatever its size fields say; for a foreign device
  // mode those fields are the only bound.
  const uint32_t extent = dm == buffer_ ? kTotalSize : Extent(dm);
  const uint32_t length = StreamBytes(dm, extent);
  if (length == 0) return nullptr;
  // The extra byte lies outside what the output stream may fill, so a zero follows the decoded
  // data even when the block is full.
  std::vector<char> block(kCodecBlockSize + 1, 0);
  GMemoryInStream in(dm + kStream, length);
  GMemoryOutStream out(block.data(), kCodecBlockSize);
  int ok = 0;
  if (flags & 4) {
    GLZWCodec lzw;
    ok = lzw.Decompress(in, out);
  } else {
    GZlibCodec zlib;
    ok = zlib.Decompress(in, out);
  }
  if (ok != 1) return nullptr;
  const std::streamoff used = out.tellp();
  if (used <= 0 || used > std::streamoff{kCodecBlockSize}) return nullptr;
  GPersistentInputStream holder(block.data(), static_cast<size_t>(used),
                                shortCodec ? kBinaryStreamFormat : kTextStreamFormat);
  RWInStream* stream = holder.Stream();
  if (!stream || !stream->IsGood()) return nullptr;
  MPersistentObject* tree = nullptr;
  if (shortCodec) {
    tree = codec_->Read(*stream, holder, services_, GConfigurationStreamCodec::kShortForm);
  } else {
    RWCollectable* object = nullptr;
    ReadObjectPointerFromStream(*stream, object);
    tree = dynamic_cast<MPersistentObject*>(object);
    // The text form can yield an object of another class. Only kind 757 is accepted, and a
    // rejected object is freed here because the caller sees just null.
    if (!tree || !tree->IsKindOf(757)) {
      if (tree) Drop(tree);
      else delete object;
      return nullptr;
    }
  }
  // The serials of the objects just made are the process's running numbers;
  // the tree written again must not depend on them.
  if (tree) tree->ClearSerials();
  return tree;
}

// Consumes old and returns a new tree or null; null input is allowed, so callers can pass on a
// failed decode. The old tree is written in the short form and read back through codec_.
MPersistentObject* GDevMode::ConvertOldTree(MPersistentObject* old) {
  if (!old) return nullptr;
  // CopySettingsByTable needs the old values after old itself has been dropped, so a copy is kept;
  // the unique_ptr drops it on every way out.
  std::unique_ptr<MPersistentObject, void (*)(MPersistentObject*)> copy(old->DeepCopy(), Drop);
  std::vector<char> block(kCodecBlockSize, 0);
  MPersistentObject* tree = nullptr;
  {
    GPersistentOutputStream holder(block.data(), block.size(), kBinaryStreamFormat);
    GConfigurationStreamCodec writer;
    const int32_t wrote = writer.Write(old, *holder.Stream(), holder, GConfigurationStreamCodec::kShortForm);
    holder.Stream()->FlushOutput();
    const int64_t used = holder.Position();
    if (wrote == 1 && holder.Stream()->IsGood() && used > 0 && used < int64_t{kCodecBlockSize}) {
      GPersistentInputStream reader(block.data(), static_cast<size_t>(used), kBinaryStreamFormat);
      tree = codec_->Read(*reader.Stream(), reader, services_, GConfigurationStreamCodec::kShortForm);
    }
  }
  Drop(old);
  if (tree && services_) services_->CopySettingsByTable(copy.get(), tree);
  return tree;
}

MPersistentObject* GDevMode::DecodeAnyLayout(const uint8_t* dm) {
  // The current form is tried first, then text under zlib, then text under LZW. Only a tree found
  // by a later attempt goes through ConvertOldTree.
  MPersistentObject* tree = DecodeSettings(dm, 0);
  if (!tree) {
    MPersistentObject* old = DecodeSettings(dm, 1);
    if (!old) old = DecodeSettings(dm, 5);
    tree = old ? ConvertOldTree(old) : nullptr;
  }
  return tree;
}

// ------------------------------------------------------------ moves

int32_t GDevMode::CopyPublicTo(uint8_t* out) const {
  if (!out) return 0;
  std::memcpy(out, buffer_, kPublicSize);
  return 1;
}

// The source must hold kPublicSize bytes; its own size field is not consulted.
int32_t GDevMode::CopyPublicFrom(const uint8_t* in) {
  if (!in) return 0;
  std::memcpy(buffer_, in, kPublicSize);
  return 1;
}

namespace {

// The private header from one full device mode to another; the stream
// bytes its data capacity then says.
uint32_t CopyPrivateHeader(uint8_t* to, const uint8_t* from) {
  std::memcpy(to + kPublicSize, from + kPublicSize, kStream - kPublicSize);
  to[kDriverName + 31] = 0;
  // The capacity comes from copied bytes and decides how much the callers copy next, so it is
  // capped at the stream area: 2000 would give 902.
  const uint32_t capacity = Get16(to, kDataCapacity);
  return capacity > kStreamCapacity ? kStreamCapacity : capacity;
}

}  // namespace

int32_t GDevModeBase::CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  // Skipping a zero count matters because memcpy requires valid pointers even when it copies
  // nothing.
  if (count) std::memcpy(to, from, count);
  return 1;
}

int32_t GDevModeBase::CopyBytesAgain(uint8_t* to, const uint8_t* from, uint32_t count) {
  return GDevModeBase::CopyBytes(to, from, count);
}

// Moves bytes only: settings_ keeps the tree it had. The stream is copied by capacity, not by data
// length, so a capacity of 0 leaves the stream area untouched.
int32_t GDevMode::CopyFrom(const GDevMode& other) {
  if (CopyPublicFrom(other.buffer_) != 1) return 0;
  const uint32_t stream = CopyPrivateHeader(buffer_, other.buffer_);
  return CopyBytes(buffer_ + kStream, other.buffer_ + kStream, stream);
}

int32_t GDevMode::CopyTo(uint8_t* out) {
  if (CopyPublicTo(out) != 1) return 0;
  const uint32_t stream = CopyPrivateHeader(out, buffer_);
  return CopyBytes(out + kStream, buffer_ + kStream, stream);
}

int32_t GDevMode::IsCompatible(const uint8_t* dm) {
  // The header check comes first because the driver name and the fields compared below lie in the
  // private part.
  if (!dm || !HasPrivateHeader(dm)) return 0;
  // The whole name: a prefix or an empty name is another driver's.
  for (uint32_t i = 0; i < 32; ++i) {
    if (dm[kDriverName + i] != buffer_[kDriverName + i]) return 0;
    if (dm[kDriverName + i] == 0) break;
  }
  // With the short codec these fields may differ, and MergeFrom then leaves it to DecodeAnyLayout
  // to find a form that reads.
  if (CodecFlag() != 1) {
    for (uint32_t at : {kPrivSize, kPrivHeaderSize, kLayout, kDataOffset, kDataCapacity}) {
      if (Get16(dm, at) != Get16(buffer_, at)) return 0;
    }
  }
  return 1;
}

int32_t GDevMode::IsSameDevMode(const uint8_t* dm) const {
  if (!dm) return 0;
  if (Get16(dm, kSizeAt) != Get16(buffer_, kSizeAt) ||
      Get16(dm, kDriverExtraAt) != Get16(buffer_, kDriverExtraAt)) {
    return 0;
  }
  const uint32_t extent = Extent(dm);
  // Both size fields are already known to match, so one extent serves both sides; its limit keeps
  // memcmp inside buffer_.
  return extent <= kTotalSize && std::memcmp(dm, buffer_, extent) == 0 ? 1 : 0;
}

int32_t GDevMode::Store(MPersistentObject* settings) {
  // A given tree is copied, so the caller keeps its own; null means that the tree already held is
  // stored again.
  if (settings) HoldSettings(settings->DeepCopy(), "the settings");
  if (!settings_) return 0;
  uint8_t before[kTotalSize];
  std::memcpy(before, buffer_, kTotalSize);
  const int32_t exported = ExportToDevMode(settings_, buffer_);
  if (exported != 1) return exported;
  Put16(buffer_, kLayout, kLayoutVersion);
  Put16(buffer_, kDataOffset, kStreamOffset);
  const uint16_t length = EncodeSettings(buffer_, settings_);
  if (length == 0) {
    // Public fields that describe a tree the stream does not hold would
    // disagree with it: the buffer goes back as it was.
    std::memcpy(buffer_, before, kTotalSize);
    return 0;
  }
  // Written only after the encoding succeeded, so the length describes the stream that is now in
  // the buffer.
  Put16(buffer_, kDataLength, length);
  return exported;
}

int32_t GDevMode::MergeFrom(const uint8_t* dm) {
  if (!dm || !settings_) return 0;
  uint8_t before[kTotalSize];
  std::memcpy(before, buffer_, kTotalSize);
  // The held tree is either replaced or changed in place below, so going back needs a deep copy
  // and not just the pointer.
  MPersistentObject* previous = settings_->DeepCopy();
  MPersistentObject* tree = nullptr;
  if (IsCompatible(dm)) {
    SetJobFlags(Get32(dm, kJobFlags));
    SetTimeZoneOffset(static_cast<int16_t>(Get16(dm, kTimeZone)));
    tree = DecodeAnyLayout(dm);
  }
  if (tree) {
    // Importing before HoldSettings means that the values brought in here go through the same
    // check as the decoded ones.
    ImportFromDevMode(dm, tree);
    HoldSettings(tree, "the device mode");
  } else {
    ImportFromDevMode(dm, settings_);
    // The held tree was changed in place, and HoldSettings would return at once for the same
    // pointer, so the check is called directly.
    zksvc::CheckSettingValues(settings_, services_, "the device mode");
  }
  const int32_t stored = Store(nullptr);
  if (stored != 1) {
    std::memcpy(buffer_, before, kTotalSize);
    // Hands previous over to the object, with no source and so no second check. The restored
    // buffer also brings back the job flags and the time zone set above.
    HoldSettings(previous, nullptr);
    return 0;
  }
  Drop(previous);
  return 1;
}

// ------------------------------------------------------------ printer settings

GPrinterSettings::GPrinterSettings(GDriverServicesNT* owner, void* printer)
    : GDevMode(owner), owner_(owner) {
  if (printer) LoadFromPrinter(printer);
  if (!loaded_) {
    BuildDefaultDevMode();
  } else {
    // Tries the forms in the same order as DecodeAnyLayout, with the monochrome rule applied after
    // the first attempt. If none can be read, HoldSettings gets null and the tree stays unset.
    MPersistentObject* tree = DecodeSettings(buffer_, 0);
    ApplyMonochromeRule();
    if (!tree) {
      MPersistentObject* old = DecodeSettings(buffer_, 1);
      if (!old) old = DecodeSettings(buffer_, 5);
      tree = ConvertOldTree(old);
    }
    HoldSettings(tree, "the printer's default device mode");
  }
  // Covers both paths above when they leave no tree. Without an owner there is still none, and
  // Store(nullptr) and MergeFrom then return 0.
  if (!settings_ && owner_) HoldSettings(owner_->CreateDefaultSettings(), nullptr);
}

int32_t GPrinterSettings::IsStrictDevMode(const uint8_t* dm) {
  // The exact sizes are tested first, because the fields compared afterwards lie in the private
  // part.
  if (!dm || Get16(dm, kSpecVersionAt) != GetSpecVersion() || Get16(dm, kSizeAt) != kPublicSize ||
      Get16(dm, kDriverExtraAt) != kPrivateSize) {
    return 0;
  }
  return Get16(dm, kPrivSize) == kTotalSize && Get16(dm, kPrivHeaderSize) == kPrivateHeaderSize &&
         Get16(dm, kLayout) == kLayoutVersion && Get16(dm, kDataCapacity) == kStreamCapacity;
}

int32_t GPrinterSettings::CopyTo(uint8_t* out) {
  if (!out) return 0;
  // Either bit of the mask is enough, so flags of 0x100 alone take this path. The caller then
  // needs room for the public part only.
  if (services_ && (services_->GetAppFlags() & 0x40100) != 0) {
    CopyPublicTo(out);
    // Set after the copy, which would overwrite it. With an extra size of 0, HasPrivateHeader
    // rejects the result and nobody using it looks for a private part.
    Put16(out, kDriverExtraAt, 0);
    Put16(out, kSizeAt, kPublicSize);
    return 1;
  }
  return GDevMode::CopyTo(out);
}
