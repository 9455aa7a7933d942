// The reference printer: a colour inkjet with PJL and the PCL 5 colour back
// end, built from the framework's own classes. What a printer model's driver
// data file holds is ours to choose; this one holds every tree position the
// framework reads, so that it runs whatever the code can run.
//
// The driver data file is one saved object: a composite whose children are
// the peripheral tree (353), the form mapping (191), the tray mapping (84)
// and the media-type mapping (194).
#pragma once

#include <cstdint>
#include <string>

class GConfiguration;
class GPeripheral;
class GState;
class MPersistentComposite;
class MPersistentObject;
class RWWString;

namespace zkmodel {

// Keys of the driver data file's children.
constexpr uint32_t kConfigurationRootKey = 353;
constexpr uint32_t kFormMappingKey = 191;
constexpr uint32_t kTrayMappingKey = 84;
constexpr uint32_t kMediaTypeMappingKey = 194;
constexpr uint32_t kPrinterNodeKey = 76;

// Paper ids of the model, as the pages, their rules and the imported
// settings number papers (Letter 1 and A4 23 are the two defaults), and the
// bounds of the custom size.
enum PaperId : int16_t {
  kLetter = 1,
  kLegal = 6,
  kEnvelope10 = 8,
  kEnvelopeC5 = 13,
  kEnvelopeB5 = 14,
  kEnvelopeDL = 15,
  kEnvelopeMonarch = 16,
  kExecutive = 17,
  kA4 = 23,
  kA5 = 27,
  kB5 = 40,  // JIS B5
  kLargestCustom = 17384,
  kSmallestCustom = 17385,
  // The custom-size bounds of a printer without the tray of setting 977.
  kLargestCustomOther = 17386,
  kSmallestCustomOther = 17387,
};

// The ids that earlier models gave papers whose id changed; none names
// another paper now, so a paper id kept with them still reaches the same
// spooler form and prints on the same paper. (Envelope #10 had 40, which
// is B5 now: a 40 kept from then prints on B5.)
enum OldPaperId : int16_t {
  kOldLegal = 2,
  kOldExecutive = 3,
  kOldA5 = 24,
  kOldB5 = 25,
  kOldEnvelopeDL = 41,
  kOldEnvelopeC5 = 42,
  kOldEnvelopeB5 = 43,
  kOldEnvelopeMonarch = 44,
};

// Tray ids of the model: 19 automatic selection, 18 manual feed, 6 the
// tray that takes every paper and 1 the tray for plain paper of the common
// sizes, as the pages and their rules number them. Tray 2 (1) is the
// upper source, Tray 1 (6) the lower one.
enum TrayId : int16_t {
  kTray1 = 6,
  kTray2 = 1,
  kTray3 = 5,  // the optional tray (the tray-flag rule installs it)
  kManualFeed = 18,
  kAutoSelect = 19,
};

// The ids that earlier models gave the lower tray, Manual Feed and Auto
// Select; none names another tray now, so the back ends keep printing
// settings stored with them from the same source. (The upper source kept
// its id 1.)
enum OldTrayId : int16_t {
  kOldLowerTray = 2,
  kOldManualFeed = 3,
  kOldAutoSelect = 4,
};

// The PJL language name of the back end: the back-end member's name.
constexpr const char* kBackEndName = "PCL";

// The back end a variant of the model holds.
enum class BackEndKind { kPcl5, kPclXL, kPostScript };

// The reference printer's product, and the model each variant is installed
// as (its driver's name): the About box shows them.
constexpr const char* kProductName = "ZK Colour Inkjet";
const char* ModelName(BackEndKind kind);

// Whether this build has the back end (a variant can be written).
bool HasBackEnd(BackEndKind kind);

// The driver data file's root, owned by the caller; null for a back end
// this build does not have.
MPersistentComposite* BuildReferenceModel(BackEndKind kind = BackEndKind::kPcl5);

// The page-description back end (member 101 of the printer node): the PCL 5
// colour back end (GPcl5e) named kBackEndName, with the given configuration
// as its own part.
GPeripheral* MakeReferenceBackEnd(GConfiguration* configuration);

// The back end's own configuration as the model holds it, owned by the
// caller: capability group 112 with the device settings (set 136), the
// source map (85), the form map (192: each standard paper's page-size
// template and code), the media pool (189, with the custom-size reference
// 17384), the media-type list (196) and the dither matrices (330).
GConfiguration* BuildBackEndConfiguration();

// Writes the model in the saved-object form (native binary); 1 / 0.
int32_t WriteReferenceModel(const std::string& path, BackEndKind kind = BackEndKind::kPcl5);
// Writes a model (such as a changed reference model) as a driver data
// file: 1 when all of it was written.
int32_t WriteModel(const MPersistentComposite* model, const std::string& path);

// The PCL XL variant (refxl.cpp). The PJL language name of its back end.
constexpr const char* kXLBackEndName = "PCLXL";
// Turns the PCL back end's configuration into the PCL XL back end's: the
// PCL XL media sources (85) and size names (192), and protocol class 2.1
// (561, 562). Answers configuration.
GConfiguration* ToXLBackEndConfiguration(GConfiguration* configuration);
// A GKestrel named kXLBackEndName with that configuration, turned.
GPeripheral* MakeXLBackEnd(GConfiguration* configuration);
// The PCL XL back end's own configuration, owned by the caller.
GConfiguration* BuildXLBackEndConfiguration();

// Puts node into configuration in place of the child with its key, which
// goes unless something still holds it.
void ReplaceByKey(GConfiguration* configuration, MPersistentObject* node);

}  // namespace zkmodel
