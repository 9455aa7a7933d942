// The strings of the Paper page, its Custom Paper Size dialog, the media
// types and the NT Forms page's form-to-tray assignments, for the
// resource module (and the tests' one). The media names are the maker's.
#pragma once

#include "platform/ui/uires.h"

namespace zkres {

// Holds the paper texts as pairs of id and text, which AddPaperStrings adds to the caller's writer
// along with the module's other strings. The ids share one number space with the other string
// tables, so a new row needs an id that none of them uses.
struct PaperString {
  WORD id;
  const char16_t* text;
};

// The ids have gaps, for instance between 11101 and 11104, so a text cannot be found by counting
// rows. The pieces 11020 to 11022 carry their own leading space, and 11020 a trailing one as well,
// so they can be joined to numbers directly. Adjacent literals, as in 11014, form one string.
inline constexpr PaperString kPaperStrings[] = {
    {11002, u"&Use Inches"},
    {11003, u"&Use Millimeters"},
    {11007, u"This is a standard paper name used by the operating system. Please use another name."},
    {11008, u"A custom paper already exists with that name.  Do you want to replace the existing item?"},
    {11009, u"A custom paper already exists with that name.  Please choose another name."},
    {11010, u"There are too many custom papers defined.  Please delete some before adding new ones."},
    {11011, u"Custom Paper Problem"},
    {11014, u"The paper size you selected will require setting \"% of Normal Size\" to 100 and \"Pages Per "
            u"Sheet\" to 1.\nContinue?"},
    {11020, u" by "},
    {11021, u" mm."},
    {11022, u" inches"},
    {11023, u"All Pages"},
    {11024, u"First Page"},
    {11025, u"Other Pages"},
    {11026, u"Save"},
    {11027, u"Rename"},
    {11028, u"Delete"},
    {11029, u"Untitled"},
    {11098, u"Back Cover"},
    {11101, u"Plain Paper"},
    {11104, u"Transparency"},
    {11106, u"Letterhead"},
    {11107, u"Labels"},
    {11124, u"Quorel Bright White"},
    {11125, u"Brantis Premium"},
    {11126, u"Lumeno Coated"},
    {11127, u"Vespin Photo Matte"},
    {11128, u"Tarvik Photo Glossy"},
    {11129, u"Clarent Transparency"},
    {11130, u"Folvane Heavy"},
    {11131, u"Folmira Brochure"},
    {11133, u"Opalise Iron-On"},
    {11134, u"Sorvent Colored"},
    {11135, u"Sorvella Transparency"},
    {11136, u"Mirtal Letterhead"},
    {11137, u"Mirdon Labels"},
    {11138, u"Pextrin Card Stock"},
    {11909, u"For Your Information"},
    {11913, u"Unspecified"},
    {13600, u"Are you sure you want to delete the selected item?"},
    {13601, u"Warning"},
};

inline void AddPaperStrings(zkui::ResourceWriter& writer) {
  // Only adds to the writer; the caller decides when the resource is complete and takes its bytes.
  for (const PaperString& s : kPaperStrings) writer.AddString(s.id, s.text);
}

}  // namespace zkres
