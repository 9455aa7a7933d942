// The printer's font sources: two ROM add-on cartridges, two disk stores,
// two flash stores and four font DIMMs. Each is described on the host by a
// font metrics file whose path is a printer-data value; a 2-bit state per
// source lives in "DisabledMSDs" and a summary flag in "MassStorageFonts".
// GFontSource opens and loads a source's metrics file, GFontMetricsFile
// turns it into a device-font list or enumerates its fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/fontmtrc.h"
#include "rw/wstring.h"

class GDeviceFontList;
class GDriverServices;
class RWBinaryFile;

constexpr int32_t kFontSourceCount = 10;
// Sources 0..5 are fixed, 6..9 the optional DIMMs.
constexpr int32_t kFirstDimmSource = 6;
// FindFreeFontSource when no source is free.
constexpr int32_t kNoFontSource = 10;

// The printer-data value holding the source's metrics path, its list key
// and its storage class; an index outside 0..9 gives null, 0 and 0.
const char16_t* FontSourceValueName(int32_t index);
uint32_t FontSourceListKey(int32_t index);
int32_t FontSourceStorageClass(int32_t index);

RWWString GetFontSourcePath(GDriverServices* printer, int32_t index);
int32_t SetFontSourcePath(GDriverServices* printer, int32_t index, const RWWString& path);
uint32_t GetDisabledMSDs(GDriverServices* printer);
int32_t SetDisabledMSDs(GDriverServices* printer, uint32_t word);
int32_t GetFontSourceState(GDriverServices* printer, int32_t index);
int32_t SetFontSourceState(GDriverServices* printer, int32_t index, int32_t state);
bool ReadMassStorageFontsFlag(GDriverServices* printer);
void SetMassStorageFontsFlag(int32_t flag, GDriverServices* printer);
// Rewrites "MassStorageFonts" from the sources' paths and states; 1 when
// it changed.
int32_t UpdateMassStorageFontsFlag(GDriverServices* printer);
int32_t FindFreeFontSource(GDriverServices* printer, int32_t first, int32_t last);

class GFontSource {
 public:
  // Reads the source's path; opens nothing yet.
  GFontSource(int32_t index, GDriverServices* printer);
  GFontSource(const GFontSource&) = delete;
  GFontSource& operator=(const GFontSource&) = delete;
  virtual ~GFontSource();

  // The open file (kept by the source), or null for an empty path or a file
  // that does not open. listKey gets the source's list key.
  virtual RWBinaryFile* Open(uint32_t& listKey);
  // Loads the contents the header names; null for no file, a file shorter
  // than 36 bytes, a size larger than the file, or a read error.
  virtual const uint8_t* ReadAll(uint32_t& listKey);
  virtual void Close();
  // The header value of the loaded contents, 0 when nothing is loaded.
  virtual uint32_t GetHeaderValue() const;

  const RWWString& GetPath() const { return path_; }
  int32_t GetIndex() const { return index_; }
  GDriverServices* GetPrinter() const { return printer_; }
  bool IsLoaded() const { return !contents_.empty(); }
  const std::vector<uint8_t>& Contents() const { return contents_; }
  bool HasFile() const { return file_ != nullptr; }

 private:
  GDriverServices* printer_;
  RWWString path_;
  std::unique_ptr<RWBinaryFile> file_;
  std::vector<uint8_t> contents_;
  int32_t index_;
};

class GFontMetricsFile : public GFontSource {
 public:
  // Receives the decorated face name, the selection data, the 28 record
  // bytes and the user data.
  using Callback = int32_t (*)(const char* faceName, const char* selection,
                               const uint8_t* record, void* data);

  GFontMetricsFile(int32_t index, GDriverServices* printer) : GFontSource(index, printer) {}

  // A new list of the file's visible fonts (loading first when needed),
  // owned by the caller; null without file or for a malformed file.
  virtual GDeviceFontList* BuildFontList();
  // Calls back for every font with symbol sets (hidden ones too); the sum
  // of the answers.
  virtual int32_t EnumerateFonts(Callback callback, void* data);

 private:
  // Loads when needed and checks the contents.
  bool Parse(GFontMetrics& metrics);

  Callback callback_ = nullptr;
  void* data_ = nullptr;
  int32_t total_ = 0;
};
