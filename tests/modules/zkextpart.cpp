// A page module that lacks one entry of the UI_* interface.
#include <cstdint>

// The sheet data is only passed through.
struct GUIData;

extern "C" {

__attribute__((visibility("default"))) uint32_t UI_INTERFACEVERSION() { return 2; }
__attribute__((visibility("default"))) uint16_t UI_INITIALIZE(GUIData*, uint32_t) { return 1; }
__attribute__((visibility("default"))) uint16_t UI_DESTROY(GUIData*) { return 0; }
__attribute__((visibility("default"))) uint16_t UI_CONFIGTOSETTINGS(GUIData*) { return 0; }

}
