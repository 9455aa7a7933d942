/*
 * Describes the three reference drivers to PAPPL and keeps zkprint's printer store in step with
 * PAPPL's printers. Find installs a driver's reference printer, reads its capabilities once and
 * caches them, and DriverCallback turns them into PAPPL's driver data. CreateCallback adds a new
 * printer to the store, and StoreDefaults writes its defaults there whenever they have changed.
 * Both start this same program again with a subcommand, which main passes to AddStorePrinter or
 * SetStoreDefaults in the child process.
 */
#include "printers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <map>
#include <memory>
#include <mutex>

#include "jobs.h"
#include "process.h"
#include "joboptions.h"
#include "model/install.h"
#include "model/refmodel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"

namespace zkapp {

// The first field is the key that KindOf and ReferencePrinter compare, and that zkprint gets as
// its --backend. A new entry needs a case in both functions, or it is treated as PCL 5, and a
// higher kDriverCount.
pappl_pr_driver_t kDrivers[] = {
    {"pcl5", "ZK Colour Inkjet PCL 5", nullptr, nullptr},
    {"pclxl", "ZK Colour Inkjet PCL XL", nullptr, nullptr},
    {"ps", "ZK Colour Inkjet PostScript", nullptr, nullptr},
};
const int kDriverCount = 3;

namespace {

zkmodel::BackEndKind KindOf(const std::string& driver) {
  if (driver == "pclxl") return zkmodel::BackEndKind::kPclXL;
  if (driver == "ps") return zkmodel::BackEndKind::kPostScript;
  return zkmodel::BackEndKind::kPcl5;
}

// zkprint installs a back end's reference printer, with its driver, on
// first use: asking it for the capabilities does that.
bool InstallReference(const std::string& driver) {
  // Only the exit status matters here; the capabilities themselves are read by ReadCapabilities.
  return RunProgram({DriverProgram(), "--capabilities", "--backend", driver}) == 0;
}

// The printer has no panel: identifying it is a line in its log.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "");
}

struct Driver {
  // Null until they have been read successfully. DriverCallback gives PAPPL pointers to the
  // strings inside, so they must not change afterwards.
  std::unique_ptr<Capabilities> capabilities;
  std::vector<std::string> backCovers;  // the back-cover keywords: none, first, the trays
};

// Guards g_drivers, whose entries are filled on first use by whichever thread asks first.
std::mutex g_lock;
std::map<std::string, Driver> g_drivers;

const Driver* Find(const std::string& name) {
  // Held through the installation too, so a second caller waits for the first instead of starting
  // another. The pointer returned stays good after the lock is released, because a map does not
  // move its entries and none is erased.
  std::lock_guard<std::mutex> lock(g_lock);
  Driver& driver = g_drivers[name];
  if (!driver.capabilities) {
    auto capabilities = std::make_unique<Capabilities>();
    // On failure the entry stays without capabilities and the next call tries again. Reading into
    // a local object keeps a half-filled one out of the cache.
    if (!InstallReference(name) ||
        !ReadCapabilities(zkwin::Utf8ToUtf16(ReferencePrinter(name)), *capabilities)) {
      return nullptr;
    }
    driver.capabilities = std::move(capabilities);
    driver.backCovers = {"none", "first"};
    // Trays go by the driver's own names here, not by the IPP keywords that DriverCallback lists
    // as media sources.
    for (const Choice& source : driver.capabilities->sources) driver.backCovers.push_back(source.driverName);
  }
  return &driver;
}

}  // namespace

std::string DriverProgram() {
  // A set and non-empty variable wins. Otherwise it is the zkprint beside this program: for
  // /opt/zk/bin/zkprint-app that is /opt/zk/bin/zkprint.
  if (const char* program = getenv("ZKPRINT_APP_DRIVER"); program && *program) return program;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "zkprint").string();
}

// The store's name for the printer that comes with a driver. StoreDefaults and CreateCallback
// compare with it to leave those printers alone.
std::string ReferencePrinter(const std::string& driver) {
  if (driver == "pclxl") return "Reference PCL XL Printer";
  if (driver == "ps") return "Reference PostScript Printer";
  return "Reference Printer";
}

// The result belongs to the cache and must not be freed; null when the driver could not be
// installed or read.
const Capabilities* DriverCapabilities(const std::string& driver) {
  const Driver* found = Find(driver);
  return found ? found->capabilities.get() : nullptr;
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void*) {
  const Driver* driver = Find(driverName);
  if (!driver) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "The driver '%s' answers no capabilities.", driverName);
    return false;
  }
  const Capabilities& caps = *driver->capabilities;
  // Copies the description from the table, cut to the field's size if it is too long.
  for (const pappl_pr_driver_t& known : kDrivers) {
    if (std::string(known.name) == driverName) {
      snprintf(data->make_and_model, sizeof data->make_and_model, "%s", known.description);
    }
  }
  // Every format goes through zkprint; what is left is sent as it is.
  data->format = "application/octet-stream";
  data->printfile_cb = PrintRaw;
  // These five serve one raster job in turn: start job, then for each page its start, lines and
  // end, then end job. The job's data pointer carries the state between them.
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = RasterEndJob;
  data->identify_cb = Identify;
  data->identify_supported = data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->has_supplies = true;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ENVELOPE;
  data->ppm = 10;
  // Zero colour pages a minute goes with a printer that has no colour, in line with the modes and
  // raster types below.
  data->ppm_color = caps.color ? 8 : 0;
  data->color_supported = caps.color ? PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME
                                     : PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = caps.color ? PAPPL_COLOR_MODE_AUTO : PAPPL_COLOR_MODE_MONOCHROME;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                       (caps.color ? PAPPL_PWG_RASTER_TYPE_SRGB_8 : PAPPL_PWG_RASTER_TYPE_NONE);
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->orient_default = IPP_ORIENT_NONE;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->duplex = caps.duplex ? PAPPL_DUPLEX_NORMAL : PAPPL_DUPLEX_NONE;
  data->sides_supported = caps.duplex ? PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                            PAPPL_SIDES_TWO_SIDED_SHORT_EDGE
                                      : PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->num_resolution = 0;
  // Resolutions beyond PAPPL's limit are dropped.
  for (const auto& [x, y] : caps.resolutions) {
    if (data->num_resolution == PAPPL_MAX_RESOLUTION) break;
    data->x_resolution[data->num_resolution] = x;
    data->y_resolution[data->num_resolution++] = y;
  }
  // The last resolution kept becomes the default: with 300 and then 600 in the list, it is 600.
  if (data->num_resolution > 0) {
    data->x_default = data->x_resolution[data->num_resolution - 1];
    data->y_default = data->y_resolution[data->num_resolution - 1];
  }
  data->num_media = 0;
  for (const Paper& paper : caps.papers) {
    // PAPPL's data holds the pointer, not a copy of the keyword. That works because the cached
    // capabilities stay for the life of the process. The sources, types and bins below rely on the
    // same.
    if (data->num_media < PAPPL_MAX_MEDIA) data->media[data->num_media++] = paper.keyword.c_str();
  }
  data->num_source = 0;
  for (const Choice& source : caps.sources) {
    if (data->num_source < PAPPL_MAX_SOURCE) data->source[data->num_source++] = source.keyword.c_str();
  }
  data->num_type = 0;
  for (const Choice& type : caps.types) {
    if (data->num_type < PAPPL_MAX_TYPE) data->type[data->num_type++] = type.keyword.c_str();
  }
  data->num_bin = 0;
  for (const Choice& bin : caps.bins) {
    if (data->num_bin < PAPPL_MAX_BIN) data->bin[data->num_bin++] = bin.keyword.c_str();
  }
  data->bin_default = 0;
  // The first paper in the first tray, unless told otherwise.
  const Paper& first = caps.papers.front();
  data->media_default.size_width = first.width;
  data->media_default.size_length = first.length;
  snprintf(data->media_default.size_name, sizeof data->media_default.size_name, "%s", first.keyword.c_str());
  if (!caps.sources.empty()) {
    snprintf(data->media_default.source, sizeof data->media_default.source, "%s", caps.sources.front().keyword.c_str());
  }
  if (!caps.types.empty()) {
    snprintf(data->media_default.type, sizeof data->media_default.type, "%s", caps.types.front().keyword.c_str());
  }
  // Set before the loop below, which copies media_default into every tray with these margins.
  data->left_right = data->bottom_top = 0;
  data->media_default.left_margin = data->media_default.right_margin = data->left_right;
  data->media_default.top_margin = data->media_default.bottom_margin = data->bottom_top;
  // Each tray starts with the default paper and differs only in its source name.
  for (int i = 0; i < data->num_source; ++i) {
    data->media_ready[i] = data->media_default;
    snprintf(data->media_ready[i].source, sizeof data->media_ready[i].source, "%s", data->source[i]);
  }
  data->num_vendor = 0;
  // Handed to the caller at the end and so not deleted here. VendorValue and DefaultSettings look
  // up its "-default" values later.
  ipp_t* attrs = ippNew();
  for (const VendorAttribute& vendor : VendorAttributes()) {
    const std::string name = vendor.name;
    // The name is listed for PAPPL as a vendor attribute; the branches below choose the value type
    // from the first keyword.
    data->vendor[data->num_vendor++] = vendor.name;
    if (vendor.keywords.empty()) {
      // Free text has an empty default and no list of supported values.
      ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, (name + "-default").c_str(), nullptr, "");
    } else if (std::string(vendor.keywords.front()) == "boolean") {
      ippAddBoolean(attrs, IPP_TAG_PRINTER, (name + "-default").c_str(), 0);
      ippAddBoolean(attrs, IPP_TAG_PRINTER, (name + "-supported").c_str(), 1);
    } else if (std::string(vendor.keywords.front()) == "integer") {
      std::vector<int> nup = caps.nup;
      // One page per sheet is the default, so it has to be among the supported values: {2, 4}
      // becomes {1, 2, 4}, and an empty list becomes {1}. The change is made on a copy, as the
      // cached list is shared.
      if (nup.empty() || nup.front() != 1) nup.insert(nup.begin(), 1);
      ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (name + "-default").c_str(), 1);
      ippAddIntegers(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (name + "-supported").c_str(),
                     static_cast<int>(nup.size()), nup.data());
    } else {
      std::vector<const char*> words(vendor.keywords.begin(), vendor.keywords.end());
      // This attribute's choices depend on the driver's trays, so the cached list replaces the
      // fixed keywords. Its first word, "none", becomes the default.
      if (name == "zk-back-cover") {
        words.clear();
        for (const std::string& word : driver->backCovers) words.push_back(word.c_str());
      }
      // The first keyword is the default, so the order of the keywords in VendorAttributes
      // matters.
      ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-default").c_str(), nullptr, words.front());
      ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (name + "-supported").c_str(),
                    static_cast<int>(words.size()), nullptr, words.data());
    }
  }
  // What IPP Everywhere asks every printer to say: the driver chooses the
  // rendering, and takes no attributes for single pages.
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  static const char* const kOverrides[] = {"document-number", "pages"};
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  *attributes = attrs;
  return true;
}

// Runs in a child process started by CreateCallback. The driver's short name is turned into its
// model name, and the result is an exit status, 0 for success.
int AddStorePrinter(const std::string& name, const std::string& driver) {
  return zkmodel::AddPrinter(zkwin::Utf8ToUtf16(name), zkwin::Utf8ToUtf16(zkmodel::ModelName(KindOf(driver))),
                             u"FILE:")
             ? 0
             : 1;
}

// Runs in a child process started by StoreDefaults, and puts the saved DEVMODE into the printer's
// record. Returns an exit status, 0 only when the record was written and the transaction
// committed.
int SetStoreDefaults(const std::string& name, const std::string& devmodeFile) {
  std::ifstream in(devmodeFile, std::ios::binary);
  std::vector<uint8_t> devmode((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string wide = zkwin::Utf8ToUtf16(name);
  HANDLE printer = nullptr;
  // A missing or empty file gives an empty vector and stops here before the printer is opened, so
  // there is no handle to close.
  if (devmode.empty() || !OpenPrinterW(wide.data(), &printer, nullptr)) return 1;
  bool ok = false;
  {
    // The printer's record is read and written back in one update.
    zkspool::Transaction transaction(true);
    // The lambda is the query for the printer's level 2 record: it fills a buffer of the size
    // given and reports the size needed.
    std::vector<uint8_t> block = zkspool::SpoolerRecord([printer](uint8_t* b, DWORD size, DWORD* needed) {
      return GetPrinterW(printer, 2, b, size, needed);
    });
    // A block too small for the structure means that the query gave no record, and ok stays false.
    if (block.size() >= sizeof(PRINTER_INFO_2W)) {
      auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
      // The record points into the devmode vector, which therefore has to live until SetPrinterW
      // has returned.
      info->pDevMode = reinterpret_cast<DEVMODEW*>(devmode.data());
      info->pSecurityDescriptor = nullptr;
      // The commit is reached only when the write succeeded.
      ok = SetPrinterW(printer, 2, block.data(), 0) != FALSE && transaction.Commit();
    }
  }
  ClosePrinter(printer);
  return ok ? 0 : 1;
}

namespace {

// Held by StoreDefaults while it compares and while both child programs run, so that two saves of
// one printer do not use the same file at once.
std::mutex g_storeLock;

// The defaults a job of the printer's zkprint must be able to override:
// those zkprint's options name both ways (a paper, a type, a tray, one or
// two sides, a quality, an orientation). The rest (colour, watermark, booklet
// ...) have no option that turns them off, so a job could not ask for
// less than the store's default.
JobSettings StorableDefaults(const JobSettings& all) {
  // Fields that are not copied keep their initial values, which ask for the printer's default and
  // so should put no option on the command line.
  JobSettings kept;
  kept.media = all.media;
  kept.mediaWidth = all.mediaWidth;
  kept.mediaLength = all.mediaLength;
  kept.mediaType = all.mediaType;
  kept.mediaSource = all.mediaSource;
  kept.sides = all.sides;
  kept.quality = all.quality;
  kept.orientation = all.orientation;
  return kept;
}

}  // namespace

// Turns the printer's defaults into a zkprint command line, has zkprint save the matching DEVMODE
// to a file, and has a second process put that into the store. Called on every state save and on a
// configuration change, so the usual case is that nothing has changed. Reference printers are left
// out and give false.
bool StoreDefaults(pappl_printer_t* printer) {
  const std::string name = papplPrinterGetName(printer);
  const std::string driver = papplPrinterGetDriverName(printer);
  const Capabilities* caps = DriverCapabilities(driver);
  if (!caps || name == ReferencePrinter(driver)) return false;
  std::vector<std::string> words = {DriverProgram(), "--printer", name};
  std::string error;
  if (!JobArguments(StorableDefaults(DefaultSettings(printer)), *caps, DriverTakes(), words, error)) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The defaults do not reach the store: %s.", error.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(g_storeLock);
  // The web page changes the defaults without telling: every save asks,
  // and only a change is written.
  static std::map<int, std::vector<std::string>> stored;
  // A printer not seen since the server started has an empty entry, which cannot equal words, so
  // its defaults are written once in every run of the server.
  if (stored[papplPrinterGetID(printer)] == words) return true;
  // Copied before the file arguments are added, because the next call compares a command line
  // without them.
  const std::vector<std::string> asked = words;
  // The printer's id keeps the files apart: printer 3 uses defaults-3.devmode. main sets the
  // variable at startup, and getenv must not return null here.
  const std::string file = std::string(getenv("ZKPRINT_APP_STATE")) + "/defaults-" + std::to_string(papplPrinterGetID(printer)) + ".devmode";
  words.insert(words.end(), {"--save-devmode", file});
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // The second program runs only if the first one succeeded, since it reads the file that the
  // first one writes.
  const bool ok = RunProgram(words) == 0 && RunProgram({self, kSetStoreDefaults, name, file}) == 0;
  // Removed whether or not the steps worked; the error code keeps a missing file from throwing.
  std::filesystem::remove(file, ec);
  // Only a success is remembered, so a failed write is tried again at the next save.
  if (ok) stored[papplPrinterGetID(printer)] = asked;
  std::string line;
  for (const std::string& word : words) line += " " + word;
  papplLogPrinter(printer, ok ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_ERROR, "%s the defaults in the store:%s",
                  ok ? "Keeping" : "Cannot keep", line.c_str());
  return ok;
}

void EventCallback(pappl_system_t*, pappl_printer_t* printer, pappl_job_t*, pappl_event_t event, void*) {
  // Events without a printer, or without the configuration bit among those set, leave the store as
  // it is.
  if (!printer || !(event & PAPPL_EVENT_PRINTER_CONFIG_CHANGED)) return;
  // PAPPL tells after it lets the printer go: the store is written before
  // the change is answered, so a server shut down next has kept it.
  StoreDefaults(printer);
}

void CreateCallback(pappl_printer_t* printer, void*) {
  const std::string name = papplPrinterGetName(printer);
  const std::string driver = papplPrinterGetDriverName(printer);
  const Capabilities* caps = DriverCapabilities(driver);
  if (!caps) return;
  // The inks of a colour or a black inkjet, their levels unknown: the
  // device tells nothing back.
  pappl_supply_t inks[4] = {};
  // Black comes first, so that a count of 1 for a printer without colour takes black alone. The
  // names below follow the same order.
  const pappl_supply_color_t colors[4] = {PAPPL_SUPPLY_COLOR_BLACK, PAPPL_SUPPLY_COLOR_CYAN, PAPPL_SUPPLY_COLOR_MAGENTA,
                                          PAPPL_SUPPLY_COLOR_YELLOW};
  const char* const names[4] = {"Black Ink", "Cyan Ink", "Magenta Ink", "Yellow Ink"};
  const int count = caps->color ? 4 : 1;
  for (int i = 0; i < count; ++i) {
    inks[i].color = colors[i];
    snprintf(inks[i].description, sizeof inks[i].description, "%s", names[i]);
    inks[i].is_consumed = true;
    inks[i].level = -1;
    inks[i].type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
  }
  // Set for reference printers as well, which is why it comes before the return below.
  papplPrinterSetSupplies(printer, count, inks);
  if (name == ReferencePrinter(driver)) return;
  // The printer's own settings live in the store under its name, with the
  // driver zkprint installed.
  HANDLE open = nullptr;
  std::u16string wide = zkwin::Utf8ToUtf16(name);
  // A printer that opens is already in the store under this name and keeps its settings there;
  // only an unknown one is added.
  if (OpenPrinterW(wide.data(), &open, nullptr)) {
    ClosePrinter(open);
    return;
  }
  // A process of its own: the driver objects this one keeps for the
  // capability queries are not handed to the new printer.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // main expects exactly these three arguments after the program's path. A failure is only logged:
  // the PAPPL printer exists by now and stays.
  if (RunProgram({self, kAddStorePrinter, name, driver}) != 0) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Cannot add the printer to the store %s.",
                    getenv("ZKPRINT_STORE"));
  }
}

}  // namespace zkapp
