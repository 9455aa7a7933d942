// A job's document through the driver: each job runs zkprint in a process
// of its own, whose output goes to the device as it is made.
#pragma once

#include <pappl/pappl.h>

#include "joboptions.h"

namespace zkapp {

// What the zkprint at hand takes (asked once, from its --help).
const DriverFeatures& DriverTakes();

// The printer's defaults, as the settings of a job that asks for nothing.
JobSettings DefaultSettings(pappl_printer_t* printer);

// The formats zkprint reads, each a filter to the printer's format.
void AddFilters(pappl_system_t* system);

// application/octet-stream: the bytes as they came.
bool PrintRaw(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// PWG and Apple raster, which PAPPL hands over a line at a time: the
// pages go to zkprint as a PWG raster stream.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace zkapp
