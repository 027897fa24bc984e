// libvelumo-http.so
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LocalModelServer.h"
#include "platform/linux/ModuleEntries.h"

// Defines one constant table of two factories: each call builds a new HTTP client or model server
// on the main queue passed in, and the caller owns it.
VELUMO_MODULE_ENTRY const velumo::HttpModule velumo_http_module{
    .http = [](velumo::Queue& main) -> std::unique_ptr<velumo::HttpClient> {
        return std::make_unique<velumo::CurlHttpClient>(main);
    },
    .model = [](velumo::Queue& main,
                velumo::Settings& settings) -> std::unique_ptr<velumo::LanguageModel> {
        return std::make_unique<velumo::LocalModelServer>(main, settings);
    },
};
