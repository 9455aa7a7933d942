// The device mode's public fields against the settings tree, the default
// device mode, validation and the print-quality, source-name and form
// lookups of the printer's configuration.
#include <cstring>
#include <memory>
#include <vector>

#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pobject.h"
#include "persist/resmap.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"

using namespace zkdm;

namespace {

// Leaves value untouched when ValueAt finds no attribute, so callers preset it with the default
// they want to keep. The result tells presence apart from a stored 0.
bool Read(const MPersistentObject* parent, uint32_t key, int16_t& value) {
  if (GValueAttribute* a = ValueAt(parent, key)) {
    value = a->GetValue();
    return true;
  }
  return false;
}

// A missing attribute is skipped silently and not created. Code that needs the attribute to exist
// afterwards must add it itself, as the import does for 1260 and 1261.
void Write(MPersistentObject* parent, uint32_t key, int16_t value) {
  if (GValueAttribute* a = ValueAt(parent, key)) a->SetValue(value);
}

// The direct children of parent, in order.
std::vector<MPersistentObject*> Children(MPersistentObject* parent) {
  // Gathering the pointers first lets callers loop without holding an iterator. The iterator is
  // freed here, but the children are only borrowed from parent. A null parent, or one without an
  // iterator, gives an empty list, so callers can pass a failed lookup straight in.
  std::vector<MPersistentObject*> out;
  if (!parent) return out;
  std::unique_ptr<GCompositeIterator> it(parent->CreateIterator());
  if (!it) return out;
  while (it->Advance()) {
    if (MPersistentObject* child = it->Current()) out.push_back(child);
  }
  return out;
}

// A public field, 0 when dmSize does not cover it.
int16_t I16(const uint8_t* dm, uint32_t at) {
  // The cast brings the sign back: stored bits 0xFFFC are returned as -4, which the print-quality
  // code relies on to recognise negative quality codes.
  return Covers(dm, at, 2) ? static_cast<int16_t>(Get16(dm, at)) : 0;
}
// Keeps the low 16 bits of v, so 70000 would be stored as 4464. Negative values survive the round
// trip through I16.
void PutI16(uint8_t* dm, uint32_t at, int32_t v) { Put16(dm, at, static_cast<uint16_t>(v)); }

// dmFields of an outside device mode, with the bits of fields that dmSize
// does not cover taken away.
uint32_t CoveredFields(const uint8_t* dm) {
  // If dmFields itself lies beyond dmSize, no field counts as present.
  if (!Covers(dm, kFields, 4)) return 0;
  struct Bit {
    uint32_t bit, offset, width;
  };
  // Offset and width together say how far dmSize must reach for a bit to count. The form name
  // takes 64 bytes, 32 units of 2 bytes. Bits without a row here pass through unchanged, so a
  // newly used field needs its own row.
  static constexpr Bit kBits[] = {
      {DM_ORIENTATION, kOrientation, 2}, {DM_PAPERSIZE, kPaperSize, 2},
      {DM_PAPERLENGTH, kPaperLength, 2}, {DM_PAPERWIDTH, kPaperWidth, 2},
      {DM_COPIES, kCopies, 2},           {DM_DEFAULTSOURCE, kDefaultSource, 2},
      {DM_PRINTQUALITY, kPrintQuality, 2}, {DM_COLOR, kColor, 2},
      {DM_DUPLEX, kDuplex, 2},           {DM_YRESOLUTION, kYResolution, 2},
      {DM_COLLATE, kCollate, 2},         {DM_FORMNAME, kFormName, 64},
      {DM_ICMMETHOD, kICMMethod, 4},     {DM_ICMINTENT, kICMIntent, 4},
  };
  uint32_t fields = Get32(dm, kFields);
  // A structure that ends before kCollate, for example, loses DM_COLLATE even if its sender set
  // the bit, while the bits of fields that are covered stay.
  for (const Bit& b : kBits) {
    if (!Covers(dm, b.offset, b.width)) fields &= ~b.bit;
  }
  return fields;
}

// bit may be a combination such as DM_PAPERWIDTH | DM_PAPERLENGTH; the remaining bits of dmFields
// are preserved.
void SetBit(uint8_t* dm, uint32_t bit, bool on) {
  const uint32_t fields = Get32(dm, kFields);
  Put32(dm, kFields, on ? fields | bit : fields & ~bit);
}

// Media size s at resolution r in tenths of a millimetre.
int32_t Tenths(int32_t s, int32_t r) { return r > 0 ? s * 254 / r : 0; }

// The custom-size bounds in tenths of a millimetre at the resolution.
void CustomBounds(GDriverServices* services, int16_t x, int16_t y, int32_t& minW, int32_t& minL,
                  int32_t& maxW, int32_t& maxL) {
  // These wide limits stay in force when there is no pool or a medium is not found. 32767 is the
  // largest value a signed 16-bit field can hold, so then any non-negative size passes.
  minW = minL = 0;
  maxW = maxL = 32767;
  GMediaPool* pool = services ? services->GetMediaPool() : nullptr;
  if (!pool) return;
  // Page sizes are in device units, so each axis is converted with its own resolution: 600 units
  // at 300 per inch give 600 * 254 / 300 = 508 tenths of a millimetre.
  if (GMedia* m = pool->FindMedia(GDriverServices::kSmallestCustomMedia, 0, x, y)) {
    minW = Tenths(m->GetPageSize()->x, m->GetXResolution());
    minL = Tenths(m->GetPageSize()->y, m->GetYResolution());
  }
  if (GMedia* m = pool->FindMedia(GDriverServices::kLargestCustomMedia, 0, x, y)) {
    maxW = Tenths(m->GetPageSize()->x, m->GetXResolution());
    maxL = Tenths(m->GetPageSize()->y, m->GetYResolution());
  }
}

// The platform's colour-matching intent for each of the settings' intents 0..3.
constexpr uint32_t kIcmIntents[] = {2, 1, 3, 4};

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// The settings attribute of the key: a condition fails when it differs.
bool ConditionFails(MPersistentObject* settings, MPersistentObject* condition) {
  // A setting that is absent from the tree does not fail the condition; only one that is present
  // and different does. condition itself must not be null.
  MPersistentObject* mine = settings ? settings->FindByKey(condition->GetKey()) : nullptr;
  return mine && mine->IsNotEqualTo(condition);
}

// Writes the value or text of from into the settings attribute of its key.
void Assign(MPersistentObject* settings, MPersistentObject* from) {
  // Copies only between attributes of the same kind, value to value or text to text. A missing
  // target or a mixed pair changes nothing.
  MPersistentObject* mine = settings ? settings->FindByKey(from->GetKey()) : nullptr;
  if (!mine) return;
  if (mine->IsKindOf(GValueAttribute::kClassId) && from->IsKindOf(GValueAttribute::kClassId)) {
    static_cast<GValueAttribute*>(mine)->SetValue(static_cast<GValueAttribute*>(from)->GetValue());
  } else if (mine->IsKindOf(GStringAttribute::kClassId) && from->IsKindOf(GStringAttribute::kClassId)) {
    static_cast<GStringAttribute*>(mine)->SetValue(static_cast<GStringAttribute*>(from)->GetValue());
  }
}

}  // namespace

// ------------------------------------------------------------ export

int32_t GDevMode::ExportToDevMode(MPersistentObject* s, uint8_t* dm) {
  // Each block writes a field and then sets or clears its bit in dmFields, so dm must already hold
  // a meaningful dmFields and have room for the public fields. The orientation block has to run
  // before the duplex block, which reads the orientation back from dm.
  if (!dm) return 0;
  GConfiguration* configuration = PrinterConfiguration();
  int16_t v = 0;
  // Orientation.
  if (Read(s, 265, v)) {
    // 0 and 180 both become 1, 90 and 270 both become 2, so the half turn is lost in the device
    // mode. The import recovers it from the angle already in the tree.
    if (v == 0 || v == 180) PutI16(dm, kOrientation, 1);
    if (v == 90 || v == 270) PutI16(dm, kOrientation, 2);
    SetBit(dm, DM_ORIENTATION, true);
  } else {
    SetBit(dm, DM_ORIENTATION, false);
  }
  // Paper.
  int16_t paper = 0;
  if (Read(s, 260, paper)) {
    uint16_t form = 0;
    // Without a form index the old dmPaperSize stays in place, but its bit is cleared so that
    // readers ignore it.
    const bool mapped = services_ && services_->PaperIdToFormIndex(paper, form);
    if (mapped) PutI16(dm, kPaperSize, form);
    SetBit(dm, DM_PAPERSIZE, mapped);
    // This paper id takes its width and length from settings 1260 and 1261, already in the units
    // of the device mode. Other ids take them from the medium found for the current resolution.
    if (paper == 0x4000) {
      if (Read(s, 1260, v)) {
        PutI16(dm, kPaperWidth, v);
        SetBit(dm, DM_PAPERWIDTH, true);
      }
      if (Read(s, 1261, v)) {
        PutI16(dm, kPaperLength, v);
        SetBit(dm, DM_PAPERLENGTH, true);
      }
    } else if (GMediaPool* pool = services_ ? services_->GetMediaList() : nullptr) {
      const int16_t id = services_->ResolvePaperId(s, paper);
      if (GMedia* m = pool->FindMedia(id, 0, ValueOr(s, 323, 0), ValueOr(s, 324, 0))) {
        // 2550 units at 300 per inch become 2550 * 254 / 300 = 2159 tenths of a millimetre.
        PutI16(dm, kPaperWidth, Tenths(m->GetPageSize()->x, m->GetXResolution()));
        PutI16(dm, kPaperLength, Tenths(m->GetPageSize()->y, m->GetYResolution()));
        SetBit(dm, DM_PAPERWIDTH | DM_PAPERLENGTH, true);
      }
    }
  } else {
    SetBit(dm, DM_PAPERSIZE, false);
  }
  // Copies.
  if (Read(s, 291, v)) PutI16(dm, kCopies, v);
  // The bit follows the presence of the attribute, not its value.
  SetBit(dm, DM_COPIES, ValueAt(s, 291) != nullptr);
  // Source.
  bool source = false;
  if (Read(s, 258, v) && services_ && services_->GetTrayMapping()) {
    if (GResourceMapping* entry = services_->GetTrayMapping()->FindBySourceCode(v)) {
      PutI16(dm, kDefaultSource, entry->GetMappedCode());
      source = true;
    }
  }
  // Runs after the tray lookup on purpose of order: when the text in 261 maps to a code, that code
  // replaces the one found through 258. If neither lookup succeeds, the source bit is cleared
  // below.
  if (auto* type = dynamic_cast<GStringAttribute*>(s ? s->FindByKey(261) : nullptr)) {
    uint16_t code = 0;
    if (NameToSourceCode(configuration, type->GetValue(), code)) {
      PutI16(dm, kDefaultSource, code);
      source = true;
    }
  }
  SetBit(dm, DM_DEFAULTSOURCE, source);
  // Print quality.
  int16_t x = 0;
  int16_t y = 0;
  if (Read(s, 323, x) && Read(s, 324, y)) {
    int16_t q = 0;
    // A 902 value of 0 or less selects the quality-code form; a positive or missing one selects
    // the plain resolution pair in the other branch.
    if (Read(s, 902, q) && q <= 0) {
      int16_t quality = 0;
      // This lookup can change s: when it settles for a fallback entry, it assigns that entry's
      // attributes to the settings.
      if (FindPrintQuality(s, x, y, quality)) {
        PutI16(dm, kPrintQuality, quality);
        PutI16(dm, kYResolution, y);
        // dmPrintQuality now holds a code instead of a horizontal resolution, so the vertical
        // value is written but not announced as half of a pair.
        SetBit(dm, DM_YRESOLUTION, false);
        SetBit(dm, DM_PRINTQUALITY, true);
      }
    } else {
      PutI16(dm, kPrintQuality, x);
      PutI16(dm, kYResolution, y);
      SetBit(dm, DM_PRINTQUALITY | DM_YRESOLUTION, true);
    }
  } else {
    SetBit(dm, DM_PRINTQUALITY | DM_YRESOLUTION, false);
  }
  // Colour.
  int16_t colourSwitch = 0;
  // A missing switch is treated like 0: both store colour value 2 and announce it.
  if (Read(s, 294, colourSwitch) && colourSwitch != 0) {
    int16_t mode = 0;
    if (Read(s, 296, mode)) {
      // Modes 1 and 3 map to 1, the others to 2. The value is written in any case, but announced
      // only when the cached value is 0 or 1.
      PutI16(dm, kColor, mode == 1 || mode == 3 ? 1 : 2);
      const int32_t cached = services_ ? services_->GetCachedValue339() : 0;
      SetBit(dm, DM_COLOR, cached == 0 || cached == 1);
    } else {
      SetBit(dm, DM_COLOR, false);
    }
  } else {
    PutI16(dm, kColor, 2);
    SetBit(dm, DM_COLOR, true);
  }
  // Colour matching.
  int16_t icm = 0;
  if (!Read(s, 298, icm)) {
    SetBit(dm, DM_ICMMETHOD, false);
  } else if (icm == 1) {
    SetBit(dm, DM_ICMMETHOD, true);
    const int16_t method = ValueOr(s, 350, 0);
    // Method 0 becomes 1; 1 to 3 all become 2, so the import cannot tell them apart again and
    // restores 1. The intent written here is a starting value, which a setting 351 in range
    // replaces below.
    if (method == 0) {
      Put32(dm, kICMMethod, 1);
    } else if (method >= 1 && method <= 3) {
      Put32(dm, kICMMethod, 2);
      Put32(dm, kICMIntent, 2);
    } else {
      SetBit(dm, DM_ICMMETHOD, false);
    }
    int16_t intent = 0;
    if (!Read(s, 351, intent)) {
      SetBit(dm, DM_ICMMETHOD, false);
    } else {
      SetBit(dm, DM_ICMINTENT, true);
      if (intent >= 0 && intent <= 3) {
        // Settings intents 0, 1, 2, 3 are stored as 2, 1, 3, 4. The range test above guards the
        // table index.
        Put32(dm, kICMIntent, kIcmIntents[intent]);
      } else {
        SetBit(dm, DM_ICMMETHOD, false);
      }
    }
  } else {
    SetBit(dm, DM_ICMMETHOD, true);
    Put32(dm, kICMMethod, 1);
  }
  // Duplex.
  if (Read(s, 253, v)) {
    // The duplex code depends on the orientation written above. Setting 1 becomes 3 at orientation
    // 1 and 2 at orientation 2; setting 2 does the opposite. Other values become 1, one-sided.
    const int16_t orientation = I16(dm, kOrientation);
    if (v == 1) PutI16(dm, kDuplex, orientation == 1 ? 3 : 2);
    else if (v == 2) PutI16(dm, kDuplex, orientation == 2 ? 3 : 2);
    else PutI16(dm, kDuplex, 1);
    SetBit(dm, DM_DUPLEX, true);
  } else {
    SetBit(dm, DM_DUPLEX, false);
  }
  // Collation.
  if (ValueOr(configuration, 231, 0) != 0) {
    SetBit(dm, DM_COLLATE, true);
    PutI16(dm, kCollate, ValueOr(s, 292, 0) == 1 ? 1 : 0);
  } else {
    SetBit(dm, DM_COLLATE, false);
    PutI16(dm, kCollate, 0);
  }
  return 1;
}

// ------------------------------------------------------------ import

int32_t GDevMode::ImportFromDevMode(const uint8_t* dm, MPersistentObject* s) {
  // Works from the covered bits only, so fields beyond dmSize count as not given. Settings missing
  // from s are mostly skipped, not created. Orientation must be imported before duplex, which
  // depends on the resulting angle.
  if (!dm || !s) return 0;
  GConfiguration* configuration = PrinterConfiguration();
  const uint32_t fields = CoveredFields(dm);
  // Orientation.
  if (fields & DM_ORIENTATION) {
    const int16_t orientation = I16(dm, kOrientation);
    const bool rotated = ValueOr(configuration, 929, 0) != 0;
    int16_t current = 0;
    if ((orientation == 1 || orientation == 2) && Read(s, 265, current)) {
      // The device mode knows two orientations, the tree four angles. An angle already turned by a
      // half turn stays turned: from 270, orientation 1 asks for 180. With 929 non-zero, switching
      // orientation also moves to the turned side, so 0 with orientation 2 asks for 270 instead of
      // 90.
      const bool flipped = current == 180 || current == 270;
      int16_t wanted = 0;
      int16_t fallback = 0;
      if (orientation == 1) {
        wanted = flipped || (rotated && current == 90) ? 180 : 0;
      } else {
        wanted = flipped || (rotated && current == 0) ? 270 : 90;
        fallback = 90;
      }
      bool hasWanted = false;
      bool hasFallback = false;
      // List 205 holds the angles that may be chosen. The wanted angle is taken if listed,
      // otherwise the unturned one (0 or 90) if that is listed; if neither is, setting 265 keeps
      // its value.
      for (MPersistentObject* angle : Children(configuration ? configuration->FindByKey(205) : nullptr)) {
        if (!angle->IsKindOf(GValueAttribute::kClassId)) continue;
        const int16_t a = static_cast<GValueAttribute*>(angle)->GetValue();
        hasWanted = hasWanted || a == wanted;
        hasFallback = hasFallback || a == fallback;
      }
      if (hasWanted) Write(s, 265, wanted);
      else if (hasFallback) Write(s, 265, fallback);
    }
  }
  // Source.
  if (fields & DM_DEFAULTSOURCE) {
    const uint16_t code = Get16(dm, kDefaultSource);
    GResourceMappingList* trays = services_ ? services_->GetTrayMapping() : nullptr;
    // The tray table is asked first. Only a code it does not know is tried as a media type, whose
    // name then goes into 261.
    if (GResourceMapping* entry = trays ? trays->FindByMappedCode(code) : nullptr) {
      Write(s, 258, entry->GetSourceCode());
    } else {
      RWCString name;
      auto* type = dynamic_cast<GStringAttribute*>(s->FindByKey(261));
      if (type && SourceCodeToName(configuration, code, name)) type->SetValue(name);
    }
  }
  // Print quality.
  const int16_t quality = I16(dm, kPrintQuality);
  MPersistentObject* group = s->FindByKey(249);
  // A negative quality is a complete request by itself. Any other value is a horizontal resolution
  // and needs the vertical one announced as well, or the block is skipped.
  if ((fields & DM_PRINTQUALITY) && ((fields & DM_YRESOLUTION) || quality < 0) && group) {
    int16_t x = 0;
    int16_t y = 0;
    int16_t identifier = ValueOr(group, 325, 1);
    bool resolved = true;
    if (quality < 0) {
      // On success this may also assign further attributes of the matching quality entry to s.
      resolved = ResolvePrintQuality(s, quality, x, y, identifier) == 1;
    } else {
      x = quality;
      y = I16(dm, kYResolution);
      // A pair the printer does not offer is replaced by the pair already in the group, so the
      // group is not given an unknown resolution.
      if (!services_ || !services_->HasValuePair(x, y)) {
        x = ValueOr(group, 323, 0);
        y = ValueOr(group, 324, 0);
      }
      if (GValueAttribute* code = ValueAt(group, 902)) {
        int16_t found = code->GetValue();
        // The quality code in 902 must suit the new pair. If no code fits, the pair goes back to
        // the group's present one and the lookup is repeated for that.
        if (!FindPrintQuality(s, x, y, found)) {
          x = ValueOr(group, 323, 0);
          y = ValueOr(group, 324, 0);
          FindPrintQuality(s, x, y, found);
        }
        code->SetValue(found);
      }
    }
    if (resolved) {
      Write(group, 323, x);
      Write(group, 324, y);
      // 325 and 911 follow the resolution list.
      int16_t id325 = 1;
      int16_t id911 = ValueOr(group, 911, 0);
      bool matched = false;
      // Several entries of list 206 may share one resolution and differ in 325. If one of them has
      // the current 325, both 325 and 911 stay. Otherwise the last matching entry decides: with
      // ids 2 and 5 for the pair, a current 2 stays and a current 7 becomes 5.
      const int16_t current325 = ValueOr(group, 325, 0);
      for (MPersistentObject* entry :
           Children(configuration ? configuration->FindByKey(206) : nullptr)) {
        // The default -32768 keeps an entry that lacks 323 or 324 from matching an ordinary
        // resolution.
        if (ValueOr(entry, 323, -32768) != x || ValueOr(entry, 324, -32768) != y) continue;
        int16_t e325 = 0;
        if (Read(entry, 325, e325)) {
          if (e325 == current325) matched = true;
          id325 = e325;
        }
        Read(entry, 911, id911);
      }
      if (!matched) {
        Write(group, 325, id325);
        Write(group, 911, id911);
      }
      (void)identifier;
    }
  }
  // Paper.
  if (fields & DM_PAPERSIZE) {
    int16_t paper = 0;
    // A form index that cannot be translated gives the default paper id, or 1 when there are no
    // services.
    if (!services_ || !services_->FormIndexToPaperId(Get16(dm, kPaperSize), paper)) {
      paper = services_ ? services_->GetDefaultPaperId() : 1;
    }
    Write(s, 260, paper);
    if (paper == 0x4000 && (fields & DM_PAPERWIDTH)) {
      int32_t minW, minL, maxW, maxL;
      CustomBounds(services_, GetXResolution(), GetYResolution(), minW, minL, maxW, maxL);
      const int32_t width = Clamp(I16(dm, kPaperWidth), minW, maxW);
      // A length that is not announced counts as 0 and is raised to minL by the clamp.
      const int32_t length = Clamp((fields & DM_PAPERLENGTH) ? I16(dm, kPaperLength) : 0, minL, maxL);
      // Unlike Write, this adds 1260 and 1261 when the tree lacks them, so the custom size is not
      // lost.
      for (auto [key, value] : {std::pair<uint32_t, int32_t>{1260, width}, {1261, length}}) {
        if (GValueAttribute* a = ValueAt(s, key)) a->SetValue(static_cast<int16_t>(value));
        else s->Add(new GValueAttribute(static_cast<int16_t>(value), key));
      }
    }
  }
  if (fields & DM_COPIES) Write(s, 291, I16(dm, kCopies));
  // Colour.
  if ((fields & DM_COLOR) && ValueOr(s, 294, 0) == 1 && ValueAt(s, 296)) {
    const int32_t cached = services_ ? services_->GetCachedValue339() : 0;
    const int16_t colour = I16(dm, kColor);
    if (colour == 1) Write(s, 296, cached == 2 ? 3 : 1);
    else if (colour == 2) Write(s, 296, cached == 1 ? 0 : (cached == 0 ? 1 : 3));
  }
  if ((fields & DM_ICMMETHOD) && ValueOr(s, 298, 0) == 1 && ValueAt(s, 350)) {
    const uint32_t method = Get32(dm, kICMMethod);
    // Methods 2 to 4 become 1, anything else 0.
    Write(s, 350, method >= 2 && method <= 4 ? 1 : 0);
  }
  if ((fields & DM_ICMINTENT) && ValueOr(s, 298, 0) == 1 && ValueAt(s, 351)) {
    // The inverse of kIcmIntents: device values 1, 2, 3, 4 give settings 1, 0, 2, 3. Values
    // outside 1 to 4 give 0.
    static constexpr int16_t kIntents[] = {1, 0, 2, 3};
    const uint32_t intent = Get32(dm, kICMIntent);
    Write(s, 351, intent >= 1 && intent <= 4 ? kIntents[intent - 1] : 0);
  }
  // Duplex.
  if (fields & DM_DUPLEX) {
    // Takes the angle from the tree, which the orientation block may just have changed, not from
    // dm.
    const int16_t angle = ValueOr(s, 265, 0);
    const bool upright = angle == 0 || angle == 180;
    const int16_t duplex = I16(dm, kDuplex);
    int16_t value = 0;
    // Mirrors the export: 2 becomes 2 when upright and 1 when turned, 3 the other way round. Any
    // other code leaves value at 0, no duplex.
    if (duplex == 2) value = upright ? 2 : 1;
    else if (duplex == 3) value = upright ? 1 : 2;
    Write(s, 253, value);
    int16_t option = 0;
    // 713 is refreshed from 983 only when duplex is on; with duplex off it keeps its old value.
    if (value != 0 && Read(s, 983, option)) Write(s, 713, option == 1 ? 1 : 0);
  }
  // Collation, always.
  const int16_t collate = (fields & DM_COLLATE) ? I16(dm, kCollate) : 0;
  // An unannounced collation turns the setting off instead of keeping it. An announced 1 counts
  // only if the configuration offers collation, and an announced value other than 0 or 1 leaves
  // 292 alone.
  if ((fields & DM_COLLATE) && collate == 1) {
    Write(s, 292, ValueOr(configuration, 231, 0) != 0 ? 1 : 0);
  } else if (!(fields & DM_COLLATE) || collate == 0) {
    Write(s, 292, 0);
  }
  return 1;
}

// ------------------------------------------------------------ default device mode and rules

void GDevMode::BuildDefaultDevMode() {
  // Clearing the whole buffer first also supplies the terminators of the names copied below and
  // zeros for fields that are not set.
  std::memset(buffer_, 0, kTotalSize);
  GConfiguration* configuration = PrinterConfiguration();
  const RWWString printer = services_ ? services_->GetPrinterName() : RWWString();
  // At most 31 units are copied, so the 32nd unit of the device name stays 0 and ends a cut name.
  for (uint32_t i = 0; i < printer.Length() && i < 31; ++i) {
    Put16(buffer_, kDeviceName + 2 * i, printer.Data()[i]);
  }
  Put16(buffer_, kSpecVersionAt, GetSpecVersion());
  Put16(buffer_, kDriverVersionAt, GetDriverVersion());
  Put16(buffer_, kSizeAt, kPublicSize);
  Put16(buffer_, kDriverExtraAt, kPrivateSize);
  // The bits are collected here and stored once further down. Code that edits dmFields in the
  // buffer must therefore run after that store, as ApplyMonochromeRule does.
  uint32_t fields = DM_FORMNAME;
  PutI16(buffer_, kPaperSize, 1);
  const char16_t letter[] = u"Letter";
  for (uint32_t i = 0; letter[i]; ++i) Put16(buffer_, kFormName + 2 * i, letter[i]);
  PutI16(buffer_, kScale, 100);
  if (ValueOr(configuration, 298, 0) == 1) {
    const int16_t method = ValueOr(configuration, 350, -1);
    const int16_t intent = ValueOr(configuration, 351, -1);
    // Configured methods 0 to 3 are stored as 1 to 4. The default -1 for a missing attribute falls
    // outside the range and ends up as method 1 and intent 2.
    Put32(buffer_, kICMMethod, method >= 0 && method <= 3 ? static_cast<uint32_t>(method) + 1 : 1);
    Put32(buffer_, kICMIntent, intent >= 0 && intent <= 3 ? kIcmIntents[intent] : 2);
    fields |= DM_ICMMETHOD | DM_ICMINTENT;
  }
  const int32_t cached = services_ ? services_->GetCachedValue339() : 0;
  if (ValueOr(configuration, 294, 0) != 0 && cached != 1) {
    PutI16(buffer_, kColor, 1);
  } else {
    PutI16(buffer_, kColor, 2);
    fields |= DM_COLOR;
  }
  fields |= DM_DUPLEX;
  PutI16(buffer_, kDuplex, 1);
  Put32(buffer_, kFields, fields);
  Put16(buffer_, kPrivSize, kTotalSize);
  Put16(buffer_, kPrivHeaderSize, kPrivateHeaderSize);
  AttachServices(services_);
  Put16(buffer_, kLayout, kLayoutVersion);
  Put16(buffer_, kDataOffset, kStreamOffset);
  Put16(buffer_, kDataCapacity, kStreamCapacity);
  // Comes last because it reads the colour from the finished buffer and may change both the colour
  // and dmFields.
  ApplyMonochromeRule();
}

// Changes colour 2 to 1 when application flag 0x80 is set and the cached value is 0 or 2. In every
// other case, also without services, the buffer is left as it is.
void GDevMode::ApplyMonochromeRule() {
  if (!services_ || (services_->GetAppFlags() & 0x80) == 0 || I16(buffer_, kColor) != 2) return;
  const int32_t cached = services_->GetCachedValue339();
  if (cached == 0 || cached == 2) {
    PutI16(buffer_, kColor, 1);
    SetBit(buffer_, DM_COLOR, true);
  }
}

// Brings the buffer's collation in line with configuration attribute 231. Where it is offered, an
// explicit 0 survives, while a missing bit or a value other than 0 and 1 becomes 1. Where it is
// not, bit and value are cleared. Other spec versions and buffers shorter than the public part are
// left alone, and the result is 1 in each case.
int32_t GDevMode::ApplyCollateRule() {
  const uint16_t spec = Get16(buffer_, kSpecVersionAt);
  if ((spec != 0x400 && spec != 0x401) || Get16(buffer_, kSizeAt) < kPublicSize) return 1;
  const uint32_t fields = Get32(buffer_, kFields);
  if (ValueOr(PrinterConfiguration(), 231, 0) != 0) {
    if (!(fields & DM_COLLATE)) {
      SetBit(buffer_, DM_COLLATE, true);
      PutI16(buffer_, kCollate, 1);
    } else if (I16(buffer_, kCollate) != 0 && I16(buffer_, kCollate) != 1) {
      PutI16(buffer_, kCollate, 1);
    }
  } else {
    SetBit(buffer_, DM_COLLATE, false);
    PutI16(buffer_, kCollate, 0);
  }
  return 1;
}

// ------------------------------------------------------------ validation

int32_t GDevMode::CheckFormName(const char16_t*, int16_t, int16_t, int32_t) { return 0; }

// Checks the announced fields and collects the bits of rejected ones in mask. With all equal to 1
// most checks continue after a failure; otherwise the first failure ends the run. A result of 0
// with an empty mask means that dm was null or its version or size too small to be examined.
int32_t GDevMode::ValidateDevMode(void*, const uint8_t* dm, int32_t all, uint32_t& mask) {
  mask = 0;
  if (!dm || Get16(dm, kSpecVersionAt) < 778 || Get16(dm, kSizeAt) < 68) return 0;
  GConfiguration* configuration = PrinterConfiguration();
  const uint32_t fields = CoveredFields(dm);
  int32_t valid = 1;
  // Answers whether checking may go on. Callers write "bad && !fail(bits)", so fail runs, and
  // records the bits, only for a bad field.
  auto fail = [&](uint32_t bits) {
    mask |= bits;
    valid = 0;
    return all == 1;  // go on
  };
  if ((fields & DM_ORIENTATION) && I16(dm, kOrientation) != 1 && I16(dm, kOrientation) != 2) {
    if (!fail(DM_ORIENTATION)) return 0;
  }
  int16_t x = I16(dm, kPrintQuality);
  int16_t y = I16(dm, kYResolution);
  if (fields & DM_PRINTQUALITY) {
    // A positive value with an announced vertical resolution is checked as a pair. Anything else
    // is resolved as a quality code, which replaces x and y by a real resolution; the form check
    // below then uses those.
    if (x > 0 && (fields & DM_YRESOLUTION)) {
      if ((!services_ || !services_->HasValuePair(x, y)) && !fail(DM_PRINTQUALITY | DM_YRESOLUTION)) {
        return 0;
      }
    } else {
      int16_t id = 0;
      if (!ResolvePrintQuality(settings_, x, x, y, id) &&
          !fail(fields & (DM_PRINTQUALITY | DM_YRESOLUTION))) {
        return 0;
      }
    }
  }
  if (fields & (DM_PAPERLENGTH | DM_PAPERWIDTH)) {
    int32_t minW, minL, maxW, maxL;
    CustomBounds(services_, GetXResolution(), GetYResolution(), minW, minL, maxW, maxL);
    const int16_t w = I16(dm, kPaperWidth);
    const int16_t l = I16(dm, kPaperLength);
    // Each dimension is tested only if it is announced, since an uncovered field reads as 0 and
    // could fall below the minimum.
    if ((fields & DM_PAPERWIDTH) && (w < minW || w > maxW) && !fail(DM_PAPERWIDTH)) return 0;
    if ((fields & DM_PAPERLENGTH) && (l < minL || l > maxL) && !fail(DM_PAPERLENGTH)) return 0;
  }
  if (fields & DM_PAPERSIZE) {
    const int32_t angle = I16(dm, kOrientation) == 1 ? 0 : 90;
    const uint16_t form = Get16(dm, kPaperSize);
    bool ok = services_ && services_->CanUseForm(angle, x, y, 1, form) == 1;
    // The second attempt, with 0 as the fourth argument, is made only when configuration attribute
    // 915 is non-zero.
    if (!ok && services_ && ValueOr(configuration, 915, 0) != 0) {
      ok = services_->CanUseForm(angle, x, y, 0, form) == 1;
    }
    if (!ok && !fail(DM_PAPERSIZE)) return 0;
  }
  if (fields & DM_DEFAULTSOURCE) {
    const uint16_t source = Get16(dm, kDefaultSource);
    auto* database = dynamic_cast<GFormToTrayDatabase*>(configuration ? configuration->FindByKey(510) : nullptr);
    bool ok = false;
    // With assignments of forms to trays in place, 15 (the form source of the Windows device mode)
    // is the one accepted value. Without them 15 is refused, and the code must be a known bin or
    // media type.
    if (database && database->HasNonDefaultAssignments()) {
      ok = source == 15;
    } else if (source != 15 && services_) {
      ok = services_->HasOSBin(source) || services_->IsKnownMediaType(source);
    }
    if (!ok && !fail(DM_DEFAULTSOURCE)) return 0;
  }
  if (fields & DM_COPIES) {
    auto* range = dynamic_cast<GRangeAttribute*>(configuration ? configuration->FindByKey(199) : nullptr);
    // Without range 199 in the configuration no copy count can be confirmed, so the field is
    // rejected.
    if ((!range || !range->Contains(I16(dm, kCopies))) && !fail(DM_COPIES)) return 0;
  }
  if ((fields & DM_COLOR) && I16(dm, kColor) != 1 && I16(dm, kColor) != 2 && !fail(DM_COLOR)) {
    return 0;
  }
  if (fields & DM_DUPLEX) {
    const int16_t duplex = I16(dm, kDuplex);
    const int16_t mine = I16(buffer_, kOrientation);
    int16_t mapped = -1;
    // The code is translated to the settings' 0, 1 or 2 before the test, because range 203 is kept
    // in those terms. A code outside 1 to 3 stays -1 and is rejected.
    if (duplex == 1) mapped = 0;
    else if (duplex == 2) mapped = mine == 1 ? 2 : 1;
    else if (duplex == 3) mapped = mine == 2 ? 2 : 1;
    auto* range = dynamic_cast<GRangeAttribute*>(configuration ? configuration->FindByKey(203) : nullptr);
    if ((mapped < 0 || !range || !range->Contains(mapped)) && !fail(DM_DUPLEX)) return 0;
  }
  const uint16_t spec = Get16(dm, kSpecVersionAt);
  if (Get16(dm, kSizeAt) > 219 && (spec == 0x400 || spec == 0x401)) {
    if ((fields & DM_COLLATE) && I16(dm, kCollate) != 0) {
      // A collation of 0 passes on any printer; 1 needs configuration attribute 231, and other
      // values are rejected.
      if ((I16(dm, kCollate) != 1 || ValueOr(configuration, 231, 0) == 0) && !fail(DM_COLLATE)) return 0;
    }
    if (fields & DM_FORMNAME) {
      char16_t name[33] = {};
      for (uint32_t i = 0; i < 32; ++i) name[i] = Get16(dm, kFormName + 2 * i);
      // Ends the name within the field even if the sender filled all 32 units.
      name[31] = 0;
      const int32_t angle = I16(dm, kOrientation) == 2 ? 90 : 0;
      if (!CheckFormName(name, GetXResolution(), GetYResolution(), angle)) {
        mask |= DM_FORMNAME;
        return 0;
      }
    }
  }
  return valid;
}

// ------------------------------------------------------------ print quality

int32_t GDevMode::ResolvePrintQuality(MPersistentObject* s, int16_t q, int16_t& x, int16_t& y,
                                      int16_t& identifier) {
  // Turns quality code q into a resolution. Where list 903 exists, the order inside an entry
  // matters: attributes before 902 are conditions on s, 902 must equal q, and those after it are
  // assigned to s. The first entry that fits wins. Without the list, q picks an entry of
  // resolution list 206.
  GConfiguration* configuration = PrinterConfiguration();
  MPersistentObject* qualities = configuration ? configuration->FindByKey(903) : nullptr;
  if (qualities) {
    for (MPersistentObject* entry : Children(qualities)) {
      bool reached = false;
      bool failed = false;
      // Works on copies, so an entry that fails halfway leaves the caller's x, y and identifier
      // unchanged.
      int16_t ex = x, ey = y, eid = identifier;
      std::vector<MPersistentObject*> after;
      for (MPersistentObject* a : Children(entry)) {
        const uint32_t key = a->GetKey();
        // These three may stand before or after 902 and are results, not conditions. Those found
        // after it are also assigned to s.
        if (key == 323 || key == 324 || key == 325) {
          if (a->IsKindOf(GValueAttribute::kClassId)) {
            (key == 323 ? ex : key == 324 ? ey : eid) = static_cast<GValueAttribute*>(a)->GetValue();
          }
          if (reached) after.push_back(a);
          continue;
        }
        if (!reached) {
          if (key == 902) {
            if (!a->IsKindOf(GValueAttribute::kClassId) || static_cast<GValueAttribute*>(a)->GetValue() != q) {
              failed = true;
              break;
            }
            reached = true;
          } else if (ConditionFails(s, a)) {
            failed = true;
            break;
          }
        } else {
          after.push_back(a);
        }
      }
      // An entry without a 902 has no quality code and cannot match.
      if (failed || !reached) continue;
      for (MPersistentObject* a : after) Assign(s, a);
      x = ex;
      y = ey;
      identifier = eid;
      return 1;
    }
    // Once list 903 exists it has the final say; the resolution list is not tried as a substitute.
    return 0;
  }
  if (q < -4 || q > -1) return 0;
  const std::vector<MPersistentObject*> entries =
      Children(configuration ? configuration->FindByKey(206) : nullptr);
  if (entries.empty()) return 0;
  // Codes -4 to -1 become indexes 0 to 3, and a short list uses its last entry: with two entries,
  // -1 gives 3 and is cut to 1.
  size_t index = static_cast<size_t>(q + 4);
  if (index >= entries.size()) index = entries.size() - 1;
  Read(entries[index], 323, x);
  Read(entries[index], 324, y);
  Read(entries[index], 325, identifier);
  return 1;
}

// The reverse of ResolvePrintQuality: finds the code for a resolution under the present settings.
// An entry that fits completely wins; otherwise one that differs only in attributes after 902 is
// accepted and those are assigned to s. quality can be overwritten while entries are tried, so it
// is meaningful only when 1 is returned.
int32_t GDevMode::FindPrintQuality(MPersistentObject* s, int16_t x, int16_t y, int16_t& quality) {
  GConfiguration* configuration = PrinterConfiguration();
  MPersistentObject* qualities = configuration ? configuration->FindByKey(903) : nullptr;
  if (qualities) {
    MPersistentObject* fallback = nullptr;
    for (MPersistentObject* entry : Children(qualities)) {
      bool reached = false;
      bool failed = false;
      bool stoppedAfter = false;
      for (MPersistentObject* a : Children(entry)) {
        const uint32_t key = a->GetKey();
        const bool value = a->IsKindOf(GValueAttribute::kClassId);
        // The resolution must match exactly wherever it stands in the entry; 325 plays no part in
        // the match.
        if (key == 323 || key == 324) {
          if (!value || static_cast<GValueAttribute*>(a)->GetValue() != (key == 323 ? x : y)) {
            failed = true;
            break;
          }
          continue;
        }
        if (key == 325) continue;
        if (!reached) {
          if (key == 902) {
            if (value) quality = static_cast<GValueAttribute*>(a)->GetValue();
            reached = true;
          } else if (ConditionFails(s, a)) {
            failed = true;
            break;
          }
          continue;
        }
        MPersistentObject* mine = s ? s->FindByKey(key) : nullptr;
        if (!mine) continue;
        // Compares just the kinds that Assign can copy, so a difference found here is one the
        // fallback step is able to remove.
        if (mine->IsKindOf(GValueAttribute::kClassId) || mine->IsKindOf(GStringAttribute::kClassId)) {
          if (mine->IsNotEqualTo(a)) {
            failed = true;
            stoppedAfter = true;
            break;
          }
        }
      }
      if (reached && !failed) return 1;
      // A later candidate replaces an earlier one, so the last near match becomes the fallback.
      if (stoppedAfter) fallback = entry;
    }
    if (fallback) {
      bool reached = false;
      for (MPersistentObject* a : Children(fallback)) {
        if (!reached) {
          if (a->GetKey() == 902) {
            if (a->IsKindOf(GValueAttribute::kClassId)) quality = static_cast<GValueAttribute*>(a)->GetValue();
            reached = true;
          }
        } else if (a->GetKey() != 323 && a->GetKey() != 324 && a->GetKey() != 325) {
          Assign(s, a);
        }
      }
      return 1;
    }
    return 0;
  }
  for (MPersistentObject* entry : Children(configuration ? configuration->FindByKey(206) : nullptr)) {
    int16_t code = 0;
    // Without list 903 the first entry with exactly this pair and a 902 supplies the code. An
    // entry lacking 902 is passed over.
    if (ValueOr(entry, 323, -32768) == x && ValueOr(entry, 324, -32768) == y && Read(entry, 902, code)) {
      quality = code;
      return 1;
    }
  }
  return 0;
}

// ------------------------------------------------------------ media-type names

int32_t GDevMode::SourceCodeToName(GConfiguration* configuration, uint16_t code, RWCString& name) {
  // Goes from the mapped code to the source code in the media-type table, and from there to the
  // text that list 193 keeps under it. Codes missing from that table are looked up in an extra
  // mapping built for this call. name changes only on success.
  if (!services_) return 0;
  GResourceMappingList* types = services_->GetMediaTypeMapping();
  if (GResourceMapping* entry = types ? types->FindByMappedCode(code) : nullptr) {
    auto* names = dynamic_cast<MAssociationList*>(configuration ? configuration->FindByKey(193) : nullptr);
    // A temporary key object that serves only to carry the source code into the lookup.
    const GValueAttribute key(entry->GetSourceCode(), 0);
    auto* text = names ? dynamic_cast<GStringAttribute*>(names->FindValue(&key)) : nullptr;
    // A code that is in the table but has no text ends the search; the extra mapping is not
    // consulted.
    if (!text) return 0;
    name = text->GetValue();
    return 1;
  }
  GResourceMappingList extra(0);
  MPersistentObject* group = services_->BuildExtraMediaTypeMapping(extra);
  const std::vector<MPersistentObject*> mappings = Children(&extra);
  // Mappings and texts are parallel lists: the text at position i names the mapping at position i.
  // The bounds test below covers a group with fewer texts than mappings.
  const std::vector<MPersistentObject*> texts = Children(group);
  for (size_t i = 0; i < mappings.size(); ++i) {
    auto* entry = dynamic_cast<GResourceMapping*>(mappings[i]);
    if (!entry || entry->GetMappedCode() != code) continue;
    auto* text = i < texts.size() ? dynamic_cast<GStringAttribute*>(texts[i]) : nullptr;
    if (!text) return 0;
    name = text->GetValue();
    return 1;
  }
  return 0;
}

// The way back from SourceCodeToName: searches list 193 by its texts, then translates the key
// found there into the mapped code, first through the regular table and then through the extra
// mapping. code is left alone when the result is 0.
int32_t GDevMode::NameToSourceCode(GConfiguration* configuration, const RWCString& name,
                                   uint16_t& code) {
  if (!services_) return 0;
  MPersistentObject* names = configuration ? configuration->FindByKey(193) : nullptr;
  for (MPersistentObject* child : Children(names)) {
    auto* association = dynamic_cast<MPersistentAssociation*>(child);
    auto* text = association ? dynamic_cast<GStringAttribute*>(association->GetValueObject()) : nullptr;
    auto* key = association ? dynamic_cast<GValueAttribute*>(association->GetKeyObject()) : nullptr;
    if (!text || !key || !(text->GetValue() == name)) continue;
    GResourceMappingList* types = services_->GetMediaTypeMapping();
    if (GResourceMapping* entry = types ? types->FindBySourceCode(key->GetValue()) : nullptr) {
      code = entry->GetMappedCode();
      return 1;
    }
    GResourceMappingList extra(0);
    services_->BuildExtraMediaTypeMapping(extra);
    if (GResourceMapping* entry = extra.FindBySourceCode(key->GetValue())) {
      code = entry->GetMappedCode();
      return 1;
    }
    // The first association with this name decides. If its key has no mapping, later associations
    // with the same text are not tried.
    return 0;
  }
  return 0;
}
