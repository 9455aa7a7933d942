// RWSingleLinkList: an intrusive singly linked list. Every element starts
// with an RWSingleLink (derive from it); the list never allocates or frees
// elements, so linking and unlinking are constant-time pointer changes.
#pragma once

#include <cstdint>

struct RWSingleLink {
  RWSingleLink* next = nullptr;
};

class RWSingleLinkList {
 public:
  RWSingleLinkList() { Reset(); }
  // Owners remove and delete their elements first; this only resets.
  ~RWSingleLinkList() { Reset(); }
  // The sentinels point into the object itself: lists are not copied.
  RWSingleLinkList(const RWSingleLinkList&) = delete;
  RWSingleLinkList& operator=(const RWSingleLinkList&) = delete;

  // Makes the list empty without touching the elements.
  void Reset() {
    head_.next = &tail_;
    tail_.next = &tail_;
    last_ = &head_;
    count_ = 0;
  }

  uint32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  // Sentinels: the head link lies before the first element, the tail after
  // the last (its next points to itself).
  RWSingleLink* Head() { return &head_; }
  const RWSingleLink* Head() const { return &head_; }
  const RWSingleLink* Tail() const { return &tail_; }
  // First and last element, null when empty.
  RWSingleLink* First() const { return count_ ? head_.next : nullptr; }
  RWSingleLink* Last() const { return count_ ? last_ : nullptr; }

  // Links element after `after` (the head link puts it first).
  void LinkInAfter(RWSingleLink* after, RWSingleLink* element) {
    element->next = after->next;
    after->next = element;
    if (after == last_) last_ = element;
    ++count_;
  }
  void Append(RWSingleLink* element) { LinkInAfter(last_, element); }
  void Prepend(RWSingleLink* element) { LinkInAfter(&head_, element); }

  // Removes and answers the element after link (null for a null link). The
  // caller never passes the last element or the tail.
  RWSingleLink* UnlinkAfter(RWSingleLink* link) {
    if (!link) return nullptr;
    RWSingleLink* removed = link->next;
    link->next = removed->next;
    if (removed == last_) last_ = link;
    --count_;
    return removed;
  }

  // The element at index i; a bad index is reported and answers null.
  RWSingleLink* LinkAt(uint32_t i) const;
  // Inserts element at index i (i = count appends); a bad index is
  // reported and nothing is linked. Answers whether the element was linked.
  bool InsertAt(uint32_t i, RWSingleLink* element);

 private:
  RWSingleLink head_;  // first member: the list's own address is the head link
  RWSingleLink tail_;
  RWSingleLink* last_;
  uint32_t count_;
};

// Starts before the first element; Advance moves on until the tail.
class RWSingleLinkListIterator {
 public:
  explicit RWSingleLinkListIterator(RWSingleLinkList& list) { Attach(list); }
  void Attach(RWSingleLinkList& list) {
    list_ = &list;
    current_ = list.Head();
  }
  void Reset() { current_ = list_->Head(); }
  // Moves to the next element; null once the tail is reached.
  RWSingleLink* Advance() {
    current_ = current_->next;
    return AtEnd() ? nullptr : current_;
  }
  bool AtEnd() const { return current_ == list_->Tail(); }
  // The current element; null before the first and at the end.
  RWSingleLink* Current() const {
    return (current_ == list_->Head() || AtEnd()) ? nullptr : current_;
  }
  // The current link itself (the head link before the first element).
  RWSingleLink* CurrentLink() const { return current_; }

 private:
  RWSingleLinkList* list_;
  RWSingleLink* current_;
};
