// GPassThroughCommand: raw printer-language bytes for the back end whose
// language they are (767 PCL XL, 788 PCL 5, 0 any), written into the job
// unchanged. The bytes are borrowed until CopyData makes the command own a
// copy.
//
// GDownloadHeaderCommand: asks the back end to send a header of the given
// kind (only the PostScript back end acts on it).
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"

class GPassThroughCommand : public GCommand {
  RW_DECLARE_COLLECTABLE(GPassThroughCommand)

 public:
  static constexpr RWClassID kClassId = 608;
  static constexpr uint16_t kPclXl = 767;
  static constexpr uint16_t kPcl5 = 788;

  GPassThroughCommand() = default;
  // Borrows the bytes (no bytes: length 0).
  GPassThroughCommand(const uint8_t* data, uint16_t length, uint16_t language, uint32_t key);
  // Borrows the same bytes.
  GPassThroughCommand(const GPassThroughCommand& other);
  GPassThroughCommand& operator=(const GPassThroughCommand&) = delete;
  ~GPassThroughCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same class, the command rule, equal length, language and owned
  // flag, and the same buffer or equal bytes.
  bool IsEqualTo(const MPersistentObject* other) const override;
  void OwnData() override { CopyData(); }
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  const uint8_t* GetData() const { return data_; }
  uint16_t GetLength() const { return length_; }
  uint16_t GetLanguage() const { return language_; }
  bool OwnsData() const { return owned_ != 0; }
  // Makes the command own a copy of its bytes: 1 when it does (also when
  // it did already, or has no bytes), 0 when the copy cannot be allocated
  // (then unchanged).
  int32_t CopyData();

 private:
  void FreeData();

  const uint8_t* data_ = nullptr;
  uint16_t length_ = 0;
  uint16_t language_ = 0;
  int32_t owned_ = 0;
};

class GDownloadHeaderCommand : public GCommand {
  RW_DECLARE_COLLECTABLE(GDownloadHeaderCommand)

 public:
  static constexpr RWClassID kClassId = 610;

  explicit GDownloadHeaderCommand(uint32_t kind = 0, uint32_t key = 0)
      : GCommand(key), kind_(kind) {}
  GDownloadHeaderCommand(const GDownloadHeaderCommand& other) = default;
  ~GDownloadHeaderCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  uint32_t GetHeaderKind() const { return kind_; }

 private:
  uint32_t kind_;
};
