// The character functions of the kernel-mode library: the kernel supplies
// its own tolower, toupper, towlower, towupper, mbstowcs and wcstombs
// (platform/kernel/kctype.cpp, exported by the program that loads the
// driver), and the strings compiled for that library (ZK_KERNEL_MODE) call
// them in place of the host's C library. Declared here so that the object
// library's kernel-mode sources can reach them.
#pragma once

#include <cstddef>

#define ZK_KCTYPEAPI __attribute__((visibility("default")))

namespace zkkernel {

// A byte the kernel's character table marks as upper case (A to Z) plus
// 32; any other value unchanged.
ZK_KCTYPEAPI int tolower(int c);
// The byte upper-cased through the system's code page (to Unicode, upper
// case, back to one byte); unchanged when it has no one-byte upper case.
ZK_KCTYPEAPI int toupper(int c);
// A character the kernel's classification marks as upper case (the first
// 256 characters) plus 32; any other unchanged.
ZK_KCTYPEAPI char16_t towlower(char16_t c);
// Through the kernel's upper-case table; halves of surrogate pairs
// unchanged.
ZK_KCTYPEAPI char16_t towupper(char16_t c);
// The NUL-terminated text in the system's code page as at most n units
// (a terminator too when there is room); the units written, without the
// terminator, or the units the whole text needs when out is null;
// size_t(-1) for an invalid sequence.
ZK_KCTYPEAPI size_t mbstowcs(char16_t* out, const char* text, size_t n);
// The NUL-terminated wide text back, at most size bytes, no character cut
// in two; the bytes written without the terminator (the whole count when
// out is null); size_t(-1) when a character has no form in the code page.
ZK_KCTYPEAPI size_t wcstombs(char* out, const char16_t* text, size_t size);

}  // namespace zkkernel

#undef ZK_KCTYPEAPI
