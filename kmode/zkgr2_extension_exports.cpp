// No extension module is ever loaded in kernel mode: a document there has
// no extensions, whatever the printer has registered. Compiled into
// libZKGR2.so alone, in place of the extension manager's answer.
#include "services/extmgr.h"

namespace zkext {

bool LoadsExtensionModules() { return false; }

}  // namespace zkext
