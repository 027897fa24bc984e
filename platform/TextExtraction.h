#pragma once
// The engines behind text extraction: PDF text and OCR. Called on the background workers,
// several at once.

#include <filesystem>
#include <string>

namespace velumo {

class TextExtraction {
  public:
    virtual ~TextExtraction() = default;
    // The document's whole text; empty when it cannot be opened or has none.
    virtual std::string pdfText(const std::filesystem::path& file) = 0;
    // The recognised lines joined by line feeds; empty when the image cannot be read or has no
    // text.
    virtual std::string imageText(const std::filesystem::path& file) = 0;
};

}  // namespace velumo
