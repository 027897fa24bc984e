// Web process side of the bridge. The host registers no script message handler, so no frame has
// window.webkit; this extension defines window.webkit.messageHandlers.velumo.postMessage only in
// the main frame of a page loaded from a file URL. A sub-frame or a remote page never gets it.
// Each message reaches the host's web view as the user message "velumo" with the parameters
// (JSON text of the body, URI of the posting frame, main-frame flag).

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "webext/WireFormat.h"

namespace {

struct Binding {
    WebKitWebPage* page;  // the page outlives every window object of its main frame
};

void postMessage(JSCValue* body, Binding* binding) {
    const char* uri = webkit_web_page_get_uri(binding->page);
    // The page may have navigated since the function was made: only a file page may post.
    if (!uri || std::strncmp(uri, "file:", 5) != 0) return;
    char* json = jsc_value_to_json(body, 0);
    if (!json) return;
    GVariant* params = g_variant_new(velumo::wire::kMessageType, json, uri, TRUE);
    g_free(json);
    webkit_web_page_send_message_to_view(
        binding->page, webkit_user_message_new(velumo::wire::kMessageName, params), nullptr,
        nullptr, nullptr);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, "file:", 5) != 0) return;

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* binding = g_new0(Binding, 1);
    binding->page = page;
    JSCValue* function = jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage),
                                                binding, g_free, G_TYPE_NONE, 1, JSC_TYPE_VALUE);

    JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(handler, "postMessage", function);
    JSCValue* handlers = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(handlers, velumo::wire::kMessageName, handler);
    JSCValue* webkit = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(webkit, "messageHandlers", handlers);
    JSCValue* window = jsc_context_get_global_object(context);
    jsc_value_object_set_property(window, "webkit", webkit);

    g_object_unref(window);
    g_object_unref(webkit);
    g_object_unref(handlers);
    g_object_unref(handler);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
}
