/*
 * Prints an HTML string to an A4 PDF file through an offscreen web view. Each job is a chain of
 * main loop callbacks: load finished, a short delay, a script that fits the width, a wait for the
 * printer's name, the print operation and then finish(), which reports to the caller. Jobs of one
 * renderer share the printer's name, so once it is found later jobs skip the search. Destroying a
 * job stops its chain at whatever step it has reached.
 */
#include "platform/linux/webkit/WebKitPdfRenderer.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "core/Url.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {
namespace {

class WebKitPdfJob final : public PdfJob {
  public:
    WebKitPdfJob(const std::string& html, std::filesystem::path file,
                 std::shared_ptr<std::string> printer, std::function<void(bool)> done)
        : file_(std::move(file)), printer_(std::move(printer)), done_(std::move(done)) {
        window_ = gtk_offscreen_window_new();
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_widget_set_size_request(GTK_WIDGET(view_), 744, 1052);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitPdfJob::onLoad), this);
        // Find the file printer while the page loads (once: the name is kept).
        if (printer_->empty())
            gtk_enumerate_printers(&WebKitPdfJob::onPrinter,
                                   new std::shared_ptr<std::string>(printer_),
                                   &WebKitPdfJob::dropName, FALSE);
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }
    ~WebKitPdfJob() override {
        // A script still running calls back after the job is gone. Cancelling makes that call end
        // with G_IO_ERROR_CANCELLED, the sign not to touch the job pointer.
        g_cancellable_cancel(cancellable_.get());
        if (timer_) g_source_remove(timer_);
        g_signal_handlers_disconnect_by_data(view_, this);
        if (operation_) g_signal_handlers_disconnect_by_data(operation_.get(), this);
        gtk_widget_destroy(window_);
    }

  private:
    // The enumeration may report after the job is gone: it only fills the shared name.
    static void dropName(gpointer data) { delete static_cast<std::shared_ptr<std::string>*>(data); }
    // Returning TRUE ends the enumeration, FALSE asks for the next printer. The data is a
    // heap-allocated share of the name, so the string stays valid without the job. A name already
    // filled in, perhaps by another job's search, is kept.
    static gboolean onPrinter(GtkPrinter* printer, gpointer data) {
        auto& name = **static_cast<std::shared_ptr<std::string>*>(data);
        if (!name.empty()) return TRUE;
        if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
        name = gtk_printer_get_name(printer);
        return TRUE;
    }

    static void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* self = static_cast<WebKitPdfJob*>(data);
        self->timer_ = g_timeout_add(300, &WebKitPdfJob::onDelay, self);
    }

    static gboolean onDelay(gpointer data) {
        auto* self = static_cast<WebKitPdfJob*>(data);
        // This source ends on return, so its id is cleared at once; otherwise the destructor would
        // try to remove a source that no longer exists.
        self->timer_ = 0;
        // WebKit shrinks a page at most twice to fit the paper: wider content is zoomed to fit.
        static constexpr char kFitWidth[] =
            "(() => { const limit = 2 * 595; const e = document.documentElement;"
            " const w = Math.max(e.scrollWidth, document.body ? document.body.scrollWidth : 0);"
            " if (w > limit) e.style.zoom = String(limit / w); return 'ok'; })()";
        // The limit is 2 * 595 = 1190: content 1400 wide gets a zoom of 0.85, content 1000 wide is
        // left alone. Printing goes on from the callback, so the zoom is set by then.
        webkit_web_view_evaluate_javascript(
            self->view_, kFitWidth, -1, nullptr, nullptr, self->cancellable_.get(),
            [](GObject* source, GAsyncResult* result, gpointer d) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                const bool cancelled =
                    error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                if (error) g_error_free(error);
                // Only cancellation stops the job here. If the script fails for another reason,
                // the page is printed without the zoom.
                if (!cancelled) static_cast<WebKitPdfJob*>(d)->waitForPrinter(0);
            },
            self);
        return G_SOURCE_REMOVE;
    }

    // The file printer is normally known long before; give the enumeration a moment otherwise.
    void waitForPrinter(int tries) {
        // 50 waits of 20 ms make about one second; after that print() runs with the name still
        // empty and reports failure.
        if (!printer_->empty() || tries >= 50) {
            print();
            return;
        }
        // The callback is a plain C function with no captures, so the count travels in a member.
        tries_ = tries + 1;
        timer_ = g_timeout_add(
            20,
            [](gpointer d) -> gboolean {
                auto* s = static_cast<WebKitPdfJob*>(d);
                // Cleared before the next call, which may store a new timer id or, through
                // finish(), lead to the job's destruction.
                s->timer_ = 0;
                s->waitForPrinter(s->tries_);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void print() {
        if (printer_->empty()) {
            finish(false);
            return;
        }
        GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), printer_->c_str());
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI,
                               url::fromPath(file_).c_str());
        GObjectPtr<GtkPageSetup> page(gtk_page_setup_new());
        GtkPaperSize* a4 = gtk_paper_size_new_custom("velumo-a4", "A4", 595, 842, GTK_UNIT_POINTS);
        gtk_page_setup_set_paper_size(page.get(), a4);
        // The page setup keeps its own copy of the paper size.
        gtk_paper_size_free(a4);
        for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                         gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
            set(page.get(), 0, GTK_UNIT_POINTS);
        // Kept in a member because printing goes on after print() returns.
        operation_ = GObjectPtr<WebKitPrintOperation>(webkit_print_operation_new(view_));
        webkit_print_operation_set_print_settings(operation_.get(), settings.get());
        webkit_print_operation_set_page_setup(operation_.get(), page.get());
        g_signal_connect(
            operation_.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) {
                static_cast<WebKitPdfJob*>(d)->finish(!static_cast<WebKitPdfJob*>(d)->failed_);
            }),
            this);
        // WebKit emits "finished" after "failed" as well, so this handler only notes the failure
        // and leaves the report to the other one.
        g_signal_connect(operation_.get(), "failed",
                         G_CALLBACK(+[](WebKitPrintOperation*, GError*, gpointer d) {
                             static_cast<WebKitPdfJob*>(d)->failed_ = true;
                         }),
                         this);
        webkit_print_operation_print(operation_.get());
    }

    void finish(bool ok) {
        // The caller is told once at most; done_ is empty after the move below.
        if (finished_) return;
        finished_ = true;
        std::error_code ec;
        // A missing or empty file counts as failure even when the operation reported no error.
        if (ok &&
            (!std::filesystem::exists(file_, ec) || std::filesystem::file_size(file_, ec) == 0))
            ok = false;
        // The owner may destroy the job from `done`.
        auto done = std::move(done_);
        // The function runs from a local, so it survives the job; no member may be touched after
        // this call.
        done(ok);
    }

    std::filesystem::path file_;
    std::shared_ptr<std::string> printer_;
    std::function<void(bool)> done_;
    // A plain pointer: GTK owns the toplevel until the destructor destroys it, and the view inside
    // goes with it.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitPrintOperation> operation_;
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    guint timer_ = 0;
    int tries_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace

// The caller must keep the returned job, since dropping it abandons the print. The result comes
// later, from the main loop.
std::unique_ptr<PdfJob> WebKitPdfRenderer::render(const std::string& html,
                                                  const std::filesystem::path& file,
                                                  std::function<void(bool)> done) {
    return std::make_unique<WebKitPdfJob>(html, file, printer_, std::move(done));
}

}  // namespace velumo
