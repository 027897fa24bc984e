#pragma once
// The storage shim: the user script that replaces the page's localStorage with a map that the
// host fills before the page's scripts run, and that reports the changes of each turn of the
// page's event loop as one bridge message (lsBatch), sent before any later message of the page.

#include <string>
#include <string_view>

namespace velumo {

// The template as the host holds it: six lines joined by single line feeds, none at the end.
extern const std::string_view kStorageShimTemplate;

// The shim with its one `__DATA__` replaced by `dataJson` (a JSON object of strings, or "null"),
// built around the given text in place: it may be as large as the data.
std::string buildStorageShim(std::string dataJson);

}  // namespace velumo
