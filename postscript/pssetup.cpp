// GPSLibWriter's page-device and setup settings: the values the back end
// hands over at document and page start, and the text they become in the
// setup and in each page setup.
#include <cstdio>

#include "postscript/pslib.h"
#include "rw/kmreal.h"

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// Each mark says that its setter has run since the last page device was written. WritePageDevice
// writes a key only when its mark is set and then clears them all here, while the values
// themselves stay. A new setting needs its mark added here, or its key would be repeated in each
// later page device.
void GPSLibWriter::ClearSettingMarks() {
  deferredMediaMark_ = hwResMark_ = preRenderingMark_ = pageSizeMark_ = mediaTypeMark_ = 0;
  manualFeedMark_ = mediaPositionMark_ = copiesMark_ = collateMark_ = duplexMark_ = 0;
  postRenderingMark_ = leanModeMark_ = extendedPrintAreaMark_ = 0;
}

void GPSLibWriter::SetDeferredMediaSelection(bool on) {
  deferredMedia_ = on ? 1 : 0;
  deferredMediaMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetHWResolution(int16_t x, int16_t y) {
  hwResX_ = x;
  hwResY_ = y;
  hwResMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetPreRenderingEnhance(int16_t level) {
  preRendering_ = level;
  preRenderingMark_ = pageDeviceChanged_ = 1;
}

// The two sides may come in either order: they are sorted first and then laid out for the
// orientation held at the time of the call. A call with 792 and 612 stores 612 by 792 for
// orientation 0, and 792 by 612 for orientation 1 while noLandscapeSwap_ is 0. The orientation
// therefore has to be set before the size.
void GPSLibWriter::SetPageSize(int16_t width, int16_t height) {
  const int16_t small = width < height ? width : height;
  const int16_t large = width < height ? height : width;
  const bool portrait = noLandscapeSwap_ != 0 || orientation_ == 0 || orientation_ == 2;
  const int16_t w = portrait ? small : large;
  const int16_t h = portrait ? large : small;
  // An unchanged size raises no mark, so it does not cause another setpagedevice.
  if (w == pageWidth_ && h == pageHeight_) return;
  pageWidth_ = w;
  pageHeight_ = h;
  pageSizeMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetMediaType(const RWCString& name) {
  mediaType_ = name;
  mediaTypeMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetManualFeed(int32_t value) {
  manualFeed_ = value;
  manualFeedMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetMediaPosition(int16_t position) {
  mediaPosition_ = position;
  // Positions 254 and 255 stand for no tray of their own.
  if (position == 254 || position == 255) return;
  mediaPositionMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetCopies(int16_t copies) {
  // A count of zero or less leaves the earlier count and its mark as they were.
  if (copies <= 0) return;
  copies_ = copies;
  copiesMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetCollate(int32_t value) {
  collate_ = value;
  collateMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetDuplex(int16_t mode) {
  duplex_ = mode;
  duplexMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetPostRenderingEnhance(int16_t value) {
  postRendering_ = value;
  postRenderingMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetLeanMode(int16_t value) {
  leanMode_ = value;
  leanModeMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetExtendedPrintArea(int32_t value) {
  extendedPrintArea_ = value;
  extendedPrintAreaMark_ = pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetOrientation(uint8_t orientation) {
  if (orientation == orientation_) return;
  orientation_ = orientation;
  // The page size is written again with the new orientation.
  pageSizeMark_ = pageDeviceChanged_ = 1;
}

// The handler has no key of its own in the page device dictionary. Turning it off raises
// levelCheck_ and pageDeviceChanged_ just as turning it on does.
void GPSLibWriter::SetErrorHandler(bool on) {
  errorHandler_ = on ? 1 : 0;
  levelCheck_ = 1;
  pageDeviceChanged_ = 1;
}

void GPSLibWriter::SetSetupString1(const RWCString& text) {
  setup1_ = text;
  setup1Pending_ = 1;
}

void GPSLibWriter::SetSetupString2(const RWCString& text) {
  setup2_ = text;
  setup2Pending_ = 1;
}

void GPSLibWriter::SetPageStrings(const RWCString strings[6]) {
  for (int i = 0; i < 6; ++i) pageStrings_[i] = strings[i];
  pageStringsPending_ = 1;
}

// The request is kept apart from the wanted state, so that asking for "off" still counts as a
// request.
void GPSLibWriter::RequestColorRenderingInstall(bool on) {
  colorRenderingRequest_ = 1;
  colorRenderingOn_ = on ? 1 : 0;
}

// ----------------------------------------------------------------- writers

uint16_t GPSLibWriter::WritePageDevice() {
  // The changed flag is cleared here and the marks at the end, also when a write fails, so a
  // failed page device is not tried again until a setter runs.
  pageDeviceChanged_ = 0;
  // The bracket leaves a mark on the operand stack and the braces make a procedure for stopped to
  // run. If the printer refuses a key, the job goes on, and cleartomark removes whatever the
  // failed call left behind.
  RWCString text("[{\r\n<<");
  char line[64];
  if (deferredMediaMark_) {
    text += "/DeferredMediaSelection ";
    text += TrueFalse(deferredMedia_ != 0);
    text += "\r\n";
  }
  if (hwResMark_) {
    std::snprintf(line, sizeof line, "/HWResolution [%d %d]\r\n", hwResX_, hwResY_);
    text += line;
  }
  if (preRenderingMark_) {
    text += "/PreRenderingEnhance ";
    // Levels 0 and 1 both come out as false.
    text += TrueFalse(preRendering_ >= 2);
    text += "\r\n";
  }
  if (pageSizeMark_) {
    std::snprintf(line, sizeof line, "/PageSize [%d %d] /ImagingBBox null\r\n", pageWidth_,
                  pageHeight_);
    text += line;
  }
  uint16_t code = kOk;
  if (mediaTypeMark_) {
    // The name goes straight to the writer as an escaped literal, so the text gathered so far must
    // be sent first to keep the keys in order. Gathering then starts again from empty. An empty
    // name is written as null, which asks for no particular medium.
    code = WriteString(text);
    text = RWCString();
    if (code == kOk) code = WriteString("/MediaType ");
    if (code == kOk) code = mediaType_.Length() == 0 ? WriteString("null") : WriteStringLiteral(mediaType_);
    text += "\r\n";
  }
  if (manualFeedMark_) {
    text += "/ManualFeed ";
    text += TrueFalse(manualFeed_ == 1);
    text += "\r\n";
  }
  if (mediaPositionMark_) {
    std::snprintf(line, sizeof line, "/MediaPosition %d\r\n", mediaPosition_);
    text += line;
  }
  if (copiesMark_) {
    std::snprintf(line, sizeof line, "/NumCopies %d\r\n", copies_);
    text += line;
  }
  if (collateMark_) {
    text += "/Collate ";
    text += TrueFalse(collate_ == 1);
    text += "\r\n";
  }
  if (duplexMark_) {
    // Mode 1 normally tumbles, mode 2 does not, and other modes turn duplex off. In landscape the
    // answer can depend on a dictionary in the printer's userdict, which is only known when the
    // job runs, so the choice is written as PostScript that leaves the key pairs inside the
    // dictionary being built. Mode 1 with orientation 1 gives Tumble true, or false where that
    // dictionary exists. tumbleInversion_ turns mode 1 round in portrait only, and in landscape it
    // drops the test for mode 2.
    const bool landscape = orientation_ == 1 || orientation_ == 3;
    if (duplex_ == 1 && landscape) {
      text += "userdict /FieryXJdict known {/Duplex true /Tumble false}{/Duplex true /Tumble true} ifelse";
    } else if (duplex_ == 1) {
      text += tumbleInversion_ ? "/Duplex true /Tumble false" : "/Duplex true /Tumble true";
    } else if (duplex_ == 2 && landscape && !tumbleInversion_) {
      text += "userdict /FieryXJdict known {/Duplex true /Tumble true}{/Duplex true /Tumble false} ifelse";
    } else if (duplex_ == 2) {
      text += "/Duplex true /Tumble false";
    } else {
      text += "/Duplex false";
    }
    text += "\r\n";
  }
  if (postRenderingMark_) {
    text += "/PostRenderingEnhance ";
    text += TrueFalse(postRendering_ != 0);
    text += "\r\n";
  }
  if (leanModeMark_) {
    text += "/LeanMode ";
    text += TrueFalse(leanMode_ == 1);
    text += "\r\n";
  }
  if (extendedPrintAreaMark_) {
    text += "/ExtendedPrintArea ";
    text += TrueFalse(extendedPrintArea_ == 1);
    text += "\r\n";
  }
  ClearSettingMarks();
  text += ">> setpagedevice\r\n} stopped cleartomark\r\n";
  // An error from the media type part is returned as it is, and the rest of the text is then not
  // sent.
  return code == kOk ? WriteString(text) : code;
}

uint16_t GPSLibWriter::WriteColorRenderingInstall() {
  // The screen is set after the page device, because setpagedevice resets the graphics state and
  // runs the Install procedure, which sets a halftone of its own.
  colorRenderingRequest_ = 0;
  uint16_t code = WriteString(
      "[{\r\n<</PostRenderingEnhance false\r\n/Install\r\n{\r\n"
      "/DefaultColorRendering600 /ColorRendering findresource setcolorrendering\r\n"
      "/DefaultHalftone600 /Halftone findresource sethalftone\r\n"
      "{} settransfer false setstrokeadjust\r\n}\r\n>> setpagedevice\r\n} stopped cleartomark\r\n");
  if (code != kOk) return code;
  // Frequency and angle are held in tenths: 450 splits into 45 and 0 and is printed as 45.0.
  // Printing two integers keeps the decimal point free of the C locale.
  const auto tenths = [](int16_t value, int32_t& whole, int32_t& tenth) {
    const int32_t v = value < 0 ? -value : value;
    whole = (value < 0 ? -1 : 1) * (v / 10);
    tenth = v % 10;
  };
  int32_t fw, ft, aw, at;
  tenths(screenFrequency_, fw, ft);
  tenths(screenAngle_, aw, at);
  char line[96];
  // currentscreen pushes the old frequency, angle and spot function above the new pair. The two
  // exch pop steps drop the old numbers, so setscreen gets the new frequency and angle with the
  // spot function already in force.
  std::snprintf(line, sizeof line, "%d.%d %d.%d currentscreen exch pop exch pop setscreen\r\n", fw,
                ft, aw, at);
  code = WriteString(line);
  return code;
}

// The colour model goes last and is written even when neither string is pending. The pending flags
// are not cleared here, so a further call writes the strings again.
uint16_t GPSLibWriter::WriteSetupStrings() {
  uint16_t code = kOk;
  if (setup1Pending_) {
    code = WriteString(setup1_);
    if (code == kOk) code = WriteString("\r\n");
  }
  if (code == kOk && setup2Pending_) {
    code = WriteString(setup2_);
    if (code == kOk) code = WriteString("\r\n");
  }
  if (code == kOk) {
    code = WriteString(color_ ? "<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n"
                              : "<</ProcessColorModel /DeviceGray>> setpagedevice\r\n");
  }
  return code;
}

uint16_t GPSLibWriter::WritePageStrings() {
  if (!pageStringsPending_) return kOk;
  uint16_t code = kOk;
  // Empty strings are not skipped: each of the six still sends its line end.
  for (int i = 0; i < 6 && code == kOk; ++i) {
    code = WriteString(pageStrings_[i]);
    if (code == kOk) code = WriteString("\r\n");
  }
  return code;
}

uint16_t GPSLibWriter::ClipToPrintable(int32_t left, int32_t top, int32_t width, int32_t height) {
  char line[120];
  // The matrix and the rectangle must be defined before PR runs at the end of the same line. Four
  // 32-bit values of up to 11 characters each bring the line to 96 characters at most, within the
  // buffer.
  std::snprintf(line, sizeof line, "/PMTX matrix currentmatrix def /PRECT [%d %d %d %d] def PR\r\n", left, top,
                width, height);
  return WriteString(line);
}

// Each step works in the space the steps before it left, so their order matters: mirror the sheet,
// move the origin, turn, then scale points to device dots. For a 612 by 792 page in orientation 0
// the origin moves to (0, 792), and the negative y scale makes y grow down the page.
uint16_t GPSLibWriter::WritePageSetupCoordinates(int16_t xResolution, int16_t yResolution) {
  uint16_t code = InitMatrix();
  if (code == kOk && mirror_) {
    char line[48];
    // This maps x to the page width minus x: on a page 612 wide, 0 goes to 612.
    std::snprintf(line, sizeof line, "[-1 0 0 1 %d 0] concat\r\n", pageWidth_);
    code = WriteString(line);
  }
  int32_t tx = 0;
  int32_t ty = 0;
  float angle = 0.0f;
  switch (orientation_) {
    case 1:
      if (noLandscapeSwap_) {
        angle = 90.0f;
      } else {
        // SetPageSize has already exchanged the sides here, so landscape is placed just like
        // portrait, with no turn.
        ty = pageHeight_;
      }
      break;
    case 2:
      tx = pageWidth_;
      angle = 180.0f;
      break;
    case 3:
      if (noLandscapeSwap_) {
        angle = 270.0f;
      } else {
        tx = pageWidth_;
        angle = 180.0f;
      }
      break;
    default:
      ty = pageHeight_;
      break;
  }
  if (code == kOk && (tx != 0 || ty != 0)) code = Translate(tx, ty);
  const GReal zero = RealFromLong(0);
  if (code == kOk && !RealEqual(RealOf(angle), zero)) code = Rotate(angle);
  // At 600 dots per inch the scale is 72/600, or 0.12, and -0.12 for y. With neither resolution
  // above zero no scale is written and the units stay points.
  const GReal sx = xResolution > 0 ? RealOverUShort(RealFromLong(72), static_cast<uint16_t>(xResolution)) : zero;
  const GReal sy = yResolution > 0 ? RealOverUShort(RealFromLong(-72), static_cast<uint16_t>(yResolution)) : zero;
  if (code == kOk && !(RealEqual(sx, zero) && RealEqual(sy, zero))) code = Scale(RealAtRest(sx), RealAtRest(sy));
  return code;
}
