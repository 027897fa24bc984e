#pragma once
// A message's header values and a server's dates and refusals as a person reads them. Header
// bytes outside ASCII are UTF-8 when they are valid UTF-8 (RFC 6532), else Windows-1252; RFC 2047
// encoded words are decoded from their own charset. Any thread.

#include <string>
#include <string_view>

namespace velumo::mailtext {

// A header value (a subject, a display name) in UTF-8: unfolded, encoded words decoded, control
// characters as spaces.
std::string headerText(std::string_view raw);

// Bytes of unknown charset: as UTF-8 when they are valid UTF-8, else as Windows-1252.
std::string bytesAsText(std::string_view bytes);

// An IMAP date-time (RFC 3501: "21-Dec-2025 10:15:00 +0100") in ms since 1970 UTC; 0 when it is
// not one, or says 1970 or before.
double imapDate(std::string_view text);

// A Date header (RFC 5322, obsolete forms included) in ms since 1970 UTC; 0 when it is not one,
// or says 1970 or before.
double headerDate(std::string_view text);

// What a server said when it refused a command, as the person is told it ("El servidor ha
// respondido: …"), from its response line or text: without the tag, the status word or the
// response code. Empty when it said nothing more.
std::string serverRefusal(std::string_view line);

}  // namespace velumo::mailtext
