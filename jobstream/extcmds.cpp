// The command classes the extension manager answers with at page
// boundaries: a command composite, and pass-through commands that own a
// copy of an extension's bytes.
#include "jobstream/cmdcomp.h"
#include "jobstream/passthru.h"
#include "services/extmgr.h"

namespace {

GCommand* MakeComposite() { return new GCommandComposite(0); }

GCommand* MakePassThrough(const uint8_t* data, uint16_t length, uint16_t language) {
  auto* command = new GPassThroughCommand(data, length, language, 0);
  if (command->CopyData() == 1) return command;
  delete command;
  return nullptr;
}

const GExtensionCommandRegistration registration({&MakeComposite, &MakePassThrough});

}  // namespace
