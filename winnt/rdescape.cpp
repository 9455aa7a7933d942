// The rendering device's escapes: the standard ones applications send
// through ExtEscape and DrawEscape, raw printer data, and the private codes
// with which the user-interface library hands over job information,
// brackets the watermark text and ends the first half of a manually
// duplexed job. Codes nobody here takes go to the form cache.
#include <algorithm>
#include <cstring>
#include <memory>

#include "config/capabil.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/passthru.h"
#include "platform/win/winerror.h"
#include "winnt/escinput.h"
#include "winnt/ptbuffer.h"
#include "winnt/rdevice.h"

namespace {

constexpr ULONG kSetCopyCount = 17;
constexpr ULONG kPassThrough = 19;
constexpr ULONG kGetTechnology = 20;
constexpr ULONG kExtDeviceCaps = 4099;

// The private codes of the user-interface library.
constexpr ULONG kDeviceName = 0x303EB8E8;
constexpr ULONG kManualDuplexFirstHalf = 0x303EB8EE;
constexpr uint32_t kManualDuplexMarker = 1;
constexpr RWClassID kManualDuplexFilter = 1110;

// Job information: escape code and the document setting it becomes.
constexpr struct {
  ULONG code;
  uint32_t key;
} kJobInformation[] = {
    {0x303EB8E9, 1008},  // application
    {0x303EB8EB, 999},   // domain
    {0x303EB8EC, 1000},  // computer
    {0x303EB8EF, 975},   // user
    {0x303EB8F0, 1007},  // operating system
    {0x303EB8F9, 1017},  // application module
};

// The altered features that keep raw data from the printer's own language.
constexpr uint32_t kFeaturesAgainstRawData = 0x6;
constexpr uint16_t kInvalidParameter = 7;

using zkesc::Dword;
using zkesc::Word;

void PutDword(void* out, uint32_t value) { zkesc::PutDword(static_cast<uint8_t*>(out), value); }

// Narrow text of an input: up to its terminator, or its end when it has none.
RWCString InputText(const void* in, ULONG size) {
  const auto* text = static_cast<const char*>(in);
  const void* end = std::memchr(text, 0, size);
  const auto length = end ? static_cast<uint32_t>(static_cast<const char*>(end) - text) : size;
  return RWCString(text, length);
}

// The value of a setting that is a value or a range.
bool NumberOf(const MPersistentObject* setting, int32_t& value) {
  if (!setting) return false;
  if (setting->IsKindOf(GValueAttribute::kClassId)) {
    value = static_cast<const GValueAttribute*>(setting)->GetValue();
    return true;
  }
  if (setting->IsKindOf(GRangeAttribute::kClassId)) {
    value = static_cast<const GRangeAttribute*>(setting)->GetValue();
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- dispatch

ULONG GRenderDevice::Escape(ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out) {
  if (CheckCallState(kCallEscape) != 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(in);
  if (!bytes) inSize = 0;
  for (const auto& entry : kJobInformation) {
    if (entry.code == code) {
      AddJobInformation(entry.key, in, inSize);
      return 0;
    }
  }
  switch (code) {
    case QUERYESCSUPPORT:
      return bytes && inSize >= 4 ? QueryEscapeSupport(static_cast<uint16_t>(Dword(bytes))) : 0;
    case kSetCopyCount:
      return QueryCopyCount(in, inSize, out, outSize);
    case kPassThrough:
      // A count word, then the data: nothing without both.
      return inSize > 2 ? SendPassThrough(bytes + 2, inSize - 2) : 0;
    case kGetTechnology:
      return GetTechnology(out, outSize);
    case kExtDeviceCaps: {
      if (UseRasterGraphics(false) || !bytes || inSize < 2 || !out || outSize < 4) return 0;
      uint32_t answer = 0;
      const ULONG result = GetExtDeviceCaps(Word(bytes), &answer);
      if (result) PutDword(out, answer);
      return result;
    }
    case kPassThroughBlockEscape:
      return SendPassThroughBlock(bytes, inSize);
    case kDeviceName:
      if (bytes) SetFourthName(RWWString::FromMultibyte(InputText(in, inSize).Data()));
      return 0;
    case kWatermarkEscape:
      SetWatermarkMode(in, inSize);
      return 0;
    case kManualDuplexFirstHalf: {
      auto* filter = GetConfigurationRoot()
                         ? dynamic_cast<GPeripheral*>(
                               GetConfigurationRoot()->FindByClassId(kManualDuplexFilter))
                         : nullptr;
      if (!filter || !filter->IsEnabled()) return 0;
      return SendManualDuplexFirstHalf(in, inSize) ? 1 : 0;
    }
    default:
      break;
  }
  const ULONG result = PostScriptEscape(code, inSize, in, outSize, out);
  if (result == 0) SetLastErrorFromCode(kInvalidParameter);
  return result;
}

ULONG GRenderDevice::DrawEscape(ULONG code, ULONG inSize, PVOID in) {
  if (CheckCallState(kCallEscape) != 0) return 0;
  if (!in) inSize = 0;
  switch (code) {
    case kPassThroughBlockEscape:
      return SendPassThroughBlock(static_cast<const uint8_t*>(in), inSize);
    case kWatermarkEscape:
      SetWatermarkMode(in, inSize);
      return 0;
    default:
      SetLastErrorFromCode(kInvalidParameter);
      return 0;
  }
}

void GRenderDevice::AddJobInformation(uint32_t key, const void* in, ULONG size) {
  MPersistentObject* group = SettingsGroup(362);
  if (!in || !group) return;
  // One value a key: a later escape replaces what an earlier one gave.
  MPersistentObject::DeleteIfUnheld(group->RemoveByKey(key));
  group->Add(new GStringAttribute(InputText(in, size), key));
}

// ---------------------------------------------------------------- support

uint16_t GRenderDevice::SettleFeatures() {
  if (GetPerPageValue() != kFeaturesUnknown || !IsDocumentPending()) return 0;
  return SendCommand(new GNoCommand(0));
}

uint32_t GRenderDevice::AlteredFeatures() {
  if (GetPerPageValue() == kFeaturesUnknown && GetConfigurationRoot()) {
    SetPerPageValue(GetConfigurationRoot()->GetAlteredFeatures());
  }
  return GetPerPageValue();
}

ULONG GRenderDevice::QueryEscapeSupport(uint16_t code) {
  switch (code) {
    case QUERYESCSUPPORT:
    case kGetTechnology:
    case kExtDeviceCaps:
    case kPassThroughBlockEscape:
      return 1;
    case kSetCopyCount: {
      int32_t value = 0;
      GConfiguration* configuration = GetPrinterConfiguration();
      return configuration && NumberOf(configuration->FindByKey(199), value)
                 ? static_cast<ULONG>(value)
                 : 0;
    }
    case kPassThrough:
      if (!GetPassThrough()) return 0;
      if (SettleFeatures() != 0) return 0;
      return PostScriptLanguage() || (AlteredFeatures() & kFeaturesAgainstRawData) == 0 ? 1 : 0;
    default:
      return QueryPostScriptEscape(code);
  }
}

// ---------------------------------------------------------------- raw data

ULONG GRenderDevice::SendPassThroughBlock(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return 0;
  // The data is in the job's own language: a block of another language's
  // tag would be dropped by the back end while the escape answered success.
  const auto language = static_cast<uint16_t>(GetBackEndClass());
  for (uint32_t offset = 0; offset < count;) {
    const uint32_t piece = std::min<uint32_t>(count - offset, 0xFFFF);
    const uint16_t code = SendAndCheck(
        new GPassThroughCommand(bytes + offset, static_cast<uint16_t>(piece), language, 0));
    if (code != 0) {
      SetLastErrorFromCode(code);
      return 0;
    }
    offset += piece;
  }
  return count;
}

ULONG GRenderDevice::SendPassThrough(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return 0;
  if (IsDocumentPending()) {
    uint16_t code = 0;
    if (PostScriptLanguage()) {
      SetDocumentCounter(2);
      code = SendPendingDocumentStart();
    } else {
      code = SendCommand(new GNoCommand(0));
    }
    SetPerPageValue(kFeaturesUnknown);
    if (code != 0) {
      SetLastErrorFromCode(code);
      return 0;
    }
  }
  if (!GetPassThrough()) return 0;
  if (!PostScriptLanguage() && (AlteredFeatures() & kFeaturesAgainstRawData) != 0) return 0;
  if (!passThrough_ || !Gate().HasDelegate()) {
    auto* gate = new GPassThroughGate(*this);
    Gate().Attach(gate, nullptr);
    passThrough_ = gate;
  }
  const uint16_t code =
      passThrough_->Write(bytes, count, static_cast<uint16_t>(GetBackEndClass()), rawValue_);
  if (code != 0) {
    SetLastErrorFromCode(code);
    return 0;
  }
  return count;
}

// ---------------------------------------------------------------- answers

ULONG GRenderDevice::QueryCopyCount(const void* in, ULONG inSize, void* out, ULONG outSize) {
  if (!in || !out || inSize != 4 || outSize != 4) return 0;
  int32_t requested = static_cast<int16_t>(Word(static_cast<const uint8_t*>(in)));
  const int32_t result = SetCopyCount(requested);
  if ((result & 0xFFFF) == 0) return 0;
  PutDword(out, static_cast<uint32_t>(requested));
  return static_cast<ULONG>(result);
}

ULONG GRenderDevice::GetTechnology(void* buffer, ULONG size) {
  GPeripheral* backEnd = GetPDLGenerator();
  GConfiguration* configuration = backEnd ? backEnd->GetConfiguration() : nullptr;
  MPersistentObject* found = configuration ? configuration->FindByKey(560) : nullptr;
  const RWCString text = found && found->IsKindOf(GStringAttribute::kClassId)
                             ? static_cast<GStringAttribute*>(found)->GetValue()
                             : RWCString();
  const uint32_t length = text.Length();
  if (!buffer || size < length + 1) return length;
  std::memcpy(buffer, text.Data(), length);
  static_cast<char*>(buffer)[length] = '\0';
  return 1;
}

ULONG GRenderDevice::GetExtDeviceCaps(uint16_t index, uint32_t* output) {
  if (!output) return 0;
  GConfiguration* configuration = GetPrinterConfiguration();
  const bool group112 = configuration && configuration->FindByKey(112);
  switch (index) {
    case 1: {
      bool exists = false;
      Capability(133, 0, &exists);
      if (!group112 || !exists) {
        *output = 0xFFFF;
        return 1;
      }
      // Options 0 and 2 both give 0x2; no option gives 0x8.
      static constexpr uint32_t kBits[16] = {0x2,    0x4,    0x2,    0x10,   0x20,   0x40,
                                             0x80,   0x100,  0x200,  0x400,  0x800,  0x1000,
                                             0x2000, 0x4000, 0x8000, 0x10000};
      uint32_t bits = 0;
      for (uint32_t option = 0; option < 16; ++option) {
        if (Capability(133, option)) bits |= kBits[option];
      }
      *output = bits;
      return 1;
    }
    case 2:
      *output = 0x80008;
      return 1;
    case 3:
      *output = 0;
      if (group112 && PostScriptLanguage() && GetCapabilityFirst()) {
        *output = GetCapabilitySecond() ? 15 : 3;
      }
      return 1;
    case 4:
      *output = 0xFFFF;
      return 1;
    case 5:
      *output = 1;
      return 1;
    case 6:
      return 0;
    case 7:
      *output = 7;
      return 1;
    default:
      *output = 0;
      return 0;
  }
}

ULONG GRenderDevice::SendManualDuplexFirstHalf(const void* in, ULONG size) {
  // The marker word must be there: an escape without input is no request.
  if (!in || size != 12) return 0;
  if (Dword(static_cast<const uint8_t*>(in) + 4) != kManualDuplexMarker) return 0;
  if (SettingValue(362, 253, 0) == 0 || SettingValue(362, 245, 0) == 0) return 0;
  // Asked before a filter that holds the document has seen its start: the
  // document's own plan says whether anything is turned by hand.
  if (DocumentUnturned()) return 0;
  const uint16_t code = SendAndCheck(new GManualDuplexFirstHalf(0));
  if (code != 0) {
    SetLastErrorFromCode(code);
    return 0;
  }
  return 1;
}
