// The entry points of the maker's configuration library ZKCDMC32, which
// keeps the settings of the maker's earlier software as named features
// (such as "printing/PaperSize") in contexts and sections. Every buffer
// the library fills is given with its size in characters; texts are wide.
// Each answers non-zero for success.
#pragma once

#include <cstdint>

extern "C" {
using DMCStartConfigFn = int32_t (*)(const char16_t* printer, int32_t mode, const char16_t* context,
                                     int32_t reserved);
using DMCSetListSeparatorFn = int32_t (*)(char16_t separator);
using DMCSetContextRelativeFn = int32_t (*)(const char16_t* path);
using DMCSetContextFn = int32_t (*)(const char16_t* path);
using DMCSetFn = int32_t (*)(int32_t flags, const char16_t* value);
using DMCGetOptionAttributeFn = int32_t (*)(const char16_t* option, const char16_t* attribute, char16_t* buffer,
                                            uint32_t size);
using DMCGetNamedOptionAttributeFn = int32_t (*)(const char16_t* feature, const char16_t* option,
                                                 const char16_t* attribute, char16_t* buffer, uint32_t size);
using DMCGetNamedFeatureAttributeFn = int32_t (*)(const char16_t* feature, const char16_t* attribute,
                                                  char16_t* buffer, uint32_t size);
using DMCGetListSeparatorFn = int32_t (*)(char16_t* separator);
using DMCGetFeatureAttributeFn = int32_t (*)(const char16_t* attribute, char16_t* buffer, uint32_t size);
using DMCGetContextFn = int32_t (*)(char16_t* buffer, uint32_t size);
using DMCGetFn = int32_t (*)(int32_t flags, char16_t* buffer, uint32_t size);
using DMCEnumOptionsFn = int32_t (*)(char16_t* buffer, uint32_t size);
using DMCEnumOptionAttributesFn = int32_t (*)(const char16_t* option, char16_t* buffer, uint32_t size);
// The next token of list into item; 0 when there is none left.
using DMCEnumListTokenFn = int32_t (*)(char16_t* item, uint32_t size, const char16_t* list);
using DMCEnumFeaturesFn = int32_t (*)(const char16_t* section, char16_t* buffer, uint32_t size);
using DMCEnumFeatureAttributesFn = int32_t (*)(char16_t* buffer, uint32_t size);
using DMCEndConfigFn = int32_t (*)();
using DMCCharToWideFn = int32_t (*)(const char* text, char16_t* buffer, uint32_t size);
using DMCWideToCharFn = int32_t (*)(const char16_t* text, char* buffer, uint32_t size);
}
