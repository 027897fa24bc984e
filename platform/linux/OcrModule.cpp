// libvelumo-ocr.so
#include "platform/linux/ModuleEntries.h"
#include "platform/linux/OcrTextExtraction.h"

// Exports the table through which the program constructs the OCR text extractor after loading this
// library.
VELUMO_MODULE_ENTRY const velumo::OcrModule velumo_ocr_module{
    .textExtraction = []() -> std::unique_ptr<velumo::TextExtraction> {
        return std::make_unique<velumo::OcrTextExtraction>();
    },
};
