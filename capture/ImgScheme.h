#pragma once
// The "vimg" scheme: the images folder served to the main web view, so that saved images show in
// <img> elements. A request names the file by the URL's last path component. Main thread only.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/WebViewFactory.h"

namespace velumo {

class ImgScheme {
  public:
    // `dir` gives the folder to serve, resolved for every request; `allowed` tells whether a web
    // view may use the scheme (only the main one).
    ImgScheme(std::function<std::filesystem::path()> dir, std::function<bool(WebView*)> allowed);

    SchemeReply respond(WebView* requester, const std::string& url) const;
    static std::string mimeTypeFor(const std::string& name);

  private:
    std::function<std::filesystem::path()> dir_;
    std::function<bool(WebView*)> allowed_;
};

}  // namespace velumo
