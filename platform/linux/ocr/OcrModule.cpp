// libvelumo-ocr.so
#include "platform/linux/base/ModuleEntries.h"
#include "platform/linux/ocr/OcrTextExtraction.h"

// The lambda captures nothing and shares nothing: each call builds a new extractor owned by the
// caller.
VELUMO_MODULE_ENTRY const velumo::OcrModule velumo_ocr_module{
    .textExtraction = []() -> std::unique_ptr<velumo::TextExtraction> {
        return std::make_unique<velumo::OcrTextExtraction>();
    },
};
