#pragma once
// WebView on WebKitGTK. Messages arrive from the web process extension as the user message
// "velumo"; no script message handler is registered, so window.webkit exists only where the
// extension puts it (the main frame of a file page).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/WebViewFactory.h"
#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/base/HeapTrim.h"

namespace velumo {

class WebKitView final : public WebView {
  public:
    // `trim`, when given, hears of the bytes of every message, script and user script.
    explicit WebKitView(const WebViewConfig& config, HeapTrim* trim = nullptr);
    ~WebKitView() override;

    void loadFileURL(const std::string& url,
                     const std::filesystem::path& readAccessFolder) override;
    void reload() override;
    void evaluate(const std::string& script) override;
    void evaluate(const std::string& script,
                  std::function<void(std::optional<std::string>)> done) override;
    void replaceUserScripts(const std::string& source) override;
    void removeUserScripts() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* webKitView() const { return view_.get(); }

    // Number of times the user scripts were replaced (for tests of the navigation policy).
    int userScriptGeneration() const { return scriptGeneration_; }

  private:
    static void onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void onDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                           guint info, guint time, gpointer self);
    static gboolean onDropHook(GSignalInvocationHint*, guint count, const GValue* params,
                               gpointer self);

    WebViewDelegate* delegate_;
    WebViewUIDelegate* uiDelegate_;
    HeapTrim* trim_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GCancellable> cancellable_;
    std::vector<std::unique_ptr<SignalConnection>> signals_;
    int scriptGeneration_ = 0;
    // The drag over the view from outside and the local files it carries, from the data WebKit
    // asks for as the drag enters until the drop.
    GObjectPtr<GdkDragContext> drag_;
    std::vector<std::filesystem::path> draggedFiles_;
    gulong dropHook_ = 0;
};

class WebKitViewFactory final : public WebViewFactory {
  public:
    // `extensionDir` holds the web process extension; set once, before the first web view.
    // `trim`, when given, is told of the bridge's traffic in every view made here.
    explicit WebKitViewFactory(const std::filesystem::path& extensionDir, HeapTrim* trim = nullptr);
    std::unique_ptr<WebView> createWebView(const WebViewConfig& config) override;
    void registerScheme(const std::string& scheme, SchemeHandler handler) override;

  private:
    HeapTrim* trim_;
    std::map<std::string, std::unique_ptr<SchemeHandler>> handlers_;
};

}  // namespace velumo
