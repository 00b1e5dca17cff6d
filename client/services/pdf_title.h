// The title of a PDF the client writes (a printed message): an incremental
// update after the unchanged bytes of the engine's PDF gives its document
// information a Title and its catalog the viewer preference to show that
// title, not the file name, in a viewer's title bar.
#pragma once
#include <string>
#include <string_view>

namespace zc {

// The PDF with `title` (UTF-8; written as UTF-16 text, so every character
// and every PDF delimiter in it stays as it is) as its Title. Only PDFs
// with a classic cross-reference table and without encryption, whose
// trailer, catalog and information dictionary read as expected, get it;
// any other PDF, and any PDF for an empty title, comes back unchanged
// (logged).
std::string PdfWithTitle(std::string_view pdf, std::string_view title);

}  // namespace zc
