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
    // Tells whether a body was made by the main frame's own scripts: an object of the main
    // frame's realm. The engine does not say which frame's script calls the function, and a
    // same-origin sub-frame can reach it through `parent`; its object literals belong to its own
    // realm, so its messages are marked as not from the main frame and the host refuses them.
    JSCValue* fromMainRealm;
};

void freeBinding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_object_unref(binding->fromMainRealm);
    g_free(binding);
}

// Built once per window object, with the realm's own Object.prototype and getPrototypeOf, so
// that later changes to either do not change the answer.
constexpr char kRealmCheck[] =
    "((P,g)=>o=>o!==null&&typeof o==='object'&&g(o)===P)(Object.prototype,Object.getPrototypeOf)";

void postMessage(JSCValue* body, Binding* binding) {
    const char* uri = webkit_web_page_get_uri(binding->page);
    // The page may have navigated since the function was made: only a file page may post.
    if (!uri || std::strncmp(uri, "file:", 5) != 0) return;
    JSCValue* verdict =
        jsc_value_function_call(binding->fromMainRealm, JSC_TYPE_VALUE, body, G_TYPE_NONE);
    const bool mainRealm = verdict && jsc_value_to_boolean(verdict);
    if (verdict) g_object_unref(verdict);
    char* json = jsc_value_to_json(body, 0);
    if (!json) return;
    // The bytes are handed over, not copied.
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, json, std::strlen(json),
                                              TRUE, g_free, json);
    GVariant* params = g_variant_new(velumo::wire::kMessageMakeFormat, bytes, uri, mainRealm);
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
    binding->fromMainRealm = jsc_context_evaluate(context, kRealmCheck, -1);
    JSCValue* function =
        jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage), binding,
                               freeBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);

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
