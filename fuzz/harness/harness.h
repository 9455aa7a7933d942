// Bodies of the fuzz targets: one function per reader of untrusted bytes.
// The fuzz programs call them; the unit tests replay inputs that once
// crashed them.
#pragma once

#include <cstddef>
#include <cstdint>

// What a body established about its input; the replay tests assert it, the
// fuzz programs drop it. A body that cannot establish either traps.
enum ZkFuzzOutcome : int {
  // The reader refused the input; it must have reported an input error.
  kZkRefused = 1,
  // What was read was written again and read back the same.
  kZkRoundTripped = 2,
};

namespace zkfuzz {

// Traps when a body finds a reader's promise broken, for the fuzzer to
// report.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// fontconfig loads its configuration once, on the first font looked for,
// and keeps blocks of its parse the leak checker cannot reach: loaded
// outside the checker's view, not in the first input or test that needs it.
void LoadFontconfig();

}  // namespace zkfuzz

// LZW decoding of recorded bitmaps; what decodes must round-trip.
ZkFuzzOutcome ZkFuzzLzw(const uint8_t* data, size_t size);

// The typed input streams (native binary, endian, text) read arbitrary bytes
// with a mix of operations scripted by the input; what the writers write
// must read back.
ZkFuzzOutcome ZkFuzzStreams(const uint8_t* data, size_t size);

// The text streams' number text read as a double and a float, and written,
// against the C++ library's floating-point from_chars and to_chars.
ZkFuzzOutcome ZkFuzzDecimal(const uint8_t* data, size_t size);

// Stored narrow and wide strings in binary streams, and code-page
// conversions of what they hold.
ZkFuzzOutcome ZkFuzzStrings(const uint8_t* data, size_t size);

// A spool file made of the input: managed file and directory tree are
// opened, walked, changed a little, closed and checked again.
ZkFuzzOutcome ZkFuzzDiskTree(const uint8_t* data, size_t size);

// The device mode's settings path: zlib data decompressed into a 4096-byte
// block and read back through an input holder of each stream format.
ZkFuzzOutcome ZkFuzzZlibStream(const uint8_t* data, size_t size);

// Saved object format: the binary-file form and the stream form over the
// native binary, endian and text streams, restored through the factory with
// every registered class; what restores must save, restore and save again
// to the same form.
ZkFuzzOutcome ZkFuzzObjFile(const uint8_t* data, size_t size);
ZkFuzzOutcome ZkFuzzObjBinary(const uint8_t* data, size_t size);
ZkFuzzOutcome ZkFuzzObjEndian(const uint8_t* data, size_t size);
ZkFuzzOutcome ZkFuzzObjText(const uint8_t* data, size_t size);

// Collections of collectables restored from either saved form (first byte:
// even file, odd stream) and worked over.
ZkFuzzOutcome ZkFuzzContainers(const uint8_t* data, size_t size);

// A saved command or peripheral (native binary stream form) restored and
// put to work: commands through a chain of peripherals, a job of commands
// through a restored peripheral, its reset, copy and comparison.
ZkFuzzOutcome ZkFuzzPipeline(const uint8_t* data, size_t size);

// The configuration stream codec's reader: a stream (first byte: bit 0 the
// long form, bit 1 the endian stream format) merged into a fixed default
// tree; what reads must write, and what writes must read back to an equal
// tree that writes the same bytes.
ZkFuzzOutcome ZkFuzzCfgCodec(const uint8_t* data, size_t size);

// The raster encoders (PackBits, delta row, adaptive, unencoded) over rows,
// widths and depths made of the input: each encoded row must equal the
// byte-at-a-time encoder's and decode back to the row. A row the encoder
// refuses is reported.
ZkFuzzOutcome ZkFuzzPcl5Enc(const uint8_t* data, size_t size);

// A bitmap of the input written as a PCL 5 raster image in the colour mode
// the input picks: a bitmap whose rows cannot be read is reported; else
// every announced row arrives in whole transfer blocks.
ZkFuzzOutcome ZkFuzzPcl5Raster(const uint8_t* data, size_t size);

// A bitmap of the input written by the PCL XL back end as an image or a
// raster pattern, under the colour, compression and protocol the input
// picks: a bitmap whose rows cannot be read is reported; the job always
// closes.
ZkFuzzOutcome ZkFuzzXLRaster(const uint8_t* data, size_t size);

// Graphics, graphics attributes and bitmaps restored from a stored stream
// (first byte: bit 0 the endian stream), saved again, and put to work: every
// row of every restored bitmap in every mode, outlines, clips and dispatch.
ZkFuzzOutcome ZkFuzzGraphics(const uint8_t* data, size_t size);

// A chunked printer-data object stored from the input (a 32-bit count,
// then chunks of a length byte, a type byte and the bytes) and restored
// through the operating-system services; what restores is saved and
// restored again.
ZkFuzzOutcome ZkFuzzPrtChunks(const uint8_t* data, size_t size);

// A device query over the agent's answers scripted by the input (a flag
// byte, then records of a value name, a type, a 16-bit size and the bytes):
// the query answers 0, 1 or 8 and marks its status; refused when an answer
// was refused as untrusted data.
ZkFuzzOutcome ZkFuzzPlrQuery(const uint8_t* data, size_t size);

// A font metrics file: checked whole, then turned into a device-font list
// and the enumeration's names; what reads is written again and reads back
// the same.
ZkFuzzOutcome ZkFuzzFontMetrics(const uint8_t* data, size_t size);
// A TrueType font file over the input bytes: glyph indices, metrics,
// outlines and composite glyphs, vertical forms and the whole-table load;
// the table and glyph caches it filled must round-trip. Refused when the
// reader reported a malformed table.
ZkFuzzOutcome ZkFuzzTrueType(const uint8_t* data, size_t size);

// PCL soft-font downloads of a TrueType font made of the input: a header
// that was sent carries the font's tables unchanged and holds its checksum;
// unloading gives every byte charged back.
ZkFuzzOutcome ZkFuzzSoftFont(const uint8_t* data, size_t size);
// PCL XL font downloads of a font made of the input, drawn by the PCL XL
// back end into a stream that goes nowhere: the stream stays free of
// encoder errors and unloading gives every byte charged back.
ZkFuzzOutcome ZkFuzzXLFont(const uint8_t* data, size_t size);
// A spool file of keyed values (a count, then keys and saved objects)
// merged into a keyed callback collection; what merged must save and merge
// again to the same file.
ZkFuzzOutcome ZkFuzzKeyedCollection(const uint8_t* data, size_t size);
// Engine data a driver hands back: a bitmap whose fields were changed after
// the engine made it, paths, clips, brushes, line attributes and rectangles
// made of the input, through every rendering function and enumeration;
// nothing is written outside the bitmap.
ZkFuzzOutcome ZkFuzzEngine(const uint8_t* data, size_t size);
// Block-transfer sources: a surface record whose fields come from the
// input over a buffer of its byte count, with a colour translation; what
// converts to a bitmap reads back as the surface's rows, nothing is read
// outside the buffer, and what is refused says why.
ZkFuzzOutcome ZkFuzzBltSource(const uint8_t* data, size_t size);
// A page's font-state file (font files, then font records) restored into a
// job's font database; the records restored must save and restore again to
// equal records.
ZkFuzzOutcome ZkFuzzFontState(const uint8_t* data, size_t size);

// Device modes of any length: decoded, validated and merged into the
// reference printer's device mode; what merges must hand out bytes that
// merge back the same.
ZkFuzzOutcome ZkFuzzDevMode(const uint8_t* data, size_t size);

// An application's device mode handed to the user-interface object's
// document properties: read within the sender's sizes only; the answer is
// always a whole device mode of the driver, and the private block stays
// within it.
ZkFuzzOutcome ZkFuzzAppDevMode(const uint8_t* data, size_t size);
// A record-store file of the input, opened in a spool directory, walked,
// closed and reopened: what it held must read back the same.
ZkFuzzOutcome ZkFuzzRecordStore(const uint8_t* data, size_t size);
// A spooled page: the input is a page file and the page command's stored
// form (a 32-bit length of the page file first; "@@" at the start of a
// stored name stands for the spool directory). The page is restored and
// walked, saved and restored again: both walks must read the same commands.
ZkFuzzOutcome ZkFuzzSpooledPage(const uint8_t* data, size_t size);

class MPersistentObject;
// The object comes back equal from its saved form and saves again to the
// same bytes; traps otherwise (null: nothing to check).
void ZkFuzzCheckRoundTrip(const MPersistentObject* object);

// A font file realised by the engine from the input and read by the
// renderer's TrueType file and bitmap font manager.
ZkFuzzOutcome ZkFuzzEngineFont(const uint8_t* data, size_t size);
// A PDF made of the input, opened by the document layer and its first
// pages drawn through poppler onto a host that refuses the calls: no crash,
// no endless loop; a refused document says why in one line.
ZkFuzzOutcome ZkFuzzPdfDocument(const uint8_t* data, size_t size);

// A saved bitmap font manager or glyph cache node (native binary stream)
// restored, checked and saved again.
ZkFuzzOutcome ZkFuzzGlyphNode(const uint8_t* data, size_t size);

// The window system's resource form: every entry is read as its type says
// (dialog templates, strings, versions, PNG bitmaps); what reads is written
// again and must read back to the same form.
ZkFuzzOutcome ZkFuzzUiResources(const uint8_t* data, size_t size);

// PostScript font downloads of a TrueType font made of the input: Type 1
// and Type 42 glyphs of two sub-fonts and the whole face, to a back end
// without a channel; the rebuilt TrueType file carries the font's tables.
ZkFuzzOutcome ZkFuzzPsFont(const uint8_t* data, size_t size);

// A document read from the input as zkprint reads a file: its kind found,
// opened, every page read, each second one skipped and the others drawn
// (on a host with no device, which takes no drawing: the pixels are read
// all the same). What opens gives pages of a sound size.
ZkFuzzOutcome ZkFuzzDocuments(const uint8_t* data, size_t size);
