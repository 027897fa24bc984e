#pragma once
// The answers of an IMAP server, read as they arrive (RFC 3501 syntax): each response whole, its
// values as a tree of atoms, strings and lists, literals included. Nothing in it trusts the
// server: a literal longer than the limit, lists nested too deep or bytes that no server sends
// are errors, never a wait for more. One thread at a time.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velumo {

// What no IMAP server sends.
struct ImapProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A literal announced longer than the reader's limit.
struct ImapTooLong : ImapProtocolError {
    using ImapProtocolError::ImapProtocolError;
};

struct ImapValue {
    enum class Kind : uint8_t { nil, atom, string, list };
    Kind kind = Kind::nil;
    std::string text = {};              // an atom or a string
    std::vector<ImapValue> items = {};  // a list

    bool isList() const { return kind == Kind::list; }
    // The item at `i` of a list, or a NIL past its end (and for anything else).
    const ImapValue& operator[](size_t i) const;
    // The text of an atom or a string; empty for NIL and lists.
    const std::string& str() const;
    // An atom or string of digits only, as a number; `fallback` for anything else.
    uint64_t number(uint64_t fallback = 0) const;
};

struct ImapResponse {
    enum class Kind : uint8_t { untagged, continuation, tagged };
    Kind kind = Kind::untagged;
    std::string tag = {};   // tagged
    std::string name = {};  // upper-case: OK, NO, BAD, BYE, PREAUTH, or FETCH, EXISTS, SORT…
    bool numbered = false;  // "* 12 FETCH …": the number comes first
    uint32_t number = 0;
    std::vector<ImapValue> values = {};  // what follows the name, for data responses
    std::string text = {};               // OK, NO, BAD, BYE, PREAUTH and "+": the text after them
};

class ImapReader {
  public:
    // Appends what the server sends next to its argument: at least one byte, or it throws.
    using Source = std::function<void(std::string&)>;
    explicit ImapReader(Source more) : more_(std::move(more)) {}

    // Literals (and so answers) longer than this are refused at once.
    void setLiteralLimit(size_t bytes) { literalLimit_ = bytes; }
    // Forgets what was read ahead (a new connection).
    void clear();
    // The next response, whole.
    ImapResponse next();

  private:
    char peek() { return at_ < buffer_.size() ? buffer_[at_] : refill(); }
    char get() {
        const char c = peek();
        ++at_;
        return c;
    }
    char refill();
    void expect(char c);
    bool atLineEnd();
    void endLine();
    std::string restOfLine();
    std::string word();
    ImapValue value(int depth);
    std::string quoted();
    std::string literal();
    std::string atom();

    Source more_;
    std::string buffer_;
    size_t at_ = 0;
    size_t literalLimit_ = SIZE_MAX;
};

}  // namespace velumo
