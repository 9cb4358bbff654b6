/*
 * Reads a request body into a JsonBody with its own recursive-descent reader. parse_json_body
 * builds a StrictReader over the text. read() parses one value into the body and refuses trailing
 * bytes. value dispatches on the first byte to object, array, string, number or a literal; each of
 * these advances the shared cursor at_ and records the first error in error_. A repeated member is
 * noted in the body's faulty map, and its value is parsed into discarded_, whose strings the
 * destructor wipes.
 */
#include "framework/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <deque>

namespace framework {
namespace {

using json = nlohmann::json;

// Reads a JSON text (RFC 8259) into a value like nlohmann's own reader, and notes repeated members. Its
// own reader rather than nlohmann's lexer, whose token buffers grow by reallocation and so leave pieces
// of a pushed private key behind in freed memory: every text here is decoded into a buffer reserved at
// its final size before the first byte is written, and then moved into the value, which is wiped.
class StrictReader {
public:
    // Holds a view of the text and a reference to the body, so both must outlive the reader, as
    // the locals of parse_json_body do.
    StrictReader(std::string_view text, JsonBody& out) : text_(text), out_(out) {}
    // Values of repeated members never reach the body, so ~JsonBody cannot wipe them; they are
    // wiped here.
    ~StrictReader() {
        for (auto& value : discarded_) wipe_strings(value);
    }

    // Whitespace may surround the value: "  1 " is read, while "1 2" fails at byte 2.
    bool read() {
        skip_space();
        if (!value(out_.value, 0, nullptr)) return false;
        skip_space();
        if (at_ < text_.size()) return fail("unexpected bytes after the value");
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Keeps only the first message, so the innermost fault, which is reported first, is the one
    // returned. It always gives false, so callers can write return fail(...).
    bool fail(std::string_view what) {
        if (error_.empty()) error_ = "syntax error at byte " + std::to_string(at_) + ": " + std::string(what);
        return false;
    }
    bool more() const { return at_ < text_.size(); }
    // No bounds check: every caller tests more() first.
    char peek() const { return text_[at_]; }
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }
    // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails instead
    // of reading past the end.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
        at_ += word.size();
        return true;
    }

    // `top_member` names the top-level member being read (null outside one): a repeated member anywhere
    // inside it marks that member faulty.
    bool value(json& slot, std::size_t depth, const std::string* top_member) {
        if (!more()) return fail("unexpected end of input");
        switch (peek()) {
        case '{': return object(slot, depth + 1, top_member);
        case '[': return array(slot, depth + 1, top_member);
        case '"': {
            std::string text;
            if (!string(text)) {
                support::wipe(text);
                return false;
            }
            slot = json(std::move(text));
            return true;
        }
        case 't': slot = true; return literal("true");
        case 'f': slot = false; return literal("false");
        case 'n': slot = nullptr; return literal("null");
        // Digits, '-' and any stray byte go here; number reports "invalid value" for a byte that
        // cannot start a number.
        default: return number(slot);
        }
    }

    // The depth counts containers opened, with the outermost at 1: 256 nested arrays pass and the
    // 257th fails.
    bool deep_enough(std::size_t depth) {
        if (depth <= max_json_depth) return true;
        error_ = "nesting deeper than " + std::to_string(max_json_depth) + " levels";
        return false;
    }

    bool object(json& slot, std::size_t depth, const std::string* top_member) {
        if (!deep_enough(depth)) return false;
        ++at_;
        // The object is set before its members are read, so contains() below sees every member
        // already stored.
        slot = json::object();
        skip_space();
        if (more() && peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!more() || peek() != '"') return fail("expected a member name");
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (!more() || peek() != ':') return fail("expected ':'");
            ++at_;
            skip_space();
            // A member of the top-level object names itself. Deeper members carry that member's
            // name, so {"a":{"b":1,"b":2}} marks "a" faulty.
            const std::string* member = depth == 1 ? &key : top_member;
            if (slot.contains(key)) {
                // A repeated member keeps the first value; the body records the fault (under "" when the
                // body is no object: then no argument can be read from it anyway).
                out_.faulty.try_emplace(member ? *member : std::string(), "duplicate field \"" + key + "\"");
                // The repeated value is still parsed, to check its syntax and move the cursor. A
                // deque keeps this element's address fixed while nested repeats append more
                // elements.
                if (!value(discarded_.emplace_back(), depth, member)) return false;
            } else if (!value(slot[key], depth, member)) {
                return false;
            }
            skip_space();
            if (!more()) return fail("unexpected end of input");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != '}') return fail("expected ',' or '}'");
            ++at_;
            return true;
        }
    }

    bool array(json& slot, std::size_t depth, const std::string* top_member) {
        if (!deep_enough(depth)) return false;
        ++at_;
        slot = json::array();
        skip_space();
        if (more() && peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            // The element is added as null first and then filled in place; nothing else is
            // appended to this array until the nested read returns.
            slot.push_back(nullptr);
            if (!value(slot.back(), depth, top_member)) return false;
            skip_space();
            if (!more()) return fail("unexpected end of input");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != ']') return fail("expected ',' or ']'");
            ++at_;
            return true;
        }
    }

    // Checks that four bytes remain before reading them. Digits build the value most significant
    // first: "00e9" gives 0xE9.
    bool hex4(std::uint32_t& out) {
        if (text_.size() - at_ < 4) return fail("incomplete \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("invalid \\u escape");
        }
        return true;
    }

    // Callers pass at most 0x10FFFF and never a surrogate. For example, 0xE9 becomes 0xC3 0xA9.
    static void put_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // The length of the valid UTF-8 sequence at `at_` (RFC 3629: no over-long forms, no surrogates), or 0.
    std::size_t utf8_sequence() const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        const std::size_t left = text_.size() - at_;
        const unsigned char b0 = byte(0);
        const auto cont = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return i < left && byte(i) >= low && byte(i) <= high;
        };
        // Excluding 0xC0 and 0xC1 refuses over-long two-byte forms. E0 needs its second byte at
        // 0xA0 or above, F0 at 0x90 or above (over-long forms), ED at 0x9F or below (surrogates),
        // and F4 at 0x8F or below (nothing past U+10FFFF).
        if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
        if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
        if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        // The decoded text is never longer than its escaped form: one allocation holds it all.
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        out.reserve(std::min(end, text_.size()) - at_);
        for (;;) {
            if (!more()) return fail("unterminated string");
            const char c = peek();
            if (c == '"') {
                ++at_;
                return true;
            }
            // JSON requires raw bytes below 0x20 to be escaped.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c == '\\') {
                ++at_;
                if (!more()) return fail("unterminated string");
                const char e = text_[at_++];
                switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (text_.substr(at_, 2) != "\\u") return fail("lone high surrogate");
                        at_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, code);
                    break;
                }
                default: return fail("invalid escape");
                }
                continue;
            }
            // ASCII is copied byte by byte; any other byte must begin a whole valid UTF-8
            // sequence, which is appended as it stands.
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
                ++at_;
                continue;
            }
            const std::size_t length = utf8_sequence();
            if (length == 0) return fail("invalid UTF-8");
            out.append(text_.substr(at_, length));
            at_ += length;
        }
    }

    // The grammar is an optional '-' followed by a lone '0' or a run of digits. So "01" reads 0
    // and then fails on '1' at the caller, while "-", "+1" and ".5" fail as an invalid value and
    // "1." fails as an invalid number.
    bool number(json& slot) {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (more() && peek() >= '0' && peek() <= '9') ++at_;
            return at_ > from;
        };
        const bool negative = more() && peek() == '-';
        if (negative) ++at_;
        if (!more() || peek() < '0' || peek() > '9') return fail("invalid value");
        if (peek() == '0') ++at_;
        else digits();
        bool integral = true;
        if (more() && peek() == '.') {
            ++at_;
            integral = false;
            if (!digits()) return fail("invalid number");
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            integral = false;
            if (more() && (peek() == '+' || peek() == '-')) ++at_;
            if (!digits()) return fail("invalid number");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // A negative integer goes into int64 and any other integer into uint64: "-5" gives -5,
        // while "18446744073709551616" overflows and falls through to strtod as a double.
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    slot = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    slot = v;
                    return true;
                }
            }
        }
        // Integers out of range become floating point, as nlohmann's reader makes them. strtod in the C
        // locale whatever the user's is (a decimal comma would cut the number short); it gives very small
        // numbers as subnormals or 0, as nlohmann's reader does, and only an overflow is refused.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        // strtod needs a terminated string, and the view into the text is not one.
        const std::string copy(first, last);
        const double v = strtod_l(copy.c_str(), nullptr, c_locale);
        // An overflow such as "1e400" comes back infinite and is refused.
        if (!std::isfinite(v)) return fail("number out of range");
        slot = v;
        return true;
    }

    std::string_view text_;
    // A byte offset into text_, also quoted in error messages.
    std::size_t at_ = 0;
    JsonBody& out_;
    std::string error_;
    std::deque<json> discarded_;  // values of repeated members
};

}  // namespace

JsonBody::~JsonBody() { wipe_strings(value); }

// On failure the partly built body is destroyed, which wipes its strings, and only the error text
// goes back.
support::expected<JsonBody, std::string> parse_json_body(std::string_view text) {
    JsonBody body;
    StrictReader reader(text, body);
    if (!reader.read()) return support::unexpected(reader.error());
    return body;
}

}  // namespace framework
