#pragma once
// PDF text with poppler; text in images by OCR with Tesseract 5 (LSTM engine, Spanish, English
// and French in that order, dictionary correction on), images read with Leptonica and HEIC with
// libheif. Every worker thread keeps its own Tesseract instance.

#include "platform/TextExtraction.h"

namespace velumo {

class OcrTextExtraction final : public TextExtraction {
  public:
    OcrTextExtraction();
    std::string pdfText(const std::filesystem::path& file) override;
    std::string imageText(const std::filesystem::path& file) override;

    static constexpr const char* kLanguages = "spa+eng+fra";
};

}  // namespace velumo
