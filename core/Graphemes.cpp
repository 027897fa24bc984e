/*
 * Cuts and counts UTF-8 text by walking ICU's cluster boundaries, given as byte offsets. One
 * shared walker opens the iterator and reports each boundary, and the callers pass a lambda that
 * decides when to stop. No iterator is kept between calls.
 */
#include "core/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace velumo::graphemes {
namespace {

// Calls `onBoundary(byteOffset)` after each cluster until it returns false.
template <class F>
void forEachBoundary(std::string_view text, F onBoundary) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place, so `text` must stay alive during the walk.
    UText* utext = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> ownedText(utext, &utext_close);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> ownedIt(it, &ubrk_close);
    // ICU calls do nothing once `status` holds a failure, so one check covers both opens.
    if (U_FAILURE(status)) return;
    ubrk_setUText(it, utext, &status);
    if (U_FAILURE(status)) return;
    ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; end = ubrk_next(it))
        if (!onBoundary(size_t(end))) return;
}

}  // namespace

std::string prefixWithinBytes(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // `cut` trails at the last boundary that fits: with boundaries at 1 and 3 and a maximum of 2,
    // it stays 1.
    size_t cut = 0;
    forEachBoundary(text, [&](size_t end) {
        if (end > maxBytes) return false;
        cut = end;
        return true;
    });
    return std::string(text.substr(0, cut));
}

std::string prefix(std::string_view text, size_t limit) {
    // Each cluster takes at least one byte: a short text cannot exceed the limit.
    if (text.size() <= limit) return std::string(text);
    // `cut` starts at the full size, so a text with fewer clusters than `limit` comes back whole.
    size_t clusters = 0, cut = text.size();
    forEachBoundary(text, [&](size_t end) {
        if (++clusters < limit) return true;
        cut = end;
        return false;
    });
    return std::string(text.substr(0, limit == 0 ? 0 : cut));
}

size_t count(std::string_view text) {
    size_t clusters = 0;
    forEachBoundary(text, [&](size_t) {
        ++clusters;
        return true;
    });
    return clusters;
}

}  // namespace velumo::graphemes
