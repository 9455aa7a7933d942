// The strings of the option-conflict rules: their questions, notices and
// tips, for the resource module (and the tests' one).
#pragma once

#include <initializer_list>

#include "platform/ui/uires.h"

namespace zkres {

// Holds a fixed table of message texts keyed by numeric id and copies its rows into a resource
// writer that the caller supplies. AddRuleStrings walks the table from top to bottom and passes
// each id and text to the writer, leaving out the ids the caller lists. Nothing here changes at
// run time, so the only state touched is the writer's.
struct RuleString {
  WORD id;
  // Points at a string literal in the table below, which lives as long as the program, so nobody
  // frees it.
  const char16_t* text;
};

// Rows are found by id, not by position, so a new row can go anywhere, but its id must not repeat
// one already here. Two ids may share a text, as 5163 and 5166 do. Long texts are split into
// adjacent literals that the compiler joins, so the space between words has to stay inside one of
// the pieces.
inline constexpr RuleString kRuleStrings[] = {
    {5101, u"The \"Print on Both Sides\" (duplexing) feature is not available with the paper type you selected."},
    {5105, u"The selected tray is incompatible with the currently selected paper type."},
    {5106, u"The selected tray is incompatible with the currently selected paper size."},
    {5108, u"To use this feature, set \"% of Normal Size\" to 100 (see \"Effects\" tab)."},
    {5109, u"To use this feature, set \"Pages Per Sheet\" to 1 (see \"Finishing\" tab)."},
    {5112, u"This feature is not available with the currently selected paper type (see \"Paper\" tab)."},
    {5115, u"To use this feature, set the \"Booklet Printing\" option to Off (see \"Finishing\" tab)."},
    {5116, u"To use this feature, set the paper size to Letter or A4 (see \"Paper\" tab)."},
    {5117, u"To use this feature, turn off the \"Staple\" option (see \"Finishing\" tab)."},
    {5119, u"This feature is not available with the media type selected."},
    {5135, u"To use this feature, turn off the \"Print Document On:\" option (see \"Effects\" tab)."},
    {5136, u"These options were automatically set to match your printer's configuration. \nClick the \"Update Now\" "
           u"button to reload these settings."},
    {5137, u"This feature is not available because you do not have permission \nto save system settings on this "
           u"computer."},
    {5144, u"The configuration settings cannot be updated automatically because \nbidirectional communication is "
           u"not available now."},
    {5153, u"To use this feature, turn off the \"Send Page as Raster\" option."},
    {5161, u"This option is enabled when the \"Symmetrical Margins\" option is not selected."},
    {5162, u"This option is enabled when the \"Emulate Tonerline Margins\" option is not selected."},
    {5163, u"In order to use this feature, choose a source tray different from first page."},
    {5164, u"In order to use this feature, choose a source tray different from other page."},
    {5166, u"In order to use this feature, choose a source tray different from first page."},
    {5301, u"Although your document will be formatted for the paper size indicated, it will be printed \non the paper "
           u"size specified on the \"Effects\" tab."},
    {5305, u"Provides same print quality as the Normal mode but with longer dry time. This ensures the ink dries "
           u"completely before stacking the next page. Recommended mode if you are not attending to the print job."},
    {5307, u"To use this feature, set the \"Booklet Printing\" option to Off (see \"Finishing\" tab). \nAlso, you may "
           u"need to select an output bin other than \"Booklet Bin\" (see \"Destination\" tab)."},
    {5308, u"Prints up to 50% faster than Normal mode with comparable output for color documents. Uses less ink and "
           u"only available for printing on plain paper."},
    {5309, u"This feature was set and locked by the administrator."},
    {11013, u"This feature is always selected with the currently selected paper size (see \"Paper\" tab)."},
    {13706, u"Ensure media is flat (not curled) before loading into the tray."},
};

// Every rule string but those the writer already has.
inline void AddRuleStrings(zkui::ResourceWriter& writer, std::initializer_list<WORD> skip = {}) {
  // With the default empty skip list every row is added. An id in skip that matches no row has no
  // effect.
  for (const RuleString& s : kRuleStrings) {
    bool skipped = false;
    // The OR keeps an earlier match: with skip {5117, 5309}, row 5117 matches first and stays
    // skipped after the comparison with 5309 fails.
    for (WORD id : skip) skipped = skipped || id == s.id;
    if (!skipped) writer.AddString(s.id, s.text);
  }
}

}  // namespace zkres
