#pragma once
// The one message the web process extension sends to the host: its name and the GVariant type of
// its parameters (the page's JSON body, the posting frame's URI, whether it is the main frame).
// Shared by webext/ and the host's web view; plain constants, no engine types.

namespace velumo::wire {

inline constexpr const char kMessageName[] = "velumo";
inline constexpr const char kMessageType[] = "(ssb)";
// The same tuple read back with borrowed strings (g_variant_get).
inline constexpr const char kMessageReadFormat[] = "(&s&sb)";

}  // namespace velumo::wire
