#include "printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "model/install.h"
#include "model/refmodel.h"
#include "pages/prtqual.h"
#include "persist/pcomposite.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/outfile.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "platform/win/winerror.h"
#include "services/devmode.h"
#include "services/setcheck.h"
#include "winnt40/ntuidrv.h"
#include "services/drvsrvcs.h"
#include "documents/textfile.h"

namespace zkprint {

using zkdoc::ShownName;

namespace {

constexpr const char16_t* kReferencePort = u"FILE:";

// The reference printers, one per back end: the printer, the model it is
// (its driver is named after it) and the model file the build makes for it.
struct Reference {
  const char* printer;
  zkmodel::BackEndKind kind;
  const char* modelFile;
};
constexpr Reference kReferences[] = {
    {kReferencePrinter, zkmodel::BackEndKind::kPcl5, "reference.zkd"},
    {kReferenceXLPrinter, zkmodel::BackEndKind::kPclXL, "reference-pclxl.zkd"},
    {kReferencePostScriptPrinter, zkmodel::BackEndKind::kPostScript, "reference-ps.zkd"},
};

std::u16string DriverName(const Reference& reference) {
  return zkwin::Utf8ToUtf16(zkmodel::ModelName(reference.kind));
}

const Reference* FindReference(const std::string& printer) {
  for (const Reference& reference : kReferences) {
    if (printer == reference.printer) return &reference;
  }
  return nullptr;
}

std::string Folder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string ProgramPath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// "Envelope #10" -> "envelope10".
std::string PaperKey(const std::string& name) {
  std::string key;
  for (unsigned char c : name) {
    if (std::isalnum(c)) key.push_back(static_cast<char>(std::tolower(c)));
  }
  return key;
}

// The job settings' graphics mode (attribute 255 of group 364), stored
// into the device mode's settings.
bool SetGraphicsMode(GPrinterSettings& settings, int16_t mode) {
  MPersistentObject* tree = settings.GetSettings();
  return zkmodel::SetValue(tree ? tree->FindByKey(364) : nullptr, 255, mode) &&
         settings.Store(nullptr) == 1;
}

// The paper id of one of the printer's own paper names, as its media list
// gives them, and its form; 0 with error set when it has none such.
int16_t FindPaper(GDriverServicesNT& object, const std::string& name, const char* option,
                  uint16_t& form, std::string& error) {
  const std::string wanted = PaperKey(name);
  int16_t paperId = 0;
  std::string names;
  GMediaPool* pool = object.GetMediaPool();
  std::unique_ptr<GCompositeIterator> it(pool ? pool->CreateIterator() : nullptr);
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (!child || !child->IsKindOf(GMedia::kClassId)) continue;
    auto* medium = static_cast<GMedia*>(child);
    // Custom sizes have no name to choose them by.
    if (medium->GetMediaId() >= 0x4000) continue;
    if (!object.PaperIdToFormIndex(medium->GetMediaId(), form)) continue;
    const std::string key = PaperKey(medium->GetName()->Data());
    if (names.find(" " + key + ",") == std::string::npos) names += " " + key + ",";
    if (key == wanted) paperId = medium->GetMediaId();
  }
  if (paperId != 0 && object.PaperIdToFormIndex(paperId, form)) return paperId;
  if (!names.empty()) names.pop_back();
  error = (std::string("bad value '") += ShownName(name)) + "' for " + option + ": give one of" + names;
  return 0;
}

// The tray id of one of the printer's installed trays by its name
// ("tray1", "manualfeed"); 0 with error set when it has none such.
int16_t FindTray(GDriverServicesNT& object, const std::string& name, const std::string& option,
                 std::string& error) {
  struct Search {
    std::string wanted;
    int16_t trayId = 0;
    std::string names;
  } search{PaperKey(name), 0, {}};
  const auto visit = [](GTray* tray, GResourceMapping*, int32_t, void* data, int32_t&) -> int32_t {
    auto* s = static_cast<Search*>(data);
    const std::string key = PaperKey(tray->GetName()->Data());
    if (s->names.find(" " + key + ",") == std::string::npos) s->names += " " + key + ",";
    if (key == s->wanted) s->trayId = tray->GetTrayId();
    return 1;
  };
  int32_t counter = 0;
  object.EnumerateWithCallback(visit, &search, 0, counter);
  if (search.trayId != 0) return search.trayId;
  if (!search.names.empty()) search.names.pop_back();
  error = (std::string("bad value '") += ShownName(name)) + "' for " + option + ": give " +
          (option == "--back-cover" ? "first or " : "") + "one of" + search.names;
  return 0;
}

// The bin code of one of the printer's installed output bins by its name
// ("facedown"); 0 with error set when it has none such.
int16_t FindOutputBin(GDriverServicesNT& object, const std::string& name, std::string& error) {
  std::string names;
  for (const zkmodel::OutputBin& bin : zkmodel::OutputBins(object)) {
    if (PaperKey(bin.name) == PaperKey(name)) return bin.id;
    // Appended piece by piece: GCC 12 at -O3 takes " " + a temporary for
    // an overlapping copy (-Werror=restrict) and the release tree fails.
    (names += ' ') += PaperKey(bin.name);
    names += ',';
  }
  if (!names.empty()) names.pop_back();
  error = (std::string("bad value '") += ShownName(name)) + "' for --output-bin: give one of" + names;
  return 0;
}

// A document setting of the settings tree: in the document group (362)
// when it has it there, else where the model keeps it, at the top.
MPersistentObject* DocumentGroupFor(MPersistentObject* tree, uint32_t key) {
  MPersistentObject* document = tree ? tree->FindByKey(362) : nullptr;
  return document && document->FindByKey(key) ? document : tree;
}

bool SetDocumentValue(MPersistentObject* tree, uint32_t key, int16_t value) {
  return zkmodel::SetValue(DocumentGroupFor(tree, key), key, value);
}

// The layout settings the filters read, stored into the device mode's
// settings; false with error set (badOption for a value the printer does
// not take).
bool SetLayout(GDriverServicesNT& object, const Options& options, std::string& error,
               bool& badOption) {
  MPersistentObject* tree = object.GetPrinterSettings()->GetSettings();
  bool ok = tree != nullptr;
  if (ok && (options.nup != 0 || options.nupOrder >= 0 || options.nupBorders)) {
    MPersistentObject* group = DocumentGroupFor(tree, 329);
    group = group ? group->FindByKey(329) : nullptr;
    ok = group != nullptr;
    if (ok && options.nup != 0) ok = zkmodel::SetValue(group, 266, static_cast<int16_t>(options.nup));
    if (ok && options.nupOrder >= 0) ok = zkmodel::SetValue(group, 268, static_cast<int16_t>(options.nupOrder));
    if (ok && options.nupBorders) ok = zkmodel::SetValue(group, 267, 1);
  }
  if (ok && options.scale != 0) {
    // The printer's range for the scale.
    MPersistentObject* found = object.GetPrinterConfiguration()
                                   ? object.GetPrinterConfiguration()->FindByKey(200)
                                   : nullptr;
    auto* range = found && found->IsKindOf(GRangeAttribute::kClassId) ? static_cast<GRangeAttribute*>(found)
                                                                      : nullptr;
    const int low = range ? range->GetMinimum() : 1, high = range ? range->GetMaximum() : 0x7FFF;
    if (options.scale < low || options.scale > high) {
      error = "bad value '" + std::to_string(options.scale) + "' for --scale: give a whole number from " +
              std::to_string(low) + " to " + std::to_string(high);
      badOption = true;
      return false;
    }
    ok = SetDocumentValue(tree, 269, static_cast<int16_t>(options.scale));
  }
  if (ok && !options.fitTo.empty()) {
    uint16_t form = 0;
    const int16_t paperId = FindPaper(object, options.fitTo, "--fit-to", form, error);
    if (paperId == 0) {
      badOption = true;
      return false;
    }
    ok = SetDocumentValue(tree, 270, 1) && SetDocumentValue(tree, 272, paperId) &&
         SetDocumentValue(tree, 271, options.fitScale ? 1 : 0);
  }
  if (ok && options.margins != Options::Margins::kDefault) {
    ok = SetDocumentValue(tree, options.margins == Options::Margins::kEmulate ? 711 : 713, 1);
  }
  // Mode 0 shrinks and centres duplexed pages.
  if (ok && options.symmetricDuplex) ok = SetDocumentValue(tree, 983, 0);
  if (ok && options.booklet != 0) {
    ok = SetDocumentValue(tree, 279, static_cast<int16_t>(options.booklet));
    if (ok && !options.bookletPaper.empty()) {
      uint16_t form = 0;
      const int16_t paperId = FindPaper(object, options.bookletPaper, "--booklet-paper", form, error);
      if (paperId == 0) {
        badOption = true;
        return false;
      }
      ok = SetDocumentValue(tree, 280, paperId);
    }
    if (ok && options.bookletOrder >= 0) ok = SetDocumentValue(tree, 288, static_cast<int16_t>(options.bookletOrder));
  }
  // The back cover is one of the papers of a document whose first page
  // takes its own (264), as the Paper page offers it.
  if (ok && !options.backCover.empty()) ok = SetDocumentValue(tree, 264, 1);
  if (ok && options.backCover == "first") {
    ok = SetDocumentValue(tree, 920, 1);
  } else if (ok && !options.backCover.empty()) {
    const int16_t trayId = FindTray(object, options.backCover, "--back-cover", error);
    if (trayId == 0) {
      badOption = true;
      return false;
    }
    // The cover is of the job's media type.
    MPersistentObject* jobGroup = tree->FindByKey(364);
    MPersistentObject* type = jobGroup && jobGroup->FindByKey(261) ? jobGroup->FindByKey(261) : tree->FindByKey(261);
    MPersistentObject* cover = DocumentGroupFor(tree, 973)->FindByKey(973);
    ok = SetDocumentValue(tree, 920, 2) && SetDocumentValue(tree, 921, trayId) && type && cover &&
         type->IsKindOf(GStringAttribute::kClassId) && cover->IsKindOf(GStringAttribute::kClassId);
    if (ok) static_cast<GStringAttribute*>(cover)->SetValue(static_cast<GStringAttribute*>(type)->GetValue());
  }
  if (!ok || object.GetPrinterSettings()->Store(nullptr) != 1) {
    error = "the printer's settings have no layout settings to set";
    return false;
  }
  return true;
}

// A text setting of the settings tree, added at its top when missing.
bool SetText(MPersistentObject* tree, uint32_t key, const std::string& text) {
  if (!tree) return false;
  MPersistentObject* found = tree->FindByKey(key);
  if (found && !found->IsKindOf(GStringAttribute::kClassId)) return false;
  if (found) {
    static_cast<GStringAttribute*>(found)->SetValue(RWCString(text.c_str()));
  } else {
    tree->Add(new GStringAttribute(text.c_str(), key));
  }
  return true;
}

// Calls visit(key, value) for each association of a list of the printer's
// configuration whose key and value are of the kinds asked, until it
// answers false.
template <class Key, class Value, class Visit>
void ForEachAssociation(GDriverServicesNT& object, uint32_t listKey, Visit visit) {
  GConfiguration* configuration = object.GetPrinterConfiguration();
  MPersistentObject* list = configuration ? configuration->FindByKey(listKey) : nullptr;
  std::unique_ptr<GCompositeIterator> it(list && list->IsComposite() ? list->CreateIterator() : nullptr);
  while (it && it->Advance()) {
    auto* association = dynamic_cast<MPersistentAssociation*>(it->Current());
    auto* key = association ? dynamic_cast<Key*>(association->GetKeyObject()) : nullptr;
    auto* value = association ? dynamic_cast<Value*>(association->GetValueObject()) : nullptr;
    if (key && value && !visit(*key, *value)) return;
  }
}

// One of the printer's media types (its list 193), named as paper names
// are; empty with error set when it has none such.
std::string FindMediaType(GDriverServicesNT& object, const std::string& name, std::string& error) {
  std::string names, found;
  ForEachAssociation<MPersistentObject, GStringAttribute>(object, 193, [&](MPersistentObject&, GStringAttribute& text) {
    const std::string key = PaperKey(text.GetValue().Data());
    names += " " + key + ",";
    if (key == PaperKey(name)) found = text.GetValue().Data();
    return true;
  });
  if (found.empty()) {
    if (!names.empty()) names.pop_back();
    error = (std::string("bad value '") += ShownName(name)) + "' for --media-type: give one of" + names;
  }
  return found;
}

// The selection of the printer's copy table (906) under which the driver
// makes the copies ("LOW"); -1 when it has none.
int16_t DriverCopiesSelection(GDriverServicesNT& object) {
  int16_t selection = -1;
  ForEachAssociation<GValueAttribute, GSelectionString>(object, 906, [&](GValueAttribute& key, GSelectionString& text) {
    if (text.GetText() == RWCString("LOW")) selection = key.GetValue();
    return selection < 0;
  });
  return selection;
}

// The page-order and paper-path settings the filters read, stored into the
// device mode's settings; false with error set (badOption for a value the
// printer does not take).
bool SetPageOrder(GDriverServicesNT& object, const Options& options, std::string& error, bool& badOption) {
  MPersistentObject* tree = object.GetPrinterSettings()->GetSettings();
  bool ok = tree != nullptr;
  if (ok && options.reverse) ok = SetDocumentValue(tree, 710, 1);
  if (ok && options.driverCopies) {
    const int16_t selection = DriverCopiesSelection(object);
    if (selection < 0) {
      error = (std::string("the printer '") += ShownName(options.printer)) + "' makes no copies in its driver: leave out --driver-copies";
      badOption = true;
      return false;
    }
    ok = SetDocumentValue(tree, 907, selection);
  }
  if (ok && !options.mediaType.empty()) {
    const std::string name = FindMediaType(object, options.mediaType, error);
    if (name.empty()) {
      badOption = true;
      return false;
    }
    // The first page's and the other pages' media type.
    ok = SetText(tree, 261, name) && SetText(tree, 262, name);
  }
  if (ok && !options.source.empty()) {
    const int16_t trayId = FindTray(object, options.source, "--source", error);
    if (trayId == 0) {
      badOption = true;
      return false;
    }
    ok = SetDocumentValue(tree, 258, trayId);
  }
  if (ok && !options.outputBin.empty()) {
    const int16_t binId = FindOutputBin(object, options.outputBin, error);
    if (binId == 0) {
      badOption = true;
      return false;
    }
    ok = SetDocumentValue(tree, 248, binId);
  }
  if (ok && options.manualDuplex) {
    // Manual duplex on for the document (245, which the rendering library
    // asks before it ends the first half), also on paper the duplex unit
    // would turn (905). The printer allows it (AllowManualDuplex).
    ok = zkmodel::SetValue(tree->FindByKey(362), 245, 1) && SetDocumentValue(tree, 905, 1);
  }
  if (!ok || object.GetPrinterSettings()->Store(nullptr) != 1) {
    error = "the printer's settings have no page-order settings to set";
    return false;
  }
  return true;
}

// A text setting of the settings tree; empty when it has none.
std::string TextSetting(MPersistentObject* tree, uint32_t key) {
  MPersistentObject* found = tree ? tree->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GStringAttribute::kClassId)
             ? std::string(static_cast<GStringAttribute*>(found)->GetValue().Data())
             : std::string();
}

// The device mode's print quality for --quality, or for the choice a
// --media-type brings, as the Paper page's Best / Normal / Fast buttons
// set it: Normal prints at 300 dpi on the media that allow it and at 600
// on the others. 0 when neither is given, or with error set (badOption)
// for a media type the printer does not have.
int16_t QualityCode(GDriverServicesNT& object, const Options& options, std::string& error, bool& badOption) {
  using Q = Options::Quality;
  MPersistentObject* tree = object.GetPrinterSettings()->GetSettings();
  std::string media = TextSetting(tree, 261);
  if (!options.mediaType.empty()) {
    media = FindMediaType(object, options.mediaType, error);
    if (media.empty()) {
      badOption = true;
      return 0;
    }
  }
  const RWCString token(media.c_str());
  int32_t choice = -1;
  if (options.quality != Q::kDefault) {
    choice = options.quality == Q::kDraft ? zkquality::kFast
             : options.quality == Q::kNormal ? zkquality::kNormal : zkquality::kBest;
  } else if (!options.mediaType.empty()) {
    choice = zkquality::ChoiceForMedia(token);
  }
  if (choice < 0) return 0;
  MPersistentObject* different = tree ? tree->FindByKey(264) : nullptr;
  const bool differentFirstPage = !options.backCover.empty() ||
                                  (different && different->IsKindOf(GValueAttribute::kClassId) &&
                                   static_cast<GValueAttribute*>(different)->GetValue() == 1);
  // The model's print qualities: draft -1 and low -2 at 300 dpi, medium
  // -3 and high -4 at 600; low and medium are both Normal.
  if (choice == zkquality::kFast) return -1;
  if (choice == zkquality::kBest) return -4;
  return zkquality::ResolutionFor(choice, token, differentFirstPage) == 300 ? -2 : -3;
}

// The value of a setting of the printer's configuration; 0 when it has none.
int16_t ConfigurationValue(GDriverServicesNT& object, uint32_t key) {
  MPersistentObject* found = object.GetPrinterConfiguration() ? object.GetPrinterConfiguration()->FindByKey(key)
                                                              : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

// The name of the printer-data value that sets a device setting, as the
// printer's list 950 gives it; empty when the list has none for the key.
std::u16string PrinterDataName(GDriverServicesNT& object, uint32_t key) {
  std::u16string found;
  ForEachAssociation<GValueAttribute, GStringAttribute>(object, 950, [&](GValueAttribute& setting, GStringAttribute& name) {
    if (setting.GetValue() == static_cast<int16_t>(key)) found = zkwin::Utf8ToUtf16(name.GetValue().Data());
    return found.empty();
  });
  return found;
}

// Sets (or, with null, removes) the printer's default device mode; false
// when the spooler refuses.
std::vector<uint8_t> PrinterInfo(HANDLE printer) {
  std::vector<uint8_t> block = zkspool::SpoolerRecord([printer](uint8_t* b, DWORD size, DWORD* needed) {
    return GetPrinterW(printer, 2, b, size, needed);
  });
  if (block.size() < sizeof(PRINTER_INFO_2W)) block.clear();
  return block;
}

bool SetDefaultDevMode(HANDLE printer, const uint8_t* devmode) {
  // The printer's record is read and written back in one update.
  zkspool::Transaction transaction(true);
  std::vector<uint8_t> block = PrinterInfo(printer);
  if (block.empty()) return false;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  info->pDevMode = reinterpret_cast<DEVMODEW*>(const_cast<uint8_t*>(devmode));
  info->pSecurityDescriptor = nullptr;
  return SetPrinterW(printer, 2, block.data(), 0) != FALSE && transaction.Commit();
}

bool HasDefaultDevMode(HANDLE printer) {
  const std::vector<uint8_t> block = PrinterInfo(printer);
  return !block.empty() && reinterpret_cast<const PRINTER_INFO_2W*>(block.data())->pDevMode != nullptr;
}

// Whether the printer's settings, made again from its data, allow manual
// duplex.
bool TakesManualDuplex(HANDLE printer) {
  zkmodel::SettingsSession session(printer);
  return session.Object() && ConfigurationValue(*session.Object(), 245) != 0;
}

// Manual duplexing is a device setting: the printer's configuration allows
// it (245, the kind of manual duplex) once the printer's data hold the value
// that the model names for it, as an administrator configures the printer.
// The kind written is 3, the passes as the output bin stacks the sheets.
// The printer keeps the setting for its later jobs, which print as before
// unless they ask for manual duplex. False with error set when the printer
// cannot be configured so (badOption when its model has no such setting).
bool AllowManualDuplex(HANDLE printer, const Options& options, std::string& error, bool& badOption) {
  constexpr uint32_t kManualDuplexKey = 245;
  constexpr DWORD kFollowTheOutputBin = 3;
  {
    zkmodel::SettingsSession session(printer);
    GDriverServicesNT* object = session.Object();
    if (!object) {
      error = "cannot read the printer's settings: its driver data file may be damaged";
      return false;
    }
    if (ConfigurationValue(*object, kManualDuplexKey) != 0) return true;
    const std::u16string name = PrinterDataName(*object, kManualDuplexKey);
    if (name.empty()) {
      error = (std::string("the printer '") += ShownName(options.printer)) + "' cannot be set up for manual duplex: leave out --manual-duplex";
      badOption = true;
      return false;
    }
    // The value and the device settings change as one update of the store.
    zkspool::Transaction transaction(true);
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(kFollowTheOutputBin >> (8 * i));
    if (const DWORD code = SetPrinterDataW(printer, name.c_str(), REG_DWORD, bytes, sizeof bytes);
        code != ERROR_SUCCESS) {
      error = "cannot allow manual duplex in the printer's data (error " + std::to_string(code) + ")";
      return false;
    }
    // A printer its driver initialised keeps its device settings: they
    // take the value too, as the device sheet would store it.
    if (MPersistentObject* group = object->LoadSettingsGroup(GDriverServices::kDeviceSettingsKey)) {
      const bool stored = zkmodel::SetValue(group, kManualDuplexKey, static_cast<int16_t>(kFollowTheOutputBin)) &&
                          object->SaveSettingsGroup(group) == 1;
      MPersistentObject::DeleteIfUnheld(group);
      if (!stored) {
        error = "cannot allow manual duplex in the printer's stored settings";
        return false;
      }
    }
    if (!transaction.Commit()) {
      error = "cannot allow manual duplex in the printer's data (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  // The printer's settings are made again from its data: they must allow it
  // now. A default device mode the printer keeps from before holds its
  // settings as they were: it goes, and they are made again.
  if (!TakesManualDuplex(printer)) SetDefaultDevMode(printer, nullptr);
  if (!TakesManualDuplex(printer)) {
    error = "the printer's settings do not take the manual duplex allowed in its data";
    return false;
  }
  return true;
}

// The printer keeps a default device mode, as its installation stores one:
// without it the printer's settings groups are made anew from the model's
// defaults whenever its settings are read, and a watermark kept in them
// would be lost. False with error set.
bool KeepDefaultDevMode(HANDLE printer, std::string& error) {
  if (HasDefaultDevMode(printer)) return true;
  // Looked at again and stored in one update: a job that stored one
  // meanwhile keeps its own.
  zkspool::Transaction transaction(true);
  if (HasDefaultDevMode(printer)) return true;
  zkmodel::SettingsSession session(printer);
  GPrinterSettings* settings = session.Settings();
  if (!settings || !settings->GetBuffer()) {
    error = "cannot read the printer's settings: its driver data file may be damaged";
    return false;
  }
  if (!SetDefaultDevMode(printer, settings->GetBuffer()) || !transaction.Commit()) {
    error = "cannot keep the printer's default device mode (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// The longest watermark text: the Watermark Details page reads no more.
constexpr size_t kWatermarkTextLimit = 256;

// A new watermark definition named text: a bold diagonal text in light red
// (red at medium shading, as the Watermark Details dialog names them).
MPersistentObject* NewWatermark(const std::string& text) {
  auto* watermark = new GAttributeComposite(380);
  watermark->Add(new GStringAttribute(text.c_str(), 384));
  watermark->Add(new GStringAttribute(text.c_str(), 385));
  watermark->Add(new GStringAttribute("Arial", 386));
  // Character set 0, bold, 80 points, diagonal, red with shade 128.
  const int16_t values[][2] = {{387, 0},   {388, 1},   {389, 0},   {390, 80},  {392, 0},   {393, 1}, {394, 0},
                               {396, 0},   {397, 0},   {398, 255}, {399, 0},   {400, 0},   {403, 128}};
  for (const auto& v : values) watermark->Add(new GValueAttribute(v[1], static_cast<uint32_t>(v[0])));
  return watermark;
}

// Names match as the store's names of printers and forms do: ASCII letters
// without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
           return fold(x) == fold(y);
         });
}

// The name of the list's watermark that text names: the one spelt so, else
// the first whose name differs from it in case only; empty for none.
std::string FindWatermark(MPersistentObject* list, const std::string& text) {
  std::string found;
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* name = it->Current() ? it->Current()->FindByKey(384) : nullptr;
    if (!name || !name->IsKindOf(GStringAttribute::kClassId)) continue;
    const RWCString& value = static_cast<GStringAttribute*>(name)->GetValue();
    const std::string_view held(value.Data(), value.Length());
    if (held == text) return text;
    if (found.empty() && SameName(held, text)) found = held;
  }
  return found;
}

// The watermark named text in the printer's watermark list (list 378 of
// group 366), added when missing; text becomes the name it has there. The list is read from the store, changed
// and written back as one step under the store's lock, so that a job adding
// its own watermark at the same time loses nothing; the caller's
// transaction undoes it when a later step fails. False with error set
// (badOption: the printer cannot take that watermark).
bool KeepWatermark(GDriverServicesNT& object, std::string& text, std::string& error, bool& badOption) {
  MPersistentObject* current = object.GetCurrentSettings();
  if (!current || !current->FindByKey(366)) {
    error = "the printer's settings keep no watermarks";
    return false;
  }
  // The printer's data keep the device, watermark and form groups as one:
  // the settings take them from there only when all three are stored. The
  // stored ones are the latest; the others come from the settings.
  MPersistentObject* groups[3] = {};
  const uint32_t keys[3] = {365, 366, 368};
  bool stored[3] = {};
  for (int i = 0; i < 3; ++i) {
    groups[i] = object.LoadSettingsGroup(keys[i]);
    stored[i] = groups[i] != nullptr;
    if (!groups[i]) {
      MPersistentObject* held = current->FindByKey(keys[i]);
      groups[i] = held ? held->DeepCopy() : nullptr;
    }
  }
  const auto done = [&](bool ok) {
    for (MPersistentObject* group : groups) MPersistentObject::DeleteIfUnheld(group);
    return ok;
  };
  if (!groups[0] || !groups[1] || !groups[2]) {
    error = "the printer's settings keep no watermarks";
    return done(false);
  }
  MPersistentObject* list = groups[1]->FindByKey(378);
  if (list && !list->IsComposite()) {
    error = "the printer's watermark list is damaged";
    return done(false);
  }
  if (!list) {
    list = new GAttributeComposite(378);
    groups[1]->Add(list);
  }
  if (std::string held = FindWatermark(list, text); !held.empty()) {
    text = held;
    return done(true);
  }
  if (list->GetChildCount() >= zksvc::kWatermarkLimit) {
    error = "the printer's watermark list is full (" + std::to_string(zksvc::kWatermarkLimit) +
            "): use one of its watermarks, or delete some on the Effects page (--properties)";
    badOption = true;
    return done(false);
  }
  list->Add(NewWatermark(text));
  bool ok = object.SaveSettingsGroup(groups[1]) == 1;
  for (int i : {0, 2}) ok = ok && (stored[i] || object.SaveSettingsGroup(groups[i]) == 1);
  if (!ok) error = "cannot keep the watermark in the printer's data (error " + std::to_string(GetLastError()) + ")";
  return done(ok);
}

// Selects the watermark named text for every page of the job.
bool SelectWatermark(GDriverServicesNT& object, const std::string& text, std::string& error) {
  MPersistentObject* tree = object.GetPrinterSettings()->GetSettings();
  MPersistentObject* selection = tree ? tree->FindByKey(379) : nullptr;
  if (!selection || !zkmodel::SetValue(selection, 381, 0) || !zkmodel::SetValue(selection, 382, 0) ||
      !SetText(selection, 383, text)) {
    error = "the printer's settings have no watermark selection";
    return false;
  }
  if (object.GetPrinterSettings()->Store(nullptr) != 1) {
    error = "the watermark's name does not fit in the printer's settings: give a shorter text";
    return false;
  }
  return true;
}

// Keeps and selects the watermark as one change of the printer's data:
// when any step fails the store stays as it was.
bool MarkWithWatermark(GDriverServicesNT& object, const std::string& text, std::vector<uint8_t>& dm,
                       std::string& error, bool& badOption) {
  if (zkwin::Utf8ToUtf16(text).size() > kWatermarkTextLimit) {
    error = "the watermark text is longer than " + std::to_string(kWatermarkTextLimit) + " characters";
    badOption = true;
    return false;
  }
  zkspool::Transaction transaction(true);
  if (!transaction.IsOpen()) {
    error = "cannot change the printer's data (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::string name = text;
  if (!KeepWatermark(object, name, error, badOption) || !SelectWatermark(object, name, error)) return false;
  if (!object.GetPrinterSettings()->CopyTo(dm.data())) {
    error = "the printer's settings have no watermark selection";
    return false;
  }
  if (!transaction.Commit()) {
    error = "cannot keep the watermark in the printer's data (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

std::string StoredModel(const Reference& reference) {
  return zkspool::StoreDirectory() + "/drivers/" + reference.modelFile;
}

// The build's model file of a reference printer.
std::string BuiltModel(const Reference& reference, const Paths& paths) {
  return Folder(paths.modelFile) + "/" + reference.modelFile;
}

// Replaces to by a copy of from in one step: another process reading the
// store's copy at the same time sees the old file or the new one, whole.
bool CopyWhole(const std::string& from, const std::string& to, std::error_code& ec) {
  const std::string part = to + ".part-" + std::to_string(getpid());
  if (!std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec)) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    // A short copy says no reason: a full disk is the likely one.
    if (!ec || ec == std::errc::io_error) {
      ec = std::make_error_code(zkspool::StoreDiskFull() ? std::errc::no_space_on_device : std::errc::io_error);
    }
    return false;
  }
  std::filesystem::rename(part, to, ec);
  if (ec) std::filesystem::remove(part);
  return !ec;
}

bool InstallReferencePrinter(const std::u16string& name, const Reference& reference,
                             const Paths& paths, std::string& error) {
  std::error_code ec;
  const std::string built = BuiltModel(reference, paths);
  if (!std::filesystem::is_regular_file(built, ec)) {
    error = "the reference printer's driver data file " + built +
            " is missing: build it with scripts/build normal";
    return false;
  }
  // The store keeps its own copy, so that it outlives the build tree.
  const std::string copy = StoredModel(reference);
  const std::string drivers = Folder(copy);
  std::filesystem::create_directories(drivers, ec);
  if (ec || !CopyWhole(built, copy, ec)) {
    error = "cannot copy the driver data file into the store " + zkspool::StoreDirectory() + ": " +
            ec.message() + "; choose another store with --store DIR";
    return false;
  }
  const std::u16string driver = DriverName(reference);
  if (!zkmodel::AddDriver(driver, copy, zkwin::Utf8ToUtf16(paths.driverLibrary),
                          zkwin::Utf8ToUtf16(paths.uiLibrary))) {
    error = "cannot install the reference driver in the store " + zkspool::StoreDirectory() + ": " +
            zkspool::StoreErrorText();
    return false;
  }
  // Another process installing it at the same moment wins: use its printer.
  if (!zkmodel::AddPrinter(name, driver, kReferencePort) &&
      GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
    error = "cannot install the reference printer in the store " + zkspool::StoreDirectory() + ": " +
            zkspool::StoreErrorText();
    return false;
  }
  return true;
}

// A rebuilt model replaces the store's copy, so that the printer follows
// the build.
void RefreshModel(const Reference& reference, const Paths& paths) {
  std::error_code ec;
  const std::string built = BuiltModel(reference, paths);
  const std::string copy = StoredModel(reference);
  if (!std::filesystem::is_regular_file(built, ec)) return;
  // A copy that is missing is made again, as a changed one is replaced.
  if (!std::filesystem::exists(copy, ec)) {
    // (A store without the driver installs it, copy and all.)
    zkspool::Statement installed("SELECT 1 FROM drivers WHERE name = ?1");
    if (!installed.Bind(1, zkspool::ToStore(DriverName(reference))).Step()) return;
    std::filesystem::create_directories(Folder(copy), ec);
    CopyWhole(built, copy, ec);
  } else {
    std::ifstream a(built, std::ios::binary), b(copy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string stored((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    if (bytes != stored) CopyWhole(built, copy, ec);
  }
  // The driver names the libraries of this build (a store made by an
  // earlier one may name others).
  zkmodel::AddDriver(DriverName(reference), copy, zkwin::Utf8ToUtf16(paths.driverLibrary),
                     zkwin::Utf8ToUtf16(paths.uiLibrary));
}

HANDLE Open(const std::u16string& name) {
  std::u16string n = name;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  return OpenPrinterW(n.data(), &printer, &defaults) ? printer : nullptr;
}

}  // namespace

bool PrepareKernelEngine(std::string& error) {
  const std::string store = zkspool::StoreDirectory();
  const std::string spool = store + "/SystemRoot/System32/Spool/Printers";
  std::error_code ec;
  std::filesystem::create_directories(spool, ec);
  if (!ec) std::filesystem::permissions(spool, std::filesystem::perms::owner_all, ec);
  if (ec) {
    error = "cannot make the kernel-mode spool folder " + spool + ": " + ec.message();
    return false;
  }
  zkkernel::SetFileRoot(store);
  return true;
}

Paths FindPaths() {
  Paths paths;
  const std::string program = ProgramPath();
  const std::string tree = program.empty() ? std::string(".") : Folder(Folder(program));
  const char* driver = std::getenv("ZKPRINT_DRIVER");
  paths.driverLibrary = driver && *driver ? driver : tree + "/lib/libZKGR3.so";
  paths.kernelDriverLibrary = driver && *driver ? driver : tree + "/lib/libZKGR2.so";
  const char* ui = std::getenv("ZKPRINT_UI");
  paths.uiLibrary = ui && *ui ? ui : tree + "/lib/libZKUI3.so";
  // The spooler loads the printer's user-interface module from the module
  // directory only: the one of the user-interface library.
  zkwin::SetModuleDirectory(Folder(paths.uiLibrary));
  paths.modelFile = tree + "/model/reference.zkd";
  return paths;
}

bool IsStoreFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return true;
  if (!std::filesystem::is_directory(folder, ec)) {
    error = (std::string("bad value '") += ShownName(folder)) + "' for --store: it is not a folder";
    return false;
  }
  std::filesystem::directory_iterator it(folder, ec);
  if (ec || it == std::filesystem::directory_iterator() ||
      std::filesystem::exists(std::filesystem::path(folder) / "store.db", ec)) {
    return true;
  }
  error = (std::string("bad value '") += ShownName(folder)) +
          "' for --store: the folder holds other files and no printer store; give an empty folder, a new one or a "
          "store's";
  return false;
}

namespace {

// The store's folder and database are its user's alone, whatever mode the
// folder had when it was given.
void KeepPrivate(const std::string& store) {
  chmod(store.c_str(), 0700);
  for (const char* file : {"/store.db", "/store.db-wal", "/store.db-shm", "/store.db-journal"}) {
    chmod((store + file).c_str(), 0600);
  }
}

}  // namespace

HANDLE OpenStorePrinter(const Options& options, const Paths& paths, std::string& error) {
  if (!options.store.empty()) {
    const std::string store = std::filesystem::absolute(options.store).string();
    zkspool::SetStoreDirectory(store);
    // The driver reads the same store, whatever copy of the store code it has.
    setenv(zkspool::kStoreEnvironmentVariable, store.c_str(), 1);
  }
  if (!zkspool::Connection()) {
    const std::string store = zkspool::StoreDirectory();
    const int reason = zkspool::StoreFailure();
    if (store.empty()) {
      error = "there is no home folder to keep the printer store in: give one with --store DIR";
    } else if (reason == EACCES) {
      error = "the printer store folder " + store +
              " belongs to another user or others may write to it: give a folder of your own with --store DIR";
    } else if (reason == zkspool::kDamagedStore) {
      error = "the printer store's database " + zkspool::StorePath() +
              " is damaged: move it away (its printers and settings go with it) or choose another store with --store DIR";
    } else if (reason == ENOSPC || reason == EDQUOT || reason == EFBIG) {
      error = "cannot open the printer store in " + store + ": " + std::strerror(reason) +
              "; make room or choose another store with --store DIR";
    } else {
      error = "cannot open the printer store in " + store + ": give a folder you can write with --store DIR";
    }
    return nullptr;
  }
  KeepPrivate(zkspool::StoreDirectory());
  const std::u16string name = zkwin::Utf8ToUtf16(options.printer);
  const Reference* reference = FindReference(options.printer);
  if (reference) RefreshModel(*reference, paths);
  if (HANDLE printer = Open(name)) return printer;
  if (!reference) {
    error = (std::string("unknown printer '") += ShownName(options.printer)) + "' in the store " + zkspool::StoreDirectory() +
            ": leave out --printer to use \"" + kReferencePrinter + "\"";
    return nullptr;
  }
  if (!InstallReferencePrinter(name, *reference, paths, error)) return nullptr;
  HANDLE printer = Open(name);
  if (!printer) error = "the reference printer was installed but cannot be opened";
  return printer;
}

std::string OutputReason(const std::string& path, int reason) {
  struct stat st {};
  if (reason == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return "no program reads that pipe; start its reader first";
  }
  if (reason == zkspool::kStoreFileReason && stat(path.c_str(), &st) == 0 &&
      zkspool::IsStoreFile(st.st_dev, st.st_ino)) {
    return "it is a file of the printer store " + zkspool::StoreDirectory() + "; name another file";
  }
  return std::strerror(reason);
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& error) {
  // "-" is standard output, as for -o.
  const std::string target = path == "-" ? "/dev/stdout" : path;
  const int reason = zkspool::WriteWholeOutput(target, data, size);
  if (reason != 0) error = OutputReason(target, reason);
  return reason == 0;
}

bool SaveDevMode(const std::string& path, const std::vector<uint8_t>& devmode, std::string& error) {
  if (WriteWholeFile(path, devmode.data(), devmode.size(), error)) return true;
  error = "cannot write the device mode to " + path + ": " + error;
  return false;
}

bool TakeSheetManualDuplex(HANDLE printer, const std::vector<uint8_t>& devmode, Options& options,
                           std::string& error) {
  bool asked = false;
  {
    zkmodel::SettingsSession session(printer);
    GDriverServicesNT* object = session.Object();
    if (!object || !object->GetPrinterSettings()->MergeFrom(devmode.data())) {
      error = "cannot read the device mode the sheet left";
      return false;
    }
    MPersistentObject* tree = object->GetPrinterSettings()->GetSettings();
    MPersistentObject* document = tree ? tree->FindByKey(362) : nullptr;
    MPersistentObject* found = document ? document->FindByKey(245) : nullptr;
    asked = found && found->IsKindOf(GValueAttribute::kClassId) && static_cast<GValueAttribute*>(found)->GetValue() != 0;
  }
  bool badOption = false;
  if (asked && !options.manualDuplex && !AllowManualDuplex(printer, options, error, badOption)) return false;
  options.manualDuplex = asked;
  return true;
}

std::vector<uint8_t> MakeDevMode(HANDLE printer, const Options& options, std::string& error,
                                 bool& badOption) {
  badOption = false;
  if (options.manualDuplex && !AllowManualDuplex(printer, options, error, badOption)) return {};
  if (!options.watermark.empty() && !KeepDefaultDevMode(printer, error)) return {};
  zkmodel::SettingsSession session(printer);
  GDriverServicesNT* object = session.Object();
  std::vector<uint8_t> dm;
  std::u16string device = zkwin::Utf8ToUtf16(options.printer);
  if (!object) {
    error = "cannot read the printer's settings: its driver data file may be damaged";
  } else {
    // The size first, then the defaults, as an application asks.
    const LONG size = DocumentPropertiesW(nullptr, printer, device.data(), nullptr, nullptr, 0);
    if (size < static_cast<LONG>(zkdm::kTotalSize)) {
      error = size < 0 ? "the printer's user-interface module cannot be loaded"
                       : "the printer's user-interface module answers a device mode too short";
    } else {
      dm.assign(static_cast<size_t>(size), 0);
      if (DocumentPropertiesW(nullptr, printer, device.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                              zkui::DM_OUT_BUFFER) != 1) {
        error = "cannot make the printer's device mode";
        dm.clear();
      }
    }
  }
  uint32_t fields = dm.empty() ? 0 : zkdm::Get32(dm.data(), zkdm::kFields);
  const auto put = [&](uint32_t field, uint32_t at, int16_t value) {
    zkdm::Put16(dm.data(), at, static_cast<uint16_t>(value));
    fields |= field;
  };
  if (!dm.empty() && options.paperNumber != 0) {
    put(zkdm::DM_PAPERSIZE, zkdm::kPaperSize, options.paperNumber);
  } else if (!dm.empty() && !options.paper.empty()) {
    uint16_t form = 0;
    const int16_t paperId = FindPaper(*object, options.paper, "--paper", form, error);
    if (paperId == 0) {
      badOption = true;
      dm.clear();
    } else {
      put(zkdm::DM_PAPERSIZE, zkdm::kPaperSize, static_cast<int16_t>(form));
    }
  }
  if (!dm.empty()) {
    using O = Options;
    if (options.copies > 0) put(zkdm::DM_COPIES, zkdm::kCopies, static_cast<int16_t>(options.copies));
    if (options.orientation != O::Orientation::kDefault) {
      put(zkdm::DM_ORIENTATION, zkdm::kOrientation,
          options.orientation == O::Orientation::kPortrait ? 1 : 2);
    }
    // Manual duplex turns on the long edge unless told otherwise; a booklet
    // holds two-sided printing (as the Paper page keeps it only so) on the
    // short edge, round its fold.
    O::Duplex duplex = options.duplex;
    if (duplex == O::Duplex::kDefault && options.booklet != 0) duplex = O::Duplex::kShort;
    if (duplex == O::Duplex::kDefault && options.manualDuplex) duplex = O::Duplex::kLong;
    if (duplex != O::Duplex::kDefault) {
      // Simplex 1, vertical 2, horizontal 3: the device mode names the turn
      // by the page, the option by the paper, whose long edge is a
      // landscape page's top.
      const bool landscape = options.orientation == O::Orientation::kLandscape;
      const bool longEdge = duplex == O::Duplex::kLong;
      put(zkdm::DM_DUPLEX, zkdm::kDuplex, duplex == O::Duplex::kNone ? 1 : longEdge != landscape ? 2 : 3);
    }
    if (const int16_t quality = QualityCode(*object, options, error, badOption)) {
      put(zkdm::DM_PRINTQUALITY, zkdm::kPrintQuality, quality);
    } else if (badOption) {
      dm.clear();
    }
  }
  if (!dm.empty()) {
    if (options.mono) put(zkdm::DM_COLOR, zkdm::kColor, 1);
    zkdm::Put32(dm.data(), zkdm::kFields, fields);
    // The driver takes the changed fields into its settings, as it does for
    // an application, so that the device mode handed on is whole.
    std::vector<uint8_t> merged(dm.size(), 0);
    if (DocumentPropertiesW(nullptr, printer, device.data(), reinterpret_cast<DEVMODEW*>(merged.data()),
                            reinterpret_cast<DEVMODEW*>(dm.data()), zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER) != 1) {
      error = "the printer's driver refused the settings";
      dm.clear();
    } else {
      dm = merged;
    }
  }
  // The settings the public fields do not carry are set on the merged
  // device mode.
  if (!dm.empty() && !object->GetPrinterSettings()->MergeFrom(dm.data())) {
    error = "the printer's driver refused its own device mode";
    dm.clear();
  }
  const bool layout = options.nup != 0 || options.nupOrder >= 0 || options.nupBorders ||
                      options.scale != 0 || !options.fitTo.empty() ||
                      options.margins != Options::Margins::kDefault || options.symmetricDuplex ||
                      options.booklet != 0 || !options.backCover.empty();
  if (!dm.empty() && layout &&
      (!SetLayout(*object, options, error, badOption) || !object->GetPrinterSettings()->CopyTo(dm.data()))) {
    if (error.empty()) error = "the printer's settings have no layout settings to set";
    dm.clear();
  }
  const bool pageOrder = options.reverse || options.driverCopies || !options.mediaType.empty() ||
                         !options.source.empty() || !options.outputBin.empty() || options.manualDuplex;
  if (!dm.empty() && pageOrder &&
      (!SetPageOrder(*object, options, error, badOption) || !object->GetPrinterSettings()->CopyTo(dm.data()))) {
    if (error.empty()) error = "the printer's settings have no page-order settings to set";
    dm.clear();
  }
  if (!dm.empty() && !options.watermark.empty() &&
      !MarkWithWatermark(*object, options.watermark, dm, error, badOption)) {
    dm.clear();
  }
  if (!dm.empty() && options.graphics != Options::Graphics::kDefault) {
    // The graphics mode has no public field: it travels in the settings
    // the device mode carries.
    const int16_t mode = options.graphics == Options::Graphics::kVector   ? 1
                         : options.graphics == Options::Graphics::kRaster ? 2
                                                                          : 3;
    if (!SetGraphicsMode(*object->GetPrinterSettings(), mode) ||
        !object->GetPrinterSettings()->CopyTo(dm.data())) {
      error = "the printer's settings have no graphics mode to set";
      dm.clear();
    }
  }
  return dm;
}

}  // namespace zkprint
