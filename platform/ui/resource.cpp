// The resource form of a module: writing, reading, and the Windows calls
// that load strings, bitmaps, cursors, dialog templates and versions.
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "platform/ui/uires.h"
#include "platform/ui/uiwindow.h"
#include "platform/win/modserial.h"
#include "platform/win/module.h"
#include "rw/rwerr.h"

namespace zkui {

// Packs a module's strings, dialogs, bitmaps, cursors and version data into one little-endian byte
// form, parses it back, and answers the Windows resource and version calls from it. The writer
// collects entries and emits them behind a short head; parsing splits the form into spans over
// bytes that someone else must keep alive, and a single entry is decoded only when asked for.
// Module lookups share one static registry, filled either by explicit registration or from the
// module's own export on first use. The version calls build a block in memory, and VerQueryValueW
// later hands out pointers into it.
HBITMAP BitmapFromPng(const uint8_t* data, size_t size);
void* BitmapSurface(HBITMAP bitmap);

namespace {

// ---- writing ------------------------------------------------------------------

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first, and bits above the sixteenth are dropped, so Put32 has to split its value in
  // two.
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutText(std::vector<uint8_t>& out, const std::u16string& s) {
  // The length goes in front as 16 bits, so a longer text is cut at 65535 units. "A4" becomes 02
  // 00 41 00 34 00.
  size_t n = std::min<size_t>(s.size(), 0xFFFF);
  Put16(out, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) Put16(out, s[i]);
}

// The translations and strings of a version resource; with terminated,
// each value is followed by a zero unit.
void PutTranslationsAndStrings(std::vector<uint8_t>& b, const VersionResource& v, bool terminated) {
  Put16(b, static_cast<uint32_t>(v.translations.size()));
  for (auto [lang, cp] : v.translations) {
    Put16(b, lang);
    Put16(b, cp);
  }
  Put16(b, static_cast<uint32_t>(v.strings.size()));
  for (const auto& [name, value] : v.strings) {
    PutText(b, name);
    PutText(b, value);
    // The zero unit is not counted in the value's length. VerQueryValueW skips it by hand, while
    // ParseVersion expects the form without it.
    if (terminated) Put16(b, 0);
  }
}

// ---- reading ------------------------------------------------------------------

// A bounds-checked reader: every read after the first failure answers 0.
class Reader {
 public:
  // Only borrows the bytes, so they must outlive the reader and every span that Bytes returns.
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Cannot wrap below zero, because the position only moves after Need has agreed.
  size_t left() const { return bytes_.size() - pos_; }
  uint32_t U16() {
    if (!Need(2)) return 0;
    uint32_t v = bytes_[pos_] | (static_cast<uint32_t>(bytes_[pos_ + 1]) << 8);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t lo = U16();
    // The low half is read in a statement of its own: C++ does not fix which operand of | runs
    // first, and the halves could come out swapped.
    return lo | (U16() << 16);
  }
  std::u16string Text() {
    uint32_t n = U16();
    std::u16string s;
    // The whole text is checked before anything is reserved, so a large length with few bytes
    // behind it costs no memory and yields an empty text.
    if (!Need(static_cast<size_t>(n) * 2)) return s;
    s.reserve(n);
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char16_t>(U16());
    return s;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    if (!Need(n)) return {};
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // Refuses the bytes: the reason goes to the caller and is the thread's
  // last input error.
  void Fail(const std::string& why, std::string* error) {
    // Also stops a reader whose reads all succeeded, so a parser can reject a value for its
    // meaning and rely on ok() afterwards.
    ok_ = false;
    // Only the first reason is reported. A parser may therefore call Fail again at its end without
    // hiding the more exact message.
    if (reported_) return;
    reported_ = true;
    if (error && error->empty()) *error = why;
    RWReportInputError(RWEnvironmentError(("resource: " + why).c_str()));
  }

 private:
  bool Need(size_t n) {
    // Compares with what is left instead of adding to the position, so a huge n cannot overflow.
    // The failure sticks, even for later reads that would fit.
    if (!ok_ || n > left()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
  bool reported_ = false;
};

// Styles and box, which a dialog and each of its items begin with.
template <class T>
void ReadBox(Reader& r, T& t) {
  // The order must mirror WriteBox. The box takes 16 bytes: two 32-bit styles and four 16-bit
  // numbers.
  t.style = r.U32();
  t.exStyle = r.U32();
  // The cast brings the sign back: FF FF is read as 65535 and becomes -1.
  t.x = static_cast<SHORT>(r.U16());
  t.y = static_cast<SHORT>(r.U16());
  t.cx = static_cast<SHORT>(r.U16());
  t.cy = static_cast<SHORT>(r.U16());
}
template <class T>
void WriteBox(std::vector<uint8_t>& b, const T& t) {
  Put32(b, t.style);
  Put32(b, t.exStyle);
  for (SHORT v : {t.x, t.y, t.cx, t.cy}) Put16(b, static_cast<uint16_t>(v));
}
// The set holds spans into bytes, so bytes must not change once parsed. The registry keeps each
// record behind a pointer, which leaves both in place when the map changes.
struct ModuleResources {
  uint64_t serial = 0;  // the load of the module they were read from; 0: registered
  std::vector<uint8_t> bytes;
  ResourceSet set;
  // Map nodes do not move, so a text pointer handed out survives the loading of other strings, but
  // ends with this record.
  std::map<WORD, std::u16string> strings;  // loaded ones, for LoadStringW with size 0
  // A form that failed to parse stays registered with this false, and ModuleOf then refuses it
  // without parsing again.
  bool valid = false;
};

struct CursorRecord {
  HINSTANCE module = nullptr;
  WORD id = 0;
  WORD looksLike = 32512;
};

struct Registry {
  std::map<HINSTANCE, std::unique_ptr<ModuleResources>> modules;
  HandleTable<CursorRecord> cursors{5};
  // Lets LoadCursorW answer the same handle each time for one module and number.
  std::map<std::pair<HINSTANCE, WORD>, HCURSOR> cursorHandles;
};

Registry& R() {
  // Built on first use, so registration may run from another static object's constructor.
  static Registry registry;
  return registry;
}

using ResourcesFunction = const unsigned char* (*)(unsigned int* size);

// A name that fits in 16 bits is a number passed in place of a pointer. Callers must look at the
// flag, since a real text also answers 0; a null name counts as number 0.
WORD NumberOf(LPCWSTR name, bool* isNumber) {
  *isNumber = IS_INTRESOURCE(name);
  return *isNumber ? static_cast<WORD>(reinterpret_cast<UINT_PTR>(name)) : 0;
}

}  // namespace

void ResourceWriter::AddString(WORD id, const std::u16string& text) {
  Entry e{kStringResource, id, {}};
  // Adding does not look for repeats. Two entries with the same type and number make
  // ResourceSet::Parse refuse the whole form.
  PutText(e.bytes, text);
  entries_.push_back(std::move(e));
}

void ResourceWriter::AddDialog(WORD id, const DialogTemplate& d) {
  Entry e{kDialogResource, id, {}};
  auto& b = e.bytes;
  // ParseDialog reads these fields in the same order and without tags, so a change here needs the
  // same change there.
  WriteBox(b, d);
  Put16(b, d.pointSize);
  PutText(b, d.font);
  PutText(b, d.title);
  Put16(b, static_cast<uint32_t>(std::min<size_t>(d.items.size(), 0xFFFF)));
  for (const auto& item : d.items) {
    WriteBox(b, item);
    Put16(b, item.id);
    PutText(b, item.className);
    PutText(b, item.text);
  }
  entries_.push_back(std::move(e));
}

void ResourceWriter::AddBitmapPng(WORD id, std::vector<uint8_t> png) {
  entries_.push_back(Entry{kBitmapResource, id, std::move(png)});
}

void ResourceWriter::AddCursor(WORD id, WORD stockCursor) {
  Entry e{kCursorResource, id, {}};
  // The body is just this number in two bytes, which LoadCursorW reads back as the look of the
  // cursor.
  Put16(e.bytes, stockCursor);
  entries_.push_back(std::move(e));
}

void ResourceWriter::AddVersion(const VersionResource& v, WORD id) {
  Entry e{kVersionResource, id, {}};
  auto& b = e.bytes;
  Put32(b, v.fileVersionMS);
  Put32(b, v.fileVersionLS);
  Put32(b, v.productVersionMS);
  Put32(b, v.productVersionLS);
  PutTranslationsAndStrings(b, v, false);
  entries_.push_back(std::move(e));
}

std::vector<uint8_t> ResourceWriter::Bytes() const {
  // The head takes 12 bytes and each entry adds 8 before its body. A form holding only the string
  // "A4" is 12 + 8 + 6 = 26 bytes.
  std::vector<uint8_t> out = {'Z', 'K', 'R', 'S'};
  Put16(out, 1);
  Put16(out, 0);
  Put32(out, static_cast<uint32_t>(entries_.size()));
  for (const auto& e : entries_) {
    Put16(out, e.type);
    Put16(out, e.id);
    Put32(out, static_cast<uint32_t>(e.bytes.size()));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  return out;
}

bool ResourceSet::Parse(std::span<const uint8_t> bytes, std::string* error) {
  // Cleared first, and again on failures inside the loop, so a refused form leaves the set empty
  // and not half filled.
  entries_.clear();
  Reader r(bytes);
  auto magic = r.Bytes(4);
  // The length test must come first: after a short read the span is empty and there is nothing to
  // compare.
  if (!r.ok() || std::memcmp(magic.data(), "ZKRS", 4) != 0) {
    r.Fail("not a resource form", error);
    return false;
  }
  uint32_t version = r.U16();
  r.U16();
  uint32_t count = r.U32();
  if (!r.ok() || version != 1) {
    r.Fail("resource form of version " + std::to_string(version), error);
    return false;
  }
  // Every entry takes at least its 8-byte head: a count beyond that is a lie.
  if (count > r.left() / 8) {
    r.Fail("resource count " + std::to_string(count) + " beyond the bytes", error);
    return false;
  }
  entries_.reserve(count);
  std::unordered_set<uint32_t> seen;
  for (uint32_t i = 0; i < count; ++i) {
    WORD type = static_cast<WORD>(r.U16()), id = static_cast<WORD>(r.U16());
    uint32_t size = r.U32();
    auto body = r.Bytes(size);
    if (!r.ok()) {
      r.Fail("resource " + std::to_string(i) + " runs past the end", error);
      entries_.clear();
      return false;
    }
    // Lookups find one entry of a type and number: a second one would be
    // read as the first.
    if (!seen.insert((uint32_t{type} << 16) | id).second) {
      r.Fail("resource " + std::to_string(i) + " repeats an earlier type and number", error);
      entries_.clear();
      return false;
    }
    // Stores a view of the body, not a copy, so the caller's bytes must outlive the set.
    entries_.push_back(Entry{type, id, body});
  }
  return true;
}

// An empty answer means either no such entry or an entry with an empty body; Has tells them apart.
std::span<const uint8_t> ResourceSet::Find(WORD type, WORD id) const {
  for (const auto& e : entries_)
    if (e.type == type && e.id == id) return e.bytes;
  return {};
}

std::vector<std::pair<WORD, WORD>> ResourceSet::Entries() const {
  std::vector<std::pair<WORD, WORD>> out;
  for (const auto& e : entries_) out.emplace_back(e.type, e.id);
  return out;
}

bool ResourceSet::Has(WORD type, WORD id) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.type == type && e.id == id; });
}

bool ParseString(std::span<const uint8_t> bytes, std::u16string* out, std::string* error) {
  Reader r(bytes);
  *out = r.Text();
  // Bytes after the text are ignored. On failure the caller's string has been emptied.
  if (!r.ok()) r.Fail("string runs past its resource", error);
  return r.ok();
}

bool ParseDialog(std::span<const uint8_t> bytes, DialogTemplate* out, std::string* error) {
  Reader r(bytes);
  // Filled locally and moved out only at the end, so a failed parse leaves the caller's template
  // as it was.
  DialogTemplate d;
  ReadBox(r, d);
  d.pointSize = static_cast<WORD>(r.U16());
  d.font = r.Text();
  d.title = r.Text();
  uint32_t n = r.U16();
  // An item takes at least 22 bytes (its two texts empty).
  if (!r.ok() || n > r.left() / 22) {
    r.Fail("dialog template cut short", error);
    return false;
  }
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    DialogItemTemplate item;
    ReadBox(r, item);
    item.id = static_cast<WORD>(r.U16());
    item.className = r.Text();
    item.text = r.Text();
    d.items.push_back(std::move(item));
  }
  if (!r.ok()) {
    r.Fail("dialog item runs past its template", error);
    return false;
  }
  *out = std::move(d);
  return true;
}

bool ParseVersion(std::span<const uint8_t> bytes, VersionResource* out, std::string* error) {
  Reader r(bytes);
  VersionResource v;
  v.fileVersionMS = r.U32();
  v.fileVersionLS = r.U32();
  v.productVersionMS = r.U32();
  v.productVersionLS = r.U32();
  uint32_t nt = r.U16();
  // Each pair takes 4 bytes. Fail also turns ok() false, which keeps the loop below from starting.
  if (nt > r.left() / 4) r.Fail("translations beyond the version resource", error);
  for (uint32_t i = 0; i < nt && r.ok(); ++i) {
    WORD lang = static_cast<WORD>(r.U16());
    WORD cp = static_cast<WORD>(r.U16());
    v.translations.emplace_back(lang, cp);
  }
  uint32_t ns = r.U16();
  // A string takes at least its two 16-bit lengths, hence the 4.
  if (r.ok() && ns > r.left() / 4) r.Fail("strings beyond the version resource", error);
  for (uint32_t i = 0; i < ns && r.ok(); ++i) {
    std::u16string name = r.Text();
    std::u16string value = r.Text();
    v.strings.emplace_back(std::move(name), std::move(value));
  }
  if (!r.ok()) {
    r.Fail("version resource cut short", error);
    return false;
  }
  *out = std::move(v);
  return true;
}

void RegisterResources(HINSTANCE module, std::vector<uint8_t> bytes) {
  auto m = std::make_unique<ModuleResources>();
  m->bytes = std::move(bytes);
  std::string why;
  // Parsed only after the bytes have reached their final home, because the set keeps spans into
  // them. The reason needs no passing on: the reader has already made it the thread's last input
  // error.
  m->valid = m->set.Parse(m->bytes, &why);
  // Replaces an earlier registration and frees its bytes, so set pointers and spans taken from it
  // end here. The serial stays 0, which exempts the record from the stale-load test in ModuleOf.
  R().modules[module] = std::move(m);
}

void UnregisterResources(HINSTANCE module) { R().modules.erase(module); }

namespace {
ModuleResources* ModuleOf(HINSTANCE module) {
  auto& modules = R().modules;
  auto it = modules.find(module);
  // Resources read from a module that was freed since belong to that load:
  // the handle may stand for another module now.
  const uint64_t serial = zkwin::ModuleLoadSerial(module);
  if (it != modules.end() && it->second->serial != 0 && it->second->serial != serial) {
    modules.erase(it);
    it = modules.end();
  }
  if (it == modules.end() && serial != 0) {
    // A module that carries its resources exports them.
    auto fn = reinterpret_cast<ResourcesFunction>(GetProcAddress(module, "ZkResources"));
    if (fn) {
      unsigned int size = 0;
      const unsigned char* data = fn(&size);
      if (data) {
        // Copies the bytes, so the spans do not depend on the module's own memory.
        RegisterResources(module, std::vector<uint8_t>(data, data + size));
        it = modules.find(module);
        // Registration leaves 0 here. Recording the load is what lets a later call notice that the
        // handle now stands for another one.
        if (it != modules.end()) it->second->serial = serial;
      }
    }
  }
  if (it == modules.end() || !it->second->valid) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return it->second.get();
}
}  // namespace

// The pointer holds only until the module is registered again, unregistered or found to be a
// different load.
const ResourceSet* ResourcesOf(HINSTANCE module) {
  ModuleResources* m = ModuleOf(module);
  return m ? &m->set : nullptr;
}

bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, DialogTemplate* out) {
  bool isNumber;
  WORD id = NumberOf(name, &isNumber);
  const ResourceSet* set = ResourcesOf(module);
  if (!set) return false;
  // Entries carry numbers only, so a name given as text cannot match one.
  if (!isNumber || !set->Has(kDialogResource, id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  std::string why;
  if (!ParseDialog(set->Find(kDialogResource, id), out, &why)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

void* BitmapOfPng(std::span<const uint8_t> png) { return BitmapFromPng(png.data(), png.size()); }

std::vector<uint8_t> PngOfBitmap(void* bitmap) {
  std::vector<uint8_t> out;
  auto* surface = static_cast<cairo_surface_t*>(BitmapSurface(static_cast<HBITMAP>(bitmap)));
  if (!surface) return out;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        // Cairo may deliver the image in several pieces, so each is appended.
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

}  // namespace zkui

using namespace zkui;

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
  if (!buffer || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A failure further down then leaves an empty text. With size 0 the buffer is a slot for a
  // pointer, and nothing may be written there yet.
  if (size > 0) buffer[0] = 0;
  ModuleResources* m = ModuleOf(module);
  if (!m) return 0;
  auto bytes = m->set.Find(kStringResource, static_cast<WORD>(id));
  std::u16string text;
  std::string why;
  // The range test keeps a large id from being cut to a valid one: 0x10007 would otherwise find
  // string 7.
  if (id > 0xFFFF || !m->set.Has(kStringResource, static_cast<WORD>(id)) || !ParseString(bytes, &text, &why)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    // The text itself, read-only, through the buffer taken as a pointer.
    const std::u16string& kept = m->strings[static_cast<WORD>(id)] = text;
    *reinterpret_cast<LPCWSTR*>(buffer) = kept.c_str();
    return static_cast<int>(kept.size());
  }
  // One unit is kept for the zero: "Letter" with size 5 gives "Lett" and returns 4.
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<int>(n);
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  bool isNumber;
  WORD id = NumberOf(name, &isNumber);
  ModuleResources* m = ModuleOf(module);
  if (!m) return nullptr;
  if (!isNumber || !m->set.Has(kBitmapResource, id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto bytes = m->set.Find(kBitmapResource, id);
  // Decoded anew on each call; unlike cursors, bitmaps are not cached here.
  return BitmapFromPng(bytes.data(), bytes.size());
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
  bool isNumber;
  WORD id = NumberOf(name, &isNumber);
  if (!isNumber) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  Registry& r = R();
  auto key = std::make_pair(module, id);
  // Looked up before the module is, so a cursor loaded once is answered without reading resources
  // again.
  if (auto it = r.cursorHandles.find(key); it != r.cursorHandles.end()) return it->second;
  CursorRecord c;
  c.module = module;
  c.id = id;
  // Without a module the number must be one of the stock cursors listed below; 32647, for one, is
  // refused.
  if (module) {
    ModuleResources* m = ModuleOf(module);
    if (!m) return nullptr;
    if (!m->set.Has(kCursorResource, id)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    auto bytes = m->set.Find(kCursorResource, id);
    // The bytes 02 7F give 0x7F02, which is 32514. A body shorter than two bytes falls back to
    // 32512.
    c.looksLike = bytes.size() >= 2 ? static_cast<WORD>(bytes[0] | (bytes[1] << 8)) : 32512;
  } else {
    static const WORD stock[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
    if (std::find(std::begin(stock), std::end(stock), id) == std::end(stock)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    c.looksLike = id;
  }
  auto h = reinterpret_cast<HCURSOR>(r.cursors.Add(std::make_unique<CursorRecord>(c)));
  r.cursorHandles[key] = h;
  return h;
}

namespace zkui {
// Which module and id a cursor came from (for the record); false for an
// unknown handle.
bool DescribeCursor(HCURSOR cursor, HINSTANCE* module, WORD* id) {
  // Looked up in the table and not followed as a pointer, so a made-up handle just answers false.
  CursorRecord* c = R().cursors.Find(reinterpret_cast<uintptr_t>(cursor));
  if (!c) return false;
  *module = c->module;
  *id = c->id;
  return true;
}
// A fixed value that serves as the registry key for the program's own resources; it points at
// nothing.
HINSTANCE ProgramModule() { return reinterpret_cast<HINSTANCE>(uintptr_t{0x7A500000}); }

}  // namespace zkui

namespace {

// The head takes three words, 15 units of name and a zero unit: 6 + 30 + 2 = 38 bytes, padded to
// 40.
constexpr size_t kFixedOffset = 40;
constexpr size_t kTailOffset = kFixedOffset + sizeof(VS_FIXEDFILEINFO);

bool ReadVersion(LPCWSTR file, VersionResource* out) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The program's own file: the resources it registered for itself.
  char16_t program[4096] = {};
  // An exact comparison: another spelling of the same path goes on to the library load below.
  if (GetModuleFileNameW(nullptr, program, 4096) > 0 && std::u16string_view(program) == std::u16string_view(file)) {
    const ResourceSet* own = ResourcesOf(ProgramModule());
    std::string why;
    if (own && own->Has(kVersionResource, 1) && ParseVersion(own->Find(kVersionResource, 1), out, &why)) return true;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  HMODULE module = LoadLibraryW(file);
  if (!module) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const ResourceSet* set = ResourcesOf(module);
  bool ok = false;
  if (set && set->Has(kVersionResource, 1)) {
    std::string why;
    ok = ParseVersion(set->Find(kVersionResource, 1), out, &why);
  }
  // The set pointer ends here, so parsing has to come first. The result owns its texts and stays
  // valid.
  UnregisterResources(module);
  FreeLibrary(module);
  // Set after FreeLibrary, so that call cannot replace the reason.
  if (!ok) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return ok;
}

// The block: a head whose third word is 0 (a 32-bit resource), the fixed
// part at offset 40, then our own tail: the translations and the strings.
std::vector<uint8_t> BlockOf(const VersionResource& v) {
  std::vector<uint8_t> b;
  // Holds the place of the total size, which is known only at the end.
  Put16(b, 0);
  Put16(b, sizeof(VS_FIXEDFILEINFO));
  Put16(b, 0);
  for (char16_t c : std::u16string(u"VS_VERSION_INFO")) Put16(b, c);
  Put16(b, 0);
  while (b.size() < kFixedOffset) b.push_back(0);
  const DWORD fixed[] = {0xFEEF04BD, 0x00010000, v.fileVersionMS, v.fileVersionLS, v.productVersionMS,
                         v.productVersionLS, 0x3F, 0, 0x40004, 2, 0, 0, 0};
  for (DWORD f : fixed) Put32(b, f);
  // Each value terminated, so that it can be handed out as a text.
  PutTranslationsAndStrings(b, v, true);
  // The size word has 16 bits, so both callers turn down a block above 0xFFFF. A size of 300 is
  // stored as 2C 01.
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  VersionResource v;
  if (!ReadVersion(file, &v)) return 0;
  // Measured by building the block with the same function GetFileVersionInfoW uses, so the two
  // sizes agree.
  size_t n = BlockOf(v).size();
  return n > 0xFFFF ? 0 : static_cast<DWORD>(n);
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  VersionResource v;
  if (!data || !ReadVersion(file, &v)) return FALSE;
  std::vector<uint8_t> b = BlockOf(v);
  if (size < b.size() || b.size() > 0xFFFF) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, b.data(), b.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length) {
  if (!block || !subBlock || !value || !length) return FALSE;
  const auto* base = static_cast<const uint8_t*>(block);
  // The caller passes no size, so the block's own first word bounds the reads. It must therefore
  // be a block that GetFileVersionInfoW filled.
  size_t total = base[0] | (base[1] << 8);
  // The 4 are the two counts that the tail holds even when it has no translations and no strings.
  if (total < kTailOffset + 4) return FALSE;
  std::span<const uint8_t> tail(base + kTailOffset, total - kTailOffset);
  std::u16string query(subBlock);
  if (query == u"\\") {
    *value = const_cast<uint8_t*>(base + kFixedOffset);  // NOLINT: the system hands out a pointer into the block
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  Reader r(tail);
  uint32_t nt = r.U16();
  const uint8_t* translations = base + kTailOffset + 2;
  auto pairs = r.Bytes(static_cast<size_t>(nt) * 4);
  if (!r.ok()) return FALSE;
  if (query == u"\\VarFileInfo\\Translation") {
    if (nt == 0) return FALSE;
    *value = const_cast<uint8_t*>(translations);  // NOLINT
    *length = nt * 4;
    return TRUE;
  }
  const std::u16string prefix = u"\\StringFileInfo\\";
  // The 9 are eight hex digits and a backslash. "\StringFileInfo\040904B0\FileVersion" splits into
  // the code 040904B0 and the name FileVersion.
  if (!query.starts_with(prefix) || query.size() < prefix.size() + 9 || query[prefix.size() + 8] != u'\\') return FALSE;
  std::u16string code = query.substr(prefix.size(), 8);
  std::u16string name = query.substr(prefix.size() + 9);
  // Strings are kept for the first translation alone.
  if (nt == 0) return FALSE;
  char buf[9];
  // The bytes 09 04 B0 04 give "040904B0". Eight digits and the closing zero fill the buffer
  // exactly.
  std::snprintf(buf, sizeof(buf), "%04X%04X", pairs[0] | (pairs[1] << 8), pairs[2] | (pairs[3] << 8));
  std::u16string want = Widen(buf);
  auto upper = [](std::u16string s) {
    for (auto& c : s)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
  };
  // The code matches in any case, but the string name below must match exactly.
  if (upper(code) != want) return FALSE;
  uint32_t ns = r.U16();
  for (uint32_t i = 0; i < ns && r.ok(); ++i) {
    std::u16string key = r.Text();
    uint32_t n = r.U16();
    // The tail ends where the block ends, so the value's offset is the total less what is left:
    // 200 less 60 puts it at 140.
    size_t at = total - r.left();
    // Steps over the value and its zero unit, so a match is answered only if both lie inside the
    // block.
    r.Bytes(static_cast<size_t>(n) * 2 + 2);
    if (r.ok() && key == name) {
      *value = const_cast<uint8_t*>(base + at);  // NOLINT
      *length = n + 1;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL GetBinaryTypeW(LPCWSTR, LPDWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
