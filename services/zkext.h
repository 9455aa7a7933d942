/* The interface between the driver and its extension modules, for the
 * writers of such modules. Plain C, natural 64-bit layout: where a record
 * holds an address it is a pointer, and every size is sizeof of its record.
 *
 * A driver extension exports "ZKExt_QueryInterface" (ZKExtQueryInterfaceFn),
 * which fills the table of the version asked: 0 registration, 1 user-
 * interface pages, 2 document processing. Every result is a 16-bit code,
 * 0 for success (the ZKEXT_* codes below). The manager argument of each call
 * is the driver's own object; an extension only hands it back. The driver's
 * services (values, settings blocks) come from the ZKDrvQueryInterfaceFn an
 * extension is given, asked with ZKDRV_SERVICES_VERSION. */
#ifndef ZKPRINT_SERVICES_ZKEXT_H
#define ZKPRINT_SERVICES_ZKEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the extension interfaces. */
enum {
  ZKEXT_OK = 0,
  ZKEXT_MISSING = 1,        /* argument, module or attribute missing */
  ZKEXT_SHORT_BUFFER = 2,
  ZKEXT_UNKNOWN_VALUE = 3,
  ZKEXT_OTHER_SIDE = 4,     /* the value exists only while printing */
  ZKEXT_UNSUPPORTED = 5,
  ZKEXT_NO_TRAY_MAPS = 7,
  ZKEXT_NO_BIN_MAP = 8,
  ZKEXT_TOO_MANY = 9,
  ZKEXT_NOT_REGISTERED = 10,
  ZKEXT_LONG_BUFFER = 11,
  ZKEXT_ALREADY_REGISTERED = 13,
  ZKEXT_INCOMPLETE_INFO = 14,
  ZKEXT_BLOCK_TOO_LONG = 15
};

/* Flags of the info record. */
enum {
  ZKEXT_HAS_TRAYS = 1,
  ZKEXT_HAS_BINS = 2,
  ZKEXT_HAS_UI_MODULE = 4,
  ZKEXT_HAS_DRIVER_MODULE = 8
};

/* Event bits of the mask an extension sets in Initialize. */
enum {
  ZKEXT_EVENT_DEFAULT = 0x10,
  ZKEXT_EVENT_DOCUMENT_START = 0x20,
  ZKEXT_EVENT_DOCUMENT_END = 0x40,
  ZKEXT_EVENT_DOCUMENT_START2 = 0x80,
  ZKEXT_EVENT_DOCUMENT_END2 = 0x100,
  ZKEXT_EVENT_AFTER_PAGE_COMMAND = 0x200,
  ZKEXT_EVENT_BEFORE_PAGE_COMMAND = 0x400,
  ZKEXT_EVENT_AFTER_PAGE_COMMAND2 = 0x800,
  ZKEXT_EVENT_BEFORE_PAGE_COMMAND2 = 0x1000
};

/* The printer-language kinds GetInfo, GetTrays and GetBins are told. */
enum { ZKEXT_LANGUAGE_OTHER = 0, ZKEXT_LANGUAGE_PCL5 = 11, ZKEXT_LANGUAGE_PCLXL = 12 };

/* The largest settings block an extension keeps. */
enum { ZKEXT_MAX_SETTINGS = 50 };

/* The info record: zero-terminated narrow texts (276 bytes). */
typedef struct ZKExtInfo {
  char aboutText[40];    /* second line of the About box */
  char name[40];         /* identifies the extension */
  char nameSuffix[32];   /* shown after the name */
  uint32_t flags;        /* ZKEXT_HAS_* */
  char uiModule[30];     /* file name of the user-interface module */
  char driverModule[30]; /* file name of the driver module */
  char supportText[40];  /* shown after "   Extension support: " */
  char fourthLine[60];
} ZKExtInfo;

/* Trays and bins come as groups laid one after another: a group header,
 * then its entries. */
typedef struct ZKExtGroupHeader {
  const char* name;
  uint16_t count; /* entries that follow */
  uint16_t reserved;
} ZKExtGroupHeader;

typedef struct ZKExtTrayEntry {
  const char* name;
  uint16_t number; /* n: tray id n + 28, at most 19 */
  uint16_t languageCode;
} ZKExtTrayEntry;

typedef struct ZKExtBinEntry {
  const char* name;
  uint16_t number; /* n: bin id n + 41, at most 29 */
  uint16_t reserved;
  const char* pjlText;
} ZKExtBinEntry;

/* The driver's services (version ZKDRV_SERVICES_VERSION). */
enum { ZKDRV_SERVICES_VERSION = 50 };
typedef uint16_t (*ZKDrvGetValueFn)(uint32_t valueId, uint16_t* out, void* manager);
typedef uint16_t (*ZKDrvGetExtSettingsFn)(void* buffer, uint32_t length, const char* name,
                                          void* manager);
typedef uint16_t (*ZKDrvSetExtSettingsFn)(const void* data, uint32_t length, const char* name,
                                          void* manager);
typedef struct ZKDrvServices {
  ZKDrvGetValueFn GetValue;
  ZKDrvGetExtSettingsFn GetExtSettings;
  ZKDrvSetExtSettingsFn SetExtSettings;
} ZKDrvServices;
typedef uint16_t (*ZKDrvQueryInterfaceFn)(uint32_t version, ZKDrvServices* table);

/* Version 0: registration. */
typedef struct ZKExtTable0 {
  uint16_t (*GetInfo)(ZKExtInfo* info, uint32_t languageKind);
  uint16_t (*GetTrays)(const void** groups, uint16_t* groupCount, uint32_t languageKind);
  uint16_t (*GetBins)(const void** groups, uint16_t* groupCount, uint32_t languageKind);
  uint16_t (*OnRegistered)(void);
  uint16_t (*OnUnregistered)(void);
  uint16_t (*GetDefaultSettings)(const void** data, uint16_t* length);
} ZKExtTable0;

/* A property page an extension contributes. */
typedef intptr_t (*ZKExtDialogProc)(void* window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);
typedef struct ZKExtPageDescriptor {
  uint32_t flags;
  uint32_t reserved; /* the extension's own */
  const void* dialogTemplate;
  ZKExtDialogProc procedure;
} ZKExtPageDescriptor;

/* Version 1: user-interface pages. GetPages is called with null pages to
 * count, then with an array of that many descriptors. */
typedef struct ZKExtTable1 {
  uint16_t (*GetPages)(uint16_t* count, ZKExtPageDescriptor* pages,
                       ZKDrvQueryInterfaceFn queryInterface, void* manager);
  uint16_t (*Release)(void* manager);
} ZKExtTable1;

/* Version 2: document processing. */
typedef struct ZKExtTable2 {
  uint16_t (*Initialize)(ZKDrvQueryInterfaceFn queryInterface, uint32_t* eventMask,
                         void* manager);
  uint16_t (*Terminate)(void* manager);
  /* 0 when the extension hands data for the event; the driver gives the
   * block back with FreeData. */
  uint16_t (*Event)(uint32_t eventBit, void** data, uint16_t* length, void* manager);
  void (*FreeData)(void* data, void* manager);
} ZKExtTable2;

typedef uint16_t (*ZKExtQueryInterfaceFn)(uint32_t version, void* table);

#ifdef __cplusplus
}
#endif

#endif /* ZKPRINT_SERVICES_ZKEXT_H */
