#pragma once
// Sorting texts the way the user's language does (ICU collation for the current locale).

#include <string>
#include <vector>

namespace velumo::collation {

// The order of `texts` (indices), stable for texts that compare equal.
std::vector<size_t> order(const std::vector<std::string>& texts);

}  // namespace velumo::collation
