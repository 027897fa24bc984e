#pragma once
// HTML composed by the page, saved as an A4 PDF file that the user chooses. One job at a time:
// a new request replaces the running one. Main thread only.

#include <boost/json.hpp>
#include <memory>

#include "bridge/PushChannel.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/PdfRenderer.h"

namespace velumo {

class Dispatcher;

class PdfExport {
  public:
    struct Deps {
        Queue& main;
        Dialogs& dialogs;
        PdfRenderer& renderer;
        PushChannel& push;
    };
    explicit PdfExport(Deps deps) : d_(deps) {}
    void registerOps(Dispatcher& dispatcher);
    void pdf(const boost::json::object& message);
    bool running() const { return pdfJob_ != nullptr; }

  private:
    Deps d_;
    std::unique_ptr<PdfJob> pdfJob_;
};

}  // namespace velumo
