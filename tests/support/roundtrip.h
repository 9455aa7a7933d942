// Round trips of persistable objects through every stored form: the binary
// file form and the stream form over each typed stream. Test tables of
// classes call ExpectRoundTrip with a populated instance of each class.
#pragma once

#include <functional>
#include <string>
#include <vector>

class RWCollectable;
class MPersistentObject;

namespace zktest {

// The stream forms: native binary, endian (both byte orders) and text.
enum class StoredForm { kFile, kBinaryStream, kLittleEndianStream, kBigEndianStream, kTextStream };

const char* FormName(StoredForm form);
// Every form the library has.
const std::vector<StoredForm>& AllForms();

// The bytes of an outermost save of object in the form.
std::string Save(const RWCollectable& object, StoredForm form);
// An outermost restore of bytes (null when it fails). The caller deletes it.
// clean tells whether the file or stream was left without a failure.
RWCollectable* Restore(const std::string& bytes, StoredForm form, bool* clean = nullptr);

// For each form: the saved object restores as an object of the same class
// that IsEqualTo the original and saves again to the same bytes; in the
// file form the stored size (ObjectStoredSize, so ContentsSize) equals the
// bytes written. Failures name the form.
void ExpectRoundTrip(const MPersistentObject& object);

}  // namespace zktest
