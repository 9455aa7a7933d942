// The job hook: an optional module of the printer's maker (zkjhook32) that
// the user-interface library tells about each job it starts, each page end
// and the job's end. The module is loaded from the driver's module
// directory when it is there; without it, or without the entries it needs,
// every call answers 0 and the job prints as ever.
#pragma once

#include <cstdint>

#include "platform/win/module.h"
#include "rw/wstring.h"

// The module's entry points. Texts are wide and zero-terminated; the job
// record belongs to the caller. A begin entry answers the job token, 0 when
// it refuses the job; the other answers are not used.
using GJobHookBeginJobFn = uint32_t (*)(const char16_t* document, const char16_t* output1,
                                        const char16_t* output2, void* record);
using GJobHookBeginJobExFn = uint32_t (*)(const char16_t* text1, const char16_t* text2,
                                          const char16_t* text3, const char16_t* output1,
                                          const char16_t* output2, void* record);
using GJobHookEndPageFn = uint32_t (*)(uint32_t token, void* pageRecord);
using GJobHookEndJobFn = uint32_t (*)(uint32_t token, uint32_t success);

// What "ksEndPage" is handed: its own size, then zeros.
constexpr uint16_t kGJobHookPageRecordSize = 16;

class GJobHookLibrary {
 public:
  // Not loaded, no job, the name "zkjhook32.dll".
  GJobHookLibrary();
  explicit GJobHookLibrary(const RWWString& name);
  // Takes the other's name only.
  GJobHookLibrary(const GJobHookLibrary& other);
  // Unloads, then takes the other's name.
  GJobHookLibrary& operator=(const GJobHookLibrary& other);
  ~GJobHookLibrary();

  // 1 when both names are the same characters.
  int32_t IsSameName(const GJobHookLibrary& other) const;
  // Loads the module (unloading it first when loaded) and binds its
  // entries; 1 when it has "ksEndPage", "ksEndJob" and a begin entry.
  int32_t Load();
  // Releases the module; the token stays. Always 1.
  int32_t Unload();
  // Loads the module and opens a job through "ksBeginJobEx", or through
  // "ksBeginJob" (which gets text2 only) when the module lacks it; the two
  // output names are texts, never squeezed into numbers. 0 when nothing
  // loaded, the record is null or the module refused (unloaded then); 1
  // with the job's token held.
  int32_t BeginJob(const char16_t* text1, const char16_t* text2, const char16_t* text3,
                   const char16_t* output1, const char16_t* output2, void* record);
  // Tells the module of a page end; 0 without an open job.
  int32_t EndPage();
  // Closes the job (success flag 1 only for status 1) and unloads; 0 when
  // no job was open (unloaded all the same).
  int32_t EndJob(int32_t status);

  bool IsLoaded() const { return module_ != nullptr; }
  uint32_t GetToken() const { return token_; }
  const RWWString& GetName() const { return name_; }

 private:
  using BeginJobFn = GJobHookBeginJobFn;
  using BeginJobExFn = GJobHookBeginJobExFn;
  using EndPageFn = GJobHookEndPageFn;
  using EndJobFn = GJobHookEndJobFn;

  HMODULE module_ = nullptr;
  uint32_t token_ = 0;
  RWWString name_;
  BeginJobFn beginJob_ = nullptr;
  BeginJobExFn beginJobEx_ = nullptr;
  EndPageFn endPage_ = nullptr;
  EndJobFn endJob_ = nullptr;
};
