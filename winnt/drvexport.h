// The driver's services for its extensions, as plain C names: both
// rendering libraries export the same four. Included by exactly one source
// file of each library (its *_exports.cpp), which defines ZK_DRV_EXPORT.
#pragma once

#include "services/extmgr.h"

ZK_DRV_EXPORT uint16_t ZKDrv_QueryInterface(uint32_t version, ZKDrvServices* table) {
  return zkext::DriverQueryInterface(version, table);
}

ZK_DRV_EXPORT uint16_t ZKDrv_GetValue(uint32_t valueId, uint16_t* out, void* manager) {
  return zkext::GetValue(valueId, out, manager);
}

ZK_DRV_EXPORT uint16_t ZKDrv_GetExtSettings(void* buffer, uint32_t length, const char* name,
                                            void* manager) {
  return zkext::GetExtSettings(buffer, length, name, manager);
}

ZK_DRV_EXPORT uint16_t ZKDrv_SetExtSettings(const void* data, uint32_t length, const char* name,
                                            void* manager) {
  return zkext::SetExtSettings(data, length, name, manager);
}
