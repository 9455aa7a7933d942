/*
 * Pulls a whole image row by row from the upstream stage and turns it into one JPEG, kept in the
 * caller's block or in the stage's own vector. Prepare checks the source; the first ReadRow then
 * runs Start, which sets up the library, and Compress, which feeds it rows. Compressed bytes come
 * back through the destination callbacks into Append. A library error jumps to the setjmp of
 * whichever of Start and Compress is running, and ReadRow turns their false into Fail. The output
 * block has to be chosen before the first read, since SetJpegOutput empties the output.
 */
#include "pcl5/jpegenc.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "rw/rwerr.h"

namespace {

constexpr uint32_t kBufferBytes = 4096;

struct ErrorManager {
  // Must stay the first member: ErrorExit gets only the library's pointer to pub and casts it to
  // the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The library must not end the process: its errors jump back to the call
// that started the work.
void ErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  longjmp(errors->jump, 1);
}

void OutputMessage(j_common_ptr) {}

// The stage's own destination: a 4096-byte buffer from the image pool,
// emptied into the stage's output whenever the library fills it.
struct Destination {
  // First for the same reason: the callbacks cast info->dest back to Destination.
  jpeg_destination_mgr pub;
  GJpegCompressor* owner;
  JOCTET* buffer;
};

}  // namespace

struct GJpegCompressor::Library {
  jpeg_compress_struct info;
  ErrorManager errors;
  Destination destination;
  bool created = false;
};

extern "C" {
static void InitDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<Destination*>(info->dest);
  d->buffer = static_cast<JOCTET*>((*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info),
                                                              JPOOL_IMAGE, kBufferBytes));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferBytes;
}

static boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto* d = reinterpret_cast<Destination*>(info->dest);
  // The library calls this only with the buffer full, so all 4096 bytes go out whatever
  // free_in_buffer says. ERREXIT does not return; it ends in ErrorExit's jump.
  if (!d->owner->Append(d->buffer, kBufferBytes)) ERREXIT(info, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferBytes;
  return TRUE;
}

static void TermDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<Destination*>(info->dest);
  // Only the used part is left to write: with 1096 bytes free, 3000 go out.
  const uint32_t count = kBufferBytes - static_cast<uint32_t>(d->pub.free_in_buffer);
  if (!d->owner->Append(d->buffer, count)) ERREXIT(info, JERR_FILE_WRITE);
}
}

GJpegCompressor::GJpegCompressor(uint16_t padMultiple, bool invert)
    : GRasterEncoder(padMultiple, invert), library_(std::make_unique<Library>()) {}

GJpegCompressor::~GJpegCompressor() {
  if (library_->created) jpeg_destroy_compress(&library_->info);
}

bool GJpegCompressor::Prepare() {
  ready_ = false;
  if (upstream_ == nullptr) return false;
  const uint8_t bits = upstream_->BitsPerPixel();
  if (bits != 8 && bits != 24) return false;
  if (!GRasterEncoder::Prepare()) return false;
  rowBytes_ = upstream_->RowBytes();
  return true;
}

void GJpegCompressor::SetJpegOutput(uint8_t* start, uint32_t capacity) {
  block_ = start;
  capacity_ = start ? capacity : 0;
  size_ = 0;
  owned_.clear();
}

bool GJpegCompressor::Append(const uint8_t* bytes, uint32_t count) {
  if (block_) {
    // size_ never exceeds capacity_, so the subtraction cannot wrap. With 5000 bytes of room and
    // 4096 used, 904 are left and a second full buffer is refused whole.
    if (count > capacity_ - size_) return false;
    std::memcpy(block_ + size_, bytes, count);
  } else {
    try {
      // Caught here because the caller is a callback of the C library, which an exception must not
      // cross.
      owned_.insert(owned_.end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  size_ += count;
  return true;
}

uint32_t GJpegCompressor::Fail() {
  if (library_->created) {
    jpeg_destroy_compress(&library_->info);
    library_->created = false;
  }
  finished_ = true;
  failed_ = true;
  char text[JMSG_LENGTH_MAX + 32];
  std::snprintf(text, sizeof text, "JPEG image ended: %s", library_->errors.message);
  RWReportInputError(RWEnvironmentError(text));
  return kRowFailed;
}

bool GJpegCompressor::Start() {
  Library& lib = *library_;
  jpeg_compress_struct& info = lib.info;
  // The error manager and the jump target come before jpeg_create_compress, which can already
  // raise an error.
  info.err = jpeg_std_error(&lib.errors.pub);
  lib.errors.pub.error_exit = ErrorExit;
  lib.errors.pub.output_message = OutputMessage;
  lib.errors.message[0] = 0;
  if (setjmp(lib.errors.jump)) return false;
  jpeg_create_compress(&info);
  lib.created = true;
  const GRasterRect bounds = upstream_->Bounds();
  const int components = upstream_->BitsPerPixel() / 8;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so it is set before this call.
  jpeg_set_defaults(&info);
  info.image_width = static_cast<JDIMENSION>(bounds.Width());
  info.image_height = static_cast<JDIMENSION>(bounds.Height());
  info.input_components = components;
  info.data_precision = 8;
  jpeg_default_colorspace(&info);
  jpeg_set_quality(&info, 95, TRUE);
  lib.destination.owner = this;
  lib.destination.buffer = nullptr;
  lib.destination.pub.init_destination = InitDestination;
  lib.destination.pub.empty_output_buffer = EmptyOutputBuffer;
  lib.destination.pub.term_destination = TermDestination;
  info.dest = &lib.destination.pub;
  jpeg_start_compress(&info, TRUE);
  return true;
}

bool GJpegCompressor::Compress() {
  Library& lib = *library_;
  // Start has returned and its jump target died with it, so the target is set again here.
  if (setjmp(lib.errors.jump)) return false;
  const uint32_t height = lib.info.image_height;
  while (rowsDone_ < height) {
    GRasterRowInfo up;
    if (FetchRow(up) != kRowRead) {
      std::snprintf(lib.errors.message, sizeof lib.errors.message, "%s", "a row could not be read");
      return false;
    }
    // A short image makes the library raise its own error at the finish.
    if (up.length == 0) break;
    // One fetched row can stand for several: 2 emissions of 3 rows give 6 scanlines, and a count
    // of 0 is taken as 1.
    const uint32_t times = std::max<uint32_t>(1, up.emissions) * std::max<uint32_t>(1, up.rowsPerEmission);
    JSAMPROW row = input_.data();
    for (uint32_t i = 0; i < times && rowsDone_ < height; ++i) {
      if (jpeg_write_scanlines(&lib.info, &row, 1) != 1) break;
      ++rowsDone_;
    }
  }
  jpeg_finish_compress(&lib.info);
  jpeg_destroy_compress(&lib.info);
  lib.created = false;
  return true;
}

uint32_t GJpegCompressor::ReadRow(uint8_t*, uint32_t, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  // Fail sets finished_ too, so reads after a failure answer kRowRead with length 0; Failed()
  // still tells.
  if (!ready_ || finished_) return kRowRead;
  if (!started_) {
    started_ = true;
    if (!Start()) return Fail();
  }
  if (!Compress()) return Fail();
  finished_ = true;
  info.length = size_;
  return kRowRead;
}
