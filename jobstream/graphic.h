// Display-list graphics. GGraphic is the abstract base of everything that
// draws: a command whose state is always a graphics bundle (key 244).
// GGraphicComposite is an ordered list of graphics that generic processing
// walks child by child; GPathGraphic is a list of outlines drawn as one
// figure, which a back end receives whole in HandlePath.
#pragma once

#include <cstdint>

#include "jobstream/bundle.h"
#include "jobstream/geom.h"
#include "config/command.h"
#include "persist/fields.h"
#include "persist/pcomposite.h"

class GGraphic : public GCommand {
 public:
  // Kind id only: never stored under its own id.
  static constexpr RWClassID kKindId = 602;
  static constexpr uint32_t kVersion = 1;

  GGraphic() = default;
  // Holds bundle (none allowed), which gets key 244.
  explicit GGraphic(GGraphicBundle* bundle, uint32_t key = 0);
  GGraphic(const GGraphic& other) = default;
  GGraphic& operator=(const GGraphic& other) = default;
  ~GGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Holds only a graphics bundle (given key 244); anything else is deleted
  // unless it has holders elsewhere.
  void AdoptState(MPersistentObject* state) override;
  // Shares only a graphics bundle.
  void SetState(const GCountedPtr& state) override;

  // The bundle, borrowed; null when there is none.
  GGraphicBundle* GetBundle() const;
};

// The children of a graphic composite: restored children must be graphics.
using GGraphicList = GKindList<GGraphic::kKindId>;

class GGraphicComposite : public GGraphic {
  RW_DECLARE_COLLECTABLE(GGraphicComposite)

 public:
  static constexpr RWClassID kClassId = 607;

  GGraphicComposite() = default;
  explicit GGraphicComposite(GGraphicBundle* bundle, uint32_t key = 0) : GGraphic(bundle, key) {}
  // Shares the bundle and the children.
  GGraphicComposite(const GGraphicComposite& other) = default;
  ~GGraphicComposite() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class, the command rule and equal children.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Only graphics are taken; anything else is deleted (unless it has
  // holders elsewhere). Replacements must be graphics too.
  void Add(MPersistentObject* child) override;
  void Prepend(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement) override;
  int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) override;
  int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement) override;
  int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement) override;
  void RemoveAll() override;
  ZK_FORWARD_TREE_QUERIES(children_)
  void OwnData() override;
  uint16_t DispatchTo(GPeripheral*) override { return 0; }

  const GGraphicList& Children() const { return children_; }
  // Child i, borrowed; null for a bad index.
  GGraphic* ChildAt(uint32_t index) const;

 private:
  static bool IsGraphic(const MPersistentObject* object) {
    return object && object->IsKindOf(GGraphic::kKindId);
  }

  GGraphicList children_;
};

class GPathGraphic : public GGraphicComposite {
  RW_DECLARE_COLLECTABLE(GPathGraphic)

 public:
  static constexpr RWClassID kClassId = 603;

  GPathGraphic() = default;
  explicit GPathGraphic(GGraphicBundle* bundle, uint32_t key = 0) : GGraphicComposite(bundle, key) {}
  GPathGraphic(const GPathGraphic& other) = default;
  ~GPathGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class and closed flag, then the composite rule.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // One command for generic processing: the back end walks the outlines.
  bool IsComposite() const override { return false; }
  GCompositeIterator* CreateIterator() override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  void SetClosed() { closed_ = 1; }
  bool IsClosed() const { return closed_ != 0; }
  // The union of the boxes of its outlines and nested paths; (0, 0, 0, 0)
  // without any.
  GRect GetBounds() const;

 private:
  // Widens box by the boxes below this path; found tells whether any was.
  void AddBounds(GRect& box, bool& found) const;

  int32_t closed_ = 0;
};
