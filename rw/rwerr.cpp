/*
 * Builds the library's error texts and passes them on in one of two ways. RWMessageText formats a
 * catalogue entry, an RWError takes its own copy of the text, and the Raise functions hand it to
 * one handler shared by all threads; input errors go to a record kept for each thread instead. A
 * handler may return, so code after a Raise call must cope with going on.
 */
#include "rw/rwerr.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "rw/defs.h"
#include "rw/thrstate.h"

const RWMessageEntry RWMSG_FLIST = {"rwtools7.0", 0x2003,
                                    "[FLIST] Free list size error: expected %ld, got %ld", 0};
// Both arguments must be passed as long, because Format takes them through a variable argument
// list that does not convert them to suit %ld.
const RWMessageEntry RWMSG_MAGIC = {"rwtools7.0", 0x2008,
                                    "[MAGIC] Bad magic number: %ld (should be %ld)", 0};
const RWMessageEntry RWMSG_NOCREATE = {
    "rwtools7.0", 0x200a, "[NOCREATE] RWFactory: no create function for class with ID %hu (0x%hx)",
    0};
const RWMessageEntry RWMSG_READERR = {"rwtools7.0", 0x200c, "[READERR] Read error", 0};
const RWMessageEntry RWMSG_REF = {"rwtools7.0", 0x200d, "[REF] Bad persistence reference", 0};
const RWMessageEntry RWMSG_SEEKERR = {"rwtools7.0", 0x200e, "[SEEKERR] Seek error", 0};
const RWMessageEntry RWMSG_STREAM = {"rwtools7.0", 0x200f, "[STREAM] Bad input stream", 0};
const RWMessageEntry RWMSG_WRITEERR = {"rwtools7.0", 0x2012, "[WRITEERR] Write error", 0};
const RWMessageEntry RWMSG_INDEXERR = {
    "rwtools7.0", 0x2013, "[INDEXERR] Illegal Index (%u) for collection or string with %u elements",
    0};
const RWMessageEntry RWMSG_NPOSINDEX = {
    "rwtools7.0", 0x2014, "[NPOSINDEX] The value RW_NPOS cannot be used as an index.", 0};
// Takes an int length, the text and a uint32_t limit, in that order; the length bounds how much of
// the text is printed.
const RWMessageEntry RWMSG_OVFLOW = {"rwcore7.0", 0x1008,
                                     "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)",
                                     0};
const RWMessageEntry RWMSG_SYNSTREAM = {
    "rwcore7.0", 0x100a, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s", 0};

namespace {

char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Atomic, so that one thread may change the handler while another raises an error.
std::atomic<RWErrorHandler> g_handler{&RWDefaultErrorHandler};

}  // namespace

ZK_THREAD_STATE RWInputErrors* RWThreadInputErrors() {
  thread_local RWInputErrors errors;
  return &errors;
}

char* RWMessageText::Format(const char* format, ...) {
  char buffer[500];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // After a failed vsnprintf the buffer is not to be relied on, so the message becomes empty. A
  // longer result is cut to fit and still ends in a null.
  if (n < 0) buffer[0] = '\0';
  return CopyText(buffer);
}

RWMessageText::~RWMessageText() { delete[] text_; }

RWError::RWError(const RWMessageText& message) : text_(CopyText(message.Text())), owns_(1) {}
RWError::RWError(const char* text) : text_(CopyText(text ? text : "")), owns_(1) {}
// A copy gets its own text, so each destructor frees a different block.
RWError::RWError(const RWError& other) : text_(CopyText(other.Text())), owns_(1) {}
RWError::~RWError() {
  if (owns_) delete[] text_;
}

void RWDefaultErrorHandler(const RWError& error) {
  std::fprintf(stderr, "Fatal Error: %s\n", error.Text());
  std::fflush(stderr);
  std::exit(1);
}

RWErrorHandler RWSetErrorHandler(RWErrorHandler handler) {
  return g_handler.exchange(handler ? handler : &RWDefaultErrorHandler);
}

RWErrorHandler RWGetErrorHandler() { return g_handler.load(); }

void RaiseError(const RWError& error) { g_handler.load()(error); }
void RaiseLogicError(const RWLogicError& error) { g_handler.load()(error); }
void RaiseIndexError(const RWIndexError& error) { g_handler.load()(error); }

void RWRaiseBadIndex(uint32_t index, uint32_t count) {
  // RW_NPOS is what a search such as RWPointerList::Index answers when nothing matches, so it gets
  // a message of its own.
  if (index == RW_NPOS) {
    RWMessageText message(RWMSG_NPOSINDEX);
    RaiseIndexError(RWIndexError(message));
  } else {
    RWMessageText message(RWMSG_INDEXERR, index, count);
    RaiseIndexError(RWIndexError(message));
  }
}

void RWReportInputError(const RWError& error) {
  if (RWInputErrors* errors = RWThreadInputErrors()) {
    // Copied, since the error and its text may be gone after the call.
    errors->last = error.Text();
    ++errors->count;
  }
}

const std::string& RWLastInputError() {
  // The answer is a reference, so the empty string must outlive the call.
  static const std::string kNone;
  const RWInputErrors* errors = RWThreadInputErrors();
  return errors ? errors->last : kNone;
}
uint32_t RWInputErrorCount() {
  const RWInputErrors* errors = RWThreadInputErrors();
  return errors ? errors->count : 0;
}
void RWClearInputErrors() {
  if (RWInputErrors* errors = RWThreadInputErrors()) {
    errors->last.clear();
    errors->count = 0;
  }
}
