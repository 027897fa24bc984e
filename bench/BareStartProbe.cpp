// The floor of the start-up benchmark: a bare WebKitGTK program that shows the same page in a
// window and quits when the page posts its first ready op. No storage, no bridge of Velumo's:
// only the engine's own script-message handler under the same name. With VELUMO_PROBE_STAY set
// it keeps running after ready; VELUMO_PROBE_SCRIPT names a file of script that it injects at
// document start, as Velumo injects its data.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11,*");
    gtk_init(&argc, &argv);
    const char* folder = g_getenv("VELUMO_PAGE_DIR");
    if (!folder) return 2;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (const char* file = g_getenv("VELUMO_PROBE_SCRIPT")) {
        // The data script calls the handler's postMessage apart from its object, as Velumo's
        // own handler allows; the engine's needs its object, so it is bound to it first.
        WebKitUserScript* bind = webkit_user_script_new(
            "(()=>{try{const h=window.webkit.messageHandlers.velumo;"
            "h.postMessage=h.postMessage.bind(h)}catch(e){}})();",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bind);
        webkit_user_script_unref(bind);
        gchar* source = nullptr;
        if (!g_file_get_contents(file, &source, nullptr, nullptr)) return 2;
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_free(source);
    }
    webkit_user_content_manager_register_script_message_handler(content, "velumo");
    g_signal_connect(
        content, "script-message-received::velumo",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_object(value)) return;
            JSCValue* op = jsc_value_object_get_property(value, "op");
            gchar* name = jsc_value_is_string(op) ? jsc_value_to_string(op) : nullptr;
            if (name && std::strcmp(name, "ready") == 0) {
                std::printf("ready\n");
                std::fflush(stdout);
                if (!g_getenv("VELUMO_PROBE_STAY")) gtk_main_quit();
            }
            g_free(name);
            g_object_unref(op);
        }),
        nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    const std::string page = std::string("file://") + folder + "/index.html";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
    gtk_main();
    return 0;
}
