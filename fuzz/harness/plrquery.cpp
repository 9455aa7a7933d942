// A device query whose agent answers what the input says.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/paperdev.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "harness/harness.h"
#include "harness/paperunits.h"
#include "harness/input.h"
#include "platform/win/winreg.h"
#include "rw/rwerr.h"
#include "services/plrprov.h"

using zkfuzz::AddPaperMember;
using zkfuzz::AddTray;

namespace {

struct Value {
  DWORD type;
  std::vector<uint8_t> bytes;
};
using Values = std::map<std::u16string, Value>;

// The printer's data in memory, and an agent that writes the input's
// answers over it when signalled.
class FuzzSession : public GPLRSession {
 public:
  // The answers are held by reference and must outlive the session. The handle is only a non-null
  // dummy, which the overrides below never use.
  FuzzSession(GPLRProvider* provider, const Values& answers)
      : GPLRSession(provider, RWCString("ZKPLR 1.0"), nullptr, RWWString(), reinterpret_cast<HANDLE>(uintptr_t{1})),
        answers_(answers) {}

 protected:
  // Follows the registry convention: a missing name leaves type and needed untouched, while a
  // buffer that is too small gets the type and the needed size along with ERROR_MORE_DATA. A null
  // buffer therefore works as a size query, except that an empty value succeeds at once. The type
  // pointer may be null, but needed must not be.
  DWORD GetValue(const char16_t* name, DWORD* type, BYTE* data, DWORD size, DWORD* needed) override {
    const auto at = data_.find(name);
    if (at == data_.end()) return ERROR_FILE_NOT_FOUND;
    const std::vector<uint8_t>& bytes = at->second.bytes;
    if (type) *type = at->second.type;
    *needed = static_cast<DWORD>(bytes.size());
    if (bytes.size() > size || (!data && !bytes.empty())) return ERROR_MORE_DATA;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
  }
  DWORD SetValue(const char16_t* name, DWORD type, const BYTE* data, DWORD size) override {
    data_[name] = Value{type, std::vector<uint8_t>(data, data + size)};
    return ERROR_SUCCESS;
  }
  // Only code 1 makes the agent answer. Its answers replace values of the same name and leave the
  // others as the session set them; every code reports 1.
  int32_t SignalAgent(int32_t code) override {
    if (code == 1)
      for (const auto& [name, value] : answers_) data_[name] = value;
    return 1;
  }

 private:
  const Values& answers_;
  Values data_;
};

// Builds the 35 value names an answer can go to: seven fixed ones and seven patterns, each with
// the digits 1 to 4 in place of the percent sign, so PHD%-MODEL gives PHD1-MODEL to PHD4-MODEL.
// The input picks names by position, so changing the order or number changes what a saved input
// means.
std::vector<std::u16string> Names() {
  std::vector<std::u16string> names = {u"MODEL_NAME",        u"HOST-APPLICATION-AVAILABLE-MEMORY",
                                       u"prtMediaPathType2", u"hrMemorySize",
                                       u"MOPY_MODE",         u"HELD-JOB-ENABLE",
                                       u"NOT-READY-SOURCE-SCANNER"};
  for (const char* pattern : {"PHD%-MODEL", "PHD%-DEVICE-MEMORY", "prtInputModel%", "prtInputMaxCapacity%",
                              "prtOutputName%", "hrDiskStorageMedia%", "MEDIA%-NAME"}) {
    for (char index = '1'; index <= '4'; ++index) {
      std::string name(pattern);
      name.replace(name.find('%'), 1, 1, index);
      // The names are plain ASCII, so widening them one char at a time to char16_t is exact.
      names.emplace_back(name.begin(), name.end());
    }
  }
  return names;
}

// The options group with every option the agent fills, units of each
// detection method and an output unit, ranges 1 to 3 (inputs 1 to 4).
std::unique_ptr<GConfiguration> Configuration() {
  auto config = std::make_unique<GConfiguration>();
  auto* group = new GAttributeComposite(228);
  group->Add(new GStringAttribute("", 229));
  // The status starts at 0, which is neither of the two values accepted after the query, so a
  // query that leaves it alone is caught.
  group->Add(new GValueAttribute(0, 313));
  for (uint32_t key : {201u, 204u, 231u, 980u, 441u, 226u, 1011u}) group->Add(new GValueAttribute(7, key));
  group->Add(new GRangeAttribute(0, 100, 1, 5, 202));
  // Starts with no children; the media names checked at the end are read from here.
  group->Add(new GAttributeComposite(701));
  auto* paper = new GAttributeComposite(90);
  auto* feeder = new GPaperHandlingDevice(RWCString("Feeder"), GPaperHandlingDevice::kPaperSource, 1, 0, 3, 0, 91);
  AddTray(AddPaperMember(*feeder, 1), 1, 250);
  AddTray(AddPaperMember(*feeder, 2), 5, 500);
  paper->Add(feeder);
  auto* duplexer = new GPaperHandlingDevice(RWCString("Duplex"), GPaperHandlingDevice::kPaperSource, 1, 0, 1, 1, 92);
  AddPaperMember(*duplexer, 2);
  AddPaperMember(*duplexer, 5);
  paper->Add(duplexer);
  auto* stacker = new GPaperHandlingDevice(RWCString("Stacker"), GPaperHandlingDevice::kOutput, 1, 0, 2, 0, 93);
  GAttributeComposite* bins = AddPaperMember(*stacker, 1);
  for (int16_t id = 1; id <= 3; ++id) bins->Add(new GBin(RWCString("bin"), id, static_cast<uint32_t>(id)));
  paper->Add(stacker);
  group->Add(paper);
  config->Add(group);
  // Names numbers its patterns up to 4, so an answer can carry an index beyond the upper end of
  // these ranges.
  for (uint32_t key : {232u, 234u, 236u, 700u}) config->Add(new GRangeAttribute(1, 3, 1, 1, key));
  config->Add(new GRangeAttribute(1, 4, 1, 1, 233));
  auto* models = new GAttributeComposite(230);
  models->Add(new GStringAttribute("ZK 6000", 0));
  config->Add(models);
  return config;
}

}  // namespace

// The first byte gives the query flag. The rest is a series of records, each a name index, a type,
// a two-byte length and the value bytes, which become the agent's answers. Whatever they hold, the
// query must end with one of three known codes and leave a matching status in the configuration.
ZkFuzzOutcome ZkFuzzPlrQuery(const uint8_t* data, size_t size) {
  static const std::vector<std::u16string> names = Names();
  zkfuzz::Input in(data, size);
  const int32_t flag = in.U8() & 1;
  Values answers;
  while (in.Left() > 0) {
    const std::u16string& name = names[in.U8() % names.size()];
    // The values 0 to 4 are the registry types REG_NONE to REG_DWORD, chosen independently of the
    // name, so a value may have a type that does not suit it.
    const DWORD type = in.U8() % 5;
    const size_t length = std::min<size_t>(in.U16(), in.Left());
    // A name that comes up again replaces its earlier answer. Copying does not advance the reader,
    // so the loop below steps over the bytes.
    answers[name] = Value{type, std::vector<uint8_t>(in.Here(), in.Here() + length)};
    for (size_t i = 0; i < length; ++i) in.U8();
  }
  GPLRProvider provider;
  // Declared after the provider and the answers, so it is destroyed before both.
  FuzzSession session(&provider, answers);
  std::unique_ptr<GConfiguration> config = Configuration();
  // The error count is not cleared here, so only a change across the query counts as a refusal.
  const uint32_t errors = RWInputErrorCount();
  const uint16_t code = session.Query(config.get(), flag);
  if (code != 0 && code != GPLRSession::kNoAnswer && code != GPLRSession::kUnsupportedModel) std::abort();
  auto* status = dynamic_cast<GValueAttribute*>(config->FindByKey(313));
  // Status 2 belongs to a successful query and 1 to either failure code; a status attribute that
  // has gone missing is an error as well.
  if (!status || status->GetValue() != (code == 0 ? 2 : 1)) std::abort();
  // The media names are texts the agent gave, never the placeholder.
  auto* media = dynamic_cast<GAttributeComposite*>(config->FindByKey(701));
  // Without the media group there is nothing to check, but a child that is not a string attribute
  // aborts just like the placeholder.
  for (uint32_t i = 0; media && i < media->GetChildCount(); ++i) {
    auto* name = dynamic_cast<GStringAttribute*>(media->AttributeAt(i));
    if (!name || name->GetValue() == RWCString(" ")) std::abort();
  }
  return RWInputErrorCount() != errors ? kZkRefused : kZkRoundTripped;
}
