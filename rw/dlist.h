// RWDoubleLinkList: an intrusive doubly linked list. Every element starts
// with an RWDoubleLink (derive from it); the list never allocates or frees
// elements.
#pragma once

#include <cstdint>

struct RWDoubleLink {
  RWDoubleLink* next = nullptr;
  RWDoubleLink* prev = nullptr;
};

class RWDoubleLinkList {
 public:
  RWDoubleLinkList() { Reset(); }
  // Owners remove and delete their elements first; this only resets.
  ~RWDoubleLinkList() { Reset(); }
  RWDoubleLinkList(const RWDoubleLinkList&) = delete;
  RWDoubleLinkList& operator=(const RWDoubleLinkList&) = delete;

  // Makes the list empty without touching the elements. The sentinels
  // point to themselves at the ends, so walking off either end stops there.
  void Reset() {
    head_.next = &tail_;
    head_.prev = &head_;
    tail_.next = &tail_;
    tail_.prev = &head_;
    count_ = 0;
  }

  uint32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  RWDoubleLink* Head() { return &head_; }
  RWDoubleLink* Tail() { return &tail_; }
  const RWDoubleLink* Head() const { return &head_; }
  const RWDoubleLink* Tail() const { return &tail_; }
  // First and last element, null when empty.
  RWDoubleLink* First() const { return count_ ? head_.next : nullptr; }
  RWDoubleLink* Last() const { return count_ ? tail_.prev : nullptr; }

  void LinkInAfter(RWDoubleLink* after, RWDoubleLink* element) {
    element->next = after->next;
    element->prev = after;
    after->next = element;
    element->next->prev = element;
    ++count_;
  }
  void Append(RWDoubleLink* element) { LinkInAfter(tail_.prev, element); }
  void Prepend(RWDoubleLink* element) { LinkInAfter(&head_, element); }

  // Unlinks and answers element (null for null).
  RWDoubleLink* Unlink(RWDoubleLink* element) {
    if (!element) return nullptr;
    element->prev->next = element->next;
    element->next->prev = element->prev;
    --count_;
    return element;
  }

  // The element at index i; a bad index is reported and answers null.
  RWDoubleLink* LinkAt(uint32_t i) const;
  // Unlinks the element at index i; a bad index is reported and answers null.
  RWDoubleLink* UnlinkAt(uint32_t i);

 private:
  RWDoubleLink head_;  // first member: the list's own address is the head link
  RWDoubleLink tail_;
  uint32_t count_;
};

// Positioned on the head link (before the first element) when made.
class RWDoubleLinkListIterator {
 public:
  explicit RWDoubleLinkListIterator(RWDoubleLinkList& list) { Attach(list); }
  void Attach(RWDoubleLinkList& list) {
    list_ = &list;
    current_ = list.Head();
  }
  void Reset() { current_ = list_->Head(); }

  // Moves n links forward; answers the element reached, null at the tail.
  RWDoubleLink* Advance(uint32_t n = 1) {
    while (n-- && current_ != list_->Tail()) current_ = current_->next;
    return current_ == list_->Tail() ? nullptr : current_;
  }
  // Moves n links backward; answers the element reached, null at the head.
  RWDoubleLink* StepBack(uint32_t n = 1) {
    while (n-- && current_ != list_->Head()) current_ = current_->prev;
    return current_ == list_->Head() ? nullptr : current_;
  }
  // The current element; null on either sentinel.
  RWDoubleLink* Current() const {
    return (current_ == list_->Head() || current_ == list_->Tail()) ? nullptr : current_;
  }

  // Links element in after the current link.
  void Insert(RWDoubleLink* element) { list_->LinkInAfter(current_, element); }
  // Unlinks and answers the current element, moving back to its
  // predecessor; null on either sentinel.
  RWDoubleLink* Remove() {
    RWDoubleLink* removed = Current();
    if (!removed) return nullptr;
    current_ = removed->prev;
    return list_->Unlink(removed);
  }

 private:
  RWDoubleLinkList* list_;
  RWDoubleLink* current_;
};
