// The three constant bodies in the project's own PostScript. They are kept
// here with LF line ends and sent with CR LF, as all output is.
#include "postscript/psprocs.h"

#include <string>

namespace {

// Procedure set 0: the page-drawing operators. Written after
// "/ZK_Standard_Proc " it defines the set's dictionary; it ends with a
// space, so the resource's end comment follows on its last line.
constexpr const char kStandard[] = R"PS(200 dict dup begin
/bd {bind def} bind def
% Kinds of the brush and the pen, and where their values sit in xlattr.
/TYPE 0 def /TYPE_NULL 0 def /TYPE_COLOR_GRAY 1 def /TYPE_COLOR_RGB 2 def /TYPE_PATTERN 3 def
/COLOR_GRAY_O 1 def /COLOR_R_O 2 def /COLOR_G_O 3 def /COLOR_B_O 4 def /PATTERN_ID 5 def
/BRUSH_TYPE 10 def /PEN_TYPE 20 def
/BRUSH_GRAY 11 def /BRUSH_R 12 def /BRUSH_G 13 def /BRUSH_B 14 def /BRUSH_PAT 15 def
/PEN_GRAY 21 def /PEN_R 22 def /PEN_G 23 def /PEN_B 24 def /PEN_PAT 25 def
/xlattr 64 array def
/xput {xlattr 3 1 roll exch put} bd
/xget {xlattr exch get} bd
% Box geometry; a radius never reaches 0 (a singular matrix).
/nz {dup 0.001 lt {pop 0.001} if} bd
/bboxhc {BBOXL BBOXR add 2 div} bd
/bboxvc {BBOXT BBOXB add 2 div} bd
/bboxhr {BBOXR BBOXL sub abs 2 div nz} bd
/bboxvr {BBOXB BBOXT sub abs 2 div nz} bd
/elrx {CORNERW abs 2 div nz} bd
/elry {CORNERH abs 2 div nz} bd
% Raster operations a 1-bit image paints as a mask, with their decode arrays.
/roplist << 34 [1 0] 136 [1 0] 184 [0 1] 186 [1 0] 226 [1 0] >> def
/checkropmask {BITSPERCOMP 1 eq {roplist ROPCODE known}{false} ifelse} bd
% Under raster operation 136 (the image ANDed with the page) white leaves the
% page as it is: where the printer masks images (LanguageLevel 3) a deeper
% image leaves out its white samples, so that what lies under it, the text
% of a page sent as bands above all, stays visible.
/level3 /languagelevel where {pop languagelevel 3 ge}{false} ifelse def
/whitesample {IMGSPACE type /arraytype eq
  {IMGSPACE 1 get /DeviceRGB eq {3}{1} ifelse /wsN exch def null
   0 1 IMGPAL length wsN idiv 1 sub {/wsI exch def
    true 0 1 wsN 1 sub {IMGPAL exch wsI wsN mul add get 255 eq and} for
    {pop [wsI] exit} if} for}
  {1 BITSPERCOMP bitshift 1 sub ncomp {dup} repeat pop ncomp array astore} ifelse} bd
/maskwhite {level3 ROPCODE 136 eq and
  {whitesample dup null eq {pop}{1 index exch /MaskColor exch put dup /ImageType 4 put} ifelse} if} bd
/setrgbgray {3 copy 2 index eq 3 1 roll eq and {pop pop setgray}{setrgbcolor} ifelse} bd
/patpick {dup type /arraytype eq
  {TRANSPARENCY 1 eq TRANSPARENTPATTERN 1 eq and {1}{0} ifelse get} if} bd
/pssetfill {dup xget
  dup TYPE_COLOR_RGB eq
  {pop dup COLOR_R_O add xget 1 index COLOR_G_O add xget 2 index COLOR_B_O add xget
   4 -1 roll pop setrgbgray}
  {dup TYPE_COLOR_GRAY eq
   {pop COLOR_GRAY_O add xget 0.0001 sub dup 0 lt {pop 0} if setgray}
   {TYPE_PATTERN eq
    {PATTERN_ID add xget patpick dup type /dicttype eq {setpattern}
     {pop patbuf dup type /arraytype eq {patpick setpattern}{pop 0 setgray} ifelse} ifelse}
    {pop} ifelse} ifelse} ifelse} bd
/psisfill {dup xget TYPE_NULL eq {pop false}{pssetfill true} ifelse} bd
/tokread {currentfile token not {stop} if} bd
% Arcs: angles of points on the box's ellipse, drawn in the unit circle.
/EllipticPath {matrix currentmatrix 3 1 roll bboxhc bboxvc translate bboxhr bboxvr scale
  0 0 1 5 3 roll ARCDIR 0 eq {arc}{arcn} ifelse setmatrix} bd
/angfrvec {bboxvc sub bboxvr div exch bboxhc sub bboxhr div
  2 copy abs exch abs add 0 eq {pop pop 0}{atan} ifelse} bd
/arcparams {angfrvec 3 1 roll angfrvec exch} bd
/ecorner {matrix currentmatrix 5 1 roll 4 2 roll translate elrx elry scale
  0 0 1 5 3 roll arc setmatrix} bd
/hascp {mark {currentpoint} stopped {cleartomark false $error /newerror false put}
  {pop pop pop true} ifelse} bd
% Text, and the pseudo-bold shows: the text again, BOLDX to the right.
/DrawChars {show} bd
/BOLDX 1 def
/sB {currentpoint 3 -1 roll dup show 3 1 roll moveto BOLDX 0 rmoveto show} bd
/xsB {currentpoint 4 2 roll 2 copy xshow 4 2 roll moveto BOLDX 0 rmoveto xshow} bd
/ysB {currentpoint 4 2 roll 2 copy yshow 4 2 roll moveto BOLDX 0 rmoveto yshow} bd
/xysB {currentpoint 4 2 roll 2 copy xyshow 4 2 roll moveto BOLDX 0 rmoveto xyshow} bd
/ssB {currentpoint 5 2 roll 3 copy ashow 5 3 roll moveto BOLDX 0 rmoveto ashow} bd
% Image data: the current file through the chosen decoder and decompressor.
/imgsource {currentfile
  DECODER 1 eq {/ASCIIHexDecode filter}
  {DECODER 2 eq {/ASCII85Decode filter}{DATALENGTH () /SubFileDecode filter} ifelse} ifelse
  dup /IMGENC exch def
  COMPMODE 1 eq {/RunLengthDecode filter}{COMPMODE 2 eq {/DCTDecode filter} if} ifelse
  /IMGSRC exch def} bd
/imgflush {IMGSRC flushfile IMGENC flushfile} bd
/imgmatrix {[SRCWIDTH 0 0 SRCHEIGHT 0 STARTLINE neg]} bd
/doimage {/DATALENGTH exch def
  SRCWIDTH 0 gt BLOCKHEIGHT 0 gt and DECODER 0 ne DATALENGTH 0 gt or and {
  imgsource gsave hascp {currentpoint translate} if DSTWIDTH DSTHEIGHT scale
  checkropmask
  {BRUSH_TYPE pssetfill
   << /ImageType 1 /Width SRCWIDTH /Height BLOCKHEIGHT /BitsPerComponent 1
      /Decode roplist ROPCODE get /DataSource IMGSRC /ImageMatrix imgmatrix >> imagemask}
  {IMGSPACE setcolorspace
   << /ImageType 1 /Width SRCWIDTH /Height BLOCKHEIGHT /BitsPerComponent BITSPERCOMP
      /Decode IMGDECODE /DataSource IMGSRC /ImageMatrix imgmatrix >> maskwhite image} ifelse
  grestore imgflush} if} bd
/ncomp {IMGSPACE dup type /arraytype eq {pop 1}{/DeviceRGB eq {3}{1} ifelse} ifelse} bd
% A tiling pattern of the image; its paint procedure carries its values.
/patproc {/PATOPAQUE exch def
  [/pop load SRCWIDTH SRCHEIGHT /scale load IMGSPACE /setcolorspace load
   BITSPERCOMP 1 eq
   {PATOPAQUE {ncomp {1} repeat /setcolor load 0 0 1 1 /rectfill load} if
    ncomp {0} repeat /setcolor load
    << /ImageType 1 /Width SRCWIDTH /Height SRCHEIGHT /BitsPerComponent 1 /Decode [0 1]
       /DataSource PATDATA /ImageMatrix [SRCWIDTH 0 0 SRCHEIGHT 0 0] >> /imagemask load}
   {<< /ImageType 1 /Width SRCWIDTH /Height SRCHEIGHT /BitsPerComponent BITSPERCOMP
       /Decode IMGDECODE /DataSource PATDATA /ImageMatrix [SRCWIDTH 0 0 SRCHEIGHT 0 0] >>
    /image load} ifelse] cvx} bd
/mkpat {patproc /PATPROC exch def
  << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 SRCWIDTH SRCHEIGHT]
     /XStep SRCWIDTH /YStep SRCHEIGHT /PaintProc /PATPROC load >>
  [DSTWIDTH SRCWIDTH div 0 0 DSTHEIGHT SRCHEIGHT div 0 0] makepattern} bd
/dopattern {/DATALENGTH exch def imgsource
  DATALENGTH 0 gt {IMGSRC DATALENGTH string readstring pop}{()} ifelse /PATDATA exch def
  imgflush
  SRCWIDTH 0 gt SRCHEIGHT 0 gt and
  {[true mkpat TRANSPARENTPATTERN 1 eq {false mkpat}{dup} ifelse]}{null} ifelse
  dup /patbuf exch def} bd
% The operators.
/a {/ARCDIR exch def} bd
/b {/BBOXB exch def /BBOXR exch def /BBOXT exch def /BBOXL exch def} bd
/A {arcparams EllipticPath /MOVE 0 def} bd
/C {arcparams EllipticPath closepath /MOVE 1 def} bd
/D {matrix currentmatrix bboxhc bboxvc translate bboxhr bboxvr scale
  1 0 moveto 0 0 1 0 360 arc closepath setmatrix /MOVE 1 def} bd
/AA {arcparams bboxhc bboxvc moveto EllipticPath closepath /MOVE 1 def} bd
/d {/CORNERH exch def /CORNERW exch def} bd
/AB {BBOXL elrx add BBOXT moveto
  BBOXR elrx sub BBOXT elry add 270 360 ecorner
  BBOXR elrx sub BBOXB elry sub 0 90 ecorner
  BBOXL elrx add BBOXB elry sub 90 180 ecorner
  BBOXL elrx add BBOXT elry add 180 270 ecorner closepath /MOVE 1 def} bd
/BP {moveto exch dup 0 rlineto exch 0 exch rlineto neg 0 rlineto closepath /MOVE 1 def} bd
/B {BP P} bd
/c {/NUMPTS exch def} bd
/BZ {NUMPTS 3 idiv {tokread tokread tokread tokread tokread tokread curveto} repeat
  /MOVE 0 def} bd
% Lines from the current point on: a first point after Q draws the line's
% first segment. Only a list that starts without a current point moves.
/M {NUMPTS 0 gt {hascp {NUMPTS}{tokread tokread moveto NUMPTS 1 sub} ifelse
  {tokread tokread lineto} repeat} if} bd
/Q {MOVE 1 eq {moveto PEN_TYPE xget TYPE_NULL eq {/MOVE 0 def} if}{lineto} ifelse} bd
/N {closepath /MOVE 1 def} bd
/O {newpath /MOVE 1 def} bd
/dofill {FILLMODE 1 eq {eofill}{fill} ifelse} bd
/P {ROPCODE 170 eq {newpath}
  {BRUSH_TYPE psisfill {PEN_TYPE xget TYPE_NULL ne {gsave dofill grestore}{dofill} ifelse} if
   PEN_TYPE psisfill {stroke}{newpath} ifelse} ifelse /MOVE 1 def} bd
/S {newpath tokread /SCANX exch def tokread /SCANY exch def
  tokread {tokread SCANX add /SCANX exch def
    tokread dup 1 SCANX SCANY BP P SCANX add /SCANX exch def} repeat} bd
/E {TYPE_NULL BRUSH_TYPE xput} bd
/F {255 div BRUSH_GRAY xput TYPE_COLOR_GRAY BRUSH_TYPE xput} bd
/G {BRUSH_PAT xput TYPE_PATTERN BRUSH_TYPE xput} bd
/H {255 div BRUSH_B xput 255 div BRUSH_G xput 255 div BRUSH_R xput
  TYPE_COLOR_RGB BRUSH_TYPE xput} bd
/I {TYPE_NULL PEN_TYPE xput} bd
/J {255 div PEN_GRAY xput TYPE_COLOR_GRAY PEN_TYPE xput} bd
/K {PEN_PAT xput TYPE_PATTERN PEN_TYPE xput} bd
/L {255 div PEN_B xput 255 div PEN_G xput 255 div PEN_R xput TYPE_COLOR_RGB PEN_TYPE xput} bd
/T {/FILLMODE exch def} bd
/U {/CLIPMODE exch def} bd
/V {setlinewidth} bd
/W {0 setdash} bd
/AH {setlinecap} bd
% Joint 3 (none) has no PostScript join: the nearest, bevel, not an error.
/AI {dup 2 gt {pop 2} if setlinejoin} bd
/AJ {dup 1 lt {pop 1} if setmiterlimit} bd
/Z {/TRANSPARENCY exch def} bd
/R3 {/ROPCODE exch def} bd
/e {/CLIPREGION exch def} bd
% PR: within the page's printable area, which a clip never leaves.
/PR {/PRECT where {pop matrix currentmatrix PMTX setmatrix PRECT aload pop rectclip setmatrix} if} bd
/CB {initclip BP clip PR newpath /MOVE 1 def} bd
/AG {initclip CLIPMODE 0 eq {eoclip}{clip} ifelse PR newpath /MOVE 1 def} bd
/Y {initclip PR} bd
/AF {systemdict /initmatrix get exec} bd
/AE {translate} bd
/AD {rotate} bd
/AC {scale} bd
/AK {0 eq {/IMGSPACE /DeviceGray def /IMGDECODE [0 1] def}
  {/IMGSPACE /DeviceRGB def /IMGDECODE [0 1 0 1 0 1] def} ifelse} bd
/AL {/IMGPAL exch def /IMGPALDEPTH exch def
  0 eq {/DeviceGray 1}{/DeviceRGB 3} ifelse IMGPAL length exch idiv 1 sub
  dup 0 lt {pop 0} if dup 255 gt {pop 255} if
  [/Indexed 4 2 roll IMGPAL] /IMGSPACE exch def
  /IMGDECODE [0 1 IMGPALDEPTH bitshift 1 sub] def} bd
/h {/COLORMAP exch def} bd
/i {/BITSPERCOMP exch def} bd
/m {/TRANSPARENTPATTERN exch def} bd
/j {/SRCWIDTH exch def} bd
/k {/SRCHEIGHT exch def} bd
/g {/DSTHEIGHT exch def /DSTWIDTH exch def} bd
/AP {/pp_save save def /l {doimage} def} bd
/AM {/l {dopattern} def} bd
/AQ {/DECODER exch def /COMPMODE exch def /BLOCKHEIGHT exch def /STARTLINE exch def} bd
/AN {AQ} bd
/AR {pp_save /restore load exec} bd
/AO {} bd
/AS {showpage} bd
% Passed-through PostScript meets a landscape page turned.
/initmatrix {systemdict /initmatrix get exec
  currentpagedevice /PageSize get aload pop gt
  {[0 1 -1 0 currentpagedevice /PageSize get 0 get 0] concat} if} bd
% The restore that ends an image keeps the brush and the pen.
/restore {dup pp_save eq
  {xlattr 10 5 getinterval aload pop xlattr 20 5 getinterval aload pop 11 -1 roll
   systemdict /restore get exec
   xlattr 20 5 getinterval astore pop xlattr 10 5 getinterval astore pop}
  {systemdict /restore get exec} ifelse} bd
/mappings 10 array def
% Font names: a number of three digits at least, joined strings.
/PScat {exch dup length 2 index length add string dup dup 4 2 roll copy length 4 -1 roll putinterval} bd
/PSnum3 {dup 1000 lt {1000 add 4 string cvs 1 3 getinterval}{12 string cvs} ifelse} bd
/insertnum {PSnum3 PScat} bd
% DF: a matrix, an angle and a font's name. A printer font comes as a
% string, its name and a mappings entry, and is re-encoded at its first use.
/DFcopy {dup length dict begin {1 index /FID ne {def}{pop pop} ifelse} forall currentdict end} bd
/DF {/dfN exch def /dfA exch def /dfM exch def
  dfN type /stringtype eq {
   dfN length 3 gt {
    /dfK dfN cvn def
    FontDirectory dfK known not {
     dfK dfN 0 dfN length 3 sub getinterval cvn findfont
     mappings dfN dfN length 3 sub 3 getinterval cvi dup 9 gt {pop 0} if get
     dup type /arraytype eq {dup length 256 eq}{false} ifelse
     {exch DFcopy dup /Encoding 4 -1 roll put}{pop DFcopy} ifelse
     definefont pop} if
    /dfN dfK def}{/dfN dfN cvn def} ifelse} if
  SF} bd
/SF {dfN findfont dup /FontType get 3 eq {dfM}{dfM dfA matrix rotate matrix concatmatrix} ifelse
  makefont setfont} bd
% The shows: the string, the displacements where present, the pseudo-bold
% width; a bold string is shown again from points around its start. Under a
% pattern brush while transparency is 1 the characters are filled as
% outlines instead (a font of glyph images has none: it is shown).
/toutline {BRUSH_TYPE xget TYPE_PATTERN eq TRANSPARENCY 1 eq and
  {currentfont /FontType get 3 ne}{false} ifelse} bd
% The characters' outlines, each moved on by its displacements: tK 0 x,
% 1 y, 2 x and y.
/tchars {/tI 0 def
  {( ) dup 0 4 -1 roll put currentpoint 3 -1 roll false charpath moveto
   tK 1 eq {0}{tA tI get /tI tI 1 add def} ifelse
   tK 0 eq {0}{tA tI get /tI tI 1 add def} ifelse rmoveto} forall} bd
/tdraw {hascp not {0 0 moveto} if currentpoint /tY exch def /tX exch def
  /tL toutline def tL {/tP /tC load def gsave newpath tX tY moveto} if
  tS tP
  tW 0 gt {0 1 tW {/tO exch def
   tX tO add tY moveto tS tP tX tY tO add moveto tS tP tX tW add tO sub tY tO add moveto tS tP} for} if
  tL {fill grestore} if
  newpath /MOVE 1 def} bd
/SH {/tW exch def /tS exch def /tP {show} def /tC {false charpath} def tdraw} bd
/XS {/tW exch def /tA exch def /tS exch def /tP {tA xshow} def /tC {/tK 0 def tchars} def tdraw} bd
/YS {/tW exch def /tA exch def /tS exch def /tP {tA yshow} def /tC {/tK 1 def tchars} def tdraw} bd
/XYS {/tW exch def /tA exch def /tS exch def /tP {tA xyshow} def /tC {/tK 2 def tchars} def tdraw} bd
% The initial state.
0 1 63 {xlattr exch 0 put} for
/pp_save null def /patbuf null def /l {} def
E 0 0 0 L 0 0 0 0 b /NUMPTS 0 def 0 0 d
/SRCWIDTH 0 def /SRCHEIGHT 0 def /DSTWIDTH 0 def /DSTHEIGHT 0 def /CLIPREGION 0 def
/BITSPERCOMP 8 def /FILLMODE 1 def /CLIPMODE 1 def 0 AK [] W 0 V /COLORMAP 0 def
/ARCDIR 1 def /TRANSPARENCY 0 def /TRANSPARENTPATTERN 0 def /ROPCODE 204 def /MOVE 1 def
/STARTLINE 0 def /BLOCKHEIGHT 0 def /COMPMODE 0 def /DECODER 1 def /DATALENGTH 0 def
/SCANX 0 def /SCANY 0 def
end def )PS";

// Procedure set 1: short names and utilities, written after
// "/MS_Win35_Proc ".
constexpr const char kWin35[] = R"PS(94 dict def MS_Win35_Proc begin
/bd {bind def} bind def
/in {72 mul} bd
/ed {exch def} bd
/ld {load def} bd
/tr /translate ld
/gs /gsave ld
/gr /grestore ld
/rmt /rmoveto ld
/rlt /rlineto ld
/rct /rcurveto ld
/st /stroke ld
/n /newpath ld
/sm /setmatrix ld
/cm /currentmatrix ld
/cp /closepath ld
/ARC /arcn ld
/TR {65536 div} bd
/lj /setlinejoin ld
/lc /setlinecap ld
/ml /setmiterlimit ld
/sl /setlinewidth ld
/scignore false def
/sc {scignore {pop pop pop}
  {3 copy 2 index eq 3 1 roll eq and {pop pop 255 div setgray}
   {3 {255 div 3 1 roll} repeat setrgbcolor} ifelse} ifelse} bd
/FC {/fB ed /fG ed /fR ed} bd
/fC {fR fG fB sc} bd
/HC {/hB ed /hG ed /hR ed} bd
/hC {hR hG hB sc} bd
/PC {/pB ed /pG ed /pR ed} bd
/pC {pR pG pB sc} bd
0 0 0 FC 0 0 0 HC 0 0 0 PC
/sM {matrix currentmatrix} bd
/PenW 1 def
/iPen 5 def
/mxF matrix def
/mxE matrix def
/mxUE matrix def
/mxUF matrix def
/fBE false def
/iDevRes 72 0 matrix defaultmatrix dtransform dup mul exch dup mul add sqrt def
/fPP false def
/SS {/SV save def} bd
/RS {SV restore} bd
/EJ {gsave showpage grestore} bd
/#C {userdict begin /#copies ed end} bd
/FEbuf 2 string def
/FEglyph 3 string def
/FE {1 exch {dup 16 FEbuf cvrs FEglyph exch 1 exch putinterval 1 index exch FEglyph cvn put}
  for} bd
/SM {/iRes ed /cyP ed /cxPg ed /cyM ed /cxM ed 72 100 div dup scale
  dup 0 ne 90 eq and {cxPg 0 translate 90 rotate} if cxM cyM translate
  72 iRes div 100 mul dup neg scale 0 cyP neg translate} bd
/SJ {1 index 0 eq {pop pop /fBE false def}{/fBE true def} ifelse} bd
end
)PS";

// The error handler: prints the error, the offending command, the memory
// status and the three stacks on a page of their own.
constexpr const char kErrorHandler[] = R"PS(userdict begin
/$xioerr 40 dict def
$xioerr begin
/maxlevel 0 def /level 0 def /dictdump false def
/xorigin 72 def /yorigin 700 def /margin 72 def
/ypos yorigin def /indent 0 def
/buf 128 string def
/nl {/ypos ypos 12 sub def ypos margin lt {showpage /ypos yorigin def} if
  xorigin indent add ypos moveto} bind def
/text {dup type /stringtype ne
  {dup type dup /nametype eq 1 index /integertype eq or 1 index /realtype eq or
   1 index /booleantype eq or 1 index /operatortype eq or exch pop
   {buf cvs}{type buf cvs} ifelse} if} bind def
/prt {text show} bind def
/prtln {prt nl} bind def
/elements {dup length buf cvs show ( elements) show
  /indent 12 def {nl prt} forall /indent 0 def nl} bind def
end
errordict /handleerror {
  $error begin newerror {
    /newerror false def
    errorname /timeout ne {
      showpage
      $xioerr begin
      initgraphics /ypos yorigin def /indent 0 def
      /Times-Roman findfont 10 scalefont setfont xorigin ypos moveto
      (ERROR: ) show errorname prtln
      (OFFENDING COMMAND: ) show /command load prtln
      (VIRTUAL MEMORY:  ) show currentglobal {(global:  )}{(local:  )} ifelse show
      vmstatus prt ( maximum  ) show prt ( used  ) show prt ( savelevels) show nl
      $error /ostack known {(OPERATOR STACK :  ) show $error /ostack get elements} if
      $error /estack known {(EXECUTION STACK :  ) show $error /estack get elements} if
      $error /dstack known {(DICTIONARY STACK :  ) show $error /dstack get elements} if
      showpage end
    } if
  } if end
} bind put
end )PS";

// Copies a constant body and puts a CR before each LF, so "a\nb" grows from 3 to 4 bytes. The
// source must therefore hold bare LF line ends: a CR already there would be doubled. The copy
// stops at the first zero byte, so a body cannot contain one.
std::string WithCRLF(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Just the CR is added here; the LF itself follows through the common append below. A body
    // that ends without a line end, such as the standard set with its trailing space, gets none
    // added.
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

// Holds the converted texts together with the descriptors that point into them. Members are
// initialised in the order of declaration, so the three strings must stay above sets and handler,
// which take their addresses and sizes. Changing a string afterwards, or copying the whole object,
// would leave descriptors that refer to the wrong storage. That is why one constant instance is
// built and handed out by reference.
struct Bodies {
  // Brush and pen values sit in the array xlattr at a type slot plus an offset. The call 255 0 0 H
  // stores red 1, green 0 and blue 0 in slots 12 to 14 and type 2 in slot 10; pssetfill, given 10,
  // adds offsets 2, 3 and 4 to find them again. Moving a slot means changing the offsets and the
  // ranges that restore copies. S reads a start point, a count and pairs of gap and length: 100 50
  // 2 10 5 3 4 paints 5 units from x 110, then 4 from x 118.
  std::string standard = WithCRLF(kStandard);
  // Names defined with ld hold the operator found when the set is loaded, so a later redefinition
  // of translate does not reach tr. The colour procedures take 0 to 255 for each component: 128
  // 128 128 sc finds them equal and sets gray 0.502, while unequal ones are divided by 255 and go
  // to setrgbcolor. TR turns fixed-point numbers with 16 fraction bits into reals, so 98304
  // becomes 1.5. The definition of bd has to come first, because the lines after it run it as they
  // are read.
  std::string win35 = WithCRLF(kWin35);
  // The text replaces handleerror in errordict. It clears newerror first, so one error is reported
  // once, and skips the report for a timeout. The first showpage prints what the failed page held
  // so far; the report then starts on a fresh page. Lines run from y 700 down in steps of 12, and
  // a new page begins below 72, which gives 53 lines to a page. The memory figures are printed in
  // the order maximum, used, save level, because vmstatus leaves the maximum on top of the stack.
  std::string errorHandler = WithCRLF(kErrorHandler);
  // The position in this array is the index PSProcSet takes. The name of the second entry also
  // occurs inside its body, which creates the dictionary and then opens it by name to fill it, so
  // renaming the entry alone would break the set. The first body builds its dictionary without
  // naming it and depends on the name written before it. The sizes come from the converted
  // strings: they include the added CR bytes and exclude the terminating zero, so they cannot be
  // taken from the constants above.
  GPSProcSet sets[2] = {
      {"ZK_Standard_Proc", "1.0", "0", standard.data(), static_cast<uint32_t>(standard.size())},
      {"MS_Win35_Proc", "3", "1", win35.data(), static_cast<uint32_t>(win35.size())},
  };
  // Unlike the procedure sets, the handler needs no resource name, just its bytes and their count.
  // It points into errorHandler and relies on that string being declared earlier.
  GPSBody handler{errorHandler.data(), static_cast<uint32_t>(errorHandler.size())};
};

// The one way to reach the texts. The conversion runs at the first call and not at program start,
// so code in other static initialisers can ask for a body without depending on the order in which
// files are initialised.
const Bodies& TheBodies() {
  // A function-local static is built once, even if several threads make the first call together,
  // and it stays at the same address until the program ends. The pointers given out by the two
  // functions below rely on that.
  static const Bodies bodies;
  return bodies;
}

}  // namespace

// Index 0 gives the page-drawing operators and index 1 the short names and utilities. Any other
// index gives null, so a caller with an unchecked number has to test the result. The descriptor
// and its text belong to this module: callers must not free them and can keep the pointer for as
// long as the program runs.
const GPSProcSet* PSProcSet(uint32_t index) {
  // The bound repeats the length of the sets array, so a third set needs both changed. As the
  // index is unsigned, a negative number converted to it becomes very large and also ends in null.
  // The texts are not built for an index that is refused.
  return index < 2 ? &TheBodies().sets[index] : nullptr;
}

// Returns a reference, since there is a single handler and no index that could miss. It has the
// same lifetime as the procedure sets, and the first call to either function builds all three
// texts. The body opens userdict itself and closes it again at its end, so it can be sent without
// a dictionary around it.
const GPSBody& PSErrorHandler() { return TheBodies().handler; }
