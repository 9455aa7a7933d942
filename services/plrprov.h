// The network agent provider: the query provider through which the
// user-interface library learns what is installed in a printer (memory,
// disk, paper-handling accessories, output bins, media names, held jobs)
// from the device-polling agent service running on the machine.
//
// Its query channel, GPLRSession, talks to the agent through the printer's
// data: it writes a placeholder under the name of every device object it
// wants, raises "ZkrdbUpdateRequest", sends the agent's window a message
// that the agent answers after writing what it knows in place of the
// placeholders, and reads the answers back into the printer
// configuration's options group (228). The answers are untrusted printer
// data: each value of a wrong type or size is taken as no answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/attrcomp.h"
#include "platform/win/winmsg.h"
#include "services/provreg.h"

class GPaperHandlingDevice;
class GRangeAttribute;

class GPLRProvider : public GProvider {
  RW_DECLARE_COLLECTABLE(GPLRProvider)

 public:
  static constexpr RWClassID kClassId = 957;
  static constexpr uint32_t kVersion = 1;

  GPLRProvider();
  // The agent, its message and both lists.
  GPLRProvider(const GPLRProvider& other);
  GPLRProvider& operator=(const GPLRProvider& other);
  ~GPLRProvider() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // A new GPLRSession, owned by the caller.
  GChannelBase* OpenQueryChannel(GDriverServices* services, const RWCString& name, uint32_t bits,
                                 const RWWString& port) override;
  uint32_t GetCapabilities() override { return kGDeviceQueryKind; }
  // Only the device query, and only while the agent can be reached.
  int32_t Supports(uint32_t bits) override;

  // 1 when the agent's window and message are both known.
  int32_t IsAgentKnown() const;
  // Registers the agent's message and looks for its window; 1 when both are
  // there.
  int32_t FindAgent();
  // Sends the agent the message (3, code); 1 when it answered 0. A window
  // gone since it was found is looked for once more.
  int32_t SignalAgent(int32_t code);
  // On systems where the agent's window may come and go between queries,
  // forgets it so that the next signal looks again.
  void ApplySystemRule();

  HWND GetAgentWindow() const { return agent_; }
  UINT GetRequestMessage() const { return message_; }
  GAttributeComposite& GetFirstList() { return first_; }
  GAttributeComposite& GetSecondList() { return second_; }

  // The name the user-interface libraries register it under.
  static const char kRegisteredName[];
  static const char16_t kAgentClass[];
  static const char16_t kRequestMessageName[];

 private:
  void Forget();

  HWND agent_ = nullptr;  // not stored
  UINT message_ = 0;      // not stored
  // Kept and stored, neither filled nor read here.
  GAttributeComposite first_;
  GAttributeComposite second_;
};

class GPLRSession : public GChannelBase {
 public:
  // Placeholders the agent replaces with its answers.
  static constexpr uint32_t kNoNumber = 6400;
  static const char16_t kNoText[];
  // Answers of Query.
  static constexpr uint16_t kNoAnswer = 1;
  static constexpr uint16_t kUnsupportedModel = 8;
  static constexpr uint16_t kAgentNotSignalled = 602;
  // A numbered object is asked for at most this many indices.
  static constexpr int32_t kMaxIndices = 256;
  // Larger texts and binaries are not answers.
  static constexpr uint32_t kMaxValueBytes = 4096;

  // Opens the printer of the services (a failure leaves no handle, and
  // every exchange then answers 1), names this client to the agent, lowers
  // the request and reads the model name the agent last reported.
  GPLRSession(GPLRProvider* provider, const RWCString& registeredName, GDriverServices* services,
              const RWWString& port);
  ~GPLRSession() override;

  bool IsReady() override;
  // Fills the options group (228) of the configuration from the agent: 0,
  // 1 (no group, no answer, a failed exchange), 8 (flag set and the model
  // not among the supported ones) or 602 (the agent was not signalled).
  // Queries on one printer run one at a time within the process.
  uint16_t Query(GConfiguration* configuration, int32_t flag) override;

  // The steps, by themselves for the tests.
  uint16_t Dispatch(MPersistentObject* option, int32_t phase);
  uint16_t QueryGroup(GAttributeComposite* group, int32_t phase);
  uint16_t QueryDiskStorage(MPersistentObject* option, int32_t phase);
  uint16_t QueryScannerSource(MPersistentObject* option, int32_t phase);
  uint16_t QueryMediaNames(MPersistentObject* option, int32_t phase);
  uint16_t QueryPaperHandling(MPersistentObject* option, int32_t phase);
  // The tray key that device-memory bytes name as the default, 0 for none.
  static int16_t DecodeDefaultTray(const std::vector<uint8_t>& bytes);
  // {capacity index, capacity} pairs the printer reported.
  using Capacities = std::vector<std::pair<int32_t, int32_t>>;
  // 1 when every tray of the unit's default member holds what the printer
  // reported for its place; 0 for a tray of no known place or no trays.
  static int32_t MatchTrayCapacities(GPaperHandlingDevice* unit, const Capacities& capacities);

  const RWWString& GetPrinterName() const { return printerName_; }
  // Printers whose lock some session holds (for tests of the lock table).
  static size_t PrinterLocksForTest();
  HANDLE GetPrinterHandle() const { return printer_; }

 protected:
  // A session over a printer handle of the caller's (not closed here).
  GPLRSession(GPLRProvider* provider, const RWCString& registeredName, GDriverServices* services,
              const RWWString& port, HANDLE printer);
  // The exchange: the printer's data and the agent's signal.
  virtual DWORD GetValue(const char16_t* name, DWORD* type, BYTE* data, DWORD size, DWORD* needed);
  virtual DWORD SetValue(const char16_t* name, DWORD type, const BYTE* data, DWORD size);
  virtual int32_t SignalAgent(int32_t code);

 private:
  using Handler = uint16_t (GPLRSession::*)(MPersistentObject*, int32_t);
  struct Row;
  static const Row kRows[];

  void Initialize();
  uint16_t Signal();
  uint16_t QueryNumber(const Row& row, MPersistentObject* option, int32_t phase);

  bool ReadNumber(const RWWString& name, uint32_t& value);
  bool ReadText(const RWWString& name, RWWString& text);
  bool ReadBinary(const RWWString& name, std::vector<uint8_t>& bytes);
  bool ReadSized(const RWWString& name, DWORD wantedType, std::vector<uint8_t>& bytes);
  bool WriteNumber(const RWWString& name, uint32_t value);
  bool WriteText(const RWWString& name, const RWWString& text);
  bool WriteBinary(const RWWString& name);
  // The first and last index of a range attribute of the configuration,
  // at most kMaxIndices of them; false (no indices) without one.
  bool IndexRange(uint32_t key, int32_t& first, int32_t& last) const;
  // Visits every index of the range; true when every visit answered true.
  template <class Visit>
  bool ForEachIndex(uint32_t key, Visit visit) const;

  GPLRProvider* provider_;
  HANDLE printer_ = nullptr;
  bool ownsPrinter_ = false;
  RWWString printerName_;
  RWCString registeredName_;
  GConfiguration* configuration_ = nullptr;  // during a query
  int32_t flag_ = 0;
  std::shared_ptr<std::recursive_mutex> printerLock_;
};
