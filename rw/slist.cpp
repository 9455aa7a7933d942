/*
 * Index-based access to the intrusive list, walking from the front, so the cost grows with the
 * index.
 */
#include "rw/slist.h"

#include "rw/rwerr.h"

RWSingleLink* RWSingleLinkList::LinkAt(uint32_t i) const {
  if (i >= count_) {
    RWRaiseBadIndex(i, count_);
    return nullptr;
  }
  RWSingleLink* link = head_.next;
  while (i--) link = link->next;
  return link;
}

bool RWSingleLinkList::InsertAt(uint32_t i, RWSingleLink* element) {
  if (i > count_) {
    RWRaiseBadIndex(i, count_);
    return false;
  }
  // With three elements, i = 3 links after LinkAt(2), the last one.
  LinkInAfter(i == 0 ? &head_ : LinkAt(i - 1), element);
  return true;
}
