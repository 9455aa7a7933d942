// Test PDFs drawn with cairo's PDF surface, one a feature the PDF reader
// draws: paths and dashes, clips, images and masks, text in embedded
// fonts, transparency and gradients. Pages are US Letter.
#pragma once

#include <string>
#include <vector>

namespace zktest {

struct CorpusPdf {
  std::string name;
  std::string path;
  bool flattened = false;  // has areas the engine cannot express
  std::string words;       // text it shows, in reading order
};

// A one-page PDF written by hand around a content stream, with its
// resources dictionary and further objects numbered from 5, and a correct
// cross-reference table; 200 points square unless letter.
std::string MinimalPdf(const std::string& content, const std::string& resources = "<<>>",
                       const std::vector<std::string>& objects = {}, bool letter = false);

// A PDF of the objects, numbered from 1 (the first is the catalogue), with
// a correct cross-reference table.
std::string PdfOfObjects(const std::vector<std::string>& objects);

// Writes the corpus into dir; empty when cairo cannot.
std::vector<CorpusPdf> MakePdfCorpus(const std::string& dir);

}  // namespace zktest
