// The strings of the Color page, its Manual Color Options dialog and the
// Quick Sets, for the resource module: the captions of the colour setting,
// the names of the model's colour maps and Quick Sets, and the Quick Sets'
// questions and refusals.
#pragma once

#include "platform/ui/uires.h"

namespace zkres {

struct ColorString {
  WORD id;
  const char16_t* text;
};

inline constexpr ColorString kColorStrings[] = {
    {11012, u"There are too many quicksets defined.  Please delete some before adding new ones."},
    {11052, u" Factory Defaults"},
    {11053, u"A Quick Set with that name already exists.  \nDo you want to replace it with the current settings?"},
    {11054, u"A Quick Set with that name already exists and cannot \nbe replaced.  Please use another name."},
    {11360, u"This is the \"Automatic\" Huewise setting"},
    {11361, u"This is a \"Custom\" Huewise setting"},
    {11370, u"Vivid Color"},
    {11371, u"Screen Match"},
    {11372, u"Photo Enhanced"},
    {11380, u"Photo"},
    {11381, u"Draft"},
};

inline void AddColorStrings(zkui::ResourceWriter& writer) {
  for (const ColorString& s : kColorStrings) writer.AddString(s.id, s.text);
}

}  // namespace zkres
