// A process that keeps the page's storage and takes changes from standard input, one number per
// line: change n sets "n", a payload made from n, and "k<n % 50>", then says n on standard
// output (the storage has the change). The storage crash test kills it at random moments.

#include <glib-unix.h>
#include <glib.h>

#include <iostream>
#include <string>

#include "platform/linux/base/GlibExecutor.h"
#include "store/Storage.h"
#include "tests/integration/StorageCrashPayload.h"

int main() {
    velumo::GlibExecutor executor;
    velumo::Storage storage(executor, [](velumo::Page) { return nullptr; });
    storage.storageScript();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    GIOChannel* in = g_io_channel_unix_new(0);
    struct Context {
        velumo::Storage* storage;
        GMainLoop* loop;
    } context{&storage, loop};
    g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP),
        [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            gchar* line = nullptr;
            if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) !=
                G_IO_STATUS_NORMAL) {
                g_main_loop_quit(c->loop);
                return G_SOURCE_REMOVE;
            }
            const long n = std::strtol(line, nullptr, 10);
            g_free(line);
            auto set = [&](const std::string& k, const std::string& v) {
                c->storage->applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", k}, {"v", v}},
                                           velumo::Page::main);
            };
            set("k" + std::to_string(n % 50), std::to_string(n));
            set("payload", velumo::testing::crashPayload(n));
            set("n", std::to_string(n));
            std::cout << n << std::endl;
            return G_SOURCE_CONTINUE;
        },
        &context);
    g_main_loop_run(loop);
    storage.saveData(true);
    return 0;
}
