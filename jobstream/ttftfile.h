// One TrueType (sfnt) font file: tables by index, glyph outlines through
// loca, horizontal and vertical metrics, cmap lookups with code-page
// conversion and vertical substitution (mort or GSUB "vert").
//
// GTTFontFileImp is the shared state; the bytes come from a platform
// subclass (the engine's file image) through eight operations, and all that
// was read stays in its table and glyph caches, so that a back end can
// still download the font after the engine's objects are gone. Font files
// are untrusted: every offset and length is checked against its table
// before it is read, and a malformed table answers the neutral value (0, no
// glyph, the glyph unchanged) with the fault reported as an input error.
//
// GTTFontFile is the counted handle through which the rest of the system
// uses a file; each of its operations runs under the file's lock.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "jobstream/ttcache.h"
#include "persist/bytebuf.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GMutex;
class GTTFontFilePool;

// The engine's font behind a file operation (the provider font id).
using GTTFontId = void*;

// Table indices.
enum GTTTableIndex : uint32_t {
  kTTCmap = 0, kTTHead, kTTGlyf, kTTLoca, kTTMaxp, kTTMort, kTTName, kTTOS2, kTTPost,
  kTTCvt, kTTEdt0, kTTEdt1, kTTCryp, kTTFpgm, kTTGdir, kTTHdmx, kTTHhea, kTTHmtx,
  kTTVhea, kTTVmtx, kTTKern, kTTLTSH, kTTGSUB, kTTPrep, kTTPCLT,
  kTTTableCount
};

// The cmap subtable chosen for a character set.
struct GTTCmapChoice {
  int32_t found = 0;
  uint32_t offset = 0;  // from the start of cmap
  uint16_t format = 0;
  uint16_t platform = 0;
  uint16_t encoding = 0;
};

// Metrics the platform subclass fills; only stored and compared here.
struct GTTPlatformGroup {
  int32_t valid = 0;
  int16_t first = 0;
  int16_t second = 0;
  uint16_t third = 0;
  bool operator==(const GTTPlatformGroup&) const = default;
};

// A glyph image or metrics request passed through to the platform.
struct GTTGlyphRequest {
  GTTFontId font = nullptr;
  int32_t cache = 0;
  uint32_t glyph = 0;
  uint32_t code = 0;
  int32_t charSet = 0;
  void* metrics = nullptr;
};

// A cached header value with its valid flag.
template <class T>
struct GTTCachedValue {
  int32_t valid = 0;
  T value = 0;
  bool operator==(const GTTCachedValue&) const = default;
};

class GTTFontFileImp : public MPersistentObject {
 public:
  static constexpr RWClassID kKindId = 860;
  static constexpr uint32_t kVersion = 1;
  // Tables up to this size less one are cached whole on a range read.
  static constexpr uint32_t kWholeTableLimit = 250000;
  // Composite glyphs nest at most this deep.
  static constexpr uint32_t kMaxComponentDepth = 16;
  static constexpr uint8_t kLocaUnknown = 255;

  // The table's tag (big-endian four characters); 0 past the indices.
  static uint32_t TagOf(uint32_t index);

  // Owns the lock (null: the file is used by one thread and runs unlocked).
  explicit GTTFontFileImp(GMutex* lock = nullptr);
  GTTFontFileImp(const GTTFontFileImp&) = delete;
  GTTFontFileImp& operator=(const GTTFontFileImp&) = delete;
  ~GTTFontFileImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Base part, loca format, platform groups, header values and caches; not
  // the version nor the file id.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Takes other's cache entries this file lacks and its header values.
  virtual void MergeFrom(GTTFontFileImp& other);
  // Becomes a copy of other's state (caches copied, not moved), for the
  // clones of subclasses; the lock, users and handle count stay.
  void CopyStateFrom(const GTTFontFileImp& other);

  // ---- Platform operations.
  virtual void QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) = 0;
  virtual void QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) = 0;
  // The whole table in *out (a view or an owned block); the bytes read.
  virtual uint32_t ReadWholeTable(GTTFontId font, uint32_t tag, GByteBuffer** out, uint32_t length) = 0;
  // length when exactly that many bytes were copied, else 0.
  virtual uint32_t ReadTableRange(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination,
                                  uint32_t length) = 0;
  // 0 for an absent table.
  virtual uint32_t GetTableLength(GTTFontId font, uint32_t tag) = 0;
  virtual int32_t CanCache() = 0;
  virtual uint32_t RenderGlyph(const GTTGlyphRequest& request, GByteBuffer** image) = 0;
  virtual uint32_t RenderGlyphMetrics(const GTTGlyphRequest& request) = 0;

  // ---- The file's own operations; callers hold the lock.
  // The glyph's glyf bytes (the length; 0 also for a glyph without outline,
  // then *out is an empty buffer). Failure: 0 and *out null.
  virtual uint32_t GetGlyphData(GTTFontId font, int32_t allowCache, uint32_t glyph, GByteBuffer** out);
  // The glyph's start in glyf; false when loca cannot tell.
  virtual bool GetGlyphOffset(GTTFontId font, uint32_t glyph, uint32_t* start);
  virtual bool ChooseCmapSubtable(const uint8_t* cmap, uint32_t length, int32_t charSet,
                                  GTTCmapChoice* choice) const;

  int32_t HasRequiredTables(GTTFontId font);
  uint32_t CachedTableLength(GTTFontId font, uint32_t index);
  uint32_t CachedRange(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache,
                       uint8_t* destination, uint32_t length);
  // The length, and in *out the bytes (a view of the cache when cached);
  // 0 with *out null when absent or unreadable.
  uint32_t CachedTable(GTTFontId font, uint32_t index, int32_t allowCache, GByteBuffer** out);
  uint32_t GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out);
  uint32_t GetGlyphMetrics(const GTTGlyphRequest& request) { return RenderGlyphMetrics(request); }
  int32_t GetFontBox(GTTFontId font, int16_t box[4]);
  uint32_t GetGlyphIndex(GTTFontId font, int32_t vertical, uint32_t code, int32_t charSet);
  int32_t CaptureGlyph(GTTFontId font, uint32_t glyph, uint32_t code, int32_t capture, int32_t charSet,
                       void* metrics);
  void SetGlyphBlobs(uint32_t glyph, GByteBuffer* data, GByteBuffer* image);
  uint32_t GetCachedGlyphData(uint32_t glyph, GByteBuffer** out) const;
  uint32_t GetCachedGlyphImage(uint32_t glyph, GByteBuffer** out) const;
  int32_t LoadTables(GTTFontId font, int32_t charSet);
  // Reads the table whole into the cache unless it holds it (an absent
  // table cached empty, a failed read not at all).
  void LoadWhole(GTTFontId font, uint32_t index);
  int32_t GetNumGlyphs(GTTFontId font, uint16_t* count);
  int32_t GetTypoDescender(GTTFontId font, int16_t* descender);
  int32_t GetHMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing);
  int32_t GetVMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing);
  // Adds the job to the user list when absent.
  void AddUser(uint32_t job);
  void RemoveUser(uint32_t job);
  bool HasUser(uint32_t job) const;

  // ---- Lock and counts.
  void Lock();
  void Unlock();
  bool IsLocked() const { return locked_ != 0; }
  uint32_t GetVersion() const { return version_; }
  void SetVersion(uint32_t version) {
    version_ = version;
    GNoteFontDataChange();
  }
  uint32_t GetFileId() const { return fileId_; }
  void SetFileId(uint32_t id) {
    fileId_ = id;
    GNoteFontDataChange();
  }
  uint16_t GetHandleCount() const { return handleCount_; }
  void SetHandleCount(uint16_t count) { handleCount_ = count; }
  uint8_t GetLocaFormat() const { return locaFormat_; }
  const GTTTableCache* GetTableCache() const { return tables_; }
  const GGlyphCache* GetGlyphCache() const { return glyphs_; }
  GTTPlatformGroup& PlatformGroup(int which) { return which == 0 ? group1_ : group2_; }

 private:
  // The loca format, platform groups and cached header values of other.
  void CopyHeaderValues(const GTTFontFileImp& other);
  void CacheTable(uint32_t index, GByteBuffer* buffer);
  bool CacheGlyph(uint32_t glyph, GGlyphCacheNode* node);
  void NoteGrowth(uint32_t before, uint32_t after);
  // The table's bytes without copying when cached; *hold keeps a read
  // table alive. Null when absent or unreadable.
  const uint8_t* TableBytes(GTTFontId font, uint32_t index, uint32_t* length, GByteBuffer** hold);
  bool ReadU16(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache, uint16_t* value);
  template <class T>
  bool HeaderValue(GTTFontId font, GTTCachedValue<T>& slot, uint32_t index, uint32_t offset);
  bool LocaFormat(GTTFontId font);
  int32_t Metrics(GTTFontId font, uint32_t glyph, bool vertical, uint16_t* advance, int16_t* bearing);
  int32_t CaptureComponents(GTTFontId font, uint32_t glyph, std::vector<uint32_t>& chain,
                            std::unordered_set<uint32_t>& done);
  uint32_t LookupCode(const uint8_t* cmap, uint32_t length, const GTTCmapChoice& choice, uint32_t code) const;
  uint32_t MapCode(uint32_t code, int32_t charSet, const GTTCmapChoice& choice, uint16_t high,
                   uint16_t last, bool* refused) const;
  uint32_t VerticalForm(GTTFontId font, uint32_t glyph);

  GMutex* lock_ = nullptr;  // owned
  int32_t locked_ = 0;
  uint32_t version_ = 0;
  uint32_t fileId_ = 0;
  std::vector<uint32_t> users_;
  uint8_t locaFormat_ = kLocaUnknown;
  GTTPlatformGroup group1_;
  GTTPlatformGroup group2_;
  GTTCachedValue<uint16_t> numGlyphs_;
  GTTCachedValue<int16_t> descender_;
  GTTCachedValue<uint16_t> numHMetrics_;
  GTTCachedValue<uint16_t> numVMetrics_;
  uint16_t handleCount_ = 0;
  int32_t tablesLoaded_ = 0;
  GTTTableCache* tables_ = nullptr;  // owned
  GGlyphCache* glyphs_ = nullptr;    // owned
  // Glyphs seen without an outline (spaces): nothing for the cache to hold,
  // but known, so a page read back after the engine's font is gone finds them.
  std::unordered_set<uint32_t> emptyGlyphs_;
  // Glyphs whose outline and components the glyph cache held when they were
  // last captured (not stored): every later page's text asks again, and any
  // change of the cache forgets them.
  std::unordered_set<uint32_t> outlined_;
  // The last subtable chosen (not stored): the encoding records are walked
  // once per character set, not once per code.
  mutable int32_t choiceCharSet_ = -1;
  mutable GTTCmapChoice choice_;
};

// The counted handle on a pooled file.
class GTTFontFile : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GTTFontFile)

 public:
  static constexpr RWClassID kClassId = 859;
  static constexpr uint32_t kVersion = 1;

  GTTFontFile() = default;
  // Counts itself on the file; a null pool means the handles alone hold it.
  GTTFontFile(GTTFontFilePool* pool, GTTFontFileImp* file);
  GTTFontFile(const GTTFontFile& other);
  GTTFontFile& operator=(const GTTFontFile&) = delete;
  ~GTTFontFile() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  GTTFontFileImp* GetFile() const { return file_; }
  GTTFontFilePool* GetPool() const { return pool_; }

  int32_t HasRequiredTables(GTTFontId font);
  void QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b);
  void QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b);
  uint32_t ReadTableRange(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache,
                          uint8_t* destination, uint32_t length);
  uint32_t GetTable(GTTFontId font, uint32_t index, int32_t allowCache, GByteBuffer** out);
  uint32_t GetTableLength(GTTFontId font, uint32_t index);
  uint32_t GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out);
  uint32_t GetGlyphMetrics(const GTTGlyphRequest& request);
  uint32_t GetGlyphData(GTTFontId font, int32_t allowCache, uint32_t glyph, GByteBuffer** out);
  bool GetGlyphOffset(GTTFontId font, uint32_t glyph, uint32_t* start);
  int32_t GetFontBox(GTTFontId font, int16_t box[4]);
  uint32_t GetGlyphIndex(GTTFontId font, int32_t vertical, uint32_t code, int32_t charSet);
  int32_t CaptureGlyph(GTTFontId font, uint32_t glyph, uint32_t code, int32_t capture, int32_t charSet,
                       void* metrics);
  void SetGlyphBlobs(uint32_t glyph, GByteBuffer* data, GByteBuffer* image);
  uint32_t GetCachedGlyphData(uint32_t glyph, GByteBuffer** out);
  uint32_t GetCachedGlyphImage(uint32_t glyph, GByteBuffer** out);
  int32_t LoadTables(GTTFontId font, int32_t charSet);
  int32_t GetNumGlyphs(GTTFontId font, uint16_t* count);
  int32_t GetTypoDescender(GTTFontId font, int16_t* descender);
  int32_t GetHMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing);
  int32_t GetVMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing);
  // Records the job as a user of the file and enters the file in the pool.
  void Register(uint32_t job);
  // Caches loca whole: a back end that sends the whole font (PostScript's
  // Type 42) places every glyph through it, also for a kept page drawn
  // after the engine's font is gone.
  void KeepLocations(GTTFontId font);

 private:
  void Drop();

  GTTFontFilePool* pool_ = nullptr;
  GTTFontFileImp* file_ = nullptr;
};
