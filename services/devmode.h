// The device mode: the 220-byte public record of the platform followed by
// the driver's 952-byte private part, in which the user's settings tree
// travels compressed. GDevMode holds one buffer and the settings tree it
// describes, and keeps both in step; GPrinterSettings binds it to a real
// printer (its stored device mode, its spooler forms).
//
// Device modes come from any application and are read as untrusted bytes:
// an outside device mode is never read beyond dmSize + dmDriverExtra, a
// public field only when dmSize covers it, and a settings stream only
// within the 902-byte area. Failed operations leave the object as it was.
#pragma once

#include <cstdint>

#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/svctree.h"

class GConfigurationStreamCodec;
class GConfiguration;
class GDriverServices;
class GDriverServicesNT;
class GValueAttribute;
class MPersistentObject;

namespace zkdm {

// Sizes.
constexpr uint32_t kPublicSize = 220;
constexpr uint32_t kPrivateSize = 952;
constexpr uint32_t kTotalSize = 1172;
constexpr uint32_t kPrivateHeaderSize = 46;
constexpr uint32_t kDataAreaSize = 906;
constexpr uint32_t kStreamCapacity = 902;
constexpr uint32_t kStreamOffset = 50;  // within the private part
constexpr uint16_t kLayoutVersion = 4;
constexpr uint16_t kDriverVersion = 24;
constexpr uint16_t kSpecVersion = 0x401;
constexpr uint32_t kCodecBlockSize = 4096;

// Public offsets.
constexpr uint32_t kDeviceName = 0;
constexpr uint32_t kSpecVersionAt = 64;
constexpr uint32_t kDriverVersionAt = 66;
constexpr uint32_t kSizeAt = 68;
constexpr uint32_t kDriverExtraAt = 70;
constexpr uint32_t kFields = 72;
constexpr uint32_t kOrientation = 76;
constexpr uint32_t kPaperSize = 78;
constexpr uint32_t kPaperLength = 80;
constexpr uint32_t kPaperWidth = 82;
constexpr uint32_t kScale = 84;
constexpr uint32_t kCopies = 86;
constexpr uint32_t kDefaultSource = 88;
constexpr uint32_t kPrintQuality = 90;
constexpr uint32_t kColor = 92;
constexpr uint32_t kDuplex = 94;
constexpr uint32_t kYResolution = 96;
constexpr uint32_t kTTOption = 98;
constexpr uint32_t kCollate = 100;
constexpr uint32_t kFormName = 102;
constexpr uint32_t kLogPixels = 166;
constexpr uint32_t kBitsPerPel = 168;
constexpr uint32_t kICMMethod = 188;
constexpr uint32_t kICMIntent = 192;
constexpr uint32_t kPanningHeight = 216;

// Private offsets, absolute.
constexpr uint32_t kPrivSize = 220;
constexpr uint32_t kPrivHeaderSize = 222;
constexpr uint32_t kDriverName = 224;
constexpr uint32_t kJobFlags = 256;
constexpr uint32_t kTimeZone = 260;
constexpr uint32_t kLayout = 262;
constexpr uint32_t kDataOffset = 264;
constexpr uint32_t kDataLength = 266;
constexpr uint32_t kDataCapacity = 268;
constexpr uint32_t kStream = 270;

// dmFields bits.
constexpr uint32_t DM_ORIENTATION = 0x1;
constexpr uint32_t DM_PAPERSIZE = 0x2;
constexpr uint32_t DM_PAPERLENGTH = 0x4;
constexpr uint32_t DM_PAPERWIDTH = 0x8;
constexpr uint32_t DM_COPIES = 0x100;
constexpr uint32_t DM_DEFAULTSOURCE = 0x200;
constexpr uint32_t DM_PRINTQUALITY = 0x400;
constexpr uint32_t DM_COLOR = 0x800;
constexpr uint32_t DM_DUPLEX = 0x1000;
constexpr uint32_t DM_YRESOLUTION = 0x2000;
constexpr uint32_t DM_COLLATE = 0x8000;
constexpr uint32_t DM_FORMNAME = 0x10000;
constexpr uint32_t DM_ICMMETHOD = 0x800000;
constexpr uint32_t DM_ICMINTENT = 0x1000000;

// Little-endian fields.
uint16_t Get16(const uint8_t* p, uint32_t at);
uint32_t Get32(const uint8_t* p, uint32_t at);
void Put16(uint8_t* p, uint32_t at, uint16_t v);
void Put32(uint8_t* p, uint32_t at, uint32_t v);
// dmSize + dmDriverExtra: the bytes a device mode's sender vouches for.
uint32_t Extent(const uint8_t* dm);
// 1 when the public field at offset with width lies within dmSize.
bool Covers(const uint8_t* dm, uint32_t offset, uint32_t width);

// The value attribute with the key found under parent, or null.
inline GValueAttribute* ValueAt(const MPersistentObject* parent, uint32_t key) {
  return zksvc::ChildOf<GValueAttribute>(parent, key);
}
// Its value, or otherwise when there is none.
using zksvc::ValueOr;
// Deletes object unless something else holds it; null is fine.
using zksvc::Drop;

}  // namespace zkdm

class GDevMode;

// The holder of a device mode's buffer and settings tree: the operations
// every device mode answers, in their slot order. The sizes it answers are
// the layout's; a device mode of another layout answers its own.
class GDevModeBase {
 public:
  GDevModeBase() = default;
  GDevModeBase(const GDevModeBase&) = delete;
  GDevModeBase& operator=(const GDevModeBase&) = delete;
  virtual ~GDevModeBase() = default;

  virtual int32_t AttachServices(GDriverServices* services) = 0;
  virtual int32_t CopyTo(uint8_t* out) = 0;
  virtual int32_t MergeFrom(const uint8_t* dm) = 0;
  virtual int32_t CopyFrom(const GDevMode& other) = 0;
  virtual int32_t Store(MPersistentObject* settings) = 0;
  virtual int32_t ExportToDevMode(MPersistentObject* settings, uint8_t* dm) = 0;
  virtual int32_t ImportFromDevMode(const uint8_t* dm, MPersistentObject* settings) = 0;
  virtual RWWString GetDeviceName() const = 0;
  virtual RWCString GetNarrowDriverName() const = 0;
  virtual int32_t IsReady() = 0;
  virtual int32_t IsCompatible(const uint8_t* dm) = 0;
  virtual uint8_t* GetBuffer() = 0;
  virtual MPersistentObject* GetSettings() const = 0;
  virtual uint32_t GetTotalSize() const { return zkdm::kTotalSize; }
  virtual uint32_t GetPublicSize() const { return zkdm::kPublicSize; }
  virtual uint32_t GetPrivateHeaderSize() const { return zkdm::kPrivateHeaderSize; }
  virtual uint32_t GetDataAreaSize() const { return zkdm::kDataAreaSize; }
  virtual uint32_t GetSize() const { return GetTotalSize(); }
  virtual int32_t IsLoaded() const = 0;
  virtual int16_t GetXResolution() const = 0;
  virtual int16_t GetYResolution() const = 0;
  // Copies count bytes; 1. The stream moves between device modes through it.
  virtual int32_t CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count);
  virtual int32_t CopyBytesAgain(uint8_t* to, const uint8_t* from, uint32_t count);
  virtual uint16_t EncodeSettings(uint8_t* dm, MPersistentObject* tree) = 0;
  virtual MPersistentObject* DecodeSettings(const uint8_t* dm, uint32_t flags) = 0;
  virtual int32_t CopyPublicTo(uint8_t* out) const = 0;
  virtual int32_t CopyPublicFrom(const uint8_t* in) = 0;
};

class GDevMode : public GDevModeBase {
 public:
  explicit GDevMode(GDriverServices* services);
  GDevMode(const GDevMode& other);
  GDevMode& operator=(const GDevMode&) = delete;
  ~GDevMode() override;

  int32_t AttachServices(GDriverServices* services) override;
  // Hands the device mode (kTotalSize bytes of room) to a caller.
  int32_t CopyTo(uint8_t* out) override;
  // Takes an outside device mode in: its settings when it is ours, its
  // public fields always. 0 and nothing changed when it cannot be stored.
  int32_t MergeFrom(const uint8_t* dm) override;
  int32_t CopyFrom(const GDevMode& other) override;
  // Holds a copy of settings (or keeps the held tree when null) and writes
  // public fields and stream from it. 0 and nothing changed on failure.
  int32_t Store(MPersistentObject* settings) override;
  int32_t ExportToDevMode(MPersistentObject* settings, uint8_t* dm) override;
  int32_t ImportFromDevMode(const uint8_t* dm, MPersistentObject* settings) override;
  RWWString GetDeviceName() const override;
  RWCString GetNarrowDriverName() const override;
  int32_t IsCompatible(const uint8_t* dm) override;

  uint8_t* GetBuffer() override { return buffer_; }
  const uint8_t* GetBuffer() const { return buffer_; }
  MPersistentObject* GetSettings() const override { return settings_; }
  int32_t IsLoaded() const override { return loaded_; }
  int16_t GetXResolution() const override;
  int16_t GetYResolution() const override;

  // The compressed settings stream of tree, written into dm's stream; its
  // length, 0 on failure (dm untouched).
  uint16_t EncodeSettings(uint8_t* dm, MPersistentObject* tree) override;
  // The tree of dm's stream (caller owns), or null. Flags: 0 current, 1
  // older saved-object form, 5 the LZW form.
  MPersistentObject* DecodeSettings(const uint8_t* dm, uint32_t flags) override;
  int32_t CopyPublicTo(uint8_t* out) const override;
  int32_t CopyPublicFrom(const uint8_t* in) override;

  virtual void ApplyMonochromeRule();
  virtual int32_t ApplyCollateRule();
  virtual uint16_t GetSpecVersion() = 0;
  virtual uint16_t GetDriverVersion() { return zkdm::kDriverVersion; }
  // Mask of the failing dmFields bits in mask; 1 when valid.
  virtual int32_t ValidateDevMode(void* ignored, const uint8_t* dm, int32_t all, uint32_t& mask);
  virtual int32_t IsSameDevMode(const uint8_t* dm) const;
  virtual int32_t IsEmfSpooling() const { return emf_; }
  virtual void BuildDefaultDevMode();
  virtual int32_t ResolvePrintQuality(MPersistentObject* settings, int16_t quality, int16_t& x,
                                      int16_t& y, int16_t& identifier);
  virtual int32_t FindPrintQuality(MPersistentObject* settings, int16_t x, int16_t y,
                                   int16_t& quality);
  virtual int32_t CheckFormName(const char16_t* name, int16_t x, int16_t y, int32_t angle);
  virtual int32_t CheckFormSize(int16_t width, int16_t length) { return (void)width, (void)length, 0; }
  virtual int32_t SourceCodeToName(GConfiguration* configuration, uint16_t code, RWCString& name);
  virtual int32_t NameToSourceCode(GConfiguration* configuration, const RWCString& name,
                                   uint16_t& code);

  uint32_t GetJobFlags() const;
  void SetJobFlags(uint32_t flags);
  int16_t GetTimeZoneOffset() const;
  void SetTimeZoneOffset(int16_t minutes);
  // 1 / 0 / -1 until first read from the printer configuration.
  int16_t CodecFlag();
  GDriverServices* Services() const { return services_; }

 protected:
  // The tree of dm's stream in any layout, in the current form; null when
  // none decodes.
  MPersistentObject* DecodeAnyLayout(const uint8_t* dm);
  // An older tree written and read back through the codec (filled from
  // the driver's defaults) with the listed values carried over; owns old.
  MPersistentObject* ConvertOldTree(MPersistentObject* old);
  // source names where the tree came from for its check; null: not checked.
  void HoldSettings(MPersistentObject* settings, const char* source);
  GConfiguration* PrinterConfiguration() const;

  GDriverServices* services_;
  uint8_t* buffer_;
  int32_t ownsBuffer_ = 1;
  uint32_t bufferSize_ = zkdm::kTotalSize;
  int32_t loaded_ = 0;
  int16_t codecFlag_ = -1;
  GConfigurationStreamCodec* codec_;
  MPersistentObject* settings_ = nullptr;
  int32_t emf_ = 0;
};

class GPrinterSettings : public GDevMode {
 public:
  GPrinterSettings(GDriverServicesNT* owner, void* printer);

  int32_t CopyTo(uint8_t* out) override;
  int32_t ExportToDevMode(MPersistentObject* settings, uint8_t* dm) override;
  int32_t ImportFromDevMode(const uint8_t* dm, MPersistentObject* settings) override;
  int32_t IsReady() override { return 1; }
  uint16_t GetSpecVersion() override { return zkdm::kSpecVersion; }
  int32_t CheckFormName(const char16_t* name, int16_t x, int16_t y, int32_t angle) override;

  virtual int32_t LoadFromPrinter(void* printer);
  virtual int32_t IsStrictDevMode(const uint8_t* dm);
  virtual int32_t FindUsableFormByName(const RWWString& name, uint16_t& number, int16_t x, int16_t y,
                                       int32_t angle, int32_t fit);
  virtual int32_t FindUsableFormForDevMode(const RWWString& name, uint16_t& number, int32_t fit);

 private:
  GDriverServicesNT* owner_;
};
