/*
 * Keeps one constant table from test folder to the class names whose round-trip rows stand there,
 * and answers two questions from it: the names of one folder, and the names of all folders merged.
 * Both answers come through the accessor of the table, so a class is moved to another folder by
 * editing that table alone. The sets are built once and never changed, so the references handed
 * out stay good while the program runs.
 */
#include "support/rowsites.h"

#include <map>

namespace zktest {

namespace {

// The table is a local static, so it is built at the first call, even when that call comes from
// another file's static initialiser. Each folder may appear only once: a map built from a list
// drops later entries with an equal key, and their classes would be lost.
const std::map<std::string, std::set<std::string>>& Sites() {
  static const std::map<std::string, std::set<std::string>> sites = {
      {"jobstream",
       {"GGraphicBundle", "GFillMode", "GTransformAttribute", "GColorPaint", "GPen", "GNoPen",
        "GDashedPen", "GBrush", "GNoBrush", "GCap", "GJoint", "GMiterJoint", "GRasterOperation",
        "GClipToRectangle", "GClipToPath", "GClipToPage", "GClipToSingleRectangle", "GBitmap",
        "GBitmapImp", "GPathGraphic", "GRasterGraphic", "GGraphicComposite",
        "GPreScaledRasterGraphic", "GPolyBezierGraphic", "GPolygonGraphic", "GRectangleGraphic",
        "GPeripheralComposite", "GPrinter", "GPJL", "GPeripheralProxy", "GTextString",
        "GTextEscapements", "GTextStringGraphic", "GEllipseGraphic", "GPolyLineGraphic",
        "GPolyLineToGraphic", "GPolyBezierToGraphic", "GRasterPaint", "GRasterPaintImp",
        "GTextGraphic"}},
      {"pcl5", {"GPcl5e"}},
      {"pclxl", {"GKestrel"}},
      {"postscript", {"GPostScript"}},
      {"winnt/fonts", {"GTTFontFileNT", "GBitmapFontManagerNT", "GBitmapGlyphCacheNode"}},
      {"winnt/rdfont", {"GBitmapFont", "GTTFont", "GBitmapFontImp", "GTTFontImp", "GFontMetricsNT"}},
      {"jobstream/fonts", {"GTTFontFile", "GTTTableCache", "GGlyphCache", "GGlyphCacheNode"}},
      {"jobstream/fonthandle", {"GDownloadFace"}},
      {"jobstream/watermark", {"GWatermarkFilter"}},
      // Equal only to itself: its own round trip compares the bytes.
      {"winnt", {"GSpoolerProvider"}},
      // Restored only inside the store's own reads, over spool files.
      {"filters",
       {"MPersistentCompositeOnDisk", "MPersistentCompositeOnDiskImp", "GCommandCompositeOnDisk",
        "GRecord", "GRecordProxy", "GRecordComposite", "GNupFilter", "GScalePageFilter",
        "GFitToSizeFilter", "GEmulateMarginsFilter", "GSymetricalDuplexFilter",
        "GReducingFilter", "GHuewiseFilter", "GAAFilter1", "GAAFilter2",
        "GBookletFilter", "GBackCoverFilter", "GReverseFilter", "GSpooledBitmapImp", "GSpooledBandImp",
        "GCopyPageFilter", "GManualDuplexFilter", "GLetterheadFilter"}},
  };
  return sites;
}

}  // namespace

// The folder must match a key exactly: "pcl5" gives the set with GPcl5e, while "winnt" does not
// take in the classes of "winnt/fonts". An unknown folder gives a shared empty set and adds
// nothing to the table.
const std::set<std::string>& RowsKeptIn(const std::string& folder) {
  static const std::set<std::string> none;
  const auto it = Sites().find(folder);
  return it == Sites().end() ? none : it->second;
}

const std::set<std::string>& RowsKeptElsewhere() {
  // The lambda runs once, at the first call. A class named under two folders would appear once in
  // the merged set.
  static const std::set<std::string> all = [] {
    std::set<std::string> names;
    for (const auto& [folder, classes] : Sites()) names.insert(classes.begin(), classes.end());
    return names;
  }();
  return all;
}

}  // namespace zktest
