// GPSLibWriter: every byte of the PostScript back end goes through it. It
// keeps one 8192-byte buffer that it hands to its sink when full or on
// Flush; on top of it sit the number, hexadecimal, ASCII85 and
// binary-protocol writers, the job's structure comments (prolog with the
// error handler and the two procedure sets, page wrappers, trailer), one
// emitter per operator of procedure set 0, and the page-device settings the
// back end hands over (pssetup.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "rw/cstring.h"

// Where full buffers go (the back end).
class GPSLibSink {
 public:
  virtual ~GPSLibSink() = default;
  // Delivers count bytes; a non-zero code is passed up by Flush.
  virtual uint16_t FlushBuffer(const uint8_t* bytes, uint32_t count) = 0;
};

// Operator codes: one to four characters, the first in the lowest byte.
constexpr uint32_t PSOp(const char* name) {
  uint32_t code = 0;
  for (int i = 0; i < 4 && name[i] != '\0'; ++i) {
    code |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  }
  return code;
}

class GPSLibWriter {
 public:
  static constexpr uint32_t kCapacity = 8192;
  // Result codes.
  static constexpr uint16_t kOk = 0;
  static constexpr uint16_t kBadIndex = 4;
  static constexpr uint16_t kNoSink = 5;
  static constexpr uint16_t kBadNumber = 6;
  // Procedure-set indexes; kProcSetAgain writes set 0 even when included.
  static constexpr uint32_t kStandardProcSet = 0;
  static constexpr uint32_t kWin35ProcSet = 1;
  static constexpr uint32_t kProcSetAgain = 2;
  // The longest line the structure comments may make (title included).
  static constexpr uint32_t kMaxCommentLine = 255;
  // Data kinds of EndData.
  static constexpr uint32_t kRunLengthData = 1;

  explicit GPSLibWriter(GPSLibSink* sink);
  ~GPSLibWriter();
  GPSLibWriter(const GPSLibWriter&) = delete;
  GPSLibWriter& operator=(const GPSLibWriter&) = delete;

  // Back to the start of a job (the stored setting values, the setup and
  // page strings and the error-handler choice stay).
  void Reset();
  // A new document: each is a job of its own for the printer, so the
  // resources are sent again and the data encoders start afresh. The
  // settings stay.
  void StartDocument();

  // ---------------------------------------------------------------- output
  uint16_t WriteString(const char* text);
  uint16_t WriteString(const RWCString& text);
  uint16_t WriteBytes(const void* bytes, uint32_t count);
  uint16_t Flush();
  // Binary-protocol quoting: 0x01 0x03 0x04 0x05 0x11 0x13 0x14 0x1B 0x1C go
  // out as 0x01 and the byte XOR 0x40.
  uint16_t WriteBinary(const void* bytes, uint32_t count);
  uint16_t WritePassThrough(const void* bytes, uint32_t count);
  // Text between parentheses, with backslash, parentheses and bytes outside
  // the printable range escaped.
  uint16_t WriteStringLiteral(const RWCString& text);

  // --------------------------------------------------------------- numbers
  uint16_t WriteIntToken(int32_t value);
  uint16_t WriteInt(int32_t value);
  uint16_t WriteReal(float value);
  uint16_t WriteFontReal(float value);
  uint16_t WriteIntArray(const int16_t* values, uint32_t count);

  // ----------------------------------------------------------- hexadecimal
  uint16_t WriteHexString(const void* bytes, uint32_t count);
  uint16_t WriteHex(const void* bytes, uint32_t count);
  uint16_t WriteHexRun(const void* bytes, uint32_t count);
  uint16_t WriteHexWords(const uint16_t* values, uint32_t count);
  void ResetHexLine() { hexLine_ = 0; }

  // ----------------------------------------------------------- inline data
  // Answers the input bytes consumed.
  uint32_t WriteASCII85(const void* bytes, uint32_t count, bool final);
  uint16_t BeginData(bool delimiters);
  uint16_t WriteData(const void* bytes, uint32_t count);
  uint16_t EndData(uint32_t kind, bool delimiters);
  // The decoder number the image procedures take: 0 binary, 2 ASCII85, 1 hex.
  int32_t DataDecoder() const { return binary_ ? 0 : ascii85_ ? 2 : 1; }
  bool InData() const { return inData_ != 0; }

  // ------------------------------------------------------------- structure
  uint16_t IncludeProcSet(uint32_t index);
  uint16_t BeginProcSet(uint32_t index);
  uint16_t EndProcSet(uint32_t index);
  uint16_t GetProcSetName(uint32_t index, RWCString& name) const;
  uint16_t WriteProlog(bool controlD);
  uint16_t BeginPage();
  uint16_t EndPage();
  uint16_t WriteTrailer(bool controlD);

  // ------------------------------------------------------------- operators
  uint16_t WriteOperator(uint32_t code, bool lineEnd);
  // Arcs in the box (left, top, right, bottom) from the start to the end
  // point's angle.
  uint16_t Arc(int32_t direction, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t left,
               int32_t top, int32_t right, int32_t bottom);
  uint16_t Chord(int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t left, int32_t top,
                 int32_t right, int32_t bottom);
  uint16_t Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  uint16_t Pie(int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t left, int32_t top,
               int32_t right, int32_t bottom);
  uint16_t RoundRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t cornerWidth, int32_t cornerHeight);
  uint16_t Rectangle(int32_t width, int32_t height, int32_t x, int32_t y);      // B
  uint16_t RectanglePath(int32_t width, int32_t height, int32_t x, int32_t y);  // BP
  // xy holds 2 * count numbers.
  uint16_t PolyBezier(const int32_t* xy, uint32_t count);  // c BZ
  uint16_t PolyLine(const int32_t* xy, uint32_t count);    // c M
  uint16_t MoveLine(int32_t x, int32_t y);                 // Q
  uint16_t ClosePath();                                    // N
  uint16_t NewPath();                                      // O
  uint16_t Paint();                                        // P
  // pairs holds 2 * runs numbers (skip, width).
  uint16_t ScanLine(int32_t x, int32_t y, const int32_t* pairs, uint32_t runs);  // S
  uint16_t BrushNull();                                          // E
  uint16_t BrushGray(int32_t gray);                              // F
  uint16_t BrushPattern();                                       // G
  uint16_t BrushColor(int32_t red, int32_t green, int32_t blue);  // H
  uint16_t PenNull();                                            // I
  uint16_t PenGray(int32_t gray);                                // J
  uint16_t PenPattern(int32_t pattern);                          // K
  uint16_t PenColor(int32_t red, int32_t green, int32_t blue);    // L
  uint16_t FillMode(int32_t mode);                               // T
  uint16_t ClipMode(int32_t mode);                               // U
  uint16_t LineWidth(int32_t width);                             // V
  uint16_t Dash(const int16_t* lengths, uint32_t count);         // W
  uint16_t LineCap(int32_t cap);                                 // AH
  uint16_t LineJoin(int32_t join);                               // AI
  uint16_t MiterLimit(int32_t limit);                            // AJ
  uint16_t Transparency(int32_t flag);                           // Z
  uint16_t RasterOperation(int32_t rop);                         // R3
  uint16_t ClipRectangle(int32_t region, int32_t width, int32_t height, int32_t x, int32_t y);
  uint16_t ClipPath(int32_t region);                             // e AG
  uint16_t InitClip();                                           // Y
  uint16_t InitMatrix();                                         // AF
  uint16_t Translate(int32_t x, int32_t y);                      // AE
  uint16_t Rotate(float angle);                                  // AD
  uint16_t Scale(float x, float y);                              // AC
  // The scale that undoes Scale(x, y): 1 / x and 1 / y.
  uint16_t InverseScale(float x, float y);
  uint16_t ColorSpace(int32_t kind);                             // AK
  uint16_t IndexedColorSpace(int32_t kind, int32_t depth, const uint8_t* palette,
                             uint32_t bytes);                    // AL
  uint16_t ImageHeader(int32_t mapping, int32_t bits, int32_t sourceWidth, int32_t sourceHeight,
                       int32_t destWidth, int32_t destHeight);   // h i j k g AP
  uint16_t PatternHeader(int32_t mapping, int32_t bits, int32_t transparent, int32_t sourceWidth,
                         int32_t sourceHeight, int32_t destWidth,
                         int32_t destHeight);                    // h i m j k g AM
  // Then the data length (SetDataLength) and l; the data block follows.
  uint16_t ImageBlock(int32_t firstRow, int32_t rows, int32_t compression, int32_t decoder);
  uint16_t PatternBlock(int32_t firstRow, int32_t rows, int32_t compression, int32_t decoder);
  uint16_t ImageEnd();   // AR
  uint16_t NoOp();       // AO
  uint16_t ShowPage();   // AS
  // Text (DF, SH, XS, YS, XYS): the font's matrix, angle and name (a
  // printer font's name goes as an escaped string), then the codes, the
  // advances present and the pseudo-bold width.
  uint16_t WriteSelectFont(const RWCString& name, bool literal, float height, float slant, float shear, float sx,
                           float sy, float angle);
  uint16_t WriteText(const uint8_t* bytes, uint32_t count, const int16_t* xs, const int16_t* ys, uint32_t bold);
  void SetDataLength(uint32_t count) { dataLength_ = count; }
  int32_t GetRasterOperation() const { return static_cast<int32_t>(rop_ & 0xFF); }

  // ------------------------------------------------------------ job values
  void SetTitle(const RWCString& title) { title_ = title; }
  const RWCString& GetTitle() const { return title_; }
  uint32_t GetPageCounter() const { return pageCounter_; }
  void SetMirror(bool on) { mirror_ = on ? 1 : 0; }
  void SetNegative(bool on) { negative_ = on ? 1 : 0; }
  void SetBinaryProtocol(bool on) { binary_ = on ? 1 : 0; }
  void SetASCII85(bool on) { ascii85_ = on ? 1 : 0; }
  bool IsMirror() const { return mirror_ != 0; }
  bool IsNegative() const { return negative_ != 0; }
  bool IsBinaryProtocol() const { return binary_ != 0; }
  bool IsASCII85() const { return ascii85_ != 0; }
  uint32_t IncludedProcSets() const { return included_; }
  uint32_t OpenProcSets() const { return open_; }
  uint32_t BufferedBytes() const { return used_; }
  void SetSink(GPSLibSink* sink) { sink_ = sink; }

  // ------------------------------------------------ page-device settings
  // (pssetup.cpp) Each page-device setter marks its line changed.
  void SetDeferredMediaSelection(bool on);
  void SetHWResolution(int16_t x, int16_t y);
  void SetPreRenderingEnhance(int16_t level);
  // Arranges width and height by orientation and the no-swap flag.
  void SetPageSize(int16_t width, int16_t height);
  void SetMediaType(const RWCString& name);
  void SetManualFeed(int32_t value);
  void SetMediaPosition(int16_t position);
  void SetCopies(int16_t copies);
  void SetCollate(int32_t value);
  void SetDuplex(int16_t mode);
  void SetTumbleInversion(bool on) { tumbleInversion_ = on ? 1 : 0; }
  void SetPostRenderingEnhance(int16_t value);
  void SetLeanMode(int16_t value);
  void SetExtendedPrintArea(int32_t value);
  void SetOrientation(uint8_t orientation);
  void SetNoLandscapeSwap(int32_t value) { noLandscapeSwap_ = value; }
  // Chooses the error handler and requests the level-2 check.
  void SetErrorHandler(bool on);
  void SetColor(bool on) { color_ = on ? 1 : 0; }
  void SetSetupString1(const RWCString& text);
  void SetSetupString2(const RWCString& text);
  // Six strings: pairs (first, second) for the three rows.
  void SetPageStrings(const RWCString strings[6]);
  void RequestColorRenderingInstall(bool on);
  void SetScreenFrequency(int16_t tenths) { screenFrequency_ = tenths; }
  void SetScreenAngle(int16_t tenths) { screenAngle_ = tenths; }

  int16_t GetPageWidth() const { return pageWidth_; }
  int16_t GetPageHeight() const { return pageHeight_; }
  uint8_t GetOrientation() const { return orientation_; }
  int32_t GetNoLandscapeSwap() const { return noLandscapeSwap_; }
  bool IsErrorHandler() const { return errorHandler_ != 0; }
  bool IsPageDeviceChanged() const { return pageDeviceChanged_ != 0; }
  int16_t GetCopies() const { return copies_; }
  int32_t GetCollate() const { return collate_; }
  int16_t GetMediaPosition() const { return mediaPosition_; }
  int32_t GetManualFeed() const { return manualFeed_; }
  const RWCString& GetMediaType() const { return mediaType_; }
  int16_t GetScreenFrequency() const { return screenFrequency_; }
  int16_t GetScreenAngle() const { return screenAngle_; }

  uint16_t WritePageDevice();
  uint16_t WriteColorRenderingInstall();
  uint16_t WriteSetupStrings();
  uint16_t WritePageStrings();
  // AF, the mirror, the orientation's turn and the scale to the job's
  // resolution.
  uint16_t WritePageSetupCoordinates(int16_t xResolution, int16_t yResolution);
  // Keeps the page set-up's space and the printable area in it (dots from
  // the paper's corner) for the clip procedures, and clips to it: every
  // later clip, and every reset of one, stays within it.
  uint16_t ClipToPrintable(int32_t left, int32_t top, int32_t width, int32_t height);

 private:
  uint16_t Room(uint32_t bytes);
  uint16_t Put(uint8_t byte);
  uint16_t Formatted(const char* text, int length);
  uint16_t Ints(std::initializer_list<int32_t> values);
  uint16_t Op(const char* name) { return WriteOperator(PSOp(name), true); }
  uint16_t Box(int32_t left, int32_t top, int32_t right, int32_t bottom);
  uint16_t Points(const int32_t* xy, uint32_t count, const char* op);
  uint16_t HeaderOperands(int32_t mapping, int32_t bits, const int32_t* transparent,
                          int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                          int32_t destHeight);
  uint16_t Block(const char* op, int32_t firstRow, int32_t rows, int32_t compression,
                 int32_t decoder, bool lineEnd);
  uint16_t FormatError();
  void ClearSettingMarks();

  // Output.
  uint32_t capacity_ = kCapacity;
  uint32_t used_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  GPSLibSink* sink_ = nullptr;

  // Resources.
  uint32_t included_ = 0;
  uint32_t open_ = 0;
  uint32_t beginStack_[3] = {0, 0, 0};
  uint32_t beginDepth_ = 0;
  int32_t errorHandler_ = 0;

  // Document.
  RWCString title_;
  uint32_t pageCounter_ = 0;
  int32_t maxPageWidth_ = 0;   // the largest page written, for the trailer
  int32_t maxPageHeight_ = 0;

  // Output modes.
  int32_t mirror_ = 0;
  int32_t negative_ = 0;
  int32_t binary_ = 0;
  int32_t ascii85_ = 0;

  // Encoder state.
  uint32_t hexLine_ = 0;
  int32_t inData_ = 0;
  uint32_t a85Count_ = 0;
  uint32_t a85Value_ = 0;
  // Characters on the current line of inline data: hexadecimal and ASCII85
  // data break their lines, which the filters skip, so that no line is
  // longer than the conventions allow.
  uint32_t dataLine_ = 0;

  uint32_t dataLength_ = 0;
  uint32_t rop_ = 204;

  // Page-device settings: value and changed mark.
  int32_t pageDeviceChanged_ = 0;
  int32_t deferredMedia_ = 0;
  int32_t deferredMediaMark_ = 0;
  int16_t hwResX_ = 0;
  int16_t hwResY_ = 0;
  int32_t hwResMark_ = 0;
  int16_t preRendering_ = 0;
  int32_t preRenderingMark_ = 0;
  int16_t pageWidth_ = 0;
  int16_t pageHeight_ = 0;
  int32_t pageSizeMark_ = 0;
  RWCString mediaType_;
  int32_t mediaTypeMark_ = 0;
  int32_t manualFeed_ = 0;
  int32_t manualFeedMark_ = 0;
  int16_t mediaPosition_ = 0;
  int32_t mediaPositionMark_ = 0;
  int16_t copies_ = 1;
  int32_t copiesMark_ = 0;
  int32_t collate_ = 0;
  int32_t collateMark_ = 0;
  int16_t duplex_ = 0;
  int32_t duplexMark_ = 0;
  int32_t tumbleInversion_ = 0;
  int16_t postRendering_ = 0;
  int32_t postRenderingMark_ = 0;
  int16_t leanMode_ = 0;
  int32_t leanModeMark_ = 0;
  int32_t extendedPrintArea_ = 0;
  int32_t extendedPrintAreaMark_ = 0;
  uint8_t orientation_ = 0;
  int32_t noLandscapeSwap_ = 0;

  // Setup and page settings.
  int32_t levelCheck_ = 0;
  int32_t color_ = 0;
  RWCString setup1_;
  RWCString setup2_;
  int32_t setup1Pending_ = 0;
  int32_t setup2Pending_ = 0;
  RWCString pageStrings_[6];
  int32_t pageStringsPending_ = 0;
  int32_t colorRenderingRequest_ = 0;
  int32_t colorRenderingOn_ = 0;
  int16_t screenFrequency_ = 1060;
  int16_t screenAngle_ = 450;
};
