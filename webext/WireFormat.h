#pragma once
// The one message the web process extension sends to the host: its name and the GVariant type of
// its parameters (the page's JSON body, the posting frame's URI, whether it is the main frame).
// The body travels as bytes, not as a GVariant string: a string is checked as UTF-8 when it is
// read, which for a 50 MB value costs the host's main loop as much as parsing it, and the JSON
// parser checks it anyway. Shared by webext/ and the host's web view; plain constants, no engine
// types.

namespace velumo::wire {

inline constexpr const char kMessageName[] = "velumo";
inline constexpr const char kMessageType[] = "(aysb)";
// The tuple made and read back: the body as a GVariant of its own, the URI borrowed.
inline constexpr const char kMessageMakeFormat[] = "(@aysb)";
inline constexpr const char kMessageReadFormat[] = "(@ay&sb)";

}  // namespace velumo::wire
