// GCodecDefaults: what the configuration stream codec needs of the driver
// services, the source of the defaults that every stream read merges into.
// The driver services (GDriverServices) implement it, in the tests too; the
// fuzz target and the benchmark give small stand-ins.
#pragma once

class MPersistentObject;

class GCodecDefaults {
 public:
  virtual ~GCodecDefaults() = default;

  // A new default settings tree (the job configuration, key 360), owned by
  // the caller; null when there is none.
  virtual MPersistentObject* CreateDefaultSettings() = 0;
  // The printer's configuration, borrowed; null when there is none.
  virtual MPersistentObject* GetPrinterConfiguration() = 0;
};
