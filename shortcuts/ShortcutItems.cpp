/*
 * Cleans incoming texts and notes to valid UTF-8, queues them and tries to deliver at once; what
 * comes too early waits for a later deliver().
 */
#include "shortcuts/ShortcutItems.h"

#include "core/Utf8.h"
#include "core/Uuid.h"

namespace velumo {

void ShortcutItems::addText(std::string text) {
    texts_.push_back(utf8::sanitize(text));
    deliver();
}

std::string ShortcutItems::addNote(std::string title, std::string body) {
    notes_.push_back({utf8::sanitize(title), utf8::sanitize(body)});
    deliver();
    return uuid::upper();
}

void ShortcutItems::deliver() {
    if (!pageReady_()) return;
    // The queue is emptied before the first push, so a nested deliver() cannot repeat items.
    for (auto& text : std::exchange(texts_, {})) push_.push({{"siri", std::move(text)}});
    for (auto& note : std::exchange(notes_, {}))
        push_.push(
            {{"siriNote", {{"title", std::move(note.title)}, {"body", std::move(note.body)}}}});
}

}  // namespace velumo
