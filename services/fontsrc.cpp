/*
 * Ties a source index to its printer data and reads the font metrics file named there. The free
 * functions go through the OS factory on each call and keep no copy, whereas a GFontSource takes
 * its path once, at construction, and does not see later changes. A file is used in order: Open
 * first, then BuildFontList or EnumerateFonts, which call ReadAll themselves when nothing is
 * loaded. Both build on Parse, which needs the file to be open.
 */
#include "services/fontsrc.h"

#include "config/devfont.h"
#include "platform/win/winpath.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"

namespace {

struct SourceRow {
  const char16_t* valueName;
  uint32_t listKey;
  int32_t storageClass;
};

// The position of a row is the source index, which also fixes the source's bits in the state word
// and whether it is a DIMM, so rows must not be reordered. List keys do not follow that order:
// index 2 has 420 and index 4 has 418.
constexpr SourceRow kSources[kFontSourceCount] = {
    {u"ROMAddOnFonts1", 416, 1}, {u"ROMAddOnFonts2", 417, 1}, {u"DiskFonts1", 420, 2},
    {u"DiskFonts2", 421, 2},     {u"FlashFonts1", 418, 3},    {u"FlashFonts2", 419, 3},
    {u"DIMMFonts1", 422, 4},     {u"DIMMFonts2", 423, 4},     {u"DIMMFonts3", 428, 4},
    {u"DIMMFonts4", 429, 4},
};

const RWWString kDisabledMSDs(u"DisabledMSDs");
const RWWString kMassStorageFonts(u"MassStorageFonts");

bool ValidIndex(int32_t index) { return index >= 0 && index < kFontSourceCount; }

bool HoldsSeparator(const RWWString& text, char16_t separator) {
  const std::u16string_view view(text.Data(), text.Length());
  // Both slashes count whatever the factory's separator is, so a path written in either style is
  // seen as a path.
  return view.find(separator) != view.npos || view.find(u'\\') != view.npos ||
         view.find(u'/') != view.npos;
}

}  // namespace

const char16_t* FontSourceValueName(int32_t index) {
  return ValidIndex(index) ? kSources[index].valueName : nullptr;
}
uint32_t FontSourceListKey(int32_t index) { return ValidIndex(index) ? kSources[index].listKey : 0; }
int32_t FontSourceStorageClass(int32_t index) {
  return ValidIndex(index) ? kSources[index].storageClass : 0;
}

// A bare file name is completed with the module directory, and a value holding a separator is
// returned as stored. An empty result means the source has no file, which the flag and free-source
// searches rely on.
RWWString GetFontSourcePath(GDriverServices* printer, int32_t index) {
  GOSFactory* factory = GetOSFactory();
  if (!factory || !ValidIndex(index)) return RWWString();
  RWWString value = factory->GetPrinterDataString(printer, kSources[index].valueName, RWWString());
  if (value.Length() == 0 || HoldsSeparator(value, factory->PathSeparator())) return value;
  RWWString directory = factory->GetModuleDirectory();
  // Without a module directory the bare name is the best answer left.
  if (directory.Length() == 0) return value;
  directory.Append(factory->PathSeparator());
  directory.Append(value);
  return directory;
}

int32_t SetFontSourcePath(GDriverServices* printer, int32_t index, const RWWString& path) {
  GOSFactory* factory = GetOSFactory();
  if (!factory || !ValidIndex(index)) return 0;
  const RWWString directory = factory->GetModuleDirectory();
  RWWString value = path;
  const size_t n = directory.Length();
  // Requiring a path longer than the directory keeps the length below from going under zero. With
  // directory C:\drv (6) and path C:\drv\a.dat (12), 12 - 6 - 1 = 5 characters remain: a.dat.
  if (n != 0 && path.Length() > n &&
      std::u16string_view(path.Data(), n) == std::u16string_view(directory.Data(), n)) {
    value = RWWString(path.Data() + n + 1, path.Length() - n - 1);
  }
  return factory->SetPrinterDataString(printer, kSources[index].valueName, value);
}

uint32_t GetDisabledMSDs(GDriverServices* printer) {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return 0;
  const uint32_t word = factory->GetPrinterDataDword(printer, kDisabledMSDs, 0);
  // A word of all ones would put every source in state 3, so it is read as no bits set.
  return word == 0xFFFFFFFFu ? 0 : word;
}

int32_t SetDisabledMSDs(GDriverServices* printer, uint32_t word) {
  GOSFactory* factory = GetOSFactory();
  return factory ? factory->SetPrinterDataDword(printer, kDisabledMSDs, word) : 0;
}

int32_t GetFontSourceState(GDriverServices* printer, int32_t index) {
  if (!ValidIndex(index)) return 0;
  const uint32_t word = GetDisabledMSDs(printer);
  // Each source has two bits: for index 7 the shift is 14, so a word of 0x8000 gives state 2.
  return static_cast<int32_t>((word >> (2 * index)) & 3u);
}

int32_t SetFontSourceState(GDriverServices* printer, int32_t index, int32_t state) {
  // The answer is 1 here too, so it does not tell the caller whether anything was stored.
  if (!ValidIndex(index)) return 1;
  const uint32_t shift = 2 * static_cast<uint32_t>(index);
  const uint32_t old = GetDisabledMSDs(printer);
  // The word is shared, so the other sources' bits are carried over. For index 6 and state 2 the
  // shift is 12: an old 0x1000 loses bits 0x3000 and becomes 0x2000.
  SetDisabledMSDs(printer, ((static_cast<uint32_t>(state) & 3u) << shift) | (old & ~(3u << shift)));
  return 1;
}

bool ReadMassStorageFontsFlag(GDriverServices* printer) {
  GOSFactory* factory = GetOSFactory();
  return factory && factory->GetPrinterDataDword(printer, kMassStorageFonts, 0) == 1;
}

void SetMassStorageFontsFlag(int32_t flag, GDriverServices* printer) {
  if (GOSFactory* factory = GetOSFactory()) {
    factory->SetPrinterDataDword(printer, kMassStorageFonts, flag == 1 ? 1 : 0);
  }
}

int32_t UpdateMassStorageFontsFlag(GDriverServices* printer) {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return 0;
  uint32_t flag = 0;
  // For a fixed source a path is enough, and the loops stop at the first source that sets the
  // flag.
  for (int32_t i = 0; i < kFirstDimmSource && !flag; ++i) {
    if (GetFontSourcePath(printer, i).Length() != 0) flag = 1;
  }
  for (int32_t i = kFirstDimmSource; i < kFontSourceCount && !flag; ++i) {
    // A DIMM with bit 1 of its state set (state 2 or 3) does not count, even when it has a path.
    if (GetFontSourcePath(printer, i).Length() != 0 && (GetFontSourceState(printer, i) & 2) == 0) {
      flag = 1;
    }
  }
  // An absent value reads as 0, so it equals a cleared flag and nothing is written.
  if (flag == factory->GetPrinterDataDword(printer, kMassStorageFonts, 0)) return 0;
  factory->SetPrinterDataDword(printer, kMassStorageFonts, flag);
  return 1;
}

// Clamps the range and searches it twice: an empty path anywhere in it wins over an earlier source
// that merely has state bit 0 clear. A range that is empty after clamping gives kNoFontSource.
int32_t FindFreeFontSource(GDriverServices* printer, int32_t first, int32_t last) {
  if (first < 0) first = 0;
  if (last >= kFontSourceCount) last = kFontSourceCount - 1;
  for (int32_t i = first; i <= last; ++i) {
    if (GetFontSourcePath(printer, i).Length() == 0) return i;
  }
  for (int32_t i = first; i <= last; ++i) {
    // A source found here still has a path, so the caller must expect to replace it.
    if ((GetFontSourceState(printer, i) & 1) == 0) return i;
  }
  return kNoFontSource;
}

// ------------------------------------------------------------ GFontSource

GFontSource::GFontSource(int32_t index, GDriverServices* printer)
    : printer_(printer), path_(GetFontSourcePath(printer, index)), index_(index) {}

GFontSource::~GFontSource() = default;

RWBinaryFile* GFontSource::Open(uint32_t& listKey) {
  // Set before anything can fail, so the caller has the key even when null is returned.
  listKey = FontSourceListKey(index_);
  Close();
  if (path_.Length() == 0) return nullptr;
  const std::string native = zkwin::NativePath(std::u16string_view(path_.Data(), path_.Length()));
  if (native.empty()) return nullptr;
  auto file = std::make_unique<RWBinaryFile>(native.c_str(), "rb");
  if (!file->IsOpen()) return nullptr;
  file_ = std::move(file);
  return file_.get();
}

const uint8_t* GFontSource::ReadAll(uint32_t& listKey) {
  // Old contents go first, so after a failure IsLoaded is false and the key is 0.
  contents_.clear();
  listKey = 0;
  if (!file_) return nullptr;
  const long long length = file_->FileSize();
  if (length < GFontMetrics::kMinimumSize) return nullptr;
  uint32_t first = 0;
  uint32_t size = 0;
  // The header's second word is the contents size; the first is read only to reach it.
  if (!file_->MoveTo(0) || !file_->ReadUInt(&first) || !file_->ReadUInt(&size)) return nullptr;
  // The size field is stored data: it may claim no more than the file holds.
  if (size < GFontMetrics::kMinimumSize || size > length) {
    RWReportInputError(RWEnvironmentError("font metrics file: contents size does not fit the file"));
    return nullptr;
  }
  std::vector<uint8_t> contents(size);
  // Reading restarts at 0, so the contents include the header and offsets into them count from the
  // start of the file.
  if (!file_->MoveTo(0) || !file_->ReadChars(reinterpret_cast<char*>(contents.data()), size)) {
    return nullptr;
  }
  // Stored only after a complete read, so partial contents are never visible.
  contents_ = std::move(contents);
  listKey = FontSourceListKey(index_);
  return contents_.data();
}

// Loaded contents survive a close; only ReadAll replaces them.
void GFontSource::Close() { file_.reset(); }

uint32_t GFontSource::GetHeaderValue() const {
  if (contents_.size() < GFontMetrics::kHeaderValueOffset + 4) return 0;
  const uint8_t* p = contents_.data() + GFontMetrics::kHeaderValueOffset;
  // Joins the bytes lowest first, so the result depends on neither the host's byte order nor
  // alignment.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ------------------------------------------------------------ GFontMetricsFile

bool GFontMetricsFile::Parse(GFontMetrics& metrics) {
  // The file must be open even when its contents are already loaded.
  if (!HasFile()) return false;
  uint32_t key = 0;
  if (!IsLoaded() && !ReadAll(key)) return false;
  return ParseFontMetrics(Contents().data(), Contents().size(), metrics);
}

GDeviceFontList* GFontMetricsFile::BuildFontList() {
  GFontMetrics metrics;
  if (!Parse(metrics)) return nullptr;
  return BuildDeviceFontList(metrics, FontSourceListKey(GetIndex()),
                             FontSourceStorageClass(GetIndex()));
}

int32_t GFontMetricsFile::EnumerateFonts(Callback callback, void* data) {
  total_ = 0;
  callback_ = callback;
  data_ = data;
  GFontMetrics metrics;
  if (Parse(metrics)) {
    for (const GFontMetricsRecord& record : metrics.records) {
      if (record.symbolSets.empty()) continue;
      const std::string name = DecorateFaceName(record);
      // The pointers refer to locals of this call, so a callback must copy what it wants to keep.
      if (callback_) total_ += callback_(name.c_str(), record.selection.c_str(), record.bytes, data_);
    }
  }
  callback_ = nullptr;
  data_ = nullptr;
  return total_;
}
