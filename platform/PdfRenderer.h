#pragma once
// HTML to a PDF file: the HTML laid out in an off-screen web view of 744 by 1052, printed without
// any dialog onto A4 pages (595 by 842 points) with no margins, scaled to the page width.
// Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velumo {

// A running job; destroying it abandons the job (`done` is then never called).
class PdfJob {
  public:
    virtual ~PdfJob() = default;
};

class PdfRenderer {
  public:
    virtual ~PdfRenderer() = default;
    // `done` tells whether the file was written.
    virtual std::unique_ptr<PdfJob> render(const std::string& html,
                                           const std::filesystem::path& file,
                                           std::function<void(bool)> done) = 0;
};

}  // namespace velumo
