#include "model/refmodel.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/custmed.h"
#include "config/devfont.h"
#include "config/dither.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/grayconv.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/margins.h"
#include "config/media.h"
#include "config/optmedia.h"
#include "config/paperdev.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "filters/aafilter.h"
#include "filters/backcovr.h"
#include "filters/booklet.h"
#include "filters/copypage.h"
#include "filters/huefiltr.h"
#include "filters/letterhd.h"
#include "filters/margins.h"
#include "filters/mduplex.h"
#include "filters/nupfiltr.h"
#include "filters/reducing.h"
#include "filters/reverse.h"
#include "filters/scalefit.h"
#include "jobstream/pcomp.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "jobstream/wmfilter.h"
#include "model/refps.h"
#include "pcl5/pcl5e.h"
#include "persist/passoc.h"
#include "persist/countptr.h"
#include "persist/pcomposite.h"
#include "persist/pstreams.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "rw/wstring.h"
#include "winnt40/dmcimprt.h"

namespace zkmodel {
namespace {

// ------------------------------------------------------------ small makers

using Nodes = std::vector<MPersistentObject*>;

// Adds child to a configuration, which refuses a child equal to one it
// holds: the model must never lose a node that way.
void Put(MPersistentObject* configuration, MPersistentObject* child) {
  const uint32_t before = configuration->GetChildCount();
  const uint32_t key = child->GetKey();
  configuration->Add(child);
  if (configuration->GetChildCount() != before + 1) {
    RaiseLogicError(RWLogicError(("reference model: node " + std::to_string(key) + " refused").c_str()));
  }
}

GValueAttribute* Value(uint32_t key, int16_t value) { return new GValueAttribute(value, key); }
GStringAttribute* Text(uint32_t key, const char* text) { return new GStringAttribute(text, key); }

GAttributeComposite* Group(uint32_t key, std::initializer_list<MPersistentObject*> children) {
  auto* group = new GAttributeComposite(key);
  for (MPersistentObject* child : children) group->Add(child);
  return group;
}

GState* State(uint32_t key, std::initializer_list<MPersistentObject*> children) {
  auto* state = new GState(key);
  for (MPersistentObject* child : children) state->Add(child);
  return state;
}

// An association list of 16-bit keys to what make answers for each row.
template <class Make>
MAssociationList* Associations(uint32_t key, std::initializer_list<int16_t> keys, Make make) {
  auto* list = new MAssociationList(key);
  for (int16_t k : keys) {
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(k, 0), make(k), 0));
  }
  return list;
}

// ------------------------------------------------------------ paper

struct Paper {
  int16_t id;
  const char* name;
  uint16_t form;  // the spooler's form number
  int32_t width;  // 1/600 inch
  int32_t height;
  int16_t pclSize;  // the PCL page-size code; 0: none (a custom size)
  // The PJL name of the paper: one word of the PJL paper list, which a
  // printer reads up to the first character that is not one ("B5 (JIS)"
  // reads as ISO B5, "Envelope #10" as nothing).
  const char* pjl = "";
};

constexpr Paper kPapers[] = {
    {kLetter, "Letter", 1, 5100, 6600, 2, "Letter"},
    {kLegal, "Legal", 5, 5100, 8400, 3, "Legal"},
    {kExecutive, "Executive", 7, 4350, 6300, 1, "Executive"},
    {kA4, "A4", 9, 4960, 7016, 26, "A4"},
    {kA5, "A5", 11, 3496, 4960, 25, "A5"},
    {kB5, "B5 (JIS)", 13, 4299, 6071, 45, "JISB5"},
    {kEnvelope10, "Envelope #10", 20, 2475, 5700, 81, "COM10"},
    {kEnvelopeDL, "Envelope DL", 27, 2598, 5197, 90, "DL"},
    {kEnvelopeC5, "Envelope C5", 28, 3826, 5409, 91, "C5"},
    {kEnvelopeB5, "Envelope B5", 34, 4157, 5906, 100, "B5"},
    {kEnvelopeMonarch, "Envelope Monarch", 37, 2325, 4500, 80, "MONARCH"},
    {kLargestCustom, "Custom (largest)", 0, 5100, 8400, 0},
    {kSmallestCustom, "Custom (smallest)", 0, 1800, 3000, 0},
    {kLargestCustomOther, "Custom (largest, standard input)", 0, 5100, 6600, 0},
    {kSmallestCustomOther, "Custom (smallest, standard input)", 0, 2100, 3300, 0},
};

// Margins at 600 dpi: an inkjet needs more room at the trailing edge.
constexpr int32_t kSideMargin = 150;
constexpr int32_t kTopMargin = 120;
constexpr int32_t kBottomMargin = 300;

constexpr uint16_t kResolutions[] = {300, 600};

// The PCL XL printer's raster compression setting: delta row, lossless,
// what the back end chooses itself while the photo setting is 0. JPEG
// (512) would take any smooth picture of more than 40 dots a side for a
// photograph, a raster band of the page too: a one-dot red line printed
// pink, edges of text and shapes ringing.
constexpr int16_t kXLRasterCompression = 4;

GMedia* MakeMedium(const Paper& paper, int32_t orientation, uint16_t dpi) {
  auto scale = [dpi](int32_t v) { return static_cast<int16_t>(v * dpi / 600); };
  int32_t w = paper.width, h = paper.height;
  int32_t left = kSideMargin, top = kTopMargin, right = kSideMargin, bottom = kBottomMargin;
  if (orientation == 90 || orientation == 270) {
    std::swap(w, h);
    // The page turns: the trailing edge is on the left (90) or right (270).
    left = orientation == 90 ? kBottomMargin : kTopMargin;
    right = orientation == 90 ? kTopMargin : kBottomMargin;
    top = kSideMargin;
    bottom = kSideMargin;
  } else if (orientation == 180) {
    // Upside down: the trailing edge is at the top.
    top = kBottomMargin;
    bottom = kTopMargin;
  }
  const GShortPoint page(scale(w), scale(h));
  const GShortPoint origin(scale(left), scale(top));
  const GShortPoint extent(static_cast<int16_t>(page.x - scale(left) - scale(right)),
                           static_cast<int16_t>(page.y - scale(top) - scale(bottom)));
  // No device name: a job's medium takes the media type it prints on as
  // its device name, which the back end turns into the media-type command.
  return new GMedia(paper.name, page, extent, origin, orientation, paper.id, dpi, dpi,
                    GMedia::kDefaultKey);
}

GMediaPool* MediaPool(uint32_t key) {
  auto* pool = new GMediaPool(key);
  for (const Paper& paper : kPapers) {
    for (int32_t orientation : {0, 90, 180, 270}) {
      for (uint16_t dpi : kResolutions) pool->Add(MakeMedium(paper, orientation, dpi));
    }
  }
  return pool;
}

GResourceMappingList* FormMapping() {
  auto* list = new GResourceMappingList(kFormMappingKey);
  uint32_t id = 1;
  for (const Paper& paper : kPapers) {
    if (paper.form != 0) list->AddMapping(new GResourceMapping(id++, paper.form, paper.id, 0));
  }
  // The ids of earlier models lead to the same forms, after the current
  // ones, so that a form still reads as its current id.
  static constexpr std::pair<int16_t, int16_t> kEarlier[] = {
      {kOldLegal, kLegal},           {kOldExecutive, kExecutive},   {kOldA5, kA5},
      {kOldB5, kB5},                 {kOldEnvelopeDL, kEnvelopeDL}, {kOldEnvelopeC5, kEnvelopeC5},
      {kOldEnvelopeB5, kEnvelopeB5}, {kOldEnvelopeMonarch, kEnvelopeMonarch}};
  for (const auto& [earlier, current] : kEarlier) {
    for (const Paper& paper : kPapers) {
      if (paper.id == current) list->AddMapping(new GResourceMapping(id++, paper.form, earlier, 0));
    }
  }
  return list;
}

// ------------------------------------------------------------ paper path

struct TrayRow {
  int16_t id;
  uint16_t text;
  const char* name;
  uint16_t paperSource;  // the system's paper-source number
};

constexpr TrayRow kTrays[] = {
    {kAutoSelect, GTray::kAutoSelectText, "Auto Select", 7},
    {kTray1, GTray::kTray1Text, "Tray 1", 2},
    {kTray2, GTray::kTray2Text, "Tray 2", 1},
    {kManualFeed, GTray::kManualFeedText, "Manual Feed", 4},
    {kTray3, GTray::kTray3Text, "Tray 3", 3},
};

GTray* MakeTray(const TrayRow& row) {
  // Manual feed takes one sheet at a time.
  const int32_t capacity = row.id == kManualFeed ? 1 : 150;
  return new GTray(row.text, row.name, row.id, 0, 0, capacity, -1, nullptr, row.name, nullptr, 0);
}

GResourceMappingList* TrayMapping() {
  auto* list = new GResourceMappingList(kTrayMappingKey);
  for (const TrayRow& row : kTrays) {
    list->AddMapping(new GResourceMapping(static_cast<uint32_t>(10500 + row.id), row.paperSource,
                                          row.id, 0));
  }
  return list;
}

GPaperHandlingDevice* Unit(const char* name, int32_t kind, int32_t optional, int16_t member,
                           std::initializer_list<MPersistentObject*> contents) {
  auto* unit = new GPaperHandlingDevice(name, kind, optional, optional ? 0 : 1, 0, 0, 0);
  auto* group = new GAttributeComposite(0);
  for (MPersistentObject* child : contents) group->Add(child);
  unit->AddMember(member, GCountedPtr(group));
  unit->SetDefaultMemberKey(member);
  return unit;
}

GAttributeComposite* PaperUnits() {
  // The standard input has a second arrangement: the two trays alone.
  GPaperHandlingDevice* standard =
      Unit("Standard Input", 0, 0, 1,
           {MakeTray(kTrays[0]), MakeTray(kTrays[1]), MakeTray(kTrays[2]), MakeTray(kTrays[3])});
  standard->AddMember(2, GCountedPtr(Group(0, {MakeTray(kTrays[1]), MakeTray(kTrays[2])})));
  return Group(90, {
      standard,
      Unit("Tray 3 Accessory", 0, 1, 1, {MakeTray(kTrays[4])}),
      // Face down: the extra value 1 marks the bin that stacks the pages
      // in the order they printed.
      Unit("Standard Output", 1, 0, 1, {new GBin(0, "Face Down", 1, 0, 0, 100, -1, 0, 1,
                                                 "Face Down", nullptr, 0)}),
      Unit("Output Accessory", 1, 1, 2,
           {new GBin(0, "Upper Bin", 2, 0, 0, 250, -1, 0, 0, "Upper Bin", nullptr, 0),
            new GBin(0, "Stacker", 3, 0, 0, 500, -1, 0, 0, "Stacker", nullptr, 0)}),
  });
}

// ------------------------------------------------------------ media types

struct MediaType {
  int16_t code;
  const char* name;
  uint16_t source;  // the paper-source code it maps to; 0: a name of earlier models
  int16_t pclType;  // the PCL media-type code; -1: the printer's own choice
};

// The media types by the tokens the settings store ("Plain" and the maker's
// media; their display texts are the user-interface strings of the codes),
// then the three names the page-order filters know.
constexpr MediaType kMediaTypes[] = {
    {11101, "Plain", 257, 0},     {11124, "Quorel", 265, 2},  {11125, "Brantis", 266, 3},
    {11126, "Lumeno", 267, 0},    {11127, "Vespin", 268, 3},  {11128, "Tarvik", 269, 3},
    {11129, "Clarent", 270, 4},   {11130, "Folvane", 271, 2}, {11131, "Folmira", 272, 2},
    {11133, "Opalise", 273, 4},   {11134, "Sorvent", 274, 2}, {11135, "Sorvella", 275, 4},
    {11136, "Mirtal", 276, 0},    {11137, "Mirdon", 277, 2},  {11138, "Pextrin", 278, 2},
    {11913, "Unspecified", 262, -1},
    {11104, "Transparency", 260, 4}, {11106, "Letterhead", 263, -1}, {11107, "Labels", 264, -1},
    // The display names that earlier models stored as media types: a job
    // of settings kept then still gets its media command.
    {0, "Plain Paper", 0, 0},    {0, "Bond", 0, 1},          {0, "Glossy Photo", 0, 3},
    {0, "Heavy Paper", 0, 2},
};

GResourceMappingList* MediaTypeMapping() {
  auto* list = new GResourceMappingList(kMediaTypeMappingKey);
  for (const MediaType& type : kMediaTypes) {
    if (type.source == 0) continue;
    list->AddMapping(new GResourceMapping(static_cast<uint32_t>(type.code), type.source, type.code, 0));
  }
  return list;
}

MAssociationList* MediaTypeNames() {
  auto* list = new MAssociationList(193);
  for (const MediaType& type : kMediaTypes) {
    if (type.source == 0) continue;
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(type.code, 0),
                                                    new GStringAttribute(type.name, 0), 0));
  }
  return list;
}

// The media-type tokens of the maker's earlier software and the media
// names a settings import gives them.
MAssociationList* LegacyMediaTypes() {
  static constexpr const char* kRows[][2] = {
      {"AUTOSELECT", "Plain"},       {"PLAIN", "Plain"},           {"PREMIUMPLAIN", "Lumeno"},
      {"BRIGHTWHITE", "Clarent"},    {"RECYCLED", "Opalise"},      {"BOND", "Folvane"},
      {"HEAVY", "Folmira"},          {"CARDSTOCK", "Pextrin"},     {"LABELS", "Mirdon"},
      {"LETTERHEAD", "Mirtal"},      {"PREPRINTED", "Mirtal"},     {"COLORED", "Sorvent"},
      {"TRANSPARENCY", "Sorvella"},  {"PREMIUMTRANSPARENCY", "Sorvella"},
      {"INKJET", "Quorel"},          {"PREMIUMINKJET", "Quorel"},  {"PHOTO", "Brantis"},
      {"PREMIUMPHOTO", "Tarvik"},    {"GLOSSYPHOTO", "Vespin"},    {"MATTEPHOTO", "Brantis"},
      {"BROCHURE", "Quorel"},        {"GLOSSYBROCHURE", "Vespin"}, {"IRONON", "Pextrin"},
      {"GREETINGCARD", "Folmira"},   {"BANNER", "Folvane"},        {"ENVELOPE", "Plain"},
  };
  static_assert(sizeof kRows / sizeof kRows[0] == 26);
  auto* list = new MAssociationList(zkdmc::kLegacyMediaTypesKey);
  for (const auto& row : kRows) {
    list->AddAssociation(new MPersistentAssociation(new GStringAttribute(row[0], 0), new GStringAttribute(row[1], 0), 0));
  }
  return list;
}

// ------------------------------------------------------------ resolution and quality

// A resolution entry: x, y, its identifier and the print quality it gives.
GAttributeComposite* ResolutionEntry(int16_t dpi, int16_t id, int16_t quality) {
  return Group(0, {Value(323, dpi), Value(324, dpi), Value(325, id), Value(902, quality),
                   Value(911, id)});
}

// Print qualities: draft -1 and low -2 at 300 dpi, medium -3 and high -4 at
// 600 dpi. Each also sets the print-quality choice 901 (1 Best, 0 Normal,
// -1 Fast), which the printer gets as its print-quality command: without it
// medium and high would be one setting, and a device mode asking for high
// would come back as medium.
GAttributeComposite* PrintQualities() {
  auto* list = new GAttributeComposite(903);
  const int16_t rows[][4] = {{-1, 300, 1, -1}, {-2, 300, 1, 0}, {-3, 600, 2, 0}, {-4, 600, 2, 1}};
  for (const auto& row : rows) {
    list->Add(Group(0, {Value(902, row[0]), Value(323, row[1]), Value(324, row[1]),
                        Value(325, row[2]), Value(901, row[3])}));
  }
  return list;
}

// A plain composite: a list of attributes would refuse what is no
// attribute (matrices, binary blocks).
MPersistentComposite* List(uint32_t key, std::initializer_list<MPersistentObject*> children) {
  auto* list = new MPersistentComposite(key);
  for (MPersistentObject* child : children) Put(list, child);
  return list;
}

// Bayer ordered-dither matrices at both resolutions.
MPersistentComposite* DitherMatrices() {
  auto* list = new MPersistentComposite(330);
  uint8_t cells4[16];
  uint8_t cells8[64];
  const uint8_t bayer4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  for (int i = 0; i < 16; ++i) cells4[i] = static_cast<uint8_t>(bayer4[i] * 16 + 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int v = 4 * bayer4[(y % 4) * 4 + (x % 4)] + 2 * ((y / 4) ^ (x / 4)) + (x / 4);
      cells8[y * 8 + x] = static_cast<uint8_t>(v * 4 + 2);
    }
  }
  for (uint16_t dpi : kResolutions) {
    Put(list, new GDitherMatrix(4, 4, cells4, dpi, dpi, 1, 1, 0, 0));
    Put(list, new GDitherMatrix(8, 8, cells8, dpi, dpi, 2, 1, 0, 0));
  }
  return list;
}

// ------------------------------------------------------------ fonts

GDeviceFontListComposite* ResidentFonts() {
  auto* fonts = new GDeviceFontListComposite(414);
  auto* list = new GDeviceFontList(424);
  GCharacterSetList sets;
  sets.Append(0);
  // The character sets the text path selects them for.
  sets.Append(2);
  sets.Append(4);
  list->Append(GDeviceFontDescription("Courier", "\x1b(s0p#WIDTHh#HEIGHTv0s0b4099T", 0, sets, 400,
                                      0, 0x30, 1, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("CG Times", "\x1b(s1p#HEIGHTv0s0b4101T", 0, sets, 400, 0,
                                      0x10, 0, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("Univers", "\x1b(s1p#HEIGHTv0s0b4148T", 0, sets, 400, 0,
                                      0x20, 0, 1, 0, 0, 0));
  list->Append(GDeviceFontDescription("Univers", "\x1b(s1p#HEIGHTv0s3b4148T", 0, sets, 700, 0,
                                      0x20, 0, 1, 0, 0, 0));
  fonts->Add(list);
  return fonts;
}

// ------------------------------------------------------------ settings

// The device settings (365): what ApplySettings moves into the printer.
// The printer memory (925) is the base memory, as the Configure page names
// its three choices (3200, 9600, 16000).
GState* DeviceSettings() {
  return State(365, {Value(307, 3200), Value(925, 3200), Value(918, 0), Value(1004, 0), Value(308, 1),
                     Value(245, 0),
                     Value(310, 1), Value(311, 0), Value(239, 0), Value(317, 0), Text(316, ""),
                     Text(315, ""), Value(275, 0), Value(274, 1), Value(318, 1), Value(213, 2),
                     Value(441, 0), Value(915, 1), Value(442, -1), Value(444, 0),
                     // The NT Forms page: its form-to-tray table and the tray it shows.
                     new GFormToTrayDatabase(510), Value(511, kTray1)});
}

// The job settings template (359): every setting a job carries, with the
// defaults of the reference printer.
// A state: merging named settings into it replaces a setting rather than
// adding a second one of the key.
GState* JobTemplate() {
  auto* job = new GState(359);
  for (MPersistentObject* child : Nodes{
           Value(247, 1), Value(248, 1), Value(253, 0), Value(258, kAutoSelect),
           Text(261, "Plain"), Text(262, "Plain"), Value(263, kAutoSelect),
           Value(269, 0), Value(270, 0), Value(271, 0), Value(272, kLetter), Value(279, 0),
           Value(280, kLetter), Value(288, 0), Value(291, 1), Value(292, 0), Value(294, 1), Value(296, 0),
           // Ordered printing (710) is the document group's (362), which the
           // job's document state is made from.
           Value(298, 0), Value(350, 0), Value(351, 0), Value(711, 0), Value(713, 0),
           Value(920, 0), Value(921, kAutoSelect), Text(973, "Plain"), Value(983, 2), Value(1260, 2159),
           Value(1261, 2794),
           // The Paper page: units from the locale, three paper tabs, no
           // paper types as sources, the manual-feed tip, and the tray whose
           // absence narrows the custom sizes.
           Value(285, 0), Value(919, 3), Value(922, 0), Value(926, 1), Value(977, kTray3),
           // Print quality Best, which is 600 dpi on plain paper as the
           // Paper page and its rules have it (Normal would be 300), Speed
           // Optimized off, patterns not scaled, and the dry-time tip of
           // "Clarent" shown.
           Value(901, 1), Value(1009, 0), Value(277, 0), Value(908, 1),
           State(249, {Value(323, 600), Value(324, 600), Value(325, 2), Value(902, -4),
                       Value(911, 2)}),
           Group(276, {}),
           Value(278, 0), Value(289, 0),
           // The Configure page's picture: no optional paper unit shown.
           Value(320, 0),
           // The current Quick Set's name, whether the settings are unsaved
           // since it was chosen, and the Quick Set that takes the locale's
           // paper (none).
           Text(376, ""), Value(377, 0), Text(1003, ""),
           Group(283, {}),
           Group(329, {Value(266, 1), Value(267, 0), Value(268, 0)}),
           // Print all text as black (585) beside the other job settings of
           // Print Quality Details.
           State(364, {Value(255, 0), Value(257, 0), Value(264, 0), Value(293, 0), Value(297, 0), Value(585, 0),
                       Value(304, 7), new GHuewiseAttribute(295),
                       Group(379, {Value(381, 0), Value(382, 2), Text(383, "")})}),
           DeviceSettings(),
           // 1101: the factory settings that a settings import writes to
           // and a Quick Set of factory values reads.
           State(366, {Value(940, 0), Group(378, {}), Value(924, 224),
                       Group(1101, {Value(1103, 0), Value(1104, 1), Value(1105, kAutoSelect),
                                    Value(1106, kLetter), Text(1107, "Plain"),
                                    Value(1108, kAutoSelect), Text(1109, "Plain"),
                                    Value(1110, 600), Value(1111, 0)}),
                       // The settings the administrator locked: none.
                       Group(1102, {})}),
           Group(367, {Group(997, {})}),
           Group(368, {Group(987, {})}),
           Group(701, {}),
           // The page extensions of the printer's sheets: the user-interface
           // library's own pages.
           Group(63, {Text(0, "ZKUI3.DLL")}),
       }) {
    Put(job, child);
  }
  return job;
}

// A named settings set: its name (370) and the settings it changes (360).
GAttributeComposite* NamedSet(const char* name, std::initializer_list<MPersistentObject*> values) {
  return Group(0, {Text(370, name), State(360, values)});
}

// The settings a Quick Set covers (the Quick Set template 375) with their
// factory values, in the template's order: the same kinds and values as
// the job template's, so that fresh settings equal the factory Quick Set.
// changes: (key, value) pairs that take the place of factory values.
Nodes QuickSetSettings(std::initializer_list<std::pair<uint32_t, int16_t>> changes = {}) {
  const auto value = [&](uint32_t key, int16_t factory) {
    for (const auto& [k, v] : changes) {
      if (k == key) return Value(key, v);
    }
    return Value(key, factory);
  };
  return Nodes{value(248, 1), value(258, kAutoSelect), value(260, kLetter), Text(261, "Plain"),
               Text(262, "Plain"), value(263, kAutoSelect), value(265, 0), value(291, 1), value(296, 0),
               value(304, 7), new GHuewiseAttribute(295),
               // The size: % of normal size, fit to page, the paper it fits.
               value(269, 0), value(270, 0), value(271, 0), value(272, kLetter),
               State(249, {Value(323, 600), Value(324, 600), Value(325, 2), Value(902, -4), Value(911, 2)}),
               // Pages per sheet, borders and page order.
               Group(329, {Value(266, 1), Value(267, 0), Value(268, 0)}),
               // The watermark: none chosen.
               Group(379, {Value(381, 0), Value(382, 2), Text(383, "")}),
               // Ordered printing, the margins, print quality and speed, the
               // Print Quality Details, the first page's paper and the back
               // cover.
               value(710, 0), value(711, 0), value(713, 0), value(901, 1), value(1009, 0), value(255, 0),
               value(585, 0), value(277, 0), value(293, 0), value(264, 0), value(920, 0), value(921, kAutoSelect),
               Text(973, "Plain")};
}

// The template names the Quick Set's own name (376) first.
GAttributeComposite* QuickSetTemplate() {
  auto* group = Group(375, {Text(376, "")});
  for (MPersistentObject* child : QuickSetSettings()) group->Add(child);
  return group;
}

// The model's own Quick Sets (431): each names itself by a string id (432).
GAttributeComposite* ModelQuickSet(int16_t nameId, std::initializer_list<std::pair<uint32_t, int16_t>> changes) {
  auto* set = Group(0, {Value(432, nameId), Text(376, "")});
  for (MPersistentObject* child : QuickSetSettings(changes)) set->Add(child);
  return set;
}

GAttributeComposite* ModelQuickSets() {
  return Group(431, {ModelQuickSet(11380, {{265, 1}}), ModelQuickSet(11381, {{296, 1}})});
}

// The Color page: the automatic Huewise preset (the document's default
// values) and the colour maps offered for text, graphics and photographs
// (setting values to string ids).
Nodes ColourChoices() {
  const auto names = [](int16_t v) { return new GValueAttribute(v == 16 ? 11371 : v == 31 ? 11372 : 11370, 0); };
  return Nodes{new GHuewiseAttribute(208), Associations(534, {15, 16}, names), Associations(535, {21, 16}, names),
               Associations(536, {31, 16}, names)};
}

// The device settings an administrator sets in the printer's data (950):
// each entry names a setting of group 365 and the printer-data value that
// holds it. Manual duplexing (245) is allowed through "ManualDuplex".
MAssociationList* PrinterDataValues() {
  auto* list = new MAssociationList(950);
  list->AddAssociation(
      new MPersistentAssociation(new GValueAttribute(245, 0), new GStringAttribute("ManualDuplex", 0), 0));
  return list;
}

// The settings group (228): what the printer has installed.
GAttributeComposite* InstalledOptions(GRangeAttribute* memory) {
  return Group(228, {PaperUnits(), Value(201, 64), memory, Value(204, 1), Value(226, 0),
                     Value(231, 1), Value(441, 0), Value(980, 0), Value(1011, 0),
                     Text(229, kProductName), Value(313, 1)});
}

// The PCL back end's media-type list: a medium's device name (the media
// type the job asked for) and its media-type code. Selection strings are no
// attributes: a plain composite holds them.
MPersistentComposite* PclMediaTypes() {
  auto* list = new MPersistentComposite(196);
  for (const MediaType& type : kMediaTypes) {
    if (type.pclType >= 0) Put(list, new GSelectionString(type.name, type.pclType, 0));
  }
  return list;
}

// The PCL back end's form map: each standard paper's page-size command and
// code. Custom sizes have no entry.
MAssociationList* PclFormMap() {
  auto* list = new MAssociationList(192);
  for (const Paper& paper : kPapers) {
    if (paper.pclSize == 0) continue;
    const std::string templ = "#1B&l" + std::to_string(paper.pclSize) + "A";
    list->AddAssociation(
        new MPersistentAssociation(new GValueAttribute(paper.id, 0),
                                   new GSelectionString(templ.c_str(), paper.pclSize, 0), 0));
  }
  return list;
}

MPersistentComposite* CapabilityGroup() {
  auto* group = new MPersistentComposite(112);
  // Text: the printer rotates its fonts and simulates bold and italic
  // (10, 11, 19) but scales them only evenly; text of 10 points and less
  // goes as bitmaps (128 bit 21).
  const uint32_t text[] = {1, 2, 7, 8, 9, 10, 11, 19};
  const uint32_t postScriptText[] = {1, 2, 7, 8, 9, 21};
  const uint32_t raster[] = {1, 2};
  Put(group, new GCapabilities(113, 32, 1));
  Put(group, new GCapabilities(120, 32));
  Put(group, new GCapabilities(126, 32));
  Put(group, new GCapabilities(127, 32, text, 8));
  Put(group, new GCapabilities(128, 32, postScriptText, 6));
  Put(group, new GCapabilities(133, 32));
  Put(group, new GCapabilities(135, 32));
  Put(group, new GCapabilities(136, 32, raster, 2));
  Put(group, new GCapabilities(565, 32));
  Put(group, new GCapabilities(750, 32));
  Put(group, new GCapabilities(751, 32));
  return group;
}

MarginRecord Margins() {
  // 0.001 mm for each orientation: left, top, right, bottom.
  MarginRecord record;
  const uint32_t side = 6350, top = 5080, bottom = 12700;
  record.SetGroup(0, side, top, side, bottom);
  record.SetGroup(1, bottom, side, top, side);
  record.SetGroup(2, side, bottom, side, top);
  record.SetGroup(3, top, side, bottom, side);
  return record;
}

MPersistentComposite* GreyConversion() {
  static uint8_t weights[4] = {8, 77, 151, 28};
  static uint8_t tables[1280];
  for (int i = 0; i < 256; ++i) {
    tables[i] = static_cast<uint8_t>(i * 77 / 256);
    tables[256 + i] = static_cast<uint8_t>(i * 151 / 256);
    tables[512 + i] = static_cast<uint8_t>(i * 28 / 256);
    tables[768 + i] = static_cast<uint8_t>(i);
    tables[1024 + i] = static_cast<uint8_t>(255 - i);
  }
  return List(GGrayConversion::kGroupKey,
             {new GBinaryData(weights, sizeof weights, 0, GGrayConversion::kWeightsKey),
              new GBinaryData(tables, sizeof tables, 0, GGrayConversion::kTablesKey)});
}

// The print-mode (booklet) choices offered for a paper, by choice index
// (-1 ends a list): letter and A4, each with the large-paper choices that
// the pages offer only when the printer takes 11x17 and A3.
GAttributeComposite* PrintModeLists() {
  auto* lists = new GAttributeComposite(909);
  const std::pair<int16_t, std::vector<uint16_t>> rows[] = {
      {kLetter, {1, 5, 9, 10, 2, 6}},
      {kA4, {3, 7, 4, 8}},
  };
  for (const auto& [paper, indexes] : rows) {
    auto* list = new GBookletComposite(static_cast<uint16_t>(paper), 0);
    for (uint16_t index : indexes) list->AppendKey(index);
    list->AppendKey(GKeyListAttribute::kNoKey);
    lists->Add(list);
  }
  return lists;
}

// Objects that more than one configuration reads: each holds them.
struct Shared {
  GRangeAttribute* memory = new GRangeAttribute(16, 6400, 1, 3200, 202);
  GDeviceFontListComposite* fonts = ResidentFonts();
  MPersistentComposite* capabilities = CapabilityGroup();
  GMediaPool* media = MediaPool(189);
};

Nodes PrinterConfiguration(const Shared& shared) {
  auto* margins = new GMarginPool(959);
  const MarginRecord record = Margins();
  margins->AddRecord(&record);
  auto* formTray = new GFormToTrayDatabase(510);
  formTray->SetAssignment(kTray1, 0, 11913);
  auto* optMedia = new GAttributeComposite(978);
  auto* envelopes = new GOptMediaComposite(kManualFeed, 0);
  for (const Paper& paper : kPapers) envelopes->AppendKey(static_cast<uint16_t>(paper.id));
  optMedia->Add(envelopes);
  auto* booklets = new GAttributeComposite(979);
  auto* booklet = new GBookletComposite(kLetter, 0);
  booklet->AppendKey(kLetter);
  booklet->AppendKey(kA4);
  booklets->Add(booklet);
  // Copies: as many as the printer's copy command and zkprint take.
  auto* copies = new GRangeAttribute(1, 9999, 1, 1, 199);
  // "% of normal size".
  auto* scale = new GRangeAttribute(25, 400, 1, 100, 200);
  // The watermark font size in points.
  auto* watermarkSize = new GRangeAttribute(6, 500, 1, 100, 391);
  Nodes nodes{
           shared.media, MediaPool(195),
           Associations(192, {kLetter, kLegal, kExecutive, kA4, kA5, kB5, kEnvelope10,
                              kEnvelopeDL, kEnvelopeC5, kEnvelopeB5, kEnvelopeMonarch},
                        [](int16_t) { return new GValueAttribute(1, 0); }),
           // A colour printer (the device-capability answer).
           Value(339, 1),
           MediaTypeNames(), LegacyMediaTypes(), copies, scale, watermarkSize, new GRangeAttribute(0, 2, 1, 0, 203),
           Group(205, {Value(0, 0), Value(0, 90), Value(0, 180), Value(0, 270)}),
           Group(206, {ResolutionEntry(300, 1, -1), ResolutionEntry(600, 2, -3)}),
           InstalledOptions(shared.memory),
           Group(230, {Text(0, "ZK Colour Inkjet"), Text(0, "ZK Colour Inkjet Pro")}),
           new GRangeAttribute(1, 4, 1, 1, 232), new GRangeAttribute(1, 3, 1, 1, 233),
           new GRangeAttribute(1, 3, 1, 1, 234), new GRangeAttribute(1, 2, 1, 1, 236),
           new GRangeAttribute(1, 8, 1, 1, 700),
           // 245: no manual duplex; 308: letterhead handling for duplex jobs;
           // 188: the papers the duplex unit turns.
           Value(245, 0), Value(308, 1),
           Group(188, {Value(0, kLetter), Value(0, kLegal), Value(0, kExecutive), Value(0, kA4),
                       Value(0, kA5), Value(0, kB5)}),
           Value(294, 1), Value(298, 0), Value(311, 0), Value(350, 0),
           Value(351, 0), Value(915, 1), Value(929, 0), Value(958, 0), Value(984, 0),
           Value(1010, 1),
           // The rendering-mode choice of Print Quality Details.
           Value(566, 1),
           // The help file (in the library's directory) and the print-mode
           // choices offered by paper.
           Text(374, "ZKPRINT.HLP"), PrintModeLists(),
           Group(331, {Value(332, 2500), Value(333, 2000), Value(334, 2500), Value(335, 5000)}),
           JobTemplate(),
           Group(369, {NamedSet("Base", {}), NamedSet("Photo", {Value(296, 0), Value(291, 1)}),
                       NamedSet("Draft", {Value(296, 1)})}),
           QuickSetTemplate(), ModelQuickSets(),
           Text(401, "ZKUIRES.DLL"),
           shared.fonts, formTray, PrintQualities(),
           PrinterDataValues(),
           margins, GreyConversion(), optMedia, booklets, shared.capabilities,
  };
  for (MPersistentObject* node : ColourChoices()) nodes.push_back(node);
  return nodes;
}

// The PCL back end's source map: tray id to the paper-source code of
// "ESC&l#H" (1 upper, 4 lower, 2 manual feed, 7 automatic, 5 optional).
// The ids of earlier models keep their sources, for settings stored then.
MAssociationList* PclSources() {
  static constexpr std::pair<int16_t, int16_t> kCodes[] = {
      {kTray1, 4},    {kTray2, 1},         {kManualFeed, 2},    {kAutoSelect, 7},
      {kTray3, 5},    {kOldLowerTray, 4},  {kOldManualFeed, 2}, {kOldAutoSelect, 7}};
  auto* list = new MAssociationList(85);
  for (const auto& [tray, code] : kCodes) {
    list->AddAssociation(new MPersistentAssociation(new GValueAttribute(tray, 0), new GValueAttribute(code, 0), 0));
  }
  return list;
}

// The back end's own part: the PCL device settings (capability set 136 of
// group 112), the source and form maps, the media pool with the
// custom-size reference, the media types and the dither matrices.
GConfiguration* BackEndConfiguration(const Shared& shared) {
  auto* configuration = new GConfiguration(GPeripheral::kConfigurationKey);
  for (MPersistentObject* node : Nodes{
           shared.memory, Value(317, 0), shared.fonts, shared.capabilities, shared.media,
           PclSources(),
           PclFormMap(), PclMediaTypes(), DitherMatrices(), Text(560, "PCL 5c"), Value(252, 0),
           Value(1005, 0), Value(932, 0),
           Associations(533, {40, 41, 42}, [](int16_t v) { return new GValueAttribute(v - 40, 0); }),
           Associations(537, {15, 16}, [](int16_t v) { return new GValueAttribute(v - 15, 0); }),
           Associations(543, {70, 71}, [](int16_t v) { return new GValueAttribute(v - 70, 0); }),
           Associations(545, {93, 94}, [](int16_t v) { return new GValueAttribute(v - 93, 0); }),
           Associations(547, {98, 99}, [](int16_t v) { return new GValueAttribute(v - 98, 0); }),
           new GHuewiseAttribute(295),
       }) {
    Put(configuration, node);
  }
  return configuration;
}

Nodes PJLConfiguration(MPersistentObject* units) {
  return Nodes{
           units,
           Associations(93, {30, 31}, [](int16_t bin) {
             return new GSelectionString(bin == 30 ? "UPPER" : "LOWER", bin, 0);
           }),
           Associations(192, {kLetter, kLegal, kExecutive, kA4, kA5, kB5, kEnvelope10,
                              kEnvelopeDL, kEnvelopeC5, kEnvelopeB5, kEnvelopeMonarch},
                        [](int16_t paper) {
                          for (const Paper& p : kPapers) {
                            if (p.id == paper) return new GSelectionString(p.pjl, paper, 0);
                          }
                          return new GSelectionString("", 0, 0);
                        }),
           Group(206, {ResolutionEntry(300, 1, -1), ResolutionEntry(600, 2, -3)}),
           Associations(906, {0, 1}, [](int16_t v) {
             return new GSelectionString(v == 0 ? "LOW" : "HIGH", v, 0);
           }),
           Associations(930, {0}, [](int16_t) {
             return new GSelectionString("TRAY1TEMP,TRAY1SIZE", 0, 0);
           }),
           Value(1006, 0),
  };
}

// The printer node's initial state: the document and page states that the
// job's commands start from.
GState* PrinterInitialState(BackEndKind kind) {
  GMedia* medium = MakeMedium(kPapers[0], 0, 600);
  medium->SetKey(259);
  // The page-order filters' settings, neutral: no reverse order (710), no
  // selection of the copy table (907), nothing forced (905).
  auto* document = State(GPeripheral::kDocumentStateKey, {medium, Value(265, 0), Value(291, 1),
                                                          Value(710, 0), Value(907, -1), Value(905, 0)});
  // The PostScript printer takes image data in ASCII85 and run-length
  // compressed (580), which keeps page rasters small.
  if (kind == BackEndKind::kPostScript) document->Add(Value(580, 1));
  return State(GPeripheral::kStateKey, {document, State(GPeripheral::kPageStateKey, {})});
}

// Gives a composite peripheral its own settings: a composite's
// configuration is rebuilt from its own part and its members' parts.
void Fill(GPeripheralComposite* node, const Nodes& nodes) {
  auto* own = new GConfiguration(GPeripheral::kConfigurationKey);
  for (MPersistentObject* child : nodes) Put(own, child);
  node->SetConfiguration(own);
}

}  // namespace

GPeripheral* MakeReferenceBackEnd(GConfiguration* configuration) {
  // A composite's configuration is rebuilt from its own part and its
  // members': the settings go in after construction, and the device
  // settings are read from them then.
  auto* backEnd = new GPcl5e(kBackEndName, nullptr, nullptr, GPrinter::kBackEndKey);
  backEnd->SetConfiguration(configuration);
  return backEnd;
}

GConfiguration* BuildBackEndConfiguration() { return BackEndConfiguration(Shared()); }

bool HasBackEnd(BackEndKind) { return true; }

const char* ModelName(BackEndKind kind) {
  switch (kind) {
    case BackEndKind::kPclXL: return "ZK Colour Inkjet PCL XL";
    case BackEndKind::kPostScript: return "ZK Colour Inkjet PostScript";
    case BackEndKind::kPcl5: break;
  }
  return kProductName;
}

MPersistentComposite* BuildReferenceModel(BackEndKind kind) {
  if (!HasBackEnd(kind)) return nullptr;
  const Shared shared;
  const Nodes printerNodes = PrinterConfiguration(shared);
  MPersistentObject* units = nullptr;
  for (MPersistentObject* node : printerNodes) {
    if (node->GetKey() == 228) units = node->FindByKey(90);
    // The PCL XL printer takes raster as delta rows (4), a compression
    // every PCL XL interpreter reads; the adaptive one (8 or 16) is a
    // vendor's, which GhostPCL and many printers refuse. The other back
    // ends do not read 297.
    MPersistentObject* job = kind == BackEndKind::kPclXL && node->GetKey() == 359 ? node->FindByKey(364) : nullptr;
    MPersistentObject* compression = job ? job->FindByKey(297) : nullptr;
    if (compression && compression->IsKindOf(GValueAttribute::kClassId)) {
      static_cast<GValueAttribute*>(compression)->SetValue(kXLRasterCompression);
    }
    // The About box's product (515 and 516) and model (517) lines, as texts:
    // the user-interface library's strings are the same for every variant.
    if (node->GetKey() == 359) {
      Put(node, new GDisplayStringAttribute(515, 0, kProductName, ""));
      Put(node, new GDisplayStringAttribute(516, 0, "", ""));
      Put(node, new GDisplayStringAttribute(517, 0, ModelName(kind), ""));
    }
  }
  auto* printer = new GPrinter(kProductName, nullptr, nullptr, kPrinterNodeKey);
  // A composite keeps the states it is given as its own part.
  printer->SetInitialState(PrinterInitialState(kind));
  Fill(printer, printerNodes);
  auto* pjl = new GPJL("PJL", nullptr, nullptr, nullptr, GPrinter::kPJLKey);
  Fill(pjl, PJLConfiguration(units));
  printer->Add(pjl);
  printer->Add(kind == BackEndKind::kPclXL        ? MakeXLBackEnd(BackEndConfiguration(shared))
               : kind == BackEndKind::kPostScript ? MakePostScriptBackEnd(BackEndConfiguration(shared))
                                                  : MakeReferenceBackEnd(BackEndConfiguration(shared)));

  // The filter chain: the printer node at its end, filters before it.
  auto* chain = new GPeripheralComposite("Reference Colour Inkjet", nullptr, nullptr,
                                         kConfigurationRootKey);
  Fill(chain, {Value(339, 1)});
  // The filters, first to last; each stays out of a document that does
  // not ask for it. The watermark marks the document's own pages, before
  // anything lays them out; letterhead asks reverse order for; fit and scale
  // shape the page before margins emulation moves it; the booklet imposes
  // through its own n-up, ahead of the chain's; n-up lays out what they
  // made; symmetrical duplex centres the sheet; the back cover follows the
  // sheets as they are; reverse order and manual duplex order the sheets,
  // and copy page copies them as they leave.
  chain->Add(new GAAFilter1);
  chain->Add(new GWatermarkFilter("Watermark", nullptr, nullptr, 0));
  chain->Add(new GLetterheadFilter("Letterhead", nullptr, nullptr, 0));
  chain->Add(new GFitToSizeFilter("Fit To Size", nullptr, nullptr, 0));
  chain->Add(new GScalePageFilter("Scale Page", nullptr, nullptr, 0));
  chain->Add(new GEmulateMarginsFilter("Emulate Margins", nullptr, nullptr, 0));
  auto* booklet = new GBookletFilter(0);
  booklet->SetName("Booklet");
  chain->Add(booklet);
  chain->Add(new GNupFilter("N-Up", nullptr, nullptr, 0));
  chain->Add(new GSymetricalDuplexFilter("Symmetrical Duplex", nullptr, nullptr, 0));
  auto* cover = new GBackCoverFilter(0);
  cover->SetName("Back Cover");
  chain->Add(cover);
  chain->Add(new GReverseFilter("Reverse Order", nullptr, nullptr, 0));
  chain->Add(new GManualDuplexFilter("Manual Duplex", nullptr, nullptr, 0));
  chain->Add(new GCopyPageFilter("Copy Page", nullptr, nullptr, 0));
  // Stream filters last: overdraw goes once the pages are laid out, and
  // the colour choices and extension data ride on what is left.
  chain->Add(new GReducingFilter(0));
  constexpr int32_t kHuewisePerObject = GHuewiseFilter::kPerObject;
  chain->Add(new GHuewiseFilter("Huewise", nullptr, nullptr, 0, kHuewisePerObject));
  chain->Add(new GAAFilter2);
  chain->Add(printer);

  auto* file = new MPersistentComposite(0);
  file->Add(chain);
  file->Add(FormMapping());
  file->Add(TrayMapping());
  file->Add(MediaTypeMapping());
  return file;
}

int32_t WriteModel(const MPersistentComposite* model, const std::string& path) {
  if (!model) return 0;
  GPersistentOutputStream out(RWWString::FromUtf8(path), kBinaryStreamFormat);
  RWOutStream* stream = out.Stream();
  if (!stream) return 0;
  WriteObjectPointerToStream(*stream, model);
  stream->FlushOutput();
  return stream->IsGood() ? 1 : 0;
}

int32_t WriteReferenceModel(const std::string& path, BackEndKind kind) {
  MPersistentComposite* model = BuildReferenceModel(kind);
  const int32_t written = WriteModel(model, path);
  delete model;
  return written;
}

void ReplaceByKey(GConfiguration* configuration, MPersistentObject* node) {
  MPersistentObject::DeleteIfUnheld(configuration->RemoveByKey(node->GetKey()));
  configuration->Add(node);
}

}  // namespace zkmodel
