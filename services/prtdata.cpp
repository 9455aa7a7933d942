/*
 * Passes each printer-data read or write on to the operating-system services together with the
 * bound driver-services object, so a caller names only the value. The by-number calls turn the
 * number into decimal text and then take the same path as the by-name calls. Results come back
 * unaltered, and neither borrowed pointer is freed here, so both must outlive the store.
 */
#include "services/prtdata.h"

#include <cstdio>

#include "services/osfactry.h"

// The factory is settled once here, which is why the other methods use it without a null test;
// services is kept as given.
GPrinterDataStore::GPrinterDataStore(GDriverServices* services, GOSFactory* factory)
    : services_(services), factory_(factory ? factory : GetOSFactory()) {}

GPrinterDataStore::~GPrinterDataStore() = default;

RWWString GPrinterDataStore::NameOfNumber(int32_t number) {
  char text[100];
  // The longest 32-bit text, -2147483648, takes 11 characters and a terminator, so the buffer
  // never cuts it.
  std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
  return RWWString(text);
}

int32_t GPrinterDataStore::SetDword(const RWWString& name, uint32_t value) {
  return factory_->SetPrinterDataDword(services_, name, value);
}

int32_t GPrinterDataStore::SetString(const RWWString& name, const RWWString& value) {
  return factory_->SetPrinterDataString(services_, name, value);
}

int32_t GPrinterDataStore::WriteChunks(const RWWString& name, const void* bytes, uint32_t size) {
  return factory_->WritePrinterDataChunks(services_, name, bytes, size);
}

int32_t GPrinterDataStore::SaveObject(const RWWString& name, const MPersistentObject* object) {
  return factory_->SaveObject(services_, name, object);
}

int32_t GPrinterDataStore::SaveObjectByNumber(int32_t number, const MPersistentObject* object) {
  return factory_->SaveObject(services_, NameOfNumber(number), object);
}

uint32_t GPrinterDataStore::GetDword(const RWWString& name, uint32_t defaultValue) {
  return factory_->GetPrinterDataDword(services_, name, defaultValue);
}

RWWString GPrinterDataStore::GetString(const RWWString& name, const RWWString& defaultValue) {
  return factory_->GetPrinterDataString(services_, name, defaultValue);
}

int32_t GPrinterDataStore::ReadChunks(const RWWString& name, void* buffer, uint32_t size,
                                      uint32_t& sizeOut) {
  return factory_->ReadPrinterDataChunks(services_, name, buffer, size, sizeOut);
}

MPersistentObject* GPrinterDataStore::RestoreObject(const RWWString& name, int32_t textFlag) {
  return factory_->RestoreObject(services_, name, textFlag);
}

MPersistentObject* GPrinterDataStore::RestoreObjectByNumber(int32_t number, int32_t textFlag) {
  return factory_->RestoreObject(services_, NameOfNumber(number), textFlag);
}
