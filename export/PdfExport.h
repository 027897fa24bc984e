#pragma once
// HTML composed by the page, saved as an A4 PDF file that the user chooses. One job at a time:
// a new request replaces the running one. Main thread only.

#include <boost/json.hpp>
#include <memory>

#include "bridge/PushChannel.h"
#include "platform/Platform.h"

namespace velumo {

class PdfExport {
  public:
    PdfExport(Platform& platform, PushChannel& push) : platform_(platform), push_(push) {}
    void pdf(const boost::json::object& message);
    bool running() const { return pdfJob_ != nullptr; }

  private:
    Platform& platform_;
    PushChannel& push_;
    std::unique_ptr<PdfJob> pdfJob_;
};

}  // namespace velumo
