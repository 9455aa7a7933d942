// The font procedure sets in the project's own PostScript (Type 3 fonts of
// glyph images, Type 1 fonts and Type 42 fonts) and the encoding mappings
// that re-encode the printer's own fonts. Kept with LF line ends and sent
// with CR LF, as all output is.
#include <sstream>
#include <string>

#include "postscript/psprocs.h"

namespace {

// The names of codes 32 to 126 (ASCII).
constexpr const char* kAscii =
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright asterisk "
    "plus comma hyphen period slash zero one two three four five six seven eight nine colon semicolon less "
    "equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash "
    "bracketright asciicircum underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft "
    "bar braceright asciitilde";

// Codes 128 to 255 of the western names, eight a row.
constexpr const char* kWestern[16] = {
    "Euro .notdef quotesinglbase florin quotedblbase ellipsis dagger daggerdbl",
    "circumflex perthousand Scaron guilsinglleft OE .notdef Zcaron .notdef",
    ".notdef quoteleft quoteright quotedblleft quotedblright bullet endash emdash",
    "tilde trademark scaron guilsinglright oe .notdef zcaron Ydieresis",
    "space exclamdown cent sterling currency yen brokenbar section",
    "dieresis copyright ordfeminine guillemotleft logicalnot hyphen registered macron",
    "degree plusminus twosuperior threesuperior acute mu paragraph periodcentered",
    "cedilla onesuperior ordmasculine guillemotright onequarter onehalf threequarters questiondown",
    "Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla",
    "Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis",
    "Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply",
    "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls",
    "agrave aacute acircumflex atilde adieresis aring ae ccedilla",
    "egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis",
    "eth ntilde ograve oacute ocircumflex otilde odieresis divide",
    "oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis",
};

// The rows of the other entries; null: the western row.
constexpr const char* kCentral[16] = {
    "Euro .notdef quotesinglbase .notdef quotedblbase ellipsis dagger daggerdbl",
    ".notdef perthousand Scaron guilsinglleft Sacute Tcaron Zcaron Zacute",
    nullptr,
    ".notdef trademark scaron guilsinglright sacute tcaron zcaron zacute",
    "space caron breve Lslash currency Aogonek brokenbar section",
    "dieresis copyright Scedilla guillemotleft logicalnot softhyphen registered Zdotaccent",
    "degree plusminus ogonek lslash acute mu paragraph periodcentered",
    "cedilla aogonek scedilla guillemotright Lcaron hungarumlaut lcaron zdotaccent",
    "Racute Aacute Acircumflex Abreve Adieresis Lacute Cacute Ccedilla",
    "Ccaron Eacute Eogonek Edieresis Ecaron Iacute Icircumflex Dcaron",
    "Dcroat Nacute Ncaron Oacute Ocircumflex Ohungarumlaut Odieresis multiply",
    "Rcaron Uring Uacute Uhungarumlaut Udieresis Yacute Tcommaaccent germandbls",
    "racute aacute acircumflex abreve adieresis lacute cacute ccedilla",
    "ccaron eacute eogonek edieresis ecaron iacute icircumflex dcaron",
    "dcroat nacute ncaron oacute ocircumflex ohungarumlaut odieresis divide",
    "rcaron uring uacute uhungarumlaut udieresis yacute tcommaaccent dotaccent",
};

constexpr const char* kTurkish[16] = {
    "Euro .notdef quotesinglbase florin quotedblbase ellipsis dagger daggerdbl",
    "circumflex perthousand Scaron guilsinglleft OE .notdef .notdef .notdef",
    nullptr,
    "tilde trademark scaron guilsinglright oe .notdef .notdef Ydieresis",
    "space exclamdown cent sterling currency yen brokenbar section",
    "dieresis copyright ordfeminine guillemotleft logicalnot softhyphen registered overscore",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Gbreve Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply",
    "Oslash Ugrave Uacute Ucircumflex Udieresis Idotaccent Scedilla germandbls",
    nullptr,
    nullptr,
    "gbreve ntilde ograve oacute ocircumflex otilde odieresis divide",
    "oslash ugrave uacute ucircumflex udieresis dotlessi scedilla ydieresis",
};

// Letters take over some places of western accents here, so those accents move: AE sits at 175 and
// macron at 157, Oslash at 168 and dieresis at 141, oslash at 184 and cedilla at 143. Codes 161
// and 165 are left as .notdef.
constexpr const char* kBaltic[16] = {
    "Euro .notdef quotesinglbase .notdef quotedblbase ellipsis dagger daggerdbl",
    ".notdef perthousand .notdef guilsinglleft .notdef dieresis caron cedilla",
    nullptr,
    ".notdef trademark .notdef guilsinglright .notdef macron ogonek .notdef",
    "space .notdef cent sterling currency .notdef brokenbar section",
    "Oslash copyright Rcommaaccent guillemotleft logicalnot softhyphen registered AE",
    nullptr,
    "oslash onesuperior rcommaaccent guillemotright onequarter onehalf threequarters ae",
    "Aogonek Iogonek Amacron Cacute Adieresis Aring Eogonek Emacron",
    "Ccaron Eacute Zacute Edotaccent Gcommaaccent Kcommaaccent Imacron Lcommaaccent",
    "Scaron Nacute Ncommaaccent Oacute Omacron Otilde Odieresis multiply",
    "Uogonek Lslash Sacute Umacron Udieresis Zdotaccent Zcaron germandbls",
    "aogonek iogonek amacron cacute adieresis aring eogonek emacron",
    "ccaron eacute zacute edotaccent gcommaaccent kcommaaccent imacron lcommaaccent",
    "scaron nacute ncommaaccent oacute omacron otilde odieresis divide",
    "uogonek lslash sacute umacron udieresis zdotaccent zcaron dotaccent",
};

// The symbol names from code 32 (to 126) and from code 161 (to 254).
constexpr const char* kSymbolLow =
    "space exclam universal numbersign existential percent ampersand suchthat parenleft parenright "
    "asteriskmath plus comma minus period slash zero one two three four five six seven eight nine colon "
    "semicolon less equal greater question congruent Alpha Beta Chi Delta Epsilon Phi Gamma Eta Iota theta1 "
    "Kappa Lambda Mu Nu Omicron Pi Theta Rho Sigma Tau Upsilon sigma1 Omega Xi Psi Zeta bracketleft "
    "therefore bracketright perpendicular underscore radicalex alpha beta chi delta epsilon phi gamma eta "
    "iota phi1 kappa lambda mu nu omicron pi theta rho sigma tau upsilon omega1 omega xi psi zeta braceleft "
    "bar braceright similar";
// The names carry no codes: the position alone decides. Upsilon1 is 161 and the 94th name,
// bracerightbt, is 254, so a name dropped or added in the middle shifts every one after it.
// Adjacent literals join without a gap, so each piece but the last must end in a space, or two
// names would become one.
constexpr const char* kSymbolHigh =
    "Upsilon1 minute lessequal fraction infinity florin club diamond heart spade arrowboth arrowleft "
    "arrowup arrowright arrowdown degree plusminus second greaterequal multiply proportional partialdiff "
    "bullet divide notequal equivalence approxequal ellipsis arrowvertex arrowhorizex carriagereturn aleph "
    "Ifraktur Rfraktur weierstrass circlemultiply circleplus emptyset intersection union propersuperset "
    "reflexsuperset notsubset propersubset reflexsubset element notelement angle gradient registerserif "
    "copyrightserif trademarkserif product radical dotmath logicalnot logicaland logicalor arrowdblboth "
    "arrowdblleft arrowdblup arrowdblright arrowdbldown lozenge angleleft registersans copyrightsans "
    "trademarksans summation parenlefttp parenleftex parenleftbt bracketlefttp bracketleftex bracketleftbt "
    "bracelefttp braceleftmid braceleftbt braceex apple angleright integral integraltp integralex "
    "integralbt parenrighttp parenrightex parenrightbt bracketrighttp bracketrightex bracketrightbt "
    "bracerighttp bracerightmid bracerightbt";

// Appends to out without emptying it, so a caller that reuses its vector has to clear it first.
// Splitting is at any white space, and empty text adds nothing.
void Words(const char* text, std::vector<std::string>& out) {
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
}

// Builds the full table for one encoding entry. The result has 256 names whatever the entry is,
// and the loops in FontBodies index it up to 255 without checking. Codes that no table covers keep
// .notdef: 0 to 31 and 127 in each entry, and for the symbol entry also 128 to 160 and 255.
std::vector<std::string> Names(uint32_t entry) {
  std::vector<std::string> names(256, ".notdef");
  std::vector<std::string> words;
  // The symbol entry shares neither the ASCII names nor the rows of eight, so it is filled from
  // its own two lists and returns early.
  if (entry == 4) {
    Words(kSymbolLow, words);
    // The bound on the code keeps an overlong list from running into 127 and beyond; a short list
    // just leaves .notdef at its end.
    for (size_t i = 0; i < words.size() && 32 + i < 127; ++i) names[32 + i] = words[i];
    words.clear();
    Words(kSymbolHigh, words);
    for (size_t i = 0; i < words.size() && 161 + i < 255; ++i) names[161 + i] = words[i];
    return names;
  }
  Words(kAscii, words);
  for (size_t i = 0; i < words.size() && 32 + i < 127; ++i) names[32 + i] = words[i];
  // Entries without rows of their own, 0 as well as 5 and above, take the western names.
  const char* const* rows = entry == 1 ? kCentral : entry == 2 ? kTurkish : entry == 3 ? kBaltic : kWestern;
  for (uint32_t r = 0; r < 16; ++r) {
    words.clear();
    // A null row must be swapped for the western one before the call, since Words builds a string
    // from the pointer it gets.
    Words(rows[r] ? rows[r] : kWestern[r], words);
    // Row r starts at code 128 + 8 * r. For r = 10 and i = 0 that is 208: Eth in the western
    // table, Dcroat in the central one, Gbreve in the Turkish one and Scaron in the Baltic one.
    // The limit of eight keeps a long row out of the next row's codes.
    for (size_t i = 0; i < words.size() && i < 8; ++i) names[128 + 8 * r + i] = words[i];
  }
  return names;
}

// Puts a CR before every LF without looking at what precedes it. Text that already has CR LF would
// come out as CR CR LF, so each string may pass through here only once.
std::string WithCRLF(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Type 3 fonts of glyph images. Glyph space is the image's own, y
// downwards, one unit a pixel; the font matrix turns it upright.
constexpr const char kType3[] = R"PS(/T3FastDL 0 def
/fM [1 0 0 1 0 0] def
/T3fonts 64 dict def
/t3mF {3 -1 roll definefont dup length dict begin {1 index /FID ne {def}{pop pop} ifelse} forall
  currentdict end definefont pop} bd
/T3BuildChar {1 index /Encoding get exch get 1 index /CharProcs get exch
  2 copy known {get}{pop pop null} ifelse exch pop
  dup null eq {pop 0 0 setcharwidth}{
   dup 0 get 0 setcharwidth
   dup 4 get 0 gt 1 index 5 get 0 gt and {
    dup 4 get 1 index 5 get true [1 0 0 1 8 index 2 get neg 9 index 3 get neg]
    5 -1 roll 6 get imagemask}{pop} ifelse} ifelse} bd
/PSNewDict {10 dict begin /FontType 3 def
  /FontMatrix [1 T3wd div 0 0 -1 T3sz div 0 0] def /FontBBox [0 0 0 0] def
  /Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for
  /CharProcs 257 dict def CharProcs /.notdef null put
  /FontInfo 1 dict dup /GlyphNames2Unicode 64 dict put def
  /BuildChar {T3BuildChar} def currentdict end} bd
/DefineNewFont {/T3sz exch def /T3wd exch def /T3sb exch def /T3ix exch def
  PSNewDict dup T3fonts exch T3ix 256 mul T3sb add exch put} bd
/T3initFont {T3fonts exch 256 mul 3 -1 roll add 2 copy known {get}{pop pop null} ifelse} bd
/T3Fill {0 1000 2 index length 1 sub {1 index exch 2 index length 1 index sub 1000 2 copy gt {exch} if pop
  getinterval currentfile exch readhexstring pop pop} for} bd
/T3gname {256 add 16 3 string cvrs dup 0 71 put cvn} bd
/Gu {3 -1 roll dup FontDirectory exch known {findfont dup /FontInfo known {/FontInfo get
  dup /GlyphNames2Unicode known {/GlyphNames2Unicode get 3 1 roll put}{pop pop pop} ifelse}
  {pop pop pop} ifelse}{pop pop pop} ifelse} bd
/T3DdlCh {dup 6 get 7 add 8 idiv 1 index 7 get mul string T3Fill /T3s exch def /T3a exch def
  [T3a 2 get 0 T3a 4 get T3a 5 get T3a 6 get T3a 7 get T3s]} bd
/AddImg {T3DdlCh T3a 8 get T3a 0 get T3initFont dup null eq {pop pop}{
  dup /CharProcs get T3a 1 get T3gname 4 -1 roll put
  /Encoding get T3a 1 get dup T3gname put} ifelse} bd
/AddImgStd {T3DdlCh T3a 8 get T3a 0 get T3initFont dup null eq {pop pop}{
  dup /CharProcs get StdWinLatin1Encoding T3a 1 get get 4 -1 roll put
  /Encoding get T3a 1 get StdWinLatin1Encoding T3a 1 get get put} ifelse} bd
)PS";

// Type 1 fonts: glyphs named G00 to GFF by their codes, sent in eexec
// sections.
constexpr const char kType1[] = R"PS(/GBufHex 2 string def
/GBufGlyph 3 string def
/GInitEncoding 256 array def
0 1 255 {dup 256 add 16 3 string cvrs dup 0 71 put cvn GInitEncoding 3 1 roll put} for
/t1mF {findfont dup length dict begin {1 index /FID ne {def}{pop pop} ifelse} forall
  currentdict end definefont pop} bd
/T1InitFont {exch (DDL) exch insertnum exch PSnum3 PScat cvn} bd
/Gu {3 -1 roll dup FontDirectory exch known {findfont dup /FontInfo known {/FontInfo get
  dup /GlyphNames2Unicode known {/GlyphNames2Unicode get 3 1 roll put}{pop pop pop} ifelse}
  {pop pop pop} ifelse}{pop pop pop} ifelse} bd
/DefineNewType1Font {/T1ix exch def /T1sb exch def /T1u exch def
  11 dict begin /FontName T1ix T1sb T1InitFont def /PaintType 0 def /FontType 1 def
  /FontMatrix [1 T1u div 0 0 1 T1u div 0 0] def /Encoding GInitEncoding def
  /FontInfo 1 dict dup /GlyphNames2Unicode 64 dict put def
  /FontBBox {0 0 0 0} def currentdict end currentfile eexec} bd
)PS";

// Type 42 fonts: the TrueType data in fontstring strings, glyphs named G0
// to G255 by their codes.
constexpr const char kType42[] = R"PS(/initFont {/T42sb exch def /T42ix exch def
  /t42newfontname (DDL) T42ix insertnum T42sb PSnum3 PScat cvn def} bd
/t42mF {findfont dup length dict begin {1 index /FID ne {def}{pop pop} ifelse} forall
  currentdict end definefont pop} bd
/T42DCS 257 dict def T42DCS /.notdef 0 put
0 1 255 {(G) exch 4 string cvs PScat cvn T42DCS exch 0 put} for
/T42Enc 256 array def
0 1 255 {dup (G) exch 4 string cvs PScat cvn T42Enc 3 1 roll put} for
/Type42Encoding {/Encoding T42Enc def} bd
/Gu {3 -1 roll dup FontDirectory exch known {findfont dup /FontInfo known {/FontInfo get
  dup /GlyphNames2Unicode known {/GlyphNames2Unicode get 3 1 roll put}{pop pop pop} ifelse}
  {pop pop pop} ifelse}{pop pop pop} ifelse} bd
/Type42DictBegin {/PaintType 0 def /FontType 42 def /FontMatrix [1 0 0 1 0 0] def
  /FontBBox [0 0 0 0] def /sfnts} bd
/t42CSB {mark} bd
/t42BBC {/T42NumChars exch def} bd
/t42EBC {counttomark 2 idiv dup 266 add dict
  T42DCS {2 index 3 1 roll put} forall
  exch {3 1 roll 2 index 3 1 roll put} repeat
  exch pop /CharStrings exch def} bd
)PS";

// Holds the finished texts, converted once so that the accessors below can hand out references.
// The Type 1 and Type 42 sets are fixed and converted by their initializers; the Type 3 set and
// the mappings need generated name lists, so the constructor body fills them.
struct FontBodies {
  std::string type3;
  std::string type1 = WithCRLF(kType1);
  std::string type42 = WithCRLF(kType42);
  std::string mappings[6];
  FontBodies() {
    // The Type 3 set carries the standard names its face downloads use.
    std::string std = "/StdWinLatin1Encoding [";
    const std::vector<std::string> western = Names(0);
    // The slash makes each entry a literal name; without it the printer would try to execute the
    // name while building the array. A line break before every eighth name keeps the lines short.
    for (uint32_t i = 0; i < 256; ++i) std += (i % 8 == 0 ? "\n/" : " /") + western[i];
    // The array may follow the procedures because AddImgStd looks it up by name only when it runs.
    // The pieces are joined with plain LF and converted together, so that no part is converted
    // twice.
    type3 = WithCRLF(kType3 + std + "\n] def\n");
    for (uint32_t entry = 0; entry < 5; ++entry) {
      // The text stores an array into mappings at the entry's index, so the printer must already
      // have mappings defined, with room for indexes 0 to 5, when this is sent.
      std::string text = "mappings " + std::to_string(entry) + " [";
      const std::vector<std::string> names = Names(entry);
      for (uint32_t i = 0; i < 256; ++i) text += (i % 8 == 0 ? "\n/" : " /") + names[i];
      // Some white space must follow put, or the next text sent would run into it and form one
      // token such as putmappings.
      text += entry == 1 ? "] put\n" : "] put ";
      mappings[entry] = WithCRLF(text);
    }
    // Entry 5 is an empty array, not a table of 256 names. It has no line end, so it needs no
    // conversion.
    mappings[5] = "mappings 5 [] put ";
  }
};

// The texts are built on the first call, and C++ guarantees a single construction even if several
// threads arrive together. They never change afterwards, so the references given out stay valid
// until static objects are destroyed at exit.
const FontBodies& TheFontBodies() {
  static const FontBodies bodies;
  return bodies;
}

}  // namespace

// In this set a font is filed under T3ix * 256 + T3sb, so 2 and 3 give key 515. AddImg reads the
// glyph's hex data before it looks the font up: an unknown font drops the glyph, but the stream
// stays in step. T3gname adds 256 to get three hex digits and overwrites the first with G: 65
// becomes 141, then G41. The set uses bd without defining it, so bd must exist first.
const std::string& PSType3Procedures() { return TheFontBodies().type3; }
// DefineNewType1Font ends in currentfile eexec, so the font's eexec section must follow the call
// directly in the stream. T1u is the number of units to the em: 1000 gives a font matrix scale of
// 0.001.
const std::string& PSType1Procedures() { return TheFontBodies().type1; }
// Glyph names here use decimal codes, so 65 is G65, where the other two sets say G41. t42EBC first
// maps .notdef and all 256 names to glyph 0, then lets the pairs above the mark override them, so
// a code without a glyph shows glyph 0.
const std::string& PSType42Procedures() { return TheFontBodies().type42; }

// An entry above 5 gets the western mapping, whose text still stores at index 0, not at the index
// asked for.
const std::string& PSEncodingMapping(uint32_t entry) { return TheFontBodies().mappings[entry < 6 ? entry : 0]; }

// Builds the table anew on each call and returns it by value, so a caller that needs it often
// should keep its copy. Entry 5 yields the western names here, while its mapping text is the empty
// array.
std::vector<std::string> PSEncodingNames(uint32_t entry) { return Names(entry); }
