// The PostScript variant of the reference printer: the same printer node,
// PJL and settings, with the PostScript back end (GPostScript) in place of
// the PCL 5 one.
#pragma once

#include <cstdint>

class GConfiguration;
class GPeripheral;

namespace zkmodel {

// The back end's name, which PJL enters as the job's language.
constexpr const char* kPostScriptBackEndName = "POSTSCRIPT";

// Makes the reference back-end configuration over for PostScript: media
// positions for the trays (85; manual feed as -3), the page strings of the
// colour-table bytes (537 and 533) and the setup strings (607 and 609). The
// form map (192) and the dither matrices (330) stay as they are.
void AdaptToPostScript(GConfiguration* configuration);

// The PostScript back end (member 101 of the printer node) named
// kPostScriptBackEndName, with configuration (adapted) as its own part.
GPeripheral* MakePostScriptBackEnd(GConfiguration* configuration);

// A PostScript back end's configuration as the model holds it; the
// caller owns it.
GConfiguration* BuildPostScriptBackEndConfiguration();

}  // namespace zkmodel
