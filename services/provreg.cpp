/*
 * Files each provider under a name in one or both of two linked lists, chosen by its capability
 * word, and later walks a list to open a channel or count matches. The links own a copy of the
 * name but only borrow the provider, so a provider must be unregistered before it is deleted.
 * Walks start at First() and stop at the Tail() sentinel, which is not a Link and must not be cast
 * to one.
 */
#include "services/provreg.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

// ------------------------------------------------------------------ GProvider

GProvider::~GProvider() = default;

ZK_DEFINE_STORED_FIELDS(GProvider, MPersistentObject)

template <class Ar>
void GProvider::StoredFields(Ar& ar) {
  ar.Version(kVersion);  // nothing of its own follows it
}

bool GProvider::IsKindOf(RWClassID id) const {
  return id == kKindId || MPersistentObject::IsKindOf(id);
}

GChannelBase* GProvider::OpenQueryChannel(GDriverServices*, const RWCString&, uint32_t,
                                          const RWWString&) {
  return nullptr;
}

GOutputChannel* GProvider::OpenChannel(GDriverServices*, const RWCString&, uint32_t,
                                       const RWWString&) {
  return nullptr;
}

int32_t GProvider::Supports(uint32_t bits) {
  const uint32_t word = GetCapabilities();
  // OR-ing changes nothing when the wanted bits are all in the word: with word 0x10003, bits 0x3
  // leave it equal and give 1, while bits 0x4 make it 0x10007 and give 0.
  return (bits | word) == word ? 1 : 0;
}

// --------------------------------------------------------------- GChannelBase

GChannelBase::~GChannelBase() = default;

// ---------------------------------------------------------- GProviderRegistry

GProviderRegistry::~GProviderRegistry() {
  Clear(output_);
  Clear(query_);
}

bool GProviderRegistry::Contains(const RWSingleLinkList& list, const RWCString& name) {
  for (RWSingleLink* l = list.First(); l && l != list.Tail(); l = l->next) {
    if (static_cast<Link*>(l)->name == name) return true;
  }
  return false;
}

void GProviderRegistry::Remove(RWSingleLinkList& list, const RWCString& name) {
  // Starting at the head sentinel lets the first link be unlinked like the others.
  RWSingleLink* before = list.Head();
  while (before->next != list.Tail()) {
    auto* link = static_cast<Link*>(before->next);
    if (link->name == name) {
      list.UnlinkAfter(before);
      // The cursor stays put after a removal, because its next link is now one that has not been
      // tested.
      delete link;
    } else {
      before = link;
    }
  }
}

void GProviderRegistry::Clear(RWSingleLinkList& list) {
  while (!list.IsEmpty()) delete static_cast<Link*>(list.UnlinkAfter(list.Head()));
}

uint32_t GProviderRegistry::Count(const RWSingleLinkList& list, uint32_t bits) {
  uint32_t count = 0;
  for (RWSingleLink* l = list.First(); l && l != list.Tail(); l = l->next) {
    if (static_cast<Link*>(l)->provider->Supports(bits)) ++count;
  }
  return count;
}

int32_t GProviderRegistry::Register(GProvider* provider, const RWCString& name) {
  // Both lists are searched because a provider may sit in just one of them.
  if (!provider || Contains(output_, name) || Contains(query_, name)) return 1;
  const uint32_t word = provider->GetCapabilities();
  if (word & kGOutputKindMask) {
    auto* link = new Link;
    link->name = name;
    link->provider = provider;
    output_.Append(link);
  }
  // A word above 0xFFFF has at least one query bit: 0x10001 goes into both lists, 0x10000 into
  // this one alone and 0x3 into the output list alone.
  if (word > kGOutputKindMask) {
    auto* link = new Link;
    link->name = name;
    link->provider = provider;
    query_.Append(link);
  }
  return 0;
}

int32_t GProviderRegistry::Unregister(const RWCString& name) {
  Remove(output_, name);
  Remove(query_, name);
  return 0;
}

GOutputChannel* GProviderRegistry::OpenChannel(GDriverServices* requester,
                                               const RWWString& outputName, uint32_t bits) {
  for (RWSingleLink* l = output_.First(); l && l != output_.Tail(); l = l->next) {
    auto* link = static_cast<Link*>(l);
    if (!link->provider->Supports(bits)) continue;
    // A null channel does not end the search; the next provider that supports the bits is asked.
    if (GOutputChannel* channel = link->provider->OpenChannel(requester, link->name, bits, outputName)) {
      return channel;
    }
  }
  return nullptr;
}

GChannelBase* GProviderRegistry::OpenQueryChannel(GDriverServices* services, const RWWString& port,
                                                  uint32_t bits) {
  for (RWSingleLink* l = query_.First(); l && l != query_.Tail(); l = l->next) {
    auto* link = static_cast<Link*>(l);
    if (!link->provider->Supports(bits)) continue;
    if (GChannelBase* channel = link->provider->OpenQueryChannel(services, link->name, bits, port)) {
      return channel;
    }
  }
  return nullptr;
}

uint32_t GProviderRegistry::CountProviders(uint32_t bits) const {
  uint32_t count = 0;
  // Each list is tested against the whole mask, so for 0x10001 a provider found in both lists adds
  // 2.
  if (bits & kGOutputKindMask) count += Count(output_, bits);
  if (bits > kGOutputKindMask) count += Count(query_, bits);
  return count;
}

GProviderRegistry* GetProviderRegistry() {
  // Made at first use, emptied at unload; it never deletes a provider.
  static GProviderRegistry registry;
  return &registry;
}
