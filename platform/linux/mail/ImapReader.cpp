#include "platform/linux/mail/ImapReader.h"

#include <algorithm>

namespace velumo {

namespace {

// Deeper than any structure a server has a reason to send (a body structure of a few levels of
// multipart is about ten).
constexpr int kMaxDepth = 64;

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool isStatus(std::string_view name) {
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

const ImapValue& nilValue() {
    static const ImapValue nil;
    return nil;
}

}  // namespace

const ImapValue& ImapValue::operator[](size_t i) const {
    return kind == Kind::list && i < items.size() ? items[i] : nilValue();
}

const std::string& ImapValue::str() const {
    static const std::string none;
    return kind == Kind::atom || kind == Kind::string ? text : none;
}

uint64_t ImapValue::number(uint64_t fallback) const {
    const std::string& s = str();
    if (!isDigits(s) || s.size() > 19) return fallback;
    return std::stoull(s);
}

void ImapReader::clear() {
    buffer_.clear();
    at_ = 0;
}

char ImapReader::refill() {
    while (at_ >= buffer_.size()) more_(buffer_);
    return buffer_[at_];
}

void ImapReader::expect(char c) {
    if (get() != c) throw ImapProtocolError("unexpected byte in the answer");
}

bool ImapReader::atLineEnd() {
    const char c = peek();
    return c == '\r' || c == '\n';
}

void ImapReader::endLine() {
    if (peek() == '\r') ++at_;
    expect('\n');
}

std::string ImapReader::restOfLine() {
    if (peek() == ' ') ++at_;
    std::string out;
    while (!atLineEnd()) {
        // The rest of what is buffered up to the line's end, at once.
        size_t stop = at_;
        while (stop < buffer_.size() && buffer_[stop] != '\r' && buffer_[stop] != '\n') ++stop;
        out.append(buffer_, at_, stop - at_);
        at_ = stop;
    }
    endLine();
    return out;
}

// A token up to the next space or line end: a tag, "*", a number, a response's name.
std::string ImapReader::word() {
    std::string out;
    for (char c = peek(); c != ' ' && c != '\r' && c != '\n'; c = peek()) out += get();
    if (out.empty()) throw ImapProtocolError("empty token in the answer");
    return out;
}

ImapResponse ImapReader::next() {
    // What was read is dropped now and then, never byte by byte.
    if (at_ == buffer_.size() || (at_ > (64u << 10) && at_ * 2 > buffer_.size())) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    ImapResponse r;
    const std::string first = word();
    if (first == "+") {
        r.kind = ImapResponse::Kind::continuation;
        r.text = restOfLine();
        return r;
    }
    if (first != "*") {
        r.kind = ImapResponse::Kind::tagged;
        r.tag = first;
        expect(' ');
        r.name = upper(word());
        r.text = atLineEnd() ? (endLine(), std::string()) : restOfLine();
        return r;
    }
    expect(' ');
    std::string name = word();
    if (isDigits(name)) {
        if (name.size() > 10 || std::stoull(name) > UINT32_MAX)
            throw ImapProtocolError("number out of range in the answer");
        r.numbered = true;
        r.number = uint32_t(std::stoul(name));
        expect(' ');
        name = word();
    }
    r.name = upper(std::move(name));
    if (!r.numbered && isStatus(r.name)) {
        r.text = atLineEnd() ? (endLine(), std::string()) : restOfLine();
        return r;
    }
    for (;;) {
        while (peek() == ' ') ++at_;
        if (atLineEnd()) break;
        r.values.push_back(value(0));
    }
    endLine();
    return r;
}

ImapValue ImapReader::value(int depth) {
    ImapValue v;
    switch (peek()) {
        case '(': {
            if (depth >= kMaxDepth) throw ImapProtocolError("lists nested too deep in the answer");
            ++at_;
            v.kind = ImapValue::Kind::list;
            v.items.reserve(4);
            for (;;) {
                while (peek() == ' ') ++at_;
                if (peek() == ')') {
                    ++at_;
                    break;
                }
                if (atLineEnd()) throw ImapProtocolError("unclosed list in the answer");
                v.items.push_back(value(depth + 1));
            }
            return v;
        }
        case '"':
            v.kind = ImapValue::Kind::string;
            v.text = quoted();
            return v;
        case '{':
            v.kind = ImapValue::Kind::string;
            v.text = literal();
            return v;
        default:
            v.text = atom();
            v.kind = v.text.size() == 3 && upper(v.text) == "NIL" ? ImapValue::Kind::nil
                                                                  : ImapValue::Kind::atom;
            if (v.kind == ImapValue::Kind::nil) v.text.clear();
            return v;
    }
}

std::string ImapReader::quoted() {
    expect('"');
    std::string out;
    for (;;) {
        // The plain run up to the next quote, backslash or line end, at once.
        size_t stop = at_;
        for (; stop < buffer_.size(); ++stop) {
            const char c = buffer_[stop];
            if (c == '"' || c == '\\' || c == '\r' || c == '\n') break;
        }
        out.append(buffer_, at_, stop - at_);
        at_ = stop;
        if (stop == buffer_.size()) {
            peek();
            continue;
        }
        const char c = get();
        if (c == '"') return out;
        if (c != '\\') throw ImapProtocolError("line end inside a quoted string");
        out += get();
    }
}

std::string ImapReader::literal() {
    expect('{');
    std::string digits;
    while (peek() >= '0' && peek() <= '9') {
        digits += get();
        if (digits.size() > 10) throw ImapProtocolError("literal too long");
    }
    if (peek() == '+') ++at_;
    expect('}');
    if (digits.empty()) throw ImapProtocolError("literal without a length");
    endLine();
    const uint64_t n = std::stoull(digits);
    if (n > literalLimit_) throw ImapTooLong("literal longer than the limit");
    while (buffer_.size() - at_ < n) more_(buffer_);
    std::string out = buffer_.substr(at_, size_t(n));
    at_ += size_t(n);
    return out;
}

// Everything up to a space, a parenthesis, a quote or the line's end; a section in brackets
// ("BODY[HEADER.FIELDS (DATE FROM)]") is part of the atom, spaces included.
std::string ImapReader::atom() {
    std::string out;
    for (;;) {
        // The plain run of what is buffered, at once.
        size_t stop = at_;
        for (; stop < buffer_.size(); ++stop) {
            const char c = buffer_[stop];
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n' || c == '[')
                break;
        }
        out.append(buffer_, at_, stop - at_);
        at_ = stop;
        const char c = peek();
        if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n') break;
        out += get();
        if (c == '[') {
            for (char d = peek(); d != ']'; d = peek()) {
                if (d == '\r' || d == '\n') throw ImapProtocolError("unclosed section");
                out += get();
            }
            out += get();
        }
    }
    if (out.empty()) throw ImapProtocolError("unexpected byte in the answer");
    return out;
}

}  // namespace velumo
