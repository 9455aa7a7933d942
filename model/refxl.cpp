// The reference printer's PCL XL variant: the same printer with a GKestrel
// back end. Its configuration is the PCL back end's, with the PCL XL
// media sources and size names in place of the PCL ones and the protocol
// class the printer speaks.

#include "config/devfont.h"
#include "config/gconfig.h"
#include "config/valattr.h"
#include "jobstream/printer.h"
#include "model/refmodel.h"
#include "pclxl/kestrel.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"

namespace zkmodel {
namespace {

// Tray id to PCL XL media source: auto select 1, manual feed 2, upper 4,
// lower 5, third cassette 7; the ids of earlier models keep their sources.
constexpr std::pair<int16_t, int16_t> kXLSources[] = {
    {kTray1, 5},    {kTray2, 4},         {kManualFeed, 2},    {kAutoSelect, 1},
    {kTray3, 7},    {kOldLowerTray, 5},  {kOldManualFeed, 2}, {kOldAutoSelect, 1}};

// Paper id to the PCL XL media size name, as the protocol spells it: an
// interpreter takes a name it does not know for its default paper.
constexpr std::pair<int16_t, const char*> kXLSizes[] = {
    {kLetter, "LETTER"}, {kLegal, "LEGAL"},     {kExecutive, "EXECUTIVE"}, {kA4, "A4"},
    {kA5, "A5"},         {kB5, "JIS B5"},       {kEnvelope10, "COM10"},    {kEnvelopeDL, "DL"},
    {kEnvelopeC5, "C5"}, {kEnvelopeB5, "B5"},   {kEnvelopeMonarch, "MONARCH"},
};

// Protocol class 2.1.
constexpr int16_t kProtocolMajor = 2;
constexpr int16_t kProtocolMinor = 1;

// The printer's own fonts, the faces of the PCL printer's under their
// PCL XL names (sixteen characters, padded with spaces).
GDeviceFontListComposite* XLResidentFonts() {
  auto* fonts = new GDeviceFontListComposite(GPDLGenerator::kDeviceFontListKey);
  auto* list = new GDeviceFontList(424);
  GCharacterSetList sets;
  sets.Append(0);
  sets.Append(2);
  sets.Append(4);
  list->Append(GDeviceFontDescription("Courier", "Courier         ", 4, sets, 400, 0, 0x30, 1, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("CG Times", "CGTimes         ", 4, sets, 400, 0, 0x10, 0, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("Univers", "Univers         ", 4, sets, 400, 0, 0x20, 0, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("Univers", "UniversBd       ", 4, sets, 700, 0, 0x20, 0, 1, 0, 0, 0));
  fonts->Add(list);
  return fonts;
}

}  // namespace

GConfiguration* ToXLBackEndConfiguration(GConfiguration* configuration) {
  auto* sources = new MAssociationList(GKestrel::kSourceMapKey);
  for (const auto& [tray, source] : kXLSources) {
    sources->AddAssociation(new MPersistentAssociation(new GValueAttribute(tray, 0),
                                                       new GValueAttribute(source, 0), 0));
  }
  ReplaceByKey(configuration, sources);
  auto* sizes = new MAssociationList(GKestrel::kSizeMapKey);
  for (const auto& [paper, name] : kXLSizes) {
    sizes->AddAssociation(new MPersistentAssociation(new GValueAttribute(paper, 0),
                                                     new GSelectionString(name, paper, 0), 0));
  }
  ReplaceByKey(configuration, sizes);
  ReplaceByKey(configuration, XLResidentFonts());
  ReplaceByKey(configuration, new GStringAttribute("PCL XL", 560));
  ReplaceByKey(configuration, new GValueAttribute(kProtocolMajor, GKestrel::kProtocolMajorKey));
  ReplaceByKey(configuration, new GValueAttribute(kProtocolMinor, GKestrel::kProtocolMinorKey));
  return configuration;
}

GPeripheral* MakeXLBackEnd(GConfiguration* configuration) {
  auto* backEnd = new GKestrel(kXLBackEndName, nullptr, nullptr, GPrinter::kBackEndKey);
  backEnd->SetConfiguration(ToXLBackEndConfiguration(configuration));
  return backEnd;
}

GConfiguration* BuildXLBackEndConfiguration() {
  return ToXLBackEndConfiguration(BuildBackEndConfiguration());
}

}  // namespace zkmodel
