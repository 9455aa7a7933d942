// A page module that lacks one entry of the UI_* interface.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) uint32_t UI_INTERFACEVERSION() { return 2; }
__attribute__((visibility("default"))) uint16_t UI_INITIALIZE(void*, uint32_t) { return 1; }
__attribute__((visibility("default"))) uint16_t UI_DESTROY(void*) { return 0; }
__attribute__((visibility("default"))) uint16_t UI_CONFIGTOSETTINGS(void*) { return 0; }

}
