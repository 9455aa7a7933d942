// Who turns the sheets of a two-sided document: the printer's duplex unit,
// the person at the printer (manual duplex), or nobody, when the medium is
// one neither may turn. The job context decides it before the document
// starts, so that every page and every question about the job (the manual
// duplex escape) follow the same answer, whatever filter holds the start.
#pragma once

class MPersistentObject;

namespace zkjob {

// Document settings and printer configuration keys the plan reads.
constexpr unsigned kDuplexKey = 253;        // the document's two-sided value
constexpr unsigned kMediumKey = 259;        // the document's medium
constexpr unsigned kKeepOffKey = 905;       // 1: turned by hand even where the unit could
constexpr unsigned kDuplexKindKey = 245;    // the printer's manual duplex kind, 0 for none
constexpr unsigned kDuplexUnitKey = 204;    // 1: the printer turns sheets itself
constexpr unsigned kPrinterMediaKey = 188;  // the media ids the duplex unit takes

struct DuplexPlan {
  bool byHand = false;    // the sheets are turned by hand, in two passes
  bool oneSided = false;  // the printer is asked for one side a sheet
  // Neither the printer nor the person turns this medium: the document
  // prints one-sided from its start.
  bool Unturned() const { return oneSided && !byHand; }
};

// The plan for a document state and the printer's configuration; a
// document without two sides plans nothing.
DuplexPlan PlanDuplex(const MPersistentObject* documentState,
                      const MPersistentObject* printerConfiguration);

}  // namespace zkjob
