/*
 * Writes a persistent object in several stored forms, reads it back and checks that nothing was
 * lost. Save and Restore take the binary file form through a temporary file and the others through
 * in-memory streams; ExpectRoundTrip runs both for each form and compares object, copy and bytes.
 * Restore returns a raw pointer that the caller must delete.
 */
#include "support/roundtrip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "persist/pobject.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "rw/rwstore.h"
#include "support/tempdir.h"

namespace zktest {

const char* FormName(StoredForm form) {
  switch (form) {
    case StoredForm::kFile:
      return "binary file";
    case StoredForm::kBinaryStream:
      return "native binary stream";
    case StoredForm::kLittleEndianStream:
      return "little-endian stream";
    case StoredForm::kBigEndianStream:
      return "big-endian stream";
    case StoredForm::kTextStream:
      return "text stream";
  }
  return "?";
}

const std::vector<StoredForm>& AllForms() {
  // ExpectRoundTrip tries just the forms listed here, so a new one must be added by hand; without
  // its own case in the stream helpers it would be written and read as native binary.
  static const std::vector<StoredForm> forms = {
      StoredForm::kFile, StoredForm::kBinaryStream, StoredForm::kLittleEndianStream,
      StoredForm::kBigEndianStream, StoredForm::kTextStream};
  return forms;
}

namespace {

std::string SaveToStream(const RWCollectable& object, StoredForm form) {
  std::stringbuf buffer(std::ios::out);
  std::unique_ptr<RWOutStream> out;
  switch (form) {
    case StoredForm::kLittleEndianStream:
      out = std::make_unique<RWEndianOutStream>(&buffer, 0);
      break;
    case StoredForm::kBigEndianStream:
      out = std::make_unique<RWEndianOutStream>(&buffer, 1);
      break;
    case StoredForm::kTextStream:
      out = std::make_unique<RWTextOutStream>(&buffer);
      break;
    default:
      out = std::make_unique<RWBinaryOutStream>(&buffer);
      break;
  }
  object.WriteObjectToStream(*out);
  out->FlushOutput();
  EXPECT_TRUE(out->IsGood());
  // The stream is destroyed while buffer still exists and before its bytes are taken, so whatever
  // it might write on closing is included.
  out.reset();
  return buffer.str();
}

RWCollectable* RestoreFromStream(const std::string& bytes, StoredForm form, bool& ok) {
  std::stringbuf buffer(bytes, std::ios::in);
  std::unique_ptr<RWInStream> in;
  switch (form) {
    // Both byte orders share one reader: the order is not passed in, so it has to come from the
    // bytes themselves.
    case StoredForm::kLittleEndianStream:
    case StoredForm::kBigEndianStream:
      in = std::make_unique<RWEndianInStream>(&buffer);
      break;
    case StoredForm::kTextStream:
      in = std::make_unique<RWTextInStream>(&buffer);
      break;
    default:
      in = std::make_unique<RWBinaryInStream>(&buffer);
      break;
  }
  RWCollectable* object = nullptr;
  ReadObjectPointerFromStream(*in, object);
  ok = in->IsGood();
  return object;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::string Save(const RWCollectable& object, StoredForm form) {
  switch (form) {
    case StoredForm::kFile: {
      TempDir dir;
      const std::string path = dir.File("saved.bin");
      {
        // The inner scope closes the file before ReadWhole opens it by path, so no bytes are left
        // in a write buffer.
        RWBinaryFile file(path.c_str(), "wb+");
        object.WriteObjectToFile(file);
      }
      return ReadWhole(path);
    }
    default:
      return SaveToStream(object, form);
  }
}

RWCollectable* Restore(const std::string& bytes, StoredForm form, bool* clean) {
  RWCollectable* object = nullptr;
  bool ok = false;
  switch (form) {
    case StoredForm::kFile: {
      TempDir dir;
      const std::string path = dir.File("saved.bin");
      // The unnamed ofstream is closed at the end of this statement, before the file is opened for
      // reading.
      std::ofstream(path, std::ios::binary) << bytes;
      RWBinaryFile file(path.c_str(), "rb");
      ReadObjectPointerFromFile(file, object);
      ok = !file.AtEnd() && !file.HasError();
      break;
    }
    default:
      object = RestoreFromStream(bytes, form, ok);
      break;
  }
  if (clean) *clean = ok;
  return object;
}

void ExpectRoundTrip(const MPersistentObject& object) {
  for (StoredForm form : AllForms()) {
    SCOPED_TRACE(FormName(form));
    const std::string bytes = Save(object, form);
    if (form == StoredForm::kFile) {
      EXPECT_EQ(object.ObjectStoredSize(), bytes.size()) << "ContentsSize differs from the bytes written";
    }
    bool clean = false;
    std::unique_ptr<RWCollectable> restored(Restore(bytes, form, &clean));
    EXPECT_TRUE(clean) << "the restore failed or ran out of data";
    // A failed ASSERT leaves the function, so later forms are not tried; a failed EXPECT lets the
    // loop go on.
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->ClassId(), object.ClassId());
    const MPersistentObject* copy = AsPersistent(restored.get());
    ASSERT_NE(copy, nullptr);
    // Equality is asked from both sides, as each call runs its own object's IsEqualTo.
    EXPECT_TRUE(copy->IsEqualTo(&object));
    EXPECT_TRUE(object.IsEqualTo(copy));
    EXPECT_EQ(copy->GetSerial(), object.GetSerial());
    // Saving the copy again gives the same bytes: every field came back.
    EXPECT_EQ(Save(*restored, form), bytes);
  }
}

}  // namespace zktest
