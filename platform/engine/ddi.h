// The graphics engine's side of the printer-driver interface: the records a
// rendering library receives and fills, the engine objects it is handed
// (surfaces, paths, clips, brushes, colour translations, transforms) and the
// engine services it calls. Plain C layout; a driver built against this
// header and loaded with dlopen calls the services by their C names.
//
// Objects that the engine hands out are checked when they come back: a
// surface, path or clip pointer the engine did not make, or a bitmap whose
// size, stride and buffer disagree, is refused (FALSE / null, last error
// ERROR_INVALID_PARAMETER, reported as an input error).
#pragma once

#include "platform/win/wingeom.h"
#include "platform/win/wintypes.h"

class GGrayConversion;

using FLONG = uint32_t;
using FIX = LONG;  // 28.4 fixed point
using FLOATL = float;
using LDECI4 = LONG;
using MIX = ULONG;
using ROP4 = ULONG;
using HPALETTE = struct ZKEngPalette*;
using HSURF = struct ZKEngSurface*;
using HBITMAP = HSURF;
using HDEV = void*;
using DHPDEV = void*;
using DHSURF = void*;
using HCLIP = struct ZKEngClip*;
using PFN = void (*)();

// ---- driver entry ----------------------------------------------------------

constexpr ULONG DDI_DRIVER_VERSION_NT4 = 0x20000;
constexpr ULONG DDI_DRIVER_VERSION_NT5 = 0x30000;
constexpr LONG DDI_ERROR = -1;

struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};

struct DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
};

// Indices of the entry points in the table a driver hands back.
enum : ULONG {
  INDEX_DrvEnablePDEV = 0,
  INDEX_DrvCompletePDEV = 1,
  INDEX_DrvDisablePDEV = 2,
  INDEX_DrvEnableSurface = 3,
  INDEX_DrvDisableSurface = 4,
  INDEX_DrvResetPDEV = 7,
  INDEX_DrvRealizeBrush = 12,
  INDEX_DrvDitherColor = 13,
  INDEX_DrvStrokePath = 14,
  INDEX_DrvFillPath = 15,
  INDEX_DrvStrokeAndFillPath = 16,
  INDEX_DrvPaint = 17,
  INDEX_DrvBitBlt = 18,
  INDEX_DrvCopyBits = 19,
  INDEX_DrvStretchBlt = 20,
  INDEX_DrvTextOut = 23,
  INDEX_DrvEscape = 24,
  INDEX_DrvDrawEscape = 25,
  INDEX_DrvSendPage = 32,
  INDEX_DrvStartPage = 33,
  INDEX_DrvEndDoc = 34,
  INDEX_DrvStartDoc = 35,
  INDEX_DrvDestroyFont = 43,
  INDEX_DrvFontManagement = 47,
  INDEX_DrvStartBanding = 57,
  INDEX_DrvNextBand = 58,
  INDEX_DrvStretchBltROP = 69,
  INDEX_DrvQueryPerBandInfo = 75,
  INDEX_LAST = 100
};

constexpr ULONG DRVQUERY_USERMODE = 1;
constexpr FLONG ED_ABORTDOC = 1;
constexpr ULONG DCR_SOLID = 0;
constexpr ULONG DCR_DRIVER = 1;
constexpr ULONG DCR_HALFTONE = 2;
constexpr ULONG QUERYESCSUPPORT = 8;

// ---- capability records ----------------------------------------------------

constexpr ULONG LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
};

struct CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
};

struct COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
};

struct GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  FLONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  FLONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  FLONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  BYTE* pHTPatA;
  BYTE* pHTPatB;
  BYTE* pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
};

constexpr ULONG DT_RASPRINTER = 2;
constexpr ULONG HT_FLAG_HAS_BLACK_DYE = 2;

constexpr FLONG GCAPS_BEZIERS = 0x1;
constexpr FLONG GCAPS_GEOMETRICWIDE = 0x2;
constexpr FLONG GCAPS_ALTERNATEFILL = 0x4;
constexpr FLONG GCAPS_WINDINGFILL = 0x8;
constexpr FLONG GCAPS_HALFTONE = 0x10;
constexpr FLONG GCAPS_COLOR_DITHER = 0x20;
constexpr FLONG GCAPS_OPAQUERECT = 0x100;
constexpr FLONG GCAPS_MONO_DITHER = 0x400;
constexpr FLONG GCAPS_DONTJOURNAL = 0x2000;

struct PERBANDINFO {
  BOOL bRepeatThisBand;
  SIZEL szlBand;
  ULONG ulHorzRes;
  ULONG ulVertRes;
};

// ---- surfaces ----------------------------------------------------------------

enum : ULONG {
  BMF_1BPP = 1,
  BMF_4BPP = 2,
  BMF_8BPP = 3,
  BMF_16BPP = 4,
  BMF_24BPP = 5,
  BMF_32BPP = 6,
  BMF_4RLE = 7,
  BMF_8RLE = 8
};

// Bits per pixel of a bitmap format; 0 for the run-length and unknown ones.
constexpr ULONG BitmapFormatBits(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

// EngCreateBitmap flags and SURFOBJ::fjBitmap bits.
constexpr FLONG BMF_TOPDOWN = 0x1;
constexpr FLONG BMF_NOZEROINIT = 0x2;
constexpr FLONG BMF_DONTCACHE = 0x4;
constexpr FLONG BMF_USERMEM = 0x8;

constexpr USHORT STYPE_BITMAP = 0;
constexpr USHORT STYPE_DEVICE = 1;
constexpr USHORT STYPE_DEVBITMAP = 3;

// Hooks of EngAssociateSurface.
constexpr FLONG HOOK_BITBLT = 0x1;
constexpr FLONG HOOK_STRETCHBLT = 0x2;
constexpr FLONG HOOK_PLGBLT = 0x4;
constexpr FLONG HOOK_TEXTOUT = 0x8;
constexpr FLONG HOOK_PAINT = 0x10;
constexpr FLONG HOOK_STROKEPATH = 0x20;
constexpr FLONG HOOK_FILLPATH = 0x40;
constexpr FLONG HOOK_STROKEANDFILLPATH = 0x80;
constexpr FLONG HOOK_LINETO = 0x100;
constexpr FLONG HOOK_COPYBITS = 0x400;
constexpr FLONG HOOK_STRETCHBLTROP = 0x2000;

struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;  // bytes from one row to the next, negative for bottom-up
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};

// ---- palettes and colour translation ------------------------------------

constexpr ULONG PAL_INDEXED = 0x1;
constexpr ULONG PAL_BITFIELDS = 0x2;
constexpr ULONG PAL_RGB = 0x4;
constexpr ULONG PAL_BGR = 0x8;

constexpr FLONG XO_TRIVIAL = 0x1;
constexpr FLONG XO_TABLE = 0x2;
constexpr FLONG XO_TO_MONO = 0x4;

constexpr ULONG XO_SRCPALETTE = 1;
constexpr ULONG XO_DESTPALETTE = 2;

struct XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
};

// ---- transforms ------------------------------------------------------------

struct XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
};

struct XFORMOBJ {
  ULONG ulReserved;
};

constexpr ULONG GX_IDENTITY = 0;
constexpr ULONG GX_OFFSET = 1;
constexpr ULONG GX_SCALE = 2;
constexpr ULONG GX_GENERAL = 3;

// ---- paths -------------------------------------------------------------------

struct POINTFIX {
  FIX x;
  FIX y;
};

struct RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
};

constexpr FLONG PO_BEZIERS = 0x1;
constexpr FLONG PO_ELLIPSE = 0x2;
constexpr FLONG PO_ALL_INTEGERS = 0x4;

struct PATHOBJ {
  FLONG fl;
  ULONG cCurves;
};

constexpr FLONG PD_BEGINSUBPATH = 0x1;
constexpr FLONG PD_ENDSUBPATH = 0x2;
constexpr FLONG PD_RESETSTYLE = 0x4;
constexpr FLONG PD_CLOSEFIGURE = 0x8;
constexpr FLONG PD_BEZIERS = 0x10;

struct PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
};

struct RUN {
  LONG iStart;
  LONG iStop;
};

struct CLIPLINE {
  POINTFIX ptfxA;
  POINTFIX ptfxB;
  LONG lStyleState;
  ULONG c;
  RUN arun[1];
};

constexpr FLONG FP_ALTERNATEMODE = 1;
constexpr FLONG FP_WINDINGMODE = 2;

// ---- line attributes ---------------------------------------------------------

union FLOAT_LONG {
  FLOATL e;
  LONG l;
};

constexpr FLONG LA_GEOMETRIC = 0x1;
constexpr FLONG LA_ALTERNATE = 0x2;
constexpr FLONG LA_STARTGAP = 0x4;
constexpr FLONG LA_STYLED = 0x8;

constexpr ULONG JOIN_ROUND = 0;
constexpr ULONG JOIN_BEVEL = 1;
constexpr ULONG JOIN_MITER = 2;
constexpr ULONG ENDCAP_ROUND = 0;
constexpr ULONG ENDCAP_SQUARE = 1;
constexpr ULONG ENDCAP_BUTT = 2;

struct LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;  // geometric: float in world units; cosmetic: pixels
  FLOATL eMiterLimit;
  ULONG cstyle;
  FLOAT_LONG* pstyle;
  FLOAT_LONG elStyleState;
};

// ---- clips -------------------------------------------------------------------

constexpr BYTE DC_TRIVIAL = 0;
constexpr BYTE DC_RECT = 1;
constexpr BYTE DC_COMPLEX = 3;
constexpr BYTE FC_RECT = 1;
constexpr BYTE FC_RECT4 = 2;
constexpr BYTE FC_COMPLEX = 3;
constexpr BYTE TC_RECTANGLES = 0;
constexpr BYTE TC_PATHOBJ = 2;
constexpr BYTE OC_BANK_CLIP = 1;

constexpr ULONG CT_RECTANGLES = 0;
constexpr ULONG CD_RIGHTDOWN = 0;
constexpr ULONG CD_LEFTDOWN = 1;
constexpr ULONG CD_RIGHTUP = 2;
constexpr ULONG CD_LEFTUP = 3;
constexpr ULONG CD_ANY = 4;

struct CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;  // right and bottom exclusive
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
};

struct ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
};

// ---- brushes -----------------------------------------------------------------

constexpr ULONG HS_HORIZONTAL = 0;
constexpr ULONG HS_VERTICAL = 1;
constexpr ULONG HS_FDIAGONAL = 2;
constexpr ULONG HS_BDIAGONAL = 3;
constexpr ULONG HS_CROSS = 4;
constexpr ULONG HS_DIAGCROSS = 5;
constexpr ULONG HS_DDI_MAX = 6;

struct BRUSHOBJ {
  ULONG iSolidColor;  // a pixel of the surface's format; 0xFFFFFFFF for a pattern
  PVOID pvRbrush;
  FLONG flColorType;
};

// Binary raster operations (mixes), 1-16.
constexpr MIX R2_BLACK = 1;
constexpr MIX R2_NOT = 6;
constexpr MIX R2_XORPEN = 7;
constexpr MIX R2_MASKPEN = 9;
constexpr MIX R2_NOP = 11;
constexpr MIX R2_MERGEPEN = 15;
constexpr MIX R2_COPYPEN = 13;
constexpr MIX R2_WHITE = 16;

// Stretch modes.
constexpr ULONG BLACKONWHITE = 1;
constexpr ULONG WHITEONBLACK = 2;
constexpr ULONG COLORONCOLOR = 3;
constexpr ULONG HALFTONE = 4;

struct COLORADJUSTMENT;

// ---- fonts and strings (records the text calls pass through) --------------

struct FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZEL sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
};

using HGLYPH = ULONG;

struct GLYPHBITS {
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];
};

union GLYPHDEF {
  GLYPHBITS* pgb;   // FO_GLYPHBITS: the 1-bit image, rows byte-aligned
  PATHOBJ* ppo;     // FO_PATHOBJ: the outline in 28.4, relative to the origin
};

struct GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
};

constexpr FLONG SO_FLAG_DEFAULT_PLACEMENT = 0x1;
constexpr FLONG SO_HORIZONTAL = 0x2;
constexpr FLONG SO_VERTICAL = 0x4;
constexpr FLONG SO_REVERSED = 0x8;
constexpr FLONG SO_DO_NOT_SUBSTITUTE_DEVICE_FONT = 0x80;
constexpr FLONG SO_GLYPHINDEX_TEXTOUT = 0x1000;

struct STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
};

// Font kinds (FONTOBJ::flFontType) and the engine's simulations.
constexpr FLONG RASTER_FONTTYPE = 0x1;
constexpr FLONG DEVICE_FONTTYPE = 0x2;
constexpr FLONG TRUETYPE_FONTTYPE = 0x4;
constexpr FLONG FO_TYPE_RASTER = RASTER_FONTTYPE;
constexpr FLONG FO_TYPE_DEVICE = DEVICE_FONTTYPE;
constexpr FLONG FO_TYPE_TRUETYPE = TRUETYPE_FONTTYPE;
constexpr FLONG FO_SIM_BOLD = 0x2000;
constexpr FLONG FO_SIM_ITALIC = 0x4000;
constexpr FLONG FO_EM_HEIGHT = 0x8000;
constexpr FLONG FO_CFF = 0x00100000;         // outlines of a CFF font
constexpr FLONG FO_POSTSCRIPT = 0x00200000;  // PostScript outlines, no TrueType data

// FONTOBJ_cGetGlyphs modes.
constexpr ULONG FO_HGLYPHS = 0;
constexpr ULONG FO_GLYPHBITS = 1;
constexpr ULONG FO_PATHOBJ = 2;

struct POINTQF {  // 32.32 fixed point
  int64_t x;
  int64_t y;
};

struct GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  FIX fxD;          // advance along the baseline
  FIX fxA;          // left side bearing
  FIX fxAB;         // advance less the right side bearing
  FIX fxInkTop;     // ink above the baseline
  FIX fxInkBottom;  // ink below the baseline (negative when below)
  RECTL rclInk;     // the image's box relative to the origin, device pixels
  POINTQF ptqD;     // the advance as a device vector
};

// Windows character sets, as fonts and strings name them.
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGEUL_CHARSET = 129;
constexpr BYTE JOHAB_CHARSET = 130;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr BYTE GREEK_CHARSET = 161;
constexpr BYTE TURKISH_CHARSET = 162;
constexpr BYTE VIETNAMESE_CHARSET = 163;
constexpr BYTE HEBREW_CHARSET = 177;
constexpr BYTE ARABIC_CHARSET = 178;
constexpr BYTE BALTIC_CHARSET = 186;
constexpr BYTE RUSSIAN_CHARSET = 204;
constexpr BYTE THAI_CHARSET = 222;
constexpr BYTE EASTEUROPE_CHARSET = 238;

// Pitch and family (IFIMETRICS::jWinPitchAndFamily).
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;

// IFIMETRICS::flInfo bits this engine sets.
constexpr FLONG FM_INFO_TECH_TRUETYPE = 0x1;
constexpr FLONG FM_INFO_TECH_OUTLINE_NOT_TRUETYPE = 0x8;
constexpr FLONG FM_INFO_ARB_XFORMS = 0x10;
constexpr FLONG FM_INFO_1BPP = 0x20;
constexpr FLONG FM_INFO_CONSTANT_WIDTH = 0x1000;

// IFIMETRICS::fsSelection bits (those of the font's OS/2 table).
constexpr USHORT FM_SEL_ITALIC = 0x1;
constexpr USHORT FM_SEL_UNDERSCORE = 0x2;
constexpr USHORT FM_SEL_STRIKEOUT = 0x10;
constexpr USHORT FM_SEL_BOLD = 0x20;
constexpr USHORT FM_SEL_REGULAR = 0x40;

using FWORD = int16_t;
using PTRDIFF = int32_t;

// A realised font's metrics in the font's design units. The dp* members
// are byte offsets from the start of the record to data after it: the
// names (zero-terminated UTF-16) and the character sets the font covers
// (bytes, DEFAULT_CHARSET last, at most 16 before it). A vertical face's
// family and face names begin with an at sign.
struct IFIMETRICS {
  ULONG cjThis;  // the record and its data
  ULONG cjIfiExtra;
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  FLONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  BYTE panose[10];
};

// ---- the driver's entry points, as the engine calls them ----------------

struct DEVMODEW;  // opaque: dmSize at offset 68, dmDriverExtra at 70

using PFN_DrvEnableDriver = BOOL (*)(ULONG engineVersion, ULONG size, DRVENABLEDATA* data);
using PFN_DrvDisableDriver = void (*)();
using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW* devmode, LPWSTR logicalAddress, ULONG patterns,
                                     HSURF* patternSurfaces, ULONG capsSize, ULONG* caps,
                                     ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                                     LPWSTR deviceName, HANDLE printer);
using PFN_DrvResetPDEV = BOOL (*)(DHPDEV old, DHPDEV fresh);
using PFN_DrvCompletePDEV = void (*)(DHPDEV dhpdev, HDEV hdev);
using PFN_DrvDisablePDEV = void (*)(DHPDEV dhpdev);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV dhpdev);
using PFN_DrvDisableSurface = void (*)(DHPDEV dhpdev);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* surface, LPWSTR docName, DWORD jobId);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* surface, FLONG flags);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* surface);
using PFN_DrvSendPage = BOOL (*)(SURFOBJ* surface);
using PFN_DrvStartBanding = BOOL (*)(SURFOBJ* surface, POINTL* origin);
using PFN_DrvNextBand = BOOL (*)(SURFOBJ* surface, POINTL* origin);
using PFN_DrvRealizeBrush = BOOL (*)(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern,
                                     SURFOBJ* mask, XLATEOBJ* xlate, ULONG hatch);
using PFN_DrvStrokePath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*,
                                   LINEATTRS*, MIX);
using PFN_DrvFillPath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
using PFN_DrvStrokeAndFillPath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*,
                                          LINEATTRS*, BRUSHOBJ*, POINTL*, MIX, FLONG);
using PFN_DrvPaint = BOOL (*)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
using PFN_DrvBitBlt = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*,
                               POINTL*, BRUSHOBJ*, POINTL*, ROP4);
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
using PFN_DrvStretchBlt = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                   COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG);
using PFN_DrvStretchBltROP = BOOL (*)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                      COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG,
                                      BRUSHOBJ*, ROP4);
using PFN_DrvTextOut = BOOL (*)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL* extra,
                                RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL*, MIX);
using PFN_DrvEscape = ULONG (*)(SURFOBJ*, ULONG code, ULONG inSize, PVOID in, ULONG outSize,
                                PVOID out);
using PFN_DrvDrawEscape = ULONG (*)(SURFOBJ*, ULONG code, CLIPOBJ*, RECTL*, ULONG inSize, PVOID in);

// ---- engine services -----------------------------------------------------

#define ZK_ENGAPI extern "C" __attribute__((visibility("default")))

ZK_ENGAPI HBITMAP EngCreateBitmap(SIZEL size, LONG width, ULONG format, FLONG flags, PVOID bits);
ZK_ENGAPI HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL size, ULONG format);
ZK_ENGAPI BOOL EngAssociateSurface(HSURF surface, HDEV device, FLONG hooks);
ZK_ENGAPI BOOL EngDeleteSurface(HSURF surface);
ZK_ENGAPI SURFOBJ* EngLockSurface(HSURF surface);
ZK_ENGAPI void EngUnlockSurface(SURFOBJ* surface);
ZK_ENGAPI BOOL EngMarkBandingSurface(HSURF surface);
// This engine's own: the driver of a banding surface, opening a band
// (DrvStartBanding, DrvNextBand), tells the page rows [top, bottom) that
// drawing on the band can change; a recorded call whose bounds miss them
// is left out of the band's replay. top >= bottom: any row (the default).
ZK_ENGAPI BOOL ZKEngSetBandRows(HSURF surface, LONG top, LONG bottom);
// The same for strings (text calls), whose rows may reach further than
// the drawing's: a driver that sends text beside the band from some band
// of its own choosing. Unset (top >= bottom): strings on every band.
ZK_ENGAPI BOOL ZKEngSetBandTextRows(HSURF surface, LONG top, LONG bottom);
// While a banding surface's page is replayed: the number of the recorded
// call being made (the same call has the same number on every band, so a
// driver can tell a call again whichever bands leave it out); -1 outside
// a replay.
ZK_ENGAPI LONG ZKEngReplayedCall(HSURF surface);
// Whether the call being replayed is a string whose bounds a later
// recorded call other than a string reaches (drawing that may cover it).
ZK_ENGAPI BOOL ZKEngReplayedStringCovered(HSURF surface);
ZK_ENGAPI BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color);

ZK_ENGAPI HPALETTE EngCreatePalette(ULONG mode, ULONG count, ULONG* colors, FLONG red,
                                   FLONG green, FLONG blue);
ZK_ENGAPI BOOL EngDeletePalette(HPALETTE palette);
// This engine's own: colours drawn with the palette (the 256 greys in
// order) become their level by the conversion, as the device's grey
// raster stages would make them, rather than the nearest grey; a null
// conversion goes back to the nearest grey. The conversion is copied.
ZK_ENGAPI BOOL ZKEngSetPaletteGray(HPALETTE palette, const GGrayConversion* conversion);

ZK_ENGAPI CLIPOBJ* EngCreateClip();
ZK_ENGAPI void EngDeleteClip(CLIPOBJ* clip);
ZK_ENGAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL all, ULONG type, ULONG direction,
                                  ULONG limit);
ZK_ENGAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* buffer);
ZK_ENGAPI PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* clip);

ZK_ENGAPI PATHOBJ* EngCreatePath();
ZK_ENGAPI void EngDeletePath(PATHOBJ* path);
ZK_ENGAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* path, POINTFIX point);
ZK_ENGAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* path, POINTFIX* points, ULONG count);
ZK_ENGAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* path, POINTFIX* points, ULONG count);
ZK_ENGAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* path);
ZK_ENGAPI void PATHOBJ_vEnumStart(PATHOBJ* path);
ZK_ENGAPI BOOL PATHOBJ_bEnum(PATHOBJ* path, PATHDATA* data);
ZK_ENGAPI void PATHOBJ_vGetBounds(PATHOBJ* path, RECTFX* bounds);
ZK_ENGAPI void PATHOBJ_vEnumStartClipLines(PATHOBJ* path, CLIPOBJ* clip, SURFOBJ* surface,
                                          LINEATTRS* attrs);
ZK_ENGAPI BOOL PATHOBJ_bEnumClipLines(PATHOBJ* path, ULONG size, CLIPLINE* lines);

ZK_ENGAPI PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* brush, ULONG size);
ZK_ENGAPI PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* brush);
ZK_ENGAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* brush);

ZK_ENGAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color);
ZK_ENGAPI ULONG* XLATEOBJ_piVector(XLATEOBJ* xlate);
ZK_ENGAPI ULONG XLATEOBJ_cGetPalette(XLATEOBJ* xlate, ULONG which, ULONG count, ULONG* colors);

ZK_ENGAPI ULONG XFORMOBJ_iGetXform(XFORMOBJ* xform, XFORML* out);
ZK_ENGAPI BOOL XFORMOBJ_bApplyXform(XFORMOBJ* xform, ULONG mode, ULONG count, PVOID in,
                                   PVOID out);

ZK_ENGAPI BOOL EngBitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                         XLATEOBJ* xlate, RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint,
                         BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop);
ZK_ENGAPI BOOL EngCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate,
                           RECTL* dstRect, POINTL* srcPoint);
ZK_ENGAPI BOOL EngStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                             XLATEOBJ* xlate, COLORADJUSTMENT* adjustment, POINTL* htOrigin,
                             RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode);
ZK_ENGAPI BOOL EngStretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                                XLATEOBJ* xlate, COLORADJUSTMENT* adjustment,
                                POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                                POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop);
ZK_ENGAPI BOOL EngFillPath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush,
                           POINTL* brushOrigin, MIX mix, FLONG options);
ZK_ENGAPI BOOL EngStrokePath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                             BRUSHOBJ* brush, POINTL* brushOrigin, LINEATTRS* attrs, MIX mix);
ZK_ENGAPI BOOL EngStrokeAndFillPath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip,
                                    XFORMOBJ* xform, BRUSHOBJ* stroke, LINEATTRS* attrs,
                                    BRUSHOBJ* fill, POINTL* brushOrigin, MIX mix,
                                    FLONG options);
ZK_ENGAPI BOOL EngPaint(SURFOBJ* dst, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin,
                        MIX mix);

ZK_ENGAPI BOOL EngTextOut(SURFOBJ* dst, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                         RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin,
                         MIX mix);
ZK_ENGAPI void STROBJ_vEnumStart(STROBJ* str);
// The code page of the string's text; 0 when the font's own.
ZK_ENGAPI DWORD STROBJ_dwGetCodePage(STROBJ* str);

// Realised fonts. The records answered stay valid while the font does.
ZK_ENGAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* font);
// The notional-to-device transform: design units (y down) to pixels.
ZK_ENGAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* font);
// Glyph images (FO_GLYPHBITS) or outlines (FO_PATHOBJ) of the first of
// count glyphs; answers 1, or 0 when the font or mode is unknown. A glyph
// the font cannot draw answers an empty image or path.
ZK_ENGAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* font, ULONG mode, ULONG count, HGLYPH* glyphs,
                                   PVOID* data);
// The font's whole file (a collection's too) and its size; null for a
// font that is not TrueType.
ZK_ENGAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* font, ULONG* size);

// Code pages.
ZK_ENGAPI void EngGetCurrentCodePage(USHORT* oem, USHORT* ansi);
// UTF-16 to the ANSI code page; characters it lacks become '?'.
ZK_ENGAPI void EngUnicodeToMultiByteN(char* out, ULONG outBytes, ULONG* written, const WCHAR* in,
                                      ULONG inBytes);
// Conversions of whole texts; the bytes written, -1 on failure.
ZK_ENGAPI INT EngMultiByteToWideChar(UINT codePage, WCHAR* wide, INT wideBytes, const char* text,
                                     INT textBytes);
ZK_ENGAPI INT EngWideCharToMultiByte(UINT codePage, const WCHAR* wide, INT wideBytes, char* text,
                                     INT textBytes);
ZK_ENGAPI BOOL STROBJ_bEnum(STROBJ* str, ULONG* count, GLYPHPOS** glyphs);

ZK_ENGAPI BOOL EngWritePrinter(HANDLE printer, PVOID data, DWORD size, DWORD* written);
ZK_ENGAPI BOOL EngCheckAbort(SURFOBJ* surface);
ZK_ENGAPI void EngSetLastError(ULONG error);
ZK_ENGAPI ULONG EngGetLastError();
