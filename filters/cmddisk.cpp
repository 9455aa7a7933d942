#include "filters/cmddisk.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/gstate.h"
#include "config/valattr.h"
#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "filters/spoolimg.h"
#include "jobstream/dlface.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/raster.h"
#include "jobstream/textgfx.h"
#include "persist/fieldmem.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(GCommandCompositeOnDisk, GCommandCompositeOnDisk::kClassId, "GCommandCompositeOnDisk")

GCommandCompositeOnDisk::GCommandCompositeOnDisk() = default;

GCommandCompositeOnDisk::GCommandCompositeOnDisk(const RWWString& name, int32_t deleteOnDestroy,
                                                 uint32_t key)
    : GCommand(key), holder_(name, deleteOnDestroy, key) {}

GCommandCompositeOnDisk::GCommandCompositeOnDisk(const RWCString& name, int32_t deleteOnDestroy,
                                                 uint32_t key)
    : GCommand(key), holder_(name, deleteOnDestroy, key) {}

GCommandCompositeOnDisk::GCommandCompositeOnDisk(const GCommandCompositeOnDisk& other)
    : GCommand(other), holder_(other.holder_), images_(other.images_) {}

GCommandCompositeOnDisk::~GCommandCompositeOnDisk() = default;

bool GCommandCompositeOnDisk::IsKindOf(RWClassID id) const {
  return id == kClassId || GCommand::IsKindOf(id);
}

bool GCommandCompositeOnDisk::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GCommand::IsEqualTo(other)) return false;
  return holder_.IsEqualTo(&static_cast<const GCommandCompositeOnDisk*>(other)->holder_);
}

namespace {

// Readies a command for its page file, and answers whether it may also stay
// decoded beside the file for the page's walk.
//
// A raster-mode page reaches the spool as band images of the device's
// size, mostly white: kept raw, one page is the whole raw page image
// (about 100 MB at 600 dpi in colour) that every later walk reads back.
// Band images are kept as their rows' spans instead (GSpooledBandImp),
// with the block a strip belongs to; the graphics keep them so (stores
// nested below hold theirs already). An application's own images are kept as
// drawn: they are small beside a band, and packing each costs more time
// than their bytes do. With the document's image store they keep their
// pixels there: a picture drawn on every page is kept once.
//
// Not kept decoded: a band (its pixels are the band bitmap's, which the
// next band draws over); an image whose pixels no budget counts (the image store's
// memory was full); text and downloaded faces, whose fonts are the job's
// live records, which a replay trades for the ones kept with the page's
// font state.
bool PrepareForStore(MPersistentObject* object, int depth, GSpooledImages* images) {
  if (!object || depth > 64) return true;
  if (object->IsKindOf(GTextStringGraphic::kClassId) || object->IsKindOf(GDownloadFace::kClassId)) return false;
  if (object->IsKindOf(GRasterGraphic::kClassId)) {
    auto* graphic = static_cast<GRasterGraphic*>(object);
    if (object->IsKindOf(GPreScaledRasterGraphic::kClassId)) {
      const GBitmap band = GSpooledBandImp::Keep(graphic->GetBitmap(), graphic->GetBandPart());
      if (band.GetImp() != graphic->GetBitmap().GetImp()) {
        graphic->SetImages(band, GSpooledBandImp::Keep(graphic->GetMask(), nullptr));
      } else {
        graphic->PackImages();
      }
      return false;
    }
    if (!images) return true;
    graphic->SetImages(images->Keep(graphic->GetBitmap()), images->Keep(graphic->GetMask()));
    return GSpooledBitmapImp::PixelsCounted(graphic->GetBitmap()) &&
           GSpooledBitmapImp::PixelsCounted(graphic->GetMask());
  }
  const RWClassID id = object->ClassId();
  if (!object->IsComposite() || id == GCommandCompositeOnDisk::kClassId ||
      id == MPersistentCompositeOnDisk::kClassId) {
    return true;
  }
  // Every child is readied, whatever an earlier one answered.
  bool keep = true;
  std::unique_ptr<GCompositeIterator> it(object->CreateIterator());
  while (it && it->Advance()) keep = PrepareForStore(it->Current(), depth + 1, images) && keep;
  return keep;
}

}  // namespace

void GCommandCompositeOnDisk::AddCounted(const GObjectRef& command) {
  if (!command || !command->IsKindOf(GCommand::kKindId)) return;
  const bool keep = PrepareForStore(command.Get(), 0, images_.get());
  holder_.AddCountedKept(command, keep);
}

GObjectRef GCommandCompositeOnDisk::RemoveCounted(const MPersistentObject* object) {
  return holder_.RemoveCounted(object);
}
GObjectRef GCommandCompositeOnDisk::RemoveByKeyCounted(uint32_t key) { return holder_.RemoveByKeyCounted(key); }
GObjectRef GCommandCompositeOnDisk::RemoveByClassIdCounted(RWClassID id) {
  return holder_.RemoveByClassIdCounted(id);
}
int32_t GCommandCompositeOnDisk::ReplaceByKeyCounted(uint32_t key, const GObjectRef& replacement) {
  return holder_.ReplaceByKeyCounted(key, replacement);
}
int32_t GCommandCompositeOnDisk::ReplaceByClassIdCounted(RWClassID id, const GObjectRef& replacement) {
  return holder_.ReplaceByClassIdCounted(id, replacement);
}
int32_t GCommandCompositeOnDisk::ReplaceEqualCounted(const GObjectRef& replacement) {
  return holder_.ReplaceEqualCounted(replacement);
}
GObjectRef GCommandCompositeOnDisk::FindByKeyCounted(uint32_t key) const { return holder_.FindByKeyCounted(key); }
GObjectRef GCommandCompositeOnDisk::FindByClassIdCounted(RWClassID id) const {
  return holder_.FindByClassIdCounted(id);
}
GObjectRef GCommandCompositeOnDisk::LookUpByClassId(RWClassID id) {
  const bool wasOpen = holder_.IsOpen();
  GObjectRef found = holder_.FindByClassIdCounted(id);
  if (!wasOpen) holder_.Close();
  return found;
}

GObjectRef GCommandCompositeOnDisk::FindEqualCounted(const MPersistentObject* object) const {
  return holder_.FindEqualCounted(object);
}

void GCommandCompositeOnDisk::SetState(const GCountedPtr& state) {
  holder_.RemoveByKeyCounted(kStoredStateKey);
  if (!state) return;
  state->SetKey(kStoredStateKey);
  holder_.AddCounted(GObjectRef(state.Get()));
}

GCountedPtr GCommandCompositeOnDisk::GetStateRef() const {
  const GObjectRef taken = const_cast<MPersistentCompositeOnDisk&>(holder_).RemoveByKeyCounted(kStoredStateKey);
  return GCountedPtr(taken.Get());
}

GCompositeIterator* GCommandCompositeOnDisk::CreateIterator() { return new GSpooledPageIterator(this); }

void GCommandCompositeOnDisk::SentOn() {
  if (holder_.WasReplayed() && holder_.KeepsDecoded()) holder_.ReleaseDecoded();
}

ZK_DEFINE_STORED_FIELDS(GCommandCompositeOnDisk, GCommand)

template <class Ar>
void GCommandCompositeOnDisk::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar.Embedded(holder_);
}

// ------------------------------------------------------------ page iterator

namespace {

// The non-empty text of the string attribute with the key in state.
RWCString MarkText(const GState* state, uint32_t key) {
  if (!state) return {};
  const MPersistentObject* found = state->FindByKey(key);
  if (!found || found->ClassId() != GStringAttribute::kClassId) return {};
  return static_cast<const GStringAttribute*>(found)->GetValue();
}

}  // namespace

int32_t GSpooledPageIterator::RestoreFontState(const GCommand& page) {
  const RWCString file = MarkText(page.GetState(), GCommandCompositeOnDisk::kFontStateFileKey);
  const RWCString handleText = MarkText(page.GetState(), GCommandCompositeOnDisk::kDeviceHandleKey);
  if (file.IsEmpty() || handleText.IsEmpty()) return 0;
  char* end = nullptr;
  const unsigned long handle = std::strtoul(handleText.Data(), &end, 16);
  if (!end || *end != '\0' || handle == 0 || handle > UINT32_MAX) return 0;
  const GPageLockHold lock;
  GFontOwner* owner = FindFontOwner(static_cast<uint32_t>(handle));
  GFontDatabase* database = owner ? owner->GetFontDatabase() : nullptr;
  if (!database) return 0;
  // Only a file the job wrote itself: a handle now naming another job's
  // device, or a name from forged data, restores nothing.
  const auto& written = database->GetFilesWritten();
  if (std::find(written.begin(), written.end(), file) == written.end()) return 0;
  const RWWString name = RWWString::FromUtf8(file.View());
  if (database->IsLastRead(name)) return 1;
  if (RWBinaryFile::ThroughKernelFiles()) {
    RWBinaryFile state(file.Data(), "rb", true);
    return database->RestoreFromFile(name, state);
  }
  RWBinaryFile state(GOpenSpoolFile(file.Std(), O_RDONLY), file.Data(), true);
  return database->RestoreFromFile(name, state);
}

GSpooledPageIterator::GSpooledPageIterator(GCommandCompositeOnDisk* page)
    : page_(page), inner_(&page->Holder()) {
  RestoreFontState(*page);
  page->Holder().Open(page->Holder().GetFileName());
}

GSpooledPageIterator::~GSpooledPageIterator() { page_->Holder().Close(); }

GObjectRef GSpooledPageIterator::CurrentCounted() {
  GObjectRef current = inner_.CurrentCounted();
  // A strip of a band block goes on as one again.
  if (current && current->IsKindOf(GPreScaledRasterGraphic::kClassId)) {
    auto* graphic = static_cast<GRasterGraphic*>(current.Get());
    const GBitmapImp* imp = graphic->GetBitmap().GetImp();
    if (imp && imp->IsKindOf(GSpooledBandImp::kClassId)) {
      if (const GRasterBandPart* part = static_cast<const GSpooledBandImp*>(imp)->Part()) graphic->SetBandPart(*part);
    }
  }
  return current;
}
