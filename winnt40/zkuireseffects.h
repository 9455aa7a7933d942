// The strings of the Effects page and of Watermark Details (13600 and 13601
// stand with the paper strings), for the
// resource module (and the tests' one).
#pragma once

#include "platform/ui/uires.h"

namespace zkres {

// Holds the texts for the Effects page and Watermark Details as pairs of id and text, which
// AddEffectsStrings copies into the writer that the resource module is building. Texts are found
// by id, so a row may move but its id has to stay.
struct EffectsString {
  WORD id;
  const char16_t* text;
};

// The leading spaces in 11060 and 11072 are part of the text. Numbers such as 11077 are stored as
// strings too. 11617 has the same words as the caption of check box 6024 in the dialog template.
inline constexpr EffectsString kEffectsStrings[] = {
    {11060, u" (none)"},
    {11061, u"Regular"},
    {11062, u"Bold"},
    {11063, u"Italic"},
    {11064, u"Bold Italic"},
    {11067, u"Gray"},
    {11072, u" #"},
    {11074, u"Confidential"},
    {11075, u"Draft"},
    {11076, u"SAMPLE"},
    {11077, u"150"},
    {11078, u"90"},
    {11079, u"140"},
    {11080, u"220"},
    {11081, u"You cannot add a new watermark because the list is full.  You may edit existing watermarks, or you "
            u"may delete unused ones to make more room."},
    {11083, u"Red"},
    {11084, u"Yellow"},
    {11085, u"Green"},
    {11086, u"Cyan"},
    {11087, u"Blue"},
    {11088, u"Magenta"},
    {11089, u"Lightest"},
    {11090, u"Very Light"},
    {11091, u"Light"},
    {11092, u"Medium Light"},
    {11093, u"Medium"},
    {11094, u"Medium Dark"},
    {11095, u"Dark"},
    {11096, u"Very Dark"},
    {11097, u"Darkest"},
    {11617, u"&Print Document On:"},
    {13602, u"That item can't be added because the name is either reserved, in use or zero-length."},
};

inline void AddEffectsStrings(zkui::ResourceWriter& writer) {
  for (const EffectsString& s : kEffectsStrings) writer.AddString(s.id, s.text);
}

}  // namespace zkres
