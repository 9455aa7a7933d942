// GCommandCompositeOnDisk: a spooled page. It behaves as a composite of the
// page's commands but keeps them in a record-store file (filters/pcdisk.h)
// through an embedded holder. Peripherals meet it as a composite and walk it
// with its iterator, which first restores the job's font state from the
// page's font-state file, so that fonts are as they were when the page was
// drawn.
//
// The page command's held state (in memory) marks the page: key 407 the
// font-state file's full name, key 408 the job's device handle in lowercase
// hexadecimal. Key 406 is the page's state when stored in the page file.
//
// Stored form: the command part, u32 version 1, the holder as an object.
#pragma once

#include <cstdint>
#include <memory>

#include "config/command.h"
#include "filters/pcdisk.h"
#include "persist/fields.h"
#include "rw/wstring.h"

class GSpooledImages;

class GCommandCompositeOnDisk : public GCommand {
  RW_DECLARE_COLLECTABLE(GCommandCompositeOnDisk)

 public:
  static constexpr RWClassID kClassId = 606;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kStoredStateKey = 406;
  static constexpr uint32_t kFontStateFileKey = 407;
  static constexpr uint32_t kDeviceHandleKey = 408;

  // The factory's: an empty name, nothing removed.
  GCommandCompositeOnDisk();
  // Opens (creates) the page file at once.
  GCommandCompositeOnDisk(const RWWString& name, int32_t deleteOnDestroy, uint32_t key);
  // The same with the name in UTF-8, which the holder shares.
  GCommandCompositeOnDisk(const RWCString& name, int32_t deleteOnDestroy, uint32_t key);
  // The command part and a copy of the holder (sharing its open file).
  GCommandCompositeOnDisk(const GCommandCompositeOnDisk& other);
  ~GCommandCompositeOnDisk() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Stores commands only; anything else is refused.
  void AddCounted(const GObjectRef& command) override;
  void PrependCounted(const GObjectRef& command) override { AddCounted(command); }
  GObjectRef RemoveCounted(const MPersistentObject* object) override;
  GObjectRef RemoveByKeyCounted(uint32_t key) override;
  GObjectRef RemoveByClassIdCounted(RWClassID id) override;
  int32_t ReplaceByKeyCounted(uint32_t key, const GObjectRef& replacement) override;
  int32_t ReplaceByClassIdCounted(RWClassID id, const GObjectRef& replacement) override;
  int32_t ReplaceEqualCounted(const GObjectRef& replacement);
  GObjectRef FindByKeyCounted(uint32_t key) const override;
  GObjectRef FindByClassIdCounted(RWClassID id) const override;
  GObjectRef FindEqualCounted(const MPersistentObject* object) const override;
  // FindByClassIdCounted that leaves a closed page closed: a page opened
  // for a look holds its file's image in memory until something closes it,
  // and the pages of a long document looked at before their replay would
  // all hold theirs at once.
  GObjectRef LookUpByClassId(RWClassID id);
  bool IsComposite() const override { return true; }
  uint32_t GetChildCount() const override { return holder_.GetChildCount(); }
  uint32_t GetNodeCount() const override { return holder_.GetNodeCount(); }
  GCompositeIterator* CreateIterator() override;

  // The page's state kept in the page file under key 406: SetState takes
  // the one stored out and stores the given one; GetStateRef takes it out.
  void SetState(const GCountedPtr& state) override;
  GCountedPtr GetStateRef() const override;

  // Peripherals walk a spooled page; it calls no handler.
  uint16_t DispatchTo(GPeripheral*) override { return 0; }
  // A page sent once lets the objects kept decoded for its walks go.
  void SentOn() override;

  // Saves and closes the page file (unless another holder has it open).
  void Close() { holder_.Close(); }
  int32_t HasError() { return holder_.HasError(); }
  MPersistentCompositeOnDisk& Holder() { return holder_; }
  const MPersistentCompositeOnDisk& Holder() const { return holder_; }
  // The document's image store: an application's images added later keep
  // their pixels there, and the page holds the store while it lives.
  void KeepImagesIn(std::shared_ptr<GSpooledImages> images) { images_ = std::move(images); }

 private:
  MPersistentCompositeOnDisk holder_;
  std::shared_ptr<GSpooledImages> images_;
};

// The page iterator: restores the job's font state (under the page lock)
// when made, walks the stored commands with the counted operations
// (Current answers null) and closes the page when destroyed.
class GSpooledPageIterator : public GCompositeIterator {
 public:
  explicit GSpooledPageIterator(GCommandCompositeOnDisk* page);
  ~GSpooledPageIterator() override;

  MPersistentObject* Current() override { return nullptr; }
  void ReplaceCurrent(MPersistentObject* child) override { inner_.ReplaceCurrent(child); }
  bool Advance() override { return inner_.Advance(); }
  void Reset() override { inner_.Reset(); }
  // A band strip read back is a strip of its block again.
  GObjectRef CurrentCounted() override;
  void RemoveCurrentCounted() override { inner_.RemoveCurrentCounted(); }
  void ReplaceCurrentCounted(const GObjectRef& child) override { inner_.ReplaceCurrentCounted(child); }
  int32_t AdvanceCounted() override { return inner_.AdvanceCounted(); }
  bool Failed() override { return inner_.Failed(); }
  RWClassID CurrentClassId() override { return inner_.CurrentClassId(); }

  // Restores the font state a page's marks name, for the job whose device
  // handle they give, when that job wrote the file itself; 1 when a
  // database took it.
  static int32_t RestoreFontState(const GCommand& page);

 private:
  GCommandCompositeOnDisk* page_;
  GOnDiskIterator inner_;
};
