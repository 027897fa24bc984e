#pragma once
// Texts and notes handed to Velumo from outside (the command line, its exported actions, its
// desktop entry's actions), kept until the main page is ready and then pushed to it once each:
// texts first, then notes, each in the order they came. Nothing is written to disk. Main thread.

#include <functional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"

namespace velumo {

class ShortcutItems {
  public:
    struct Deps {
        PushChannel& push;
        std::function<bool()> pageReady;  // the main page reported ready and its view exists
    };
    explicit ShortcutItems(Deps deps) : push_(deps.push), pageReady_(std::move(deps.pageReady)) {}

    void addText(std::string text);
    // The new note's identifier: a fresh UUID, upper case.
    std::string addNote(std::string title, std::string body);
    // Pushes what is pending when the page is ready; otherwise it waits.
    void deliver();

    size_t pending() const { return texts_.size() + notes_.size(); }

  private:
    struct Note {
        std::string title, body;
    };
    PushChannel& push_;
    std::function<bool()> pageReady_;
    std::vector<std::string> texts_;
    std::vector<Note> notes_;
};

}  // namespace velumo
