/*
 * Finds list elements by index, walking forward from the head.
 */
#include "rw/dlist.h"

#include "rw/rwerr.h"

RWDoubleLink* RWDoubleLinkList::LinkAt(uint32_t i) const {
  if (i >= count_) {
    RWRaiseBadIndex(i, count_);
    return nullptr;
  }
  RWDoubleLink* link = head_.next;
  while (i--) link = link->next;
  return link;
}

// Unlink passes on LinkAt's null, leaving the count unchanged.
RWDoubleLink* RWDoubleLinkList::UnlinkAt(uint32_t i) { return Unlink(LinkAt(i)); }
