// The picture matrix: documents printed through zkprint in every back end
// and graphics mode, colour and black and white, each rendered by the
// interpreter a printer would use and compared with a reference render of
// the same document (the PostScript vector job through Ghostscript; for the
// PostScript vector job itself, the PCL 5 raster-text job).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/render.h"

namespace zktest {

struct MatrixRow {
  std::string backend;   // "pcl5", "pclxl", "ps"
  std::string group;     // "testpage", "text", "layout", "paper", "document"
  std::string document;  // "testpage", "nup4_borders" ...
  std::string mode;      // "vector", "raster", "raster_text"
  bool mono = false;
  // "" at normal quality (600 dpi), else "draft" (300 dpi) or "best".
  std::string quality = {};
  // pcl5_raster_text_mono_nup4_borders (with _draft or _best after it at
  // those qualities): the test's name and the key of the known differences.
  std::string Name() const;
};

// A row in a test's messages: its name.
void PrintTo(const MatrixRow& row, std::ostream* out);

// The rows of one back end and group of documents.
std::vector<MatrixRow> MatrixRows(const std::string& backend, const std::string& group);

// The rows of one back end at another print quality ("draft" or "best"):
// the documents that stand for the qualities' paths (the test page, a text
// and an n-up sheet), colour and black and white, in every graphics mode.
std::vector<MatrixRow> QualityRows(const std::string& backend, const std::string& quality);

// Why a row is known to print unlike its reference today, or nullptr.
const char* KnownDifference(const std::string& row);
// Why a row whose ink matches its reference is known to print some blocks
// in another tone today, or nullptr.
const char* KnownToneDifference(const std::string& row);

struct RowOutcome {
  std::string skip;     // the row cannot run here (no interpreter)
  std::string problem;  // a job not printed or not rendered right
  Comparison comparison;
  Comparison ink;  // the comparison of ink and outline alone
  std::string pictures;  // where the pictures of a failed row went
};

// Prints (once a document, all its jobs of the row's back end at once),
// renders and compares the row's job with its reference; with pictures,
// writes those of a row that differs into PictureFolder()/<row>.
RowOutcome RunMatrixRow(const MatrixRow& row, bool pictures);

// The rows that measure the test page's pattern brush (an 8 x 8 tile of
// two colours) in one back end: each colour graphics mode at normal ("")
// and draft quality. The tile's period in device pixels at the job's
// resolution must be its reference's: every back end prints a tile's dot
// as one device pixel. The lines of its horizontal and vertical hatches
// must lie where the reference's do, within a pixel: hatches are tiled
// from one origin in every back end.
std::vector<MatrixRow> TileRows(const std::string& backend);

// Checks a tile row in a test as CheckMatrixRow does a row (the known
// differences hold both).
void CheckTileRow(const MatrixRow& row);

// The test page 16-up at draft in one back end: its vertical hatch in the
// first cell must repeat every 8 px at 300 dpi, as PCL 5 prints it (a
// shrunk page's patterns shrink in whole device dots, never below one dot
// a pattern pixel).
void CheckNupHatchPeriod(const std::string& backend);

// The test page's geometric dash patterns in one back end at 600 dpi: from
// a dash's start to the same dash's a pattern on is the pattern's length,
// within a dot (not rounded down to whole dots one by one), and each dash
// and gap print their lengths.
void CheckTestPageDashes(const std::string& backend);

// The test page 16-up in one back end at 600 dpi: its made-bold text
// thickened alike in every letter, each letter's ink within a quarter of
// the others' against PCL 5's letters (which keep one weight).
void CheckMadeBoldEvenly(const std::string& backend);

// Checks a row in a test: a row of the known differences is skipped with
// its reason and figures (and fails once it prints like its reference, so
// that it leaves the table); any other must print like its reference.
void CheckMatrixRow(const MatrixRow& row);

}  // namespace zktest
