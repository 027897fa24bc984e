#pragma once
// The two instances of the page: the main page in the main window, the mini page in the panel.

namespace velumo {

enum class Page { main, mini };

}  // namespace velumo
