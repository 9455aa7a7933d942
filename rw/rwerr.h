// Library errors, message catalogue and the process-wide error handler.
//
// Two roads lead out of the library:
//  - programming errors (a bad index, an array that cannot grow) go to the
//    one error handler; the default handler reports "Fatal Error" on standard
//    error and ends the process. Tests may install a handler that returns.
//  - faults of untrusted data (a malformed saved object, a bad stream header,
//    an unreadable spool file) never end the process: RWReportInputError keeps
//    the message for the calling thread and the reader fails cleanly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct RWMessageEntry {
  const char* catalogue;  // "rwtools7.0" or "rwcore7.0"
  uint32_t id;
  const char* text;  // printf-style default text, begins with the tag
  uint32_t reserved;
};

extern const RWMessageEntry RWMSG_FLIST;      // rwtools7.0 0x2003
extern const RWMessageEntry RWMSG_MAGIC;      // rwtools7.0 0x2008
extern const RWMessageEntry RWMSG_NOCREATE;   // rwtools7.0 0x200a
extern const RWMessageEntry RWMSG_READERR;    // rwtools7.0 0x200c
extern const RWMessageEntry RWMSG_REF;        // rwtools7.0 0x200d
extern const RWMessageEntry RWMSG_SEEKERR;    // rwtools7.0 0x200e
extern const RWMessageEntry RWMSG_STREAM;     // rwtools7.0 0x200f
extern const RWMessageEntry RWMSG_WRITEERR;   // rwtools7.0 0x2012
extern const RWMessageEntry RWMSG_INDEXERR;   // rwtools7.0 0x2013
extern const RWMessageEntry RWMSG_NPOSINDEX;  // rwtools7.0 0x2014
extern const RWMessageEntry RWMSG_OVFLOW;     // rwcore7.0 0x1008
extern const RWMessageEntry RWMSG_SYNSTREAM;  // rwcore7.0 0x100a

// A formatted message: the entry's text formatted with printf-style
// arguments (at most 499 characters), kept as a heap copy.
class RWMessageText {
 public:
  template <typename... Args>
  explicit RWMessageText(const RWMessageEntry& entry, Args... args)
      : text_(Format(entry.text, args...)) {}
  ~RWMessageText();
  RWMessageText(const RWMessageText&) = delete;
  RWMessageText& operator=(const RWMessageText&) = delete;
  const char* Text() const { return text_; }

 private:
  static char* Format(const char* format, ...);
  char* text_;
};

class RWError {
 public:
  explicit RWError(const RWMessageText& message);
  explicit RWError(const char* text);
  RWError(const RWError& other);
  RWError& operator=(const RWError&) = delete;
  virtual ~RWError();
  const char* Text() const { return text_ ? text_ : ""; }

 private:
  char* text_;
  int32_t owns_;  // 1 when text_ is a heap copy freed by the destructor
};

// A fault of the data or the environment outside the program.
class RWEnvironmentError : public RWError {
 public:
  using RWError::RWError;
};

// A failed file operation; kind 1 seek, 2 read, 3 write.
class RWFileAccessError : public RWEnvironmentError {
 public:
  enum Kind : int32_t { kSeek = 1, kRead = 2, kWrite = 3 };
  RWFileAccessError(const RWMessageText& message, FILE* file, int32_t kind)
      : RWEnvironmentError(message), file_(file), kind_(kind) {}
  FILE* File() const { return file_; }
  int32_t Kind() const { return kind_; }

 private:
  FILE* file_;
  int32_t kind_;
};

// An unusable or malformed stream.
class RWBadStreamError : public RWEnvironmentError {
 public:
  RWBadStreamError(const RWMessageText& message, const void* stream)
      : RWEnvironmentError(message), stream_(stream) {}
  const void* Stream() const { return stream_; }

 private:
  const void* stream_;
};

// A fault in the program's use of the library.
class RWLogicError : public RWError {
 public:
  using RWError::RWError;
};

class RWIndexError : public RWLogicError {
 public:
  using RWLogicError::RWLogicError;
};

using RWErrorHandler = void (*)(const RWError&);

// Writes "Fatal Error: <text>" to standard error and ends the process with 1.
void RWDefaultErrorHandler(const RWError& error);
// Installs a handler (null restores the default); answers the previous one.
RWErrorHandler RWSetErrorHandler(RWErrorHandler handler);
RWErrorHandler RWGetErrorHandler();

// Hand the error to the current handler; return when it returns.
void RaiseError(const RWError& error);
void RaiseLogicError(const RWLogicError& error);
void RaiseIndexError(const RWIndexError& error);

// Reports a bad index into a collection or string of count elements:
// [NPOSINDEX] for RW_NPOS, else [INDEXERR] with the index and the count.
void RWRaiseBadIndex(uint32_t index, uint32_t count);

// Faults of untrusted input. The message is kept as the calling thread's
// last input error and counted; the process goes on and the reader fails.
void RWReportInputError(const RWError& error);
// Formats an entry and reports it as an input error.
template <typename... Args>
void RWReportInputMessage(const RWMessageEntry& entry, Args... args) {
  RWMessageText message(entry, args...);
  RWReportInputError(RWEnvironmentError(message));
}
// The calling thread's last reported input error ("" when none) and the
// number reported since the last clear.
const std::string& RWLastInputError();
uint32_t RWInputErrorCount();
void RWClearInputErrors();
