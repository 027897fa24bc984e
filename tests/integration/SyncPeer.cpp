// The program's App on the Linux platform with the bundled page, driven from its standard input:
// one machine of a person for the sync tests. Run with its own HOME and its own session bus
// (dbus-run-session), so that two of them run side by side.
//
// Prints "peer: ready" on its standard output once the page is ready. Then each line read is a
// script, evaluated in the main page once the one before it has answered; its result (a string)
// comes back as one line, "peer: " and a JSON string literal ("null" for any other result).
// Whatever else this process would print there goes to the error output; the services its bus
// starts share the standard output, hence the prefix. The end of the input quits as the menu's
// Salir does, the page's data saved.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>

#include "app/App.h"
#include "app/MainMenu.h"
#include "core/Json.h"
#include "platform/linux/LinuxPlatform.h"

namespace velumo {
namespace {

// Main thread only: the input is watched on the main loop.
class Commands {
  public:
    Commands(App& app, Application& shell, FILE* answers)
        : app_(app), shell_(shell), answers_(answers) {
        readySource_ = g_timeout_add(10, &Commands::checkReady, this);
        inputSource_ = g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &Commands::readable, this);
    }
    ~Commands() {
        if (readySource_) g_source_remove(readySource_);
        if (inputSource_) g_source_remove(inputSource_);
    }

  private:
    static gboolean checkReady(gpointer data) {
        auto* self = static_cast<Commands*>(data);
        if (!self->app_.ready()) return G_SOURCE_CONTINUE;
        self->readySource_ = 0;
        self->ready_ = true;
        std::fprintf(self->answers_, "peer: ready\n");
        std::fflush(self->answers_);
        self->next();
        return G_SOURCE_REMOVE;
    }

    static gboolean readable(int fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Commands*>(data);
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            self->inputSource_ = 0;
            self->ended_ = true;
            self->next();
            return G_SOURCE_REMOVE;
        }
        self->partial_.append(buffer, size_t(n));
        for (size_t end; (end = self->partial_.find('\n')) != std::string::npos;) {
            self->queue_.push_back(self->partial_.substr(0, end));
            self->partial_.erase(0, end + 1);
        }
        self->next();
        return G_SOURCE_CONTINUE;
    }

    // The next script, once the page is ready and the one before has answered.
    void next() {
        if (!ready_ || busy_) return;
        if (queue_.empty()) {
            if (ended_) shell_.terminate();
            return;
        }
        busy_ = true;
        const std::string script = std::move(queue_.front());
        queue_.pop_front();
        app_.webView(Page::main)->evaluate(script, [this](std::optional<std::string> result) {
            std::string line;
            if (result)
                json::appendString(line, *result);
            else
                line = "null";
            std::fprintf(answers_, "peer: %s\n", line.c_str());
            std::fflush(answers_);
            busy_ = false;
            next();
        });
    }

    App& app_;
    Application& shell_;
    FILE* const answers_;
    guint readySource_ = 0, inputSource_ = 0;
    bool ready_ = false, busy_ = false, ended_ = false;
    std::string partial_;
    std::deque<std::string> queue_;
};

}  // namespace
}  // namespace velumo

int main(int argc, char** argv) {
    // The answers keep the standard output to themselves.
    FILE* answers = ::fdopen(::dup(1), "w");
    ::dup2(2, 1);
    velumo::LinuxPlatform linux({argv, argv + argc});
    velumo::App app(linux.platform(), {.pageFolder = VELUMO_SOURCE_DIR "/resources"});
    velumo::Commands commands(app, linux.platform().application, answers);
    return linux.platform().application.get().run(app, velumo::mainMenu());
}
