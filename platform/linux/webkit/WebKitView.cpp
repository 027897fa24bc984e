/*
 * Hosts a web page in a WebKitGTK widget and translates between GObject signals and the host's two
 * delegates. Calls from the host go straight to the WebKit view, while signals come back through
 * static handlers that recover the object from their user data pointer and pass the event to
 * `delegate_` or `uiDelegate_`, either of which may be null. Teardown has an order: the drop hook,
 * running evaluations and signal connections go before the widget leaves its parent. The factory
 * makes the views and serves custom URI schemes, finding the view behind a request through the
 * pointer the constructor stores on the widget.
 */
#include "platform/linux/webkit/WebKitView.h"

#include <cstring>
#include <utility>

#include "core/Json.h"
#include "webext/WireFormat.h"

namespace velumo {
namespace {

// G_CALLBACK casts away the handler's type, so the compiler checks nothing here: the parameters of
// `callback` have to match the signal's by hand, with `data` last.
template <class F>
std::unique_ptr<SignalConnection> connect(gpointer instance, const char* signal, F callback,
                                          gpointer data) {
    const gulong id = g_signal_connect(instance, signal, G_CALLBACK(callback), data);
    // The handler id is what a later disconnect needs, so it is kept together with the instance it
    // belongs to.
    return std::make_unique<SignalConnection>(instance, id);
}

// Keeps a WebKit request object alive until the host answers it.
template <class T>
struct Pending {
    explicit Pending(T* p) : object(GObjectPtr<T>::ref(p)) {}
    GObjectPtr<T> object;
};

}  // namespace

// The content manager is made in the initializer list because the view takes it as a property at
// construction. Both delegates are kept as plain pointers, so they have to outlive the view or at
// least its last signal.
WebKitView::WebKitView(const WebViewConfig& config, HeapTrim* trim)
    : delegate_(config.delegate),
      uiDelegate_(config.uiDelegate),
      trim_(trim),
      content_(webkit_user_content_manager_new()),
      cancellable_(g_cancellable_new()) {
    // A related view runs in the other's web process; its own user scripts stay its own.
    auto* related = static_cast<WebKitView*>(config.sharesProcessWith);
    // Both branches pass this object's own content manager, so replacing the scripts of one view
    // leaves a related view's scripts alone. Only the unrelated branch names a web context, the
    // default one, which is also where the factory sets the extension directory and registers
    // schemes; a related view takes the context of the view it is related to.
    auto* view = related
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                    related->webKitView(), "user-content-manager",
                                                    content_.get(), nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                    content_.get(), "web-context",
                                                    webkit_web_context_get_default(), nullptr));
    view_ = GObjectPtr<WebKitWebView>::ref(view);
    // Read back under the same key by the scheme callback in registerScheme, which is given only
    // the WebKit widget and needs the C++ object.
    g_object_set_data(G_OBJECT(view), "velumo-view", this);
    // No size request for config.width/height: it would also be the smallest the view (and the
    // panel holding it) could ever be. The window around the view gives it its size.
    if (!config.drawsBackground) {
        // Alpha 0 lets whatever is behind the widget show through. This case comes first, so
        // `config.background` is ignored when the view draws no background.
        const GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &transparent);
    } else if (config.background) {
        // The colour is packed as 0xRRGGBB and GdkRGBA wants fractions from 0 to 1: 0x336699 gives
        // 51/255 = 0.2, 102/255 = 0.4 and 153/255 = 0.6. Bits above the low 24 are dropped and the
        // result is opaque.
        const uint32_t c = *config.background;
        const GdkRGBA colour{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                             1};
        webkit_web_view_set_background_color(view, &colour);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // window.open reaches `create` also from a timer or an answer of the host, not only from a
    // click: no window is ever made there, the address goes where the host's rules send it.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Only the variable's presence counts, so VELUMO_CONSOLE=0 turns the output on as well.
    if (g_getenv("VELUMO_CONSOLE"))
        g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);

    // Each handler gets `this` as its data, so no connection may outlast this object; they are
    // collected in `signals_` for the destructor to drop together.
    signals_.push_back(connect(view, "user-message-received", &onUserMessage, this));
    signals_.push_back(connect(view, "decide-policy", &onDecidePolicy, this));
    signals_.push_back(connect(view, "web-process-terminated", &onProcessTerminated, this));
    signals_.push_back(connect(view, "load-changed", &onLoadChanged, this));
    signals_.push_back(connect(view, "script-dialog", &onScriptDialog, this));
    signals_.push_back(connect(view, "run-file-chooser", &onFileChooser, this));
    signals_.push_back(connect(view, "create", &onCreate, this));
    signals_.push_back(connect(view, "drag-data-received", &onDragData, this));
    // WebKit's own drag-drop handler ends the signal's emission; a hook sees the drop first.
    dropHook_ = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
                                           &onDropHook, this, nullptr);
}

// WebKit asks for every kind of data a drag offers as it enters the view; the file list is kept
// for the drop.
void WebKitView::onDragData(GtkWidget*, GdkDragContext* context, gint, gint,
                            GtkSelectionData* selection, guint, guint, gpointer data) {
    // May run several times for one drag, once for each kind of data. Just the URI list is of use
    // here, and returning early for other kinds keeps them from overwriting the stored files.
    auto* self = static_cast<WebKitView*>(data);
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list"))
        return;
    std::vector<std::filesystem::path> files;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            files.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    // The context identifies the drag these files came from. Holding a reference also keeps its
    // address from being reused by a later drag, which the pointer comparison in onDropHook relies
    // on.
    self->drag_ = GObjectPtr<GdkDragContext>::ref(context);
    // Replaces the list even when nothing local was found, so files of an earlier drag do not
    // linger under the new context.
    self->draggedFiles_ = std::move(files);
}

// An emission hook is called for this signal on every widget in the process, not just this view.
// The parameters are the emitting widget, the drag context, x, y and then the time.
gboolean WebKitView::onDropHook(GSignalInvocationHint*, guint count, const GValue* params,
                                gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The first four values are read below, so fewer means there is nothing to use. Even when the
    // drop belongs to another widget the answer is TRUE, because FALSE would remove the hook for
    // good.
    if (count < 4 || g_value_get_object(&params[0]) != self->view_.get()) return TRUE;
    auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
    const int x = g_value_get_int(&params[2]), y = g_value_get_int(&params[3]);
    // The files are handed out only if they came with this very drag. Taking them with exchange
    // leaves the member empty, so one drop cannot deliver them twice.
    auto files = context == self->drag_.get() ? std::exchange(self->draggedFiles_, {})
                                              : std::vector<std::filesystem::path>{};
    // Released before the delegate is called, so the stored drag is already gone if the delegate
    // starts something new.
    self->drag_ = {};
    if (!files.empty() && self->uiDelegate_) self->uiDelegate_->filesDropped(*self, files, x, y);
    return TRUE;  // stays for the next drop
}

// window.open arrives here, not as a new-window policy decision: the address goes the same way,
// and no window is made.
GtkWidget* WebKitView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The request belongs to the action and the string to the request; neither is freed here.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->uiDelegate_ && uri && *uri) self->uiDelegate_->newWindowRequested(*self, uri);
    return nullptr;
}

WebKitView::~WebKitView() {
    // The hook is registered on the signal, not on the widget, so destroying the widget would not
    // remove it and it would go on being called with a dangling `this`.
    g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), dropHook_);
    // Evaluations still running end with G_IO_ERROR_CANCELLED. Their completion then frees the
    // stored callback without calling it, so a caller's `done` may never run once the view is
    // destroyed.
    g_cancellable_cancel(cancellable_.get());
    // Dropped before the widget is taken out of its parent, so nothing that removal sets off in
    // WebKit can reach a half-destroyed object.
    signals_.clear();
    if (GtkWidget* parent = gtk_widget_get_parent(widget()))
        gtk_container_remove(GTK_CONTAINER(parent), widget());
}

void WebKitView::loadFileURL(const std::string& url, const std::filesystem::path&) {
    // WebKitGTK has no per-load read-access grant; file pages cannot read other files through
    // fetch or XHR (file access from file URLs is off), and navigations are decided by the host.
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

void WebKitView::reload() {
    webkit_web_view_reload(view_.get());
}

// Fire and forget: with no completion callback, neither the script's value nor an exception it
// throws is reported. The length is passed explicitly, so the text is not cut at an embedded NUL.
void WebKitView::evaluate(const std::string& script) {
    if (trim_) trim_->noted(script.size());
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// `done` receives text only when the script's value is a string. A number, an object, undefined or
// a thrown exception all arrive as nullopt, so a script that returns 5 has to return "5" to be
// heard, whereas an empty string arrives as an empty string.
void WebKitView::evaluate(const std::string& script,
                          std::function<void(std::optional<std::string>)> done) {
    if (trim_) trim_->noted(script.size());
    // A C callback can carry only a pointer, so the function moves to the heap and is owned by the
    // completion below.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back at once, so that each way out of the completion frees the
            // function, the cancelled one included.
            std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // This check has to come before any use of the caller's function, whose captures may
            // belong to objects that went away with the view.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;  // the view is gone
            }
            std::optional<std::string> text;
            if (value && jsc_value_is_string(value)) {
                char* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
            }
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            (*cb)(std::move(text));
        },
        callback);
}

// Leaves exactly one user script installed, the new source. It runs in the main frame before the
// page's own scripts, and only in documents created from now on; the one already loaded is not
// touched.
void WebKitView::replaceUserScripts(const std::string& source) {
    if (trim_) trim_->noted(source.size());
    webkit_user_content_manager_remove_all_scripts(content_.get());
    // The two null lists mean no restriction by address. The manager takes its own reference when
    // the script is added, so the one from this call is released below.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
    ++scriptGeneration_;
}

// Does not advance `scriptGeneration_`, which counts replacements alone.
void WebKitView::removeUserScripts() {
    webkit_user_content_manager_remove_all_scripts(content_.get());
}

void WebKitView::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), wire::kMessageName) != 0) return;
    GVariant* params = webkit_user_message_get_parameters(message);
    // The type is checked before unpacking because g_variant_get requires a format that fits the
    // value; a message of another shape is dropped.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(wire::kMessageType))) return;
    GVariant* bytes = nullptr;
    const char* uri = nullptr;
    gboolean mainFrame = FALSE;
    g_variant_get(params, wire::kMessageReadFormat, &bytes, &uri, &mainFrame);
    gsize size = 0;
    // Points into the memory of `bytes` without copying, so that variant may be released only
    // after the parsing below. An empty array can give a null pointer, which is why the view is
    // built with a fallback.
    const auto* json = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    ScriptMessage m;
    const std::string_view text(json ? json : "", json ? size : 0);
    // Strict parsing comes first and covers ordinary messages. If the second attempt fails too,
    // the message is still delivered, with its body left as constructed, so the delegate has to
    // cope with that.
    if (auto body = json::parse(text)) {
        m.body = std::move(*body);
    } else if (auto replaced = json::parseFromPage(text)) {  // a lone surrogate in it
        // `body` holds the form the tolerant parser could make of the text, and `exactBody` the
        // form that keeps the surrogates, for a receiver that has to return the string exactly as
        // the page had it. `exactBody` is set on this path only.
        m.body = std::move(*replaced);
        m.exactBody = json::parseKeepingSurrogates(text);
    }
    g_variant_unref(bytes);
    m.isMainFrame = mainFrame;
    m.frameURL = uri;
    if (self->trim_) self->trim_->noted(size);
    if (self->delegate_) self->delegate_->didReceiveMessage(*self, std::move(m));
}

// Returning TRUE tells WebKit that the decision has been made here, by use or ignore; FALSE leaves
// it to WebKit's default. With no delegate everything takes the default.
gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (!self->delegate_) return FALSE;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            NavigationAction a;
            // A missing or empty address leaves the action's `url` as constructed, and the
            // delegate is still asked.
            if (uri && *uri) a.url = uri;
            // WebKitGTK does not tell which frame an action targets; the main-frame part of the
            // decision is taken below, when the main frame's response arrives and before its
            // document exists.
            const bool allow = self->delegate_->decidePolicy(*self, a) == NavigationPolicy::allow;
            // One of the two has to be called before returning TRUE, otherwise the navigation
            // would stay undecided.
            allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (self->uiDelegate_ && uri) self->uiDelegate_->newWindowRequested(*self, uri);
            // Refused whatever the delegate does with the address, so WebKit goes no further with
            // a window of its own.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Responses for subframes and for downloads inside the page are left to WebKit.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (!uri || std::strncmp(uri, "file:", 5) != 0) return FALSE;
            NavigationAction a{.url = std::string(uri), .targetsMainFrame = true};
            const bool allow = self->delegate_->decidePolicy(*self, a) == NavigationPolicy::allow;
            allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void WebKitView::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (self->delegate_) self->delegate_->webProcessTerminated(*self);
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // WebKit reports FINISHED after a failed load as well, so didFinishLoad means that loading has
    // ended, not that it succeeded.
    if (event == WEBKIT_LOAD_FINISHED && self->delegate_) self->delegate_->didFinishLoad(*self);
}

gboolean WebKitView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // A before-unload question is never shown, even with a UI delegate: it is confirmed, so the
    // page cannot hold up a navigation. Returning TRUE also keeps WebKit's own dialog away.
    if (!self->uiDelegate_ || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // No UI delegate: no dialog; confirm answers false and prompt null.
        if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    // WebKit releases the dialog right after this signal; an answer that comes at once must wait
    // until then, so every answer is applied from the main loop.
    webkit_script_dialog_ref(dialog);
    // Releases the reference taken just above, so each dialog needs its answer exactly once:
    // without it the page stays blocked and the dialog is leaked, and a second answer would
    // release it twice. The lambda is captured by value below, since an answer may come long after
    // this function has returned.
    auto close = [dialog] {
        g_idle_add_once(
            [](gpointer d) {
                webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(d));
                webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(d));
            },
            dialog);
    };
    const std::string message = webkit_script_dialog_get_message(dialog);
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            self->uiDelegate_->runAlert(*self, message, close);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            // The result is stored on the dialog at once, while the closing that lets the page
            // continue waits for the main loop. The order matters because the page reads the
            // result on closing.
            self->uiDelegate_->runConfirm(*self, message, [dialog, close](bool ok) {
                webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                close();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
            self->uiDelegate_->runPrompt(*self, message, initial ? initial : "",
                                         [dialog, close](std::optional<std::string> text) {
                                             // No text means the prompt was cancelled and the page
                                             // gets null. An empty string is still set, so the
                                             // page can tell an empty answer from a cancelled one.
                                             if (text)
                                                 webkit_script_dialog_prompt_set_text(
                                                     dialog, text->c_str());
                                             close();
                                         });
            break;
        }
        // Kinds of dialog not handled above are closed unanswered, which also releases the
        // reference.
        default:
            close();
    }
    return TRUE;
}

gboolean WebKitView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (!self->uiDelegate_) {
        // Without an answer the page's file input would go on waiting, so the request is cancelled
        // explicitly.
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    // Shared because std::function requires a copyable callable; the request stays referenced
    // until the last copy of the answer is gone.
    auto pending = std::make_shared<Pending<WebKitFileChooserRequest>>(request);
    self->uiDelegate_->runOpenPanel(
        *self, webkit_file_chooser_request_get_select_multiple(request),
        [pending](std::vector<std::string> files) {
            // An empty list is how the host reports a cancelled panel.
            if (files.empty()) {
                webkit_file_chooser_request_cancel(pending->object.get());
                return;
            }
            // WebKit expects a null-terminated array of C strings. The pointers borrow from
            // `files`, which lives until this answer returns.
            std::vector<const char*> list;
            for (const auto& f : files) list.push_back(f.c_str());
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(pending->object.get(), list.data());
        });
    return TRUE;
}

WebKitViewFactory::WebKitViewFactory(const std::filesystem::path& extensionDir, HeapTrim* trim)
    : trim_(trim) {
    // Set on the default context, the one unrelated views are created with, so it applies to the
    // process as a whole and not just to this factory.
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(),
                                                    extensionDir.c_str());
}

std::unique_ptr<WebView> WebKitViewFactory::createWebView(const WebViewConfig& config) {
    return std::make_unique<WebKitView>(config, trim_);
}

void WebKitViewFactory::registerScheme(const std::string& scheme, SchemeHandler handler) {
    // WebKit keeps the first registration of a scheme: a later one replaces the handler behind it.
    if (auto it = handlers_.find(scheme); it != handlers_.end()) {
        *it->second = std::move(handler);
        return;
    }
    // WebKit keeps this raw address as the callback's data, so the handler sits behind a
    // unique_ptr whose target never moves or changes: replacing a handler assigns into the same
    // slot. The factory has to live as long as requests for its schemes can arrive.
    auto* slot = handlers_.emplace(scheme, std::make_unique<SchemeHandler>(std::move(handler)))
                     .first->second.get();
    webkit_web_context_register_uri_scheme(
        webkit_web_context_get_default(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* handle = static_cast<SchemeHandler*>(data);
            // Null when the requesting widget was not made by WebKitView, since the key is then
            // not set; the handler receives the pointer as it is.
            auto* view = static_cast<WebKitView*>(g_object_get_data(
                G_OBJECT(webkit_uri_scheme_request_get_web_view(request)), "velumo-view"));
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            SchemeReply reply = (*handle)(view, uri ? uri : "");
            // A failed reply ends the request here and its bytes are not used. A missing file gets
            // its own error code, and any other error becomes the general failure.
            if (reply.error != SchemeReply::Error::none) {
                const bool missing = reply.error == SchemeReply::Error::fileDoesNotExist;
                GError* error =
                    g_error_new_literal(WEBKIT_NETWORK_ERROR,
                                        missing ? WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST
                                                : WEBKIT_NETWORK_ERROR_FAILED,
                                        missing ? "No existe ese archivo" : "Dirección no válida");
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            // The reply's text moves into a heap string that the GBytes wraps without copying. Its
            // free function deletes the string when the last reference goes, which may be well
            // after this callback, as WebKit reads the stream later.
            auto* bytes = new std::string(std::move(reply.bytes));
            GBytes* body = g_bytes_new_with_free_func(
                bytes->data(), bytes->size(),
                [](gpointer b) { delete static_cast<std::string*>(b); }, bytes);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
            // The stream's length is given up front from the body's size, so WebKit knows how much
            // to expect.
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
            webkit_uri_scheme_response_set_content_type(response, reply.mimeType.c_str());
            webkit_uri_scheme_request_finish_with_response(request, response);
            // Only the local references are dropped: the request holds the response, the response
            // the stream and the stream the bytes for as long as they are being read.
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(body);
        },
        slot, nullptr);
}

}  // namespace velumo
