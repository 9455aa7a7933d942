// The add-on data filters give driver extensions their chance to put data
// into the job: GAAFilter1 at the document start and at every page start
// and page end (the early page events), GAAFilter2 at the document end and
// at every page start and page end (the late page events), also inside
// pages that reach it spooled to disk. Neither knows what the data is: each
// hands the command to the extension manager of the job's driver services
// and passes on what it answers, the command itself or a command composite
// that wraps it with the extensions' data as pass-through commands.
//
// Stored form: nothing (a restored filter is a default one, without a job
// until the next document start).
#pragma once

#include <cstdint>

#include "config/periph.h"

class GDriverServices;
class GExtensionManager;

class GAddOnDataFilter : public GPeripheral {
 public:
  ~GAddOnDataFilter() override;

  // Nothing is stored of the peripheral.
  uint32_t ContentsSize() const override { return 0; }
  void ReadContentsFromStream(RWInStream&) override {}
  void ReadContentsFromFile(RWBinaryFile&) override {}
  void WriteContentsToStream(RWOutStream&) const override {}
  void WriteContentsToFile(RWBinaryFile&) const override {}

  void MergeState(GState*) override {}
  uint32_t GetAlteredFeatures() override { return 0; }

  GDriverServices* GetContext() const { return context_; }
  GExtensionManager* GetExtensionManager() const { return manager_; }

 protected:
  GAddOnDataFilter() = default;
  GAddOnDataFilter(const GAddOnDataFilter& other) = default;

  // Keeps the document start's services and their extension manager.
  void TakeJob(GCommand* documentStart);
  // The command, or what the manager answers for a page boundary (early or
  // late): the page start followed by the data, the page end after it.
  void PageEvent(GCommandRef& command, int32_t late);

 private:
  GDriverServices* context_ = nullptr;  // not owned
  GExtensionManager* manager_ = nullptr;  // not owned
};

class GAAFilter1 : public GAddOnDataFilter {
  RW_DECLARE_COLLECTABLE(GAAFilter1)

 public:
  static constexpr RWClassID kClassId = 1115;

  GAAFilter1() = default;
  GAAFilter1(const GAAFilter1& other) = default;
  ~GAAFilter1() override;

  bool IsKindOf(RWClassID id) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
};

class GAAFilter2 : public GAddOnDataFilter {
  RW_DECLARE_COLLECTABLE(GAAFilter2)

 public:
  static constexpr RWClassID kClassId = 1116;

  GAAFilter2() = default;
  GAAFilter2(const GAAFilter2& other) = default;
  ~GAAFilter2() override;

  bool IsKindOf(RWClassID id) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  // Job commands only, and the job commands inside spooled pages; no state
  // is merged.
  GCommand* ProcessCommand(GCommand* command) override;
};
