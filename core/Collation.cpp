/*
 * Sorts a list of indices and leaves the texts themselves where they are. The locale read from the
 * environment selects an ICU collator, which then decides each comparison; if none can be opened,
 * plain byte order is used instead. Each call opens its own collator, so calls share no state
 * here.
 */
#include "core/Collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>

namespace velumo::collation {

std::vector<size_t> order(const std::vector<std::string>& texts) {
    std::vector<size_t> idx(texts.size());
    std::iota(idx.begin(), idx.end(), 0);
    // The locale of the user's messages, as the environment gives it (es_ES.UTF-8 → es_ES).
    std::string locale;
    // The first variable that is set and not empty wins, so LC_ALL overrides the other two.
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            locale = v;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, decltype(&ucol_close)> coll(ucol_open(locale.c_str(), &status),
                                                           &ucol_close);
    if (U_FAILURE(status) || !coll) {
        std::stable_sort(idx.begin(), idx.end(),
                         [&](size_t a, size_t b) { return texts[a] < texts[b]; });
        return idx;
    }
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        UErrorCode s = U_ZERO_ERROR;
        return ucol_strcollUTF8(coll.get(), texts[a].data(), int32_t(texts[a].size()),
                                texts[b].data(), int32_t(texts[b].size()), &s) == UCOL_LESS;
    });
    return idx;
}

}  // namespace velumo::collation
