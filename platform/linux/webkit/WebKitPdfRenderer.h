#pragma once
// PDF printing with WebKitGTK's print operation through GTK's "Print to File" printer, found by
// enumerating the printers (its name is translated) without waiting for network printers.

#include <memory>
#include <string>

#include "platform/PdfRenderer.h"

namespace velumo {

class WebKitPdfRenderer final : public PdfRenderer {
  public:
    std::unique_ptr<PdfJob> render(const std::string& html, const std::filesystem::path& file,
                                   std::function<void(bool)> done) override;

  private:
    std::shared_ptr<std::string> printer_ =
        std::make_shared<std::string>();  // the file printer's name
};

}  // namespace velumo
