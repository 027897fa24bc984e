#include "export/PdfExport.h"

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/Text.h"

namespace velumo {

void PdfExport::pdf(const boost::json::object& message) {
    const std::string filename = readField<std::string>(message, "filename", "Factura.pdf");
    const std::string html = readField<std::string>(message, "html", "");
    std::string proposed = std::filesystem::path(filename).filename().string();
    if (proposed.empty())
        proposed = std::filesystem::path(filename).parent_path().filename().string();
    d_.dialogs.saveFile(proposed, "*.pdf", [this, html](std::optional<std::filesystem::path> file) {
        if (!file) return;
        // A name typed without the extension still makes a PDF file.
        if (text::lowerExtension(*file) != "pdf") *file += ".pdf";
        pdfJob_ = d_.renderer.render(html, *file, [this](bool ok) {
            if (ok) d_.push.push({{"pdfSaved", true}});
            // Released from the main loop: the job is still running this
            // callback.
            d_.main.post([job = std::shared_ptr<PdfJob>(std::move(pdfJob_))] {});
        });
    });
}

void PdfExport::registerOps(Dispatcher& dispatcher) {
    dispatcher.addMainOp("pdf", [this](const auto& m) { pdf(m); });
}

}  // namespace velumo
