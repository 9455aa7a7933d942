// What the owner-drawn tab strips of the pages share: the process-wide
// table from a subclassed strip's window to the wrapper that subclassed it,
// and the subclassing itself (the strip's own procedure is kept and called
// first).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pages/tabstrip.h"
#include "platform/ui/winuser.h"

// Windows by a hash of the window, in 64 buckets. An entry belongs to the
// thread that runs its sheet and is seen by no other.
template <class Wrapper>
class GTabWindowTable {
 public:
  static constexpr size_t kBuckets = 64;

  void Add(HWND window, Wrapper* wrapper) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bucket(window).push_back({window, std::this_thread::get_id(), wrapper});
  }
  void Remove(Wrapper* wrapper) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& bucket : buckets_) std::erase_if(bucket, [&](const Entry& e) { return e.wrapper == wrapper; });
  }
  Wrapper* Find(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : Bucket(window)) {
      if (e.window == window && e.thread == std::this_thread::get_id()) return e.wrapper;
    }
    return nullptr;
  }

 private:
  struct Entry {
    HWND window;
    std::thread::id thread;
    Wrapper* wrapper;
  };
  std::vector<Entry>& Bucket(HWND window) {
    // Handles are aligned: mix every bit of the pointer into the bucket.
    uint64_t h = reinterpret_cast<uintptr_t>(window);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return buckets_[h % kBuckets];
  }
  std::mutex mutex_;
  std::array<std::vector<Entry>, kBuckets> buckets_;
};

// A control whose window procedure is replaced for a while; Remove puts the
// control's own back (when the control still exists).
class GWindowSubclass {
 public:
  GWindowSubclass() = default;
  GWindowSubclass(const GWindowSubclass&) = delete;
  GWindowSubclass& operator=(const GWindowSubclass&) = delete;
  ~GWindowSubclass() { Remove(); }

  void Install(HWND window, WNDPROC procedure) {
    Remove();
    if (!window) return;
    window_ = window;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
  }
  void Remove() {
    if (window_ && previous_ && IsWindow(window_)) {
      SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    }
    window_ = nullptr;
    previous_ = nullptr;
  }
  HWND Window() const { return window_; }
  WNDPROC Previous() const { return previous_; }
  // The control's own procedure; the default one when none is kept.
  LRESULT CallPrevious(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const {
    return previous_ ? CallWindowProcW(previous_, window, message, wparam, lparam)
                     : DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
};

// A message to a subclassed strip: the strip's own procedure first; then
// the strip asks for the arrow keys, and left and right move its selection
// (within the tabs). arrow: whether the message was such a key.
inline LRESULT TabStripProc(GTabStrip& strip, const GWindowSubclass& subclass, HWND window, UINT message,
                            WPARAM wparam, LPARAM lparam, bool* arrow) {
  LRESULT result = subclass.CallPrevious(window, message, wparam, lparam);
  *arrow = message == WM_KEYDOWN && (wparam == VK_LEFT || wparam == VK_RIGHT);
  if (message == WM_GETDLGCODE) result |= DLGC_WANTARROWS;
  if (*arrow && wparam == VK_LEFT) strip.SelectPrevious();
  if (*arrow && wparam == VK_RIGHT) strip.SelectNext();
  return result;
}
