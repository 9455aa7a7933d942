/*
 * Gives the peripheral its output channel when a document starts, either the one the command
 * already carries or a new one from the provider registry, which is then opened with the document
 * data.
 */
#include "jobstream/docchan.h"

#include "jobstream/doccmd.h"
#include "persist/outchan.h"
#include "config/periph.h"
#include "services/provreg.h"

uint16_t GTakeDocumentChannel(GPeripheral& peripheral, GDocumentStart& command) {
  if (GOutputChannel* carried = command.GetChannel()) {
    // A carried channel is handed over without ownership and is not opened here.
    peripheral.SetOutputChannel(carried, false);
    return 0;
  }
  GProviderRegistry* registry = GetProviderRegistry();
  GOutputChannel* channel =
      registry ? registry->OpenChannel(command.GetServices(), command.GetOutputName(), 0) : nullptr;
  // A channel that is not usable stays owned until the abort that follows.
  peripheral.SetOutputChannel(channel, true);
  if (!channel || !channel->IsUsable()) return kGNoChannel;
  command.SetChannel(channel);
  return channel->Open(command.GetDocumentData());
}
