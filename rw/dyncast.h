// A dynamic cast that remembers its answers. Restores cast every object they
// make to the library's bases; across deep class trees the run-time check
// compares type names at each level, while the answer depends only on the
// object's dynamic type and where the source part lies inside the object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace rw {

// Answers of one cast (one source and target type), by dynamic type and
// offset of the source part: the offset to the target part, or kNone. Up to
// kSlots answers are kept; the rest are asked again each time.
class CastAnswers {
 public:
  static constexpr ptrdiff_t kNone = PTRDIFF_MIN;

  bool Find(const std::type_info* type, ptrdiff_t at, ptrdiff_t& offset) const {
    const size_t home = Home(type, at);
    for (size_t i = 0; i < kProbes; ++i) {
      const Slot& s = slots_[(home + i) % kSlots];
      const uint32_t state = s.state.load(std::memory_order_acquire);
      if (state == kEmpty) return false;
      if (state == kReady && s.type == type && s.at == at) {
        offset = s.offset;
        return true;
      }
    }
    return false;
  }

  void Enter(const std::type_info* type, ptrdiff_t at, ptrdiff_t offset) {
    const size_t home = Home(type, at);
    for (size_t i = 0; i < kProbes; ++i) {
      Slot& s = slots_[(home + i) % kSlots];
      uint32_t expected = kEmpty;
      // A slot is written once, by the thread that claims it.
      if (!s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) continue;
      s.type = type;
      s.at = at;
      s.offset = offset;
      s.state.store(kReady, std::memory_order_release);
      return;
    }
  }

 private:
  static constexpr size_t kSlots = 128;
  static constexpr size_t kProbes = 8;
  enum : uint32_t { kEmpty, kWriting, kReady };
  struct Slot {
    std::atomic<uint32_t> state{kEmpty};
    const std::type_info* type = nullptr;
    ptrdiff_t at = 0;
    ptrdiff_t offset = 0;
  };
  static size_t Home(const std::type_info* type, ptrdiff_t at) {
    const auto bits = reinterpret_cast<uintptr_t>(type) ^ static_cast<uintptr_t>(at);
    return static_cast<size_t>((bits >> 4) ^ (bits >> 11)) % kSlots;
  }
  Slot slots_[kSlots];
};

// dynamic_cast<To*>(object), To const when From is.
template <class To, class From>
To* CachedDynamicCast(From* object) {
  static_assert(std::is_polymorphic_v<From>);
  static_assert(std::is_const_v<To> || !std::is_const_v<From>);
  if (!object) return nullptr;
  using Byte = std::conditional_t<std::is_const_v<From>, const char, char>;
  using Void = std::conditional_t<std::is_const_v<From>, const void, void>;
  static CastAnswers answers;
  const std::type_info* type = &typeid(*object);
  Byte* self = reinterpret_cast<Byte*>(object);
  const ptrdiff_t at = self - static_cast<Byte*>(dynamic_cast<Void*>(object));
  ptrdiff_t offset = 0;
  if (answers.Find(type, at, offset)) {
    return offset == CastAnswers::kNone ? nullptr : reinterpret_cast<To*>(self + offset);
  }
  To* result = dynamic_cast<To*>(object);
  answers.Enter(type, at, result ? reinterpret_cast<Byte*>(result) - self : CastAnswers::kNone);
  return result;
}

}  // namespace rw
