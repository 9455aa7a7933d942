// The app's drivers: the reference printers of every back end, each
// printer also a printer of the driver's store.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "capabilities.h"

namespace zkapp {

// pcl5, pclxl, ps: as zkprint --backend names them.
extern pappl_pr_driver_t kDrivers[];
extern const int kDriverCount;

// The zkprint program the jobs run: $ZKPRINT_APP_DRIVER, else the one
// beside this program.
std::string DriverProgram();

// The printer of the store a driver's capabilities are asked of.
std::string ReferencePrinter(const std::string& driver);
// The capabilities of a driver, asked once; null when the driver answers
// nothing.
const Capabilities* DriverCapabilities(const std::string& driver);

bool DriverCallback(pappl_system_t* system, const char* driver, const char* uri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void* context);
// A printer made or loaded: its printer in the store.
// The app started as "zkprint-app --add-store-printer NAME DRIVER" adds
// the printer to the store; its exit status.
constexpr const char* kAddStorePrinter = "--add-store-printer";
int AddStorePrinter(const std::string& name, const std::string& driver);
void CreateCallback(pappl_printer_t* printer, void* context);

// The printer's defaults written into the store's default device mode of
// its printer, so that zkprint and the sheets start from them; false when
// they could not be.
bool StoreDefaults(pappl_printer_t* printer);
// "zkprint-app --set-store-defaults NAME FILE" makes the device mode in
// FILE the default of the store's printer NAME; its exit status.
constexpr const char* kSetStoreDefaults = "--set-store-defaults";
int SetStoreDefaults(const std::string& name, const std::string& devmodeFile);
// Defaults changed through IPP or the web page reach the store.
void EventCallback(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
                   void* context);

}  // namespace zkapp
