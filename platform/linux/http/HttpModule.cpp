// libvelumo-http.so
#include "platform/linux/base/ModuleEntries.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/http/LocalModelServer.h"

// Both factories return an object that its caller owns and that keeps a reference to `main`, the
// model also to `settings`; these must outlive what is built here.
VELUMO_MODULE_ENTRY const velumo::HttpModule velumo_http_module{
    .http = [](velumo::Queue& main) -> std::unique_ptr<velumo::HttpClient> {
        return std::make_unique<velumo::CurlHttpClient>(main);
    },
    .model = [](velumo::Queue& main,
                velumo::Settings& settings) -> std::unique_ptr<velumo::LanguageModel> {
        return std::make_unique<velumo::LocalModelServer>(main, settings);
    },
};
