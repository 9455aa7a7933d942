// Resources of a module: dialog templates, strings, bitmaps (kept as PNG),
// cursors and version information, in one form of our own that a module
// exports from the function `ZkResources` (or that a program registers for
// a module handle), read by LoadStringW, LoadBitmapW, LoadCursorW, the
// dialog calls and the version calls.
//
// The form, little-endian:
//   "ZKRS", version (16 bits, 1), reserved (16 bits), entry count (32 bits);
//   each entry: type (16 bits), id (16 bits), size (32 bits), its bytes.
//   A text is a count of UTF-16 units (16 bits) and the units.
//   Dialog (type 1): style, extended style (32 bits each); x, y, width,
//     height in dialog units (signed 16 bits); point size (16 bits); font
//     face, title (texts); item count (16 bits); each item: style, extended
//     style, x, y, width, height, id (16 bits), class, text.
//   String (type 2): a text. Bitmap (type 3): a PNG image.
//   Cursor (type 4): the stock cursor it looks like (16 bits).
//   Version (type 5): file and product version (four 32-bit words),
//     translation count (16 bits) and the (language, code page) pairs,
//     string count (16 bits) and (name, value) text pairs.
//
// Resource bytes are untrusted: a reader refuses what does not fit (the
// reason in the error text) and never reads past the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace zkui {

enum ResourceType : WORD { kDialogResource = 1, kStringResource = 2, kBitmapResource = 3, kCursorResource = 4,
                           kVersionResource = 5 };

struct DialogItemTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  std::u16string className;
  std::u16string text;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  WORD pointSize = 8;
  std::u16string font = u"MS Shell Dlg";
  std::u16string title;
  std::vector<DialogItemTemplate> items;
};

struct VersionResource {
  DWORD fileVersionMS = 0, fileVersionLS = 0, productVersionMS = 0, productVersionLS = 0;
  std::vector<std::pair<WORD, WORD>> translations;  // language, code page
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// Builds the bytes of a module's resources.
class ResourceWriter {
 public:
  void AddString(WORD id, const std::u16string& text);
  void AddDialog(WORD id, const DialogTemplate& dialog);
  void AddBitmapPng(WORD id, std::vector<uint8_t> png);
  void AddCursor(WORD id, WORD stockCursor);
  void AddVersion(const VersionResource& version, WORD id = 1);
  std::vector<uint8_t> Bytes() const;

 private:
  struct Entry {
    WORD type, id;
    std::vector<uint8_t> bytes;
  };
  std::vector<Entry> entries_;
};

// A parsed set of resources: views into bytes that outlive it.
class ResourceSet {
 public:
  // False (with the reason) for bytes that are not a whole resource form.
  bool Parse(std::span<const uint8_t> bytes, std::string* error);
  // The bytes of an entry, or an empty span.
  std::span<const uint8_t> Find(WORD type, WORD id) const;
  bool Has(WORD type, WORD id) const;
  // Type and id of every entry, in order.
  std::vector<std::pair<WORD, WORD>> Entries() const;

 private:
  struct Entry {
    WORD type, id;
    std::span<const uint8_t> bytes;
  };
  std::vector<Entry> entries_;
};

bool ParseDialog(std::span<const uint8_t> bytes, DialogTemplate* out, std::string* error);
bool ParseString(std::span<const uint8_t> bytes, std::u16string* out, std::string* error);
bool ParseVersion(std::span<const uint8_t> bytes, VersionResource* out, std::string* error);

// Resources for a module handle that has no ZkResources export (the
// program itself, a test's stand-in handle). The bytes are copied.
void RegisterResources(HINSTANCE module, std::vector<uint8_t> bytes);
// The handle the program registers its own resources under: the version
// calls answer for the program's file from them.
HINSTANCE ProgramModule();
void UnregisterResources(HINSTANCE module);
// The resources of a module, or null (ERROR_RESOURCE_DATA_NOT_FOUND).
const ResourceSet* ResourcesOf(HINSTANCE module);
// A dialog template of a module, by number or name; false when missing or
// malformed (last error set).
bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, DialogTemplate* out);

// A bitmap of PNG bytes; null (ERROR_INVALID_DATA) for bytes that are not
// a PNG image of a size the window system takes.
void* BitmapOfPng(std::span<const uint8_t> png);  // HBITMAP
// A PNG of a bitmap, for resources drawn by code.
std::vector<uint8_t> PngOfBitmap(void* bitmap /* HBITMAP */);

}  // namespace zkui

// The version calls of the system, over the version resource of a module
// file in the module directory. The block they fill is ours: its first
// words and the fixed part at offset 40 read as the system's do.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// "\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\<lang><cp>\\<name>".
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length);
// Modules here are shared libraries, not programs: always FALSE.
BOOL GetBinaryTypeW(LPCWSTR file, LPDWORD type);

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
