#pragma once
// Random (version 4) UUIDs in their standard text form.

#include <string>

namespace velumo::uuid {

std::string upper();  // "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"
std::string lower();

}  // namespace velumo::uuid
