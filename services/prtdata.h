// GPrinterDataStore: the printer-data operations of the operating-system
// services bound to one driver-services object.
#pragma once

#include <cstdint>

#include "rw/wstring.h"

class GDriverServices;
class GOSFactory;
class MPersistentObject;

class GPrinterDataStore {
 public:
  // Borrows both; the services default to GetOSFactory().
  explicit GPrinterDataStore(GDriverServices* services, GOSFactory* factory = nullptr);
  GPrinterDataStore(const GPrinterDataStore&) = delete;
  GPrinterDataStore& operator=(const GPrinterDataStore&) = delete;
  virtual ~GPrinterDataStore();

  virtual int32_t SetDword(const RWWString& name, uint32_t value);
  virtual int32_t SetString(const RWWString& name, const RWWString& value);
  virtual int32_t WriteChunks(const RWWString& name, const void* bytes, uint32_t size);
  virtual int32_t SaveObject(const RWWString& name, const MPersistentObject* object);
  virtual int32_t SaveObjectByNumber(int32_t number, const MPersistentObject* object);
  virtual uint32_t GetDword(const RWWString& name, uint32_t defaultValue);
  virtual RWWString GetString(const RWWString& name, const RWWString& defaultValue);
  virtual int32_t ReadChunks(const RWWString& name, void* buffer, uint32_t size, uint32_t& sizeOut);
  virtual MPersistentObject* RestoreObject(const RWWString& name, int32_t textFlag);
  virtual MPersistentObject* RestoreObjectByNumber(int32_t number, int32_t textFlag);

  // The value name made from a number: its decimal text.
  static RWWString NameOfNumber(int32_t number);

 private:
  GDriverServices* services_;
  GOSFactory* factory_;
};
