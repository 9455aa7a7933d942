// The job-hook link: the maker's job-hook library hears of each job a
// device context prints, its pages and its end.
#include <cstring>
#include <new>

#include "platform/ui/printdc.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "services/jobhook.h"
#include "services/svctree.h"
#include "winnt40/ntuidoc.h"

namespace {

// Only the upper half goes into the job record: 0x40002 shifted right by 16 gives 4.
constexpr uint32_t kFrameworkVersion = 0x40002;
constexpr uint32_t kFrameworkVersion2 = 0x10008;

}  // namespace

// Frees the library object without calling EndJob, so a job should be closed by End or Abort
// first.
GJobHookLink::~GJobHookLink() { delete library_; }

// The record must have room for kRecordSize bytes. It is cleared first, so all bytes not set below
// are 0.
void GJobHookLink::FillJobRecord(uint8_t* record, MPersistentObject* settings, MPersistentObject* configuration) {
  std::memset(record, 0, kRecordSize);
  zkdm::Put32(record, 4, 4);
  zkdm::Put16(record, 8, static_cast<uint16_t>(kFrameworkVersion >> 16));
  MPersistentObject* job = settings ? settings->FindByKey(364) : nullptr;
  zkdm::Put16(record, 10, static_cast<uint16_t>(zksvc::ValueOr(job, 291, 1)));
  zkdm::Put16(record, 12, static_cast<uint16_t>(zksvc::ValueOr(configuration, 434, 2)));
  zkdm::Put32(record, 28, kFrameworkVersion2);
}

// Sets the rule the other methods rely on: library_ is not null only while a job is open. Missing
// services, exhausted memory or a refused BeginJob each leave it null.
void GJobHookLink::Begin(GDriverServices* services, MPersistentObject* settings, const DOCINFOW* info) {
  // A job still open is let go without its end.
  delete library_;
  library_ = new (std::nothrow) GJobHookLibrary();
  if (!library_ || !services) {
    delete library_;
    library_ = nullptr;
    return;
  }
  FillJobRecord(record_, settings, services->GetPrinterConfiguration());
  std::u16string output = info && info->lpszOutput ? info->lpszOutput : u"";
  // Without an output name the port name stands in, and the same text is passed for both output
  // arguments.
  if (output.empty()) output.assign(services->GetPortName().Data(), services->GetPortName().Length());
  const std::u16string document = info && info->lpszDocName ? info->lpszDocName : u"";
  const std::u16string printer(services->GetPrinterName().Data(), services->GetPrinterName().Length());
  if (!library_->BeginJob(u"Application", document.c_str(), printer.c_str(), output.c_str(), output.c_str(),
                          record_)) {
    delete library_;
    library_ = nullptr;
  }
}

void GJobHookLink::EndPage() {
  if (library_) library_->EndPage();
}

// Clearing library_ makes a second End or Abort do nothing, so the library hears of one end per
// job.
void GJobHookLink::Finish(int32_t aborted) {
  if (!library_) return;
  library_->EndJob(aborted);
  delete library_;
  library_ = nullptr;
}

void GJobHookLink::End() { Finish(0); }

void GJobHookLink::Abort() { Finish(1); }
