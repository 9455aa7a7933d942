// What the printer and its driver can do (DeviceCapabilities) and whether a
// job's device mode can print on the printer as installed (DevQueryPrintEx).
#include <algorithm>
#include <cstring>
#include <string>

#include "config/formtray.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/pobject.h"
#include "persist/resmap.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win/module.h"
#include "services/devmode.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/ntuidrv.h"

using zksvc::ValueOr;

namespace {

// Capability indexes.
enum : uint16_t {
  // Names without a value count up from the one before, so their order matters: DC_BINS is 6,
  // DC_COPIES 18, DC_MEDIATYPES 35. These are the Windows values that callers pass.
  DC_FIELDS = 1, DC_PAPERS, DC_PAPERSIZE, DC_MINEXTENT, DC_MAXEXTENT, DC_BINS, DC_DUPLEX, DC_SIZE,
  DC_EXTRA, DC_VERSION, DC_DRIVER, DC_BINNAMES, DC_ENUMRESOLUTIONS, DC_FILEDEPENDENCIES, DC_TRUETYPE,
  DC_PAPERNAMES, DC_ORIENTATION, DC_COPIES,
  DC_COLLATE = 22, DC_PERSONALITY = 25, DC_PRINTRATE, DC_PRINTRATEUNIT, DC_PRINTERMEM, DC_MEDIAREADY,
  DC_STAPLE, DC_PRINTRATEPPM, DC_COLORDEVICE, DC_NUP, DC_MEDIATYPENAMES, DC_MEDIATYPES,
};
// What DC_TRUETYPE answers: TrueType text goes to the printer as bitmap
// glyphs or as downloaded outline fonts, in each of the back ends.
constexpr int32_t DCTT_BITMAP = 1;
constexpr int32_t DCTT_DOWNLOAD = 2;
constexpr uint32_t kMediaTypeNameLength = 64;
// The printer configuration's media types: code and name.
constexpr uint32_t kMediaTypeNamesKey = 193;
constexpr uint16_t kHelpHints = 19290;
// A two-byte head and three fields of 512 bytes: 2 + 3 * 512 = 1538. WriteHelpHints uses the same
// layout.
constexpr int32_t kHelpHintsSize = 1538;
constexpr uint32_t kPersonalityLength = 32;
// The forms cache is stale while this bit of the stale flags is set.
constexpr uint32_t kFormsStale = 2;
constexpr uint32_t kSettingsStale = 1;
constexpr uint32_t kBinNameLength = 24;
// The one bin of form-select mode: the printer picks the tray by form.
constexpr uint16_t kFormSource = 15;
constexpr uint32_t kCustomSizeText = 10120;
// The value of DMPAPER_USER in Windows; forms from the spooler are numbered from 1 by their place
// in its list.
constexpr uint16_t kCustomFormNumber = 256;
// Applications that get the short device mode see no driver-extra part.
constexpr uint32_t kShortDevModeApps = 0x40100;
// Resolution items with one value end the query for these applications.
constexpr uint32_t kNoSingleResolutionApps = 0x20000000;


// The text that says why a job's device mode cannot print, by the
// failing device-mode fields.
uint32_t ReasonText(uint32_t reason) {
  // The whole value is matched, not its single bits. 1024 and 8192 share a text with their sum
  // 9216, but a mix that is not listed, such as 6, gets the general 12001.
  switch (reason) {
    case 2: case 4: case 8: case 12: case 0x10000: return 12003;
    case 512: return 12004;
    case 1024: case 8192: case 9216: return 12002;
    case 4096: return 12005;
    case 0x8000: return 12006;
    default: return 12001;
  }
}

}  // namespace

// Answers one capability query from the settings loaded first. For the list queries a null output
// asks only for the count, so a caller can size its buffer and ask again; -1 means not supported
// or not available.
int32_t GNTUIDriver::DeviceCapabilities(HANDLE, const char16_t*, uint16_t index, void* output,
                                        const uint8_t* devmode) {
  if (devmode && !LoadSettings(devmode)) return -1;
  // Without a job's device mode the answers come from the printer's own.
  if (!devmode && !GetPrinterSettings() && !LoadSettings(nullptr)) return -1;
  // The NT 4.0 build has no queries for the newer capabilities.
  if (!zkui::IsUserModeDriverModel() &&
      ((index >= DC_PERSONALITY && index <= DC_STAPLE) || index == DC_PRINTRATEPPM || index == DC_NUP ||
       index == DC_MEDIATYPENAMES || index == DC_MEDIATYPES))
    return -1;
  // Fetched only after the loads above, which may have changed what the settings are.
  GPrinterSettings* settings = GetPrinterSettings();
  const uint8_t* dm = settings ? settings->GetBuffer() : nullptr;
  GConfiguration* printer = GetPrinterConfiguration();
  auto out16 = static_cast<uint16_t*>(output);
  auto out32 = static_cast<int32_t*>(output);
  switch (index) {
    case DC_FIELDS: return dm ? static_cast<int32_t>(zkdm::Get32(dm, zkdm::kFields)) : -1;
    case DC_SIZE: return dm ? zkdm::Get16(dm, zkdm::kSizeAt) : -1;
    case DC_EXTRA:
      // Has to agree with the short device mode these applications get: a non-zero size would make
      // them expect bytes that are not there.
      if (GetAppFlags() & kShortDevModeApps) return 0;
      return dm ? zkdm::Get16(dm, zkdm::kDriverExtraAt) : -1;
    case DC_VERSION: return dm ? zkdm::Get16(dm, zkdm::kSpecVersionAt) : -1;
    case DC_DRIVER: return dm ? zkdm::Get16(dm, zkdm::kDriverVersionAt) : -1;
    case DC_DUPLEX: {
      MPersistentObject* current = GetCurrentSettings();
      return ValueOr(current ? current->FindByKey(365) : nullptr, 308, 0) == 1 ? 1 : 0;
    }
    case DC_PAPERNAMES: return QueryForms(FormPart::kNames, output);
    case DC_PAPERS: return QueryForms(FormPart::kNumbers, output);
    case DC_PAPERSIZE: return QueryForms(FormPart::kSizes, output);
    case DC_MINEXTENT: return CustomExtent(kSmallestCustomMedia);
    case DC_MAXEXTENT: return CustomExtent(kLargestCustomMedia);
    case DC_BINS: return QueryBins(out16, nullptr);
    case DC_BINNAMES: return QueryBins(nullptr, static_cast<char16_t*>(output));
    case DC_MEDIAREADY:
      MarkStale(kSettingsStale);  // the settings are read again
      // Forms count as loaded only when trays are assigned by form; in any other mode the list is
      // empty.
      return IsFormSelectMode() ? QueryLoadedForms(static_cast<char16_t*>(output)) : 0;
    case DC_ENUMRESOLUTIONS: return EnumResolutions(static_cast<int32_t*>(output));
    case DC_FILEDEPENDENCIES:
      // A lone terminator makes an empty list of names, matching the count of 0.
      if (output) out16[0] = 0;
      return 0;
    case DC_TRUETYPE: return DCTT_BITMAP | DCTT_DOWNLOAD;
    case DC_ORIENTATION: {
      MPersistentObject* held = settings ? settings->GetSettings() : nullptr;
      int16_t angle = 0;
      if (!zksvc::ValueOf(held, 265, angle)) return 0;
      // The answer is the turn from portrait to landscape, so only two results exist: 180 and 270
      // give 270, and anything else, 0 included, gives 90.
      return angle == 270 || angle == 180 ? 270 : 90;
    }
    case DC_COPIES: {
      auto* range = zksvc::ChildOf<GRangeAttribute>(printer, 199);
      return range ? range->GetMaximum() : 0;
    }
    case DC_COLLATE: return ValueOr(printer, 310, 0) == 1 ? 1 : 0;
    case DC_STAPLE: return ValueOr(printer, 311, 0) == 1 ? 1 : 0;
    case DC_COLORDEVICE: return ValueOr(printer, 339, 0) == 1 ? 1 : 0;
    case DC_PERSONALITY:
      if (output) {
        auto* text = zksvc::ChildOf<GStringAttribute>(printer, 560);
        const RWCString name = text ? text->GetValue() : RWCString();
        auto* entry = static_cast<char16_t*>(output);
        uint32_t i = 0;
        // A name of 32 or more characters fills the entry without a terminator; a shorter one is
        // padded with zeros.
        for (; i < kPersonalityLength && i < name.Length(); ++i)
          entry[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(name.Data()[i])));
        for (; i < kPersonalityLength; ++i) entry[i] = 0;
      }
      return 1;
    case DC_PRINTRATE: return ValueOr(printer, 976, 0);
    // 1 is PRINTRATEUNIT_PPM, so the DC_PRINTRATE value is read as pages per minute.
    case DC_PRINTRATEUNIT: return 1;
    case DC_PRINTERMEM: {
      // The printer sheet keeps the memory chosen in the device settings
      // (365); the configuration holds only the model's default of them.
      MPersistentObject* current = GetCurrentSettings();
      int16_t memory = 0;
      if (zksvc::ValueOf(current ? current->FindByKey(365) : nullptr, 925, memory)) return memory;
      return ValueOr(printer, 925, 0);
    }
    case DC_PRINTRATEPPM: {
      MPersistentObject* current = GetCurrentSettings();
      const int16_t mode = ValueOr(current ? current->FindByKey(364) : nullptr, 296, 0);
      const int16_t alternative = ValueOr(printer, 1019, 0);
      // Value 1019 is used only in modes 1 and 3 and only when it is not 0; otherwise the answer
      // equals that of DC_PRINTRATE.
      if ((mode == 1 || mode == 3) && alternative != 0) return alternative;
      return ValueOr(printer, 976, 0);
    }
    case DC_MEDIATYPENAMES:
    case DC_MEDIATYPES: {
      MPersistentObject* list = printer ? printer->FindByKey(kMediaTypeNamesKey) : nullptr;
      if (!list || !list->IsKindOf(MAssociationList::kClassId)) return 0;
      int32_t count = 0;
      zksvc::ForEachChild(list, [&](MPersistentObject* child) {
        auto* entry = child && child->IsKindOf(MPersistentAssociation::kClassId)
                          ? static_cast<MPersistentAssociation*>(child)
                          : nullptr;
        MPersistentObject* code = entry ? entry->GetKeyObject() : nullptr;
        MPersistentObject* name = entry ? entry->GetValueObject() : nullptr;
        // An entry that is not a code with a name is skipped without being counted. Both queries
        // apply the same test, so code number n and name number n belong to the same media type.
        if (!code || !name || !code->IsKindOf(GValueAttribute::kClassId) ||
            !name->IsKindOf(GStringAttribute::kClassId)) {
          return true;
        }
        if (output && index == DC_MEDIATYPES) {
          out32[count] = static_cast<uint16_t>(static_cast<GValueAttribute*>(code)->GetValue());
        } else if (output) {
          // Slots have a fixed width: the third name (count 2) starts at character 128.
          auto* slot = static_cast<char16_t*>(output) + size_t{kMediaTypeNameLength} * static_cast<size_t>(count);
          const RWCString text = static_cast<GStringAttribute*>(name)->GetValue();
          uint32_t c = 0;
          // Stops at 63 characters, so the fill loop below writes at least one zero and the name
          // is always terminated.
          for (; c + 1 < kMediaTypeNameLength && c < text.Length(); ++c) {
            // Going through unsigned char keeps a byte above 0x7F positive: 0xE9 becomes 0x00E9,
            // not 0xFFE9.
            slot[c] = static_cast<char16_t>(static_cast<unsigned char>(text.Data()[c]));
          }
          for (; c < kMediaTypeNameLength; ++c) slot[c] = 0;
        }
        ++count;
        return true;
      });
      return count;
    }
    case DC_NUP: {
      static constexpr int32_t kNup[] = {2, 4, 6, 9, 16};
      if (output) std::memcpy(out32, kNup, sizeof kNup);
      // Must equal the number of entries in kNup, since the caller sizes its buffer by it.
      return 5;
    }
    case kHelpHints:
      if (output) WriteHelpHints(static_cast<uint8_t*>(output));
      return kHelpHintsSize;
    default: return -1;
  }
}

// Form-select mode is on when the form-to-tray database under key 510 holds at least one
// assignment that is not a default. It decides the answers of both bin queries and of
// DC_MEDIAREADY.
int32_t GNTUIDriver::IsFormSelectMode() {
  MPersistentObject* current = GetCurrentSettings();
  auto* database = dynamic_cast<GFormToTrayDatabase*>(current ? current->FindByKey(510) : nullptr);
  return database && database->HasNonDefaultAssignments() ? 1 : 0;
}

namespace {

// What the walk over the paper sources writes: bin numbers, names or
// neither (the count alone).
struct BinWalk {
  // Set only when names are wanted, as only they need the driver file's string resources.
  HMODULE module;
  uint16_t* numbers;
  char16_t* names;
};

// Called by EnumerateWithCallback for a paper source; counter is the slot to fill. DC_BINS and
// DC_BINNAMES run the same walk, so number and name at one index describe the same source.
int32_t WriteBin(GTray* tray, GResourceMapping* entry, int32_t counter, void* data, int32_t& found) {
  auto* walk = static_cast<BinWalk*>(data);
  found = 1;
  if (walk->numbers) walk->numbers[counter] = entry ? entry->GetMappedCode() : 0;
  if (!walk->names) return 1;
  // Each name has 24 characters of room, so source 2 starts at character 48.
  char16_t* slot = walk->names + counter * kBinNameLength;
  GDisplayStringLoader loader(walk->module, tray->GetDisplayString());
  const RWWString text = loader.GetText();
  if (text.Length() > 0) {
    // A name of full length fills its slot without a terminator.
    const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(text.Length()), kBinNameLength);
    std::memcpy(slot, text.Data(), length * sizeof(char16_t));
    // The name is tried first from the tray's own display string, then from the mapping entry's
    // resource id, and if both fail the slot is left as an empty string.
    if (length < kBinNameLength) slot[length] = 0;
  } else if (!entry || LoadStringW(walk->module, entry->GetId(), slot, kBinNameLength) <= 0) {
    slot[0] = 0;
  }
  return 1;
}

}  // namespace

// Called with one of the two buffers, or with neither for the count alone. A missing driver file
// fails only the query for names.
int32_t GNTUIDriver::QueryBins(uint16_t* numbers, char16_t* names) {
  HMODULE module = nullptr;
  if (names) {
    const RWWString path = GetDriverFilePath();
    module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
    if (!module) return -1;
  }
  int32_t answer = 0;
  if (IsFormSelectMode()) {
    if (numbers) numbers[0] = kFormSource;
    if (names) {
      static constexpr char16_t kFormSelect[] = u"Form Select";
      // Eleven characters and the terminator, 24 bytes in all, fit easily into the 24-character
      // slot. The single entry pairs with bin number 15.
      std::memcpy(names, kFormSelect, sizeof kFormSelect);
    }
    answer = 1;
  } else {
    // The qualified name calls the base class version directly, past any override. It comes before
    // the walk so that the sources are listed under the current settings.
    GDriverServices::ApplySettings(GetCurrentSettings());
    BinWalk walk{module, numbers, names};
    int32_t counter = 0;
    EnumerateWithCallback(WriteBin, &walk, 1, counter);
    answer = counter > 0 ? counter : -1;
  }
  // Freed only after the walk, because WriteBin loads strings from it.
  if (module) FreeLibrary(module);
  return answer;
}

int32_t GNTUIDriver::CustomExtent(int16_t mediaId) {
  GPrinterSettings* settings = GetPrinterSettings();
  GMediaPool* media = GetMediaList();
  // The resolutions of the settings choose the media entry, but the conversion below uses the
  // entry's own, since its page size is counted in those units.
  GMedia* size = media && settings
                     ? media->FindMedia(mediaId, 0, settings->GetXResolution(), settings->GetYResolution())
                     : nullptr;
  if (!size) return 0;
  // Device units to tenths of a millimetre.
  const int width = MulDiv(size->GetPageSize()->x, 254, size->GetXResolution());
  // 6600 units at 600 per inch give 6600 * 254 / 600 = 2794, that is 279.4 mm.
  const int height = MulDiv(size->GetPageSize()->y, 254, size->GetYResolution());
  // MulDiv answers -1 for a zero divisor or an overflow, which would otherwise be packed as a huge
  // extent.
  if (width < 0 || height < 0 || size->GetXResolution() == 0 || size->GetYResolution() == 0) return 0;
  // Height goes in the high word and width in the low one: 2794 and 2159 give 0x0AEA086F.
  return static_cast<int32_t>((static_cast<uint32_t>(height) << 16) | (static_cast<uint32_t>(width) & 0xFFFF));
}

// The three arrays live and die together. The null left in formNumbers_ is what makes the next
// query rebuild them.
void GNTUIDriver::FreeFormCaches() {
  delete[] formNames_;
  delete[] formNumbers_;
  delete[] formSizes_;
  formNames_ = nullptr;
  formNumbers_ = nullptr;
  formSizes_ = nullptr;
  formCount_ = 0;
}

// Fills three parallel arrays, so that the name, number and size queries agree index by index. The
// usable forms come first, in the spooler's order, and the custom entry last.
void GNTUIDriver::RebuildFormCaches() {
  ClearStaleFlags(kFormsStale);
  FreeFormCaches();
  GPrinterSettings* settings = GetPrinterSettings();
  const int16_t x = settings ? settings->GetXResolution() : 0;
  const int16_t y = settings ? settings->GetYResolution() : 0;
  const uint8_t* dm = settings ? settings->GetBuffer() : nullptr;
  // Orientation 1 is portrait and gives 0; anything else, and also a missing device mode, counts
  // as 90 degrees.
  const int32_t angle = dm && zkdm::Get16(dm, zkdm::kOrientation) == 1 ? 0 : 90;
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  if (!forms) count = 0;
  // Room for the spooler's forms and the custom entry, which is there
  // even when the spooler gave no forms.
  formNames_ = new char16_t[(count + 1) * kFormNameLength]();
  // The trailing parentheses zero the arrays. QueryForms copies whole name slots, so the space
  // behind a short name must already be clear.
  formNumbers_ = new uint16_t[count + 1]();
  formSizes_ = new int32_t[2 * (count + 1)]();
  MPersistentObject* current = GetCurrentSettings();
  const int32_t filter = ValueOr(current, 915, 0) != 0 ? 0 : 1;
  auto append = [this](const char16_t* name, uint16_t number, int32_t width, int32_t height) {
    char16_t* slot = formNames_ + formCount_ * kFormNameLength;
    // A name that fills its slot has no terminator, and longer ones are cut.
    for (uint32_t c = 0; name && c < kFormNameLength && name[c]; ++c) slot[c] = name[c];
    formNumbers_[formCount_] = number;
    formSizes_[2 * formCount_] = width;
    formSizes_[2 * formCount_ + 1] = height;
    ++formCount_;
  };
  // A number is the place in the spooler's list, not in the cache: if the second of three forms is
  // unusable, the cache holds 1 and 3. Sizes become tenths of a millimetre, so 210000 becomes
  // 2100.
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsFormUsable(forms, count, i, x, y, angle, filter)) continue;
    // The spooler gives thousandths of a millimetre.
    append(forms[i].pName, static_cast<uint16_t>(i + 1), forms[i].Size.cx / 100, forms[i].Size.cy / 100);
  }
  if (forms) FreeFormList(forms);
  // One character more than a slot, because LoadStringW counts the terminator in its size and a
  // name may fill the slot completely. If the driver file cannot be loaded, the entry stays but
  // has an empty name.
  char16_t custom[kFormNameLength + 1] = {};
  const RWWString path = GetDriverFilePath();
  if (HMODULE module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr) {
    LoadStringW(module, kCustomSizeText, custom, kFormNameLength + 1);
    FreeLibrary(module);
  }
  int16_t width = 0, height = 0;
  // Both sides must be present; with only one of them the size is given as 0 by 0 rather than half
  // known.
  if (!zksvc::ValueOf(current, 1260, width) || !zksvc::ValueOf(current, 1261, height)) width = height = 0;
  append(custom, kCustomFormNumber, width, height);
}

int32_t GNTUIDriver::QueryForms(FormPart what, void* output) {
  // Rebuilt only when marked stale or not yet built, so the count query and the data query that
  // follows it normally see the same list.
  if ((GetStaleFlags() & kFormsStale) || !formNumbers_) RebuildFormCaches();
  if (output) {
    switch (what) {
      case FormPart::kNames:
        // The sizes of the copies come from formCount_, so the caller's buffer must have room for
        // the count this method returns.
        std::memcpy(output, formNames_, formCount_ * kFormNameLength * sizeof(char16_t));
        break;
      case FormPart::kNumbers: std::memcpy(output, formNumbers_, formCount_ * sizeof(uint16_t)); break;
      case FormPart::kSizes: std::memcpy(output, formSizes_, 2 * formCount_ * sizeof(int32_t)); break;
    }
  }
  return formCount_ > 0 ? static_cast<int32_t>(formCount_) : -1;
}

// Lists the names of the cached forms that are assigned to a tray, using the cached form number to
// find the paper id by which the database knows them.
int32_t GNTUIDriver::QueryLoadedForms(char16_t* output) {
  if ((GetStaleFlags() & kFormsStale) || !formNumbers_) RebuildFormCaches();
  MPersistentObject* current = GetCurrentSettings();
  auto* database = dynamic_cast<GFormToTrayDatabase*>(current ? current->FindByKey(510) : nullptr);
  int32_t count = 0;
  for (uint32_t k = 0; database && k < formCount_; ++k) {
    int16_t paper = 0;
    if (!FormIndexToPaperId(formNumbers_[k], paper) || !database->IsFormAssigned(paper)) continue;
    if (output) {
      // Source and target use different indexes, so the result has no gaps: if forms 0 and 3 are
      // assigned, they land in slots 0 and 1.
      std::memcpy(output + count * kFormNameLength, formNames_ + k * kFormNameLength,
                  kFormNameLength * sizeof(char16_t));
    }
    ++count;
  }
  return count;
}

// Writes one pair of x and y per resolution and returns the number of pairs; a null output only
// counts. Without the list under key 206 the answer is -1.
int32_t GNTUIDriver::EnumResolutions(int32_t* output) {
  GConfiguration* printer = GetPrinterConfiguration();
  MPersistentObject* list = printer ? printer->FindByKey(206) : nullptr;
  if (!list) return -1;
  int32_t count = 0;
  int32_t lastX = 0;
  int16_t previousY = 0;
  bool ended = false;
  const uint32_t flags = GetAppFlags();
  zksvc::ForEachChild(list, [&](MPersistentObject* item) {
    int16_t single = 0, x = 0, y = 0;
    // Print-quality codes (0 and below) are no resolutions: such an item
    // gives its own pair.
    if (zksvc::ValueOf(item, 902, single) && single > 0) {
      // Sets the flag and returns false, which stops the walk. The whole query then answers -1,
      // even if pairs were counted before.
      if (flags & kNoSingleResolutionApps) return !(ended = true);
      x = y = single;
    } else {
      x = ValueOr(item, 323, 0);
      y = ValueOr(item, 324, 0);
    }
    // A pair that repeats the one before is counted once.
    if (!(count > 0 && x == lastX && y == previousY)) {
      if (output) {
        // Only neighbours are compared: 300, 600, 600 gives two pairs, but 600, 300, 600 gives
        // three.
        output[2 * count] = x;
        output[2 * count + 1] = y;
      }
      lastX = x;
      ++count;
    }
    previousY = y;
    return true;
  });
  return ended ? -1 : count;
}

void GNTUIDriver::WriteHelpHints(uint8_t* block) {
  zkdm::Put16(block, 0, 0x5049);
  static constexpr struct {
    uint32_t at;
    const char* text;
  } kFields[] = {{2, "ZKGDI6"}, {514, "syshnts.hlp"}, {1026, "hints_system"}};
  // The terminator is copied with each text. Bytes between it and the next field are not written
  // and keep what the caller had there.
  for (const auto& field : kFields) std::memcpy(block + field.at, field.text, std::strlen(field.text) + 1);
}

// Checks the job's device mode against the printer's own settings, which are loaded and applied
// first. TRUE means it can print. A reason text is written only when the validation itself
// refuses, not when an earlier step fails.
BOOL GNTUIDriver::DevQueryPrintEx(void* record) {
  auto* info = static_cast<GDevQueryPrintInfo*>(record);
  if (!info || info->cbSize != sizeof(GDevQueryPrintInfo) || info->Level != 1 || !info->hPrinter) return FALSE;
  // A job without a device mode has nothing that could conflict with the printer.
  if (!info->pDevMode) return TRUE;
  if (!LoadSettings(nullptr)) return FALSE;
  MPersistentObject* current = GetCurrentSettings();
  if (!current) return FALSE;
  GDriverServices::ApplySettings(current);
  GPrinterSettings* settings = GetPrinterSettings();
  uint32_t reason = 0;
  if (settings && settings->ValidateDevMode(nullptr, info->pDevMode, 0, reason)) return TRUE;
  WriteQueryText(info->pszErrorStr, info->cchErrorStr, info->cchNeeded, ReasonText(reason));
  return FALSE;
}

void GNTUIDriver::WriteQueryText(char16_t* buffer, uint32_t size, uint32_t& needed, uint32_t textId) {
  const RWWString path = GetDriverFilePath();
  HMODULE module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
  if (!module) return;
  // The text is read into a buffer of at least 256 characters, whatever the caller's size, so that
  // the length reported in needed is not cut to a small buffer.
  const uint32_t room = std::max<uint32_t>(size & 0x7FFFFFFFu, 256);
  std::u16string text(room, u'\0');
  const int length = LoadStringW(module, textId, text.data(), static_cast<int>(room));
  FreeLibrary(module);
  // Half the stated size is written, and nothing when that is no room.
  const uint32_t half = (size & 0x7FFFFFFFu) / 2;
  if (length > 0) {
    if (buffer && half > 0) {
      const uint32_t copied = std::min<uint32_t>(half, static_cast<uint32_t>(length));
      std::memcpy(buffer, text.data(), copied * sizeof(char16_t));
      // With size 100, half is 50: an 80-character text copies 50 and the last is overwritten by
      // the terminator, leaving 49. A 20-character text is terminated at index 20.
      buffer[std::min(copied, half - 1)] = 0;
    }
    // Set even when the buffer is null or too small, and counts the terminator: 81 for an
    // 80-character text. A caller can ask again with enough room.
    needed = static_cast<uint32_t>(length) + 1;
  } else if ((size & 0x7FFFFFFFu) > 1) {
    if (buffer) buffer[0] = 0;
    needed = 2;
  }
}
