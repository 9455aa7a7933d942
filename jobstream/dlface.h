// GDownloadFace: asks the back ends to make a font face available in the
// printer before text in it arrives. A back end that sends whole faces
// ahead of the text downloads it in HandleDownloadFace; the others answer 0
// and send characters when a text needs them.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"

class GFont;

class GDownloadFace : public GCommand {
  RW_DECLARE_COLLECTABLE(GDownloadFace)

 public:
  static constexpr RWClassID kClassId = 806;
  static constexpr uint32_t kVersion = 1;
  // Characters of a face name (a NUL follows).
  static constexpr uint32_t kMaxFaceName = 128;

  GDownloadFace() = default;
  // Takes the font over.
  GDownloadFace(GFont* font, int32_t characterSet);
  // Clones the font; the face code, name and value start empty.
  GDownloadFace(const GDownloadFace& other);
  GDownloadFace& operator=(const GDownloadFace&) = delete;
  ~GDownloadFace() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same class, the same character set, and the same font or equal ones.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Captures the face's data in the font, as before writing.
  void OwnData() override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  GFont* GetFont() const { return font_; }
  // Both take the font over and delete the one held before.
  int32_t SetFont(GFont* font);
  void ReplaceFont(GFont* font) { SetFont(font); }
  int32_t GetCharacterSet() const { return characterSet_; }

  uint16_t GetFaceCode() const { return faceCode_; }
  int32_t SetFaceCode(uint16_t code) {
    faceCode_ = code;
    return 1;
  }
  // Copies at most kMaxFaceName characters and a NUL into destination
  // (kMaxFaceName + 1 bytes at least).
  int32_t GetFaceName(char* destination) const;
  // Keeps at most the first kMaxFaceName characters.
  int32_t SetFaceName(const char* text);
  uint32_t GetFaceValue() const { return faceValue_; }
  int32_t SetFaceValue(uint32_t value) {
    faceValue_ = value;
    return 1;
  }

 private:
  void PrepareFace() const;

  GFont* font_ = nullptr;  // owned
  int32_t characterSet_ = 0;
  uint16_t faceCode_ = 0;
  char faceName_[kMaxFaceName + 1] = {};
  uint32_t faceValue_ = 0;
};
