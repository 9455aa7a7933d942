#include "support/roundtrip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "persist/pobject.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/rwstore.h"
#include "support/tempdir.h"

namespace zktest {

const char* FormName(StoredForm form) {
  switch (form) {
    case StoredForm::kFile:
      return "binary file";
    case StoredForm::kBinaryStream:
      return "native binary stream";
  }
  return "?";
}

const std::vector<StoredForm>& AllForms() {
  static const std::vector<StoredForm> forms = {StoredForm::kFile, StoredForm::kBinaryStream};
  return forms;
}

namespace {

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
        RWBinaryFile file(path.c_str(), "wb+");
        object.WriteObjectToFile(file);
      }
      return ReadWhole(path);
    }
    case StoredForm::kBinaryStream: {
      std::stringbuf buffer;
      RWBinaryOutStream out(&buffer);
      object.WriteObjectToStream(out);
      return buffer.str();
    }
  }
  return {};
}

RWCollectable* Restore(const std::string& bytes, StoredForm form, bool* clean) {
  RWCollectable* object = nullptr;
  bool ok = false;
  switch (form) {
    case StoredForm::kFile: {
      TempDir dir;
      const std::string path = dir.File("saved.bin");
      std::ofstream(path, std::ios::binary) << bytes;
      RWBinaryFile file(path.c_str(), "rb");
      ReadObjectPointerFromFile(file, object);
      ok = !file.AtEnd() && !file.HasError();
      break;
    }
    case StoredForm::kBinaryStream: {
      std::stringbuf buffer(bytes);
      RWBinaryInStream in(&buffer);
      ReadObjectPointerFromStream(in, object);
      ok = in.IsGood();
      break;
    }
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
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->ClassId(), object.ClassId());
    const MPersistentObject* copy = AsPersistent(restored.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsEqualTo(&object));
    EXPECT_TRUE(object.IsEqualTo(copy));
    EXPECT_EQ(copy->GetSerial(), object.GetSerial());
    // Saving the copy again gives the same bytes: every field came back.
    EXPECT_EQ(Save(*restored, form), bytes);
  }
}

}  // namespace zktest
