// What the user-interface library does while an application prints: the
// private escapes to the rendering library, the watermark record and its
// colour, and the job-hook link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/ddi.h"
#include "rw/wstring.h"

class GDriverServices;
class GJobHookLibrary;
class MPersistentObject;
struct DOCINFOW;

namespace zkui {

// The private escapes to the rendering library.
constexpr uint32_t kEscapePort = 0x303EB8E8;
constexpr uint32_t kEscapeApplication = 0x303EB8E9;
constexpr uint32_t kEscapeDomain = 0x303EB8EB;
constexpr uint32_t kEscapeComputer = 0x303EB8EC;
constexpr uint32_t kEscapeWatermark = 0x303EB8ED;
constexpr uint32_t kEscapeManualDuplex = 0x303EB8EE;
constexpr uint32_t kEscapeUser = 0x303EB8EF;
constexpr uint32_t kEscapeOS = 0x303EB8F0;
constexpr uint32_t kEscapeModule = 0x303EB8F9;
constexpr uint32_t kWatermarkTag = 0xCFC14712;
constexpr uint32_t kManualDuplexTag = 0xCFC14711;

// The device-mode copy a device context is made or reset with: at least
// this many bytes; the application flags and the time-zone offset in it.
constexpr uint32_t kDevModeCopyMinimum = 264;
constexpr uint32_t kCopyAppFlagsAt = 256;
constexpr uint32_t kCopyTimeZoneAt = 260;
// A device mode handed to the events is copied only when its public part
// has at least the header's sizes and the whole stays within the bound.
constexpr uint32_t kDevModeMinimumPublic = 72;
constexpr uint32_t kDevModeTotalBound = 0x10000;

// "OS Info: ..." for a version record's numbers.
std::string OperatingSystemText(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build);
// "Application Info: ...;" from the version resource of an executable, or
// "Application Context not Available".
std::string ApplicationText(const char16_t* path);
// The part after the last backslash (or slash) of a path.
std::u16string FileNameOfPath(const std::u16string& path);
// The local time zone's offset from UTC in minutes, east positive,
// daylight-saving time counted.
int16_t LocalTimeZoneMinutes();

// The watermark's COLORREF from the colour rule, the three colours on or
// off and the shade.
uint32_t WatermarkColour(bool shadeOnly, bool red, bool green, bool blue, uint16_t shade);

}  // namespace zkui

// The watermark a device context draws, loaded from a watermark definition.
struct GWatermarkRecord {
  RWWString text;
  uint32_t length = 0;
  LOGFONTW font{};
  int32_t positioned = 0;
  int32_t size = 0;  // points
  uint32_t colour = 0;
  int32_t shade = 0;
  int32_t value396 = 0;
  int32_t value397 = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t angleMode = 0;  // 0 horizontal, 1 diagonal up, 2 vertical, 3 diagonal down, 4 custom
  int32_t customAngle = 0;
};

// The link to the maker's job-hook library for the jobs of one device
// context: begun at the document start, told of every page end, ended or
// aborted with the document. Without the library nothing is reported.
class GJobHookLink {
 public:
  static constexpr size_t kRecordSize = 32;

  GJobHookLink() = default;
  GJobHookLink(const GJobHookLink&) = delete;
  GJobHookLink& operator=(const GJobHookLink&) = delete;
  ~GJobHookLink();

  void Begin(GDriverServices* services, MPersistentObject* settings, const DOCINFOW* info);
  void EndPage();
  void End();
  void Abort();

  bool HasJob() const { return library_ != nullptr; }
  // The job record as Begin fills it.
  static void FillJobRecord(uint8_t* record, MPersistentObject* settings, MPersistentObject* configuration);

 private:
  void Finish(int32_t aborted);

  GJobHookLibrary* library_ = nullptr;
  // The library may keep the record's address for the job.
  uint8_t record_[kRecordSize] = {};
};
