// Communication providers and their registry. Output and device queries do
// not talk to ports themselves: they ask the registry for a channel, and
// the first registered provider that supports the wanted kinds and makes
// one wins. A provider's capability word says what it opens: the low 16
// bits are output-channel kinds, any bit above them a query kind (0x10000
// is the device query).
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"
#include "rw/slist.h"
#include "rw/wstring.h"

class GChannelBase;
class GConfiguration;
class GDriverServices;
class GOutputChannel;

// Capability bits.
constexpr uint32_t kGOutputKindMask = 0xFFFF;
constexpr uint32_t kGDeviceQueryKind = 0x10000;

class GProvider : public MPersistentObject {
 public:
  // Kind id only: providers are made by the libraries, not by the factory.
  static constexpr RWClassID kKindId = 952;
  static constexpr uint32_t kVersion = 1;

  GProvider() = default;
  explicit GProvider(uint32_t key) : MPersistentObject(key) {}
  GProvider(const GProvider& other) = default;
  GProvider& operator=(const GProvider& other) = default;
  ~GProvider() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // A new query channel for the port, owned by the caller; null when this
  // provider makes none.
  virtual GChannelBase* OpenQueryChannel(GDriverServices* services, const RWCString& name,
                                         uint32_t bits, const RWWString& port);
  // A new output channel, owned by the caller; null when this provider
  // makes none. name is the provider's registered name.
  virtual GOutputChannel* OpenChannel(GDriverServices* requester, const RWCString& name,
                                      uint32_t bits, const RWWString& outputName);
  virtual uint32_t GetCapabilities() = 0;
  // 1 when every wanted bit is in the capability word.
  virtual int32_t Supports(uint32_t bits);
};

// A query channel: answers one operation that fills a printer
// configuration from the device.
class GChannelBase {
 public:
  GChannelBase(GProvider* owner, GDriverServices* services, const RWWString& port)
      : owner_(owner), services_(services), port_(port) {}
  GChannelBase(const GChannelBase&) = delete;
  GChannelBase& operator=(const GChannelBase&) = delete;
  virtual ~GChannelBase();

  virtual bool IsReady() = 0;
  virtual RWCString& GetFirstText() { return firstText_; }
  virtual RWCString& GetSecondText() { return secondText_; }
  virtual uint16_t Query(GConfiguration* configuration, int32_t flag) = 0;

  GProvider* GetOwner() const { return owner_; }
  GDriverServices* GetServices() const { return services_; }
  const RWWString& GetPort() const { return port_; }

 private:
  GProvider* owner_;           // borrowed
  GDriverServices* services_;  // borrowed
  RWWString port_;
  RWCString firstText_;
  RWCString secondText_;
};

// The process-wide registry. Providers are registered and unregistered only
// at library start-up and shutdown, so it takes no lock; lookups only read.
class GProviderRegistry {
 public:
  GProviderRegistry() = default;
  GProviderRegistry(const GProviderRegistry&) = delete;
  GProviderRegistry& operator=(const GProviderRegistry&) = delete;
  // Frees the links; the providers are not deleted.
  ~GProviderRegistry();

  // 1 when the name is registered already (nothing changes; also for a
  // null provider), else 0. The provider stays the caller's.
  int32_t Register(GProvider* provider, const RWCString& name);
  // Removes the name from both lists; 0. The caller deletes the provider.
  int32_t Unregister(const RWCString& name);
  // The first output channel a provider of list 1 that supports bits makes.
  GOutputChannel* OpenChannel(GDriverServices* requester, const RWWString& outputName,
                              uint32_t bits);
  // The same over the query providers.
  GChannelBase* OpenQueryChannel(GDriverServices* services, const RWWString& port, uint32_t bits);
  // Providers that support bits: those of list 1 when bits has an output
  // kind, plus those of list 2 when it has a query kind.
  uint32_t CountProviders(uint32_t bits) const;

 private:
  struct Link : RWSingleLink {
    RWCString name;
    GProvider* provider;  // borrowed
  };
  static bool Contains(const RWSingleLinkList& list, const RWCString& name);
  static void Remove(RWSingleLinkList& list, const RWCString& name);
  static void Clear(RWSingleLinkList& list);
  static uint32_t Count(const RWSingleLinkList& list, uint32_t bits);

  RWSingleLinkList output_;
  RWSingleLinkList query_;
};

GProviderRegistry* GetProviderRegistry();
