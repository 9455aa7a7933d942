// A PDF page drawn on the engine host by poppler's output-device interface,
// as an application draws through a printer context: paths, clips, images
// and text as the engine takes them; what the engine cannot express
// (transparency, shadings, patterns) rendered by poppler into an image of
// just that area and drawn in its place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "documents/document.h"

class PDFDoc;
class Page;

namespace zkdoc {

// The fonts of one document the engine prints as fonts, from page to page.
struct PdfFonts;
std::shared_ptr<PdfFonts> MakePdfFonts();
// Lets go of the renderers that read the document's objects, before the
// document is opened again.
void ForgetRenderers(PdfFonts& fonts);

// Draws a page of doc; false with why when the host refuses what it
// is given, or nothing could be drawn and poppler reported errors.
bool DrawPdfPage(PDFDoc& doc, Page& page, zkeng::Host& host, const Placement& where, PdfFonts& fonts,
                 const std::vector<std::string>& errors, std::string* why);

}  // namespace zkdoc
