// The document commands of a job: GDocumentStart and GDocumentEnd on their
// abstract base GDocumentCommand. A document command carries the document
// state (a GState with key 246), the document and output names and the
// job's output channel, which it only carries: the peripheral that opened
// the channel owns it, ends or aborts it and deletes it.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"
#include "rw/wstring.h"

class GDriverServices;
class GOutputChannel;

class GDocumentCommand : public GCommand {
 public:
  static constexpr RWClassID kKindId = 704;
  static constexpr uint32_t kStateKey = 246;
  static constexpr uint32_t kVersion = 1;

  // Without a state an empty one is made; a given state gets key 246.
  explicit GDocumentCommand(uint32_t key = 0);
  GDocumentCommand(GState* state, uint32_t key);
  GDocumentCommand(const RWWString& document, const RWWString& output, uint32_t key);
  GDocumentCommand(const RWWString& document, const RWWString& output, GState* state, uint32_t key);
  // Shares the state and carries the same channel.
  GDocumentCommand(const GDocumentCommand& other) = default;
  ~GDocumentCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The command rule, equal output names and equal document names.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Takes only a GState (key set to 246); anything else is deleted unless
  // it has holders elsewhere, and the present state stays.
  void AdoptState(MPersistentObject* state) override;

  const RWWString& GetDocumentData() const { return document_; }
  void SetDocumentData(const RWWString& document) { document_ = document; }
  const RWWString& GetOutputName() const { return output_; }
  void SetOutputName(const RWWString& output) { output_ = output; }

  // The channel is borrowed: setting one forgets the previous channel
  // without deleting it (its owner does), taking it clears the field.
  GOutputChannel* GetChannel() const { return channel_; }
  void SetChannel(GOutputChannel* channel) { channel_ = channel; }
  GOutputChannel* TakeChannel();

 private:
  RWWString document_;
  RWWString output_;
  GOutputChannel* channel_ = nullptr;  // borrowed
};

// How a stored document start names its driver services: by the handle
// under which the driver server holds the rendering device behind them.
// The driver server installs the two lookups; without them (or for
// services it does not know) a document start is stored without services.
struct GServicesHandleLookup {
  uint32_t (*handleOf)(GDriverServices* services);  // 0 for unknown services
  GDriverServices* (*servicesOf)(uint32_t handle);  // null for an unknown handle
};
void GSetServicesHandleLookup(const GServicesHandleLookup* lookup);

class GDocumentStart : public GDocumentCommand {
  RW_DECLARE_COLLECTABLE(GDocumentStart)

 public:
  static constexpr RWClassID kClassId = 705;

  explicit GDocumentStart(uint32_t key = 0);
  GDocumentStart(const RWWString& document, const RWWString& output, GDriverServices* services,
                 uint32_t key);
  GDocumentStart(const RWWString& document, const RWWString& output, GDriverServices* services,
                 GState* state, uint32_t key);
  GDocumentStart(const GDocumentStart& other) = default;
  ~GDocumentStart() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Also the same class and the same driver services object.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  // The job's driver services (not owned).
  GDriverServices* GetServices() const { return services_; }

 private:
  uint32_t StoredHandle() const;

  GDriverServices* services_ = nullptr;
};

class GDocumentEnd : public GDocumentCommand {
  RW_DECLARE_COLLECTABLE(GDocumentEnd)

 public:
  static constexpr RWClassID kClassId = 706;

  explicit GDocumentEnd(uint32_t key = 0) : GDocumentCommand(key) {}
  GDocumentEnd(const RWWString& document, const RWWString& output, uint32_t key)
      : GDocumentCommand(document, output, key) {}
  GDocumentEnd(const RWWString& document, const RWWString& output, GState* state, uint32_t key)
      : GDocumentCommand(document, output, state, key) {}
  GDocumentEnd(const GDocumentEnd& other) = default;
  ~GDocumentEnd() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

// Asks the printer to print the first half of a manually duplexed job;
// the document name and output name are those of the document.
class GManualDuplexFirstHalf : public GDocumentCommand {
  RW_DECLARE_COLLECTABLE(GManualDuplexFirstHalf)

 public:
  static constexpr RWClassID kClassId = 718;

  explicit GManualDuplexFirstHalf(uint32_t key = 0) : GDocumentCommand(key) {}
  GManualDuplexFirstHalf(const RWWString& document, const RWWString& output, uint32_t key)
      : GDocumentCommand(document, output, key) {}
  GManualDuplexFirstHalf(const RWWString& document, const RWWString& output, GState* state,
                         uint32_t key)
      : GDocumentCommand(document, output, state, key) {}
  GManualDuplexFirstHalf(const GManualDuplexFirstHalf& other) = default;
  ~GManualDuplexFirstHalf() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};
