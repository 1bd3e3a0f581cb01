/*
 * Turns the JSON body of a save into two list texts and an optional base revision.
 * decodeSaveRequest gives its own copy of the body to SaveBodyDecoder, which walks it once from
 * front to back, checks the grammar and decodes strings over their own bytes. The decoder reports
 * the texts as offsets into that body, and the larger one then takes over the buffer. The reading
 * methods share one position that moves only forward, so a failed read ends the whole decode.
 */
#include "daemon/save_request.h"

#include "common/text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::daemon {

namespace {

// Decodes a /save body in its own buffer. A JSON text never grows when its escapes are
// decoded, so every string is decoded in place and the two texts end up as spans of
// the body: no second copy of a multi-megabyte list is made while parsing.
class SaveBodyDecoder {
public:
    // The buffer is held by reference and rewritten, so after a decode, even a failed one, it no
    // longer holds the original JSON.
    explicit SaveBodyDecoder(std::string& buffer) : buf_(buffer), size_(buffer.size()) {}

    // Offsets into the buffer, not pointers. The default, 0 and 0, stands for a member that was
    // absent and reads as empty text.
    struct Span {
        std::size_t start = 0;
        std::size_t length = 0;
    };

    // The body is one object; `domainFile` and `cidrFile` are texts or null,
    // `baseRevision` a whole number or null, the last occurrence wins, other members may
    // hold any JSON value.
    bool decode(Span& domain, Span& cidr, std::optional<std::uint64_t>& base) {
        skipSpace();
        if (!consume('{')) return false;
        skipSpace();
        if (!consume('}')) {
            for (;;) {
                Span key;
                skipSpace();
                if (!string(key)) return false;
                skipSpace();
                if (!consume(':')) return false;
                skipSpace();
                Span* member = nullptr;
                // This view stays intact while the value is read, since a later string writes only
                // from its own first character on. Keys are compared decoded, so one spelled with
                // escapes matches too.
                const std::string_view name(buf_.data() + key.start, key.length);
                if (name == "domainFile") member = &domain;
                else if (name == "cidrFile") member = &cidr;
                if (name == "baseRevision") {
                    if (!revision(base)) return false;
                } else if (!member) {
                    if (!skipValue()) return false;
                } else if (peek() == '"') {
                    if (!string(*member)) return false;
                } else if (!literal("null")) {
                    return false;
                }
                skipSpace();
                if (consume('}')) break;
                // After a comma the loop demands another key, so a trailing comma as in {"a":1,}
                // is refused.
                if (!consume(',')) return false;
            }
        }
        skipSpace();
        // Anything but white space after the closing brace makes the body invalid.
        return pos_ == size_;
    }

private:
    // null, or digits alone that fit 64 bits.
    bool revision(std::optional<std::uint64_t>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        // number() checks the grammar and moves pos_, which marks the end of the digits to
        // convert.
        const std::size_t start = pos_;
        if (!number()) return false;
        auto value = parseDecimalInt(std::string_view(buf_.data() + start, pos_ - start));
        // The sign is looked up in the text because "-0" is not less than zero as a value.
        if (!value || *value < 0 || buf_[start] == '-') return false;
        out = static_cast<std::uint64_t>(*value);
        return true;
    }

    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would be -1 and look like
    // the end of the buffer.
    int peek() const { return pos_ < size_ ? static_cast<unsigned char>(buf_[pos_]) : -1; }
    bool consume(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++pos_;
        return true;
    }
    void skipSpace() {
        while (pos_ < size_) {
            char c = buf_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }
    // Matches a prefix only: of "nullx" it takes "null", and the caller then fails on the "x".
    // substr needs pos_ to be at most size_, which holds because each advance is checked first.
    bool literal(std::string_view word) {
        if (std::string_view(buf_).substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // True only if at least one digit was read, which is what refuses "1." and "1e".
    bool digits() {
        std::size_t start = pos_;
        while (pos_ < size_ && buf_[pos_] >= '0' && buf_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    // Stops behind the longest valid number. For "01" it takes the 0 and leaves the 1, which the
    // caller refuses because it expects a comma or a closing bracket.
    bool number() {
        consume('-');
        if (consume('0')) {
            // no leading zeros
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            return false;
        }
        if (consume('.') && !digits()) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (!consume('+')) consume('-');
            if (!digits()) return false;
        }
        return true;
    }
    // Reads exactly four digits, the highest first: "0041" gives 0x41. The length test comes first
    // so the loop needs none.
    bool hex4(char32_t& value) {
        if (size_ - pos_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = buf_[pos_++];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        return true;
    }
    // A string at pos_; its decoded bytes are written over it from its first character on.
    bool string(Span& span) {
        if (!consume('"')) return false;
        // `out` is where the next decoded byte goes and pos_ where the next raw one is read; `out`
        // must not pass pos_, or unread input would be overwritten.
        std::size_t out = pos_;
        span.start = out;
        for (;;) {
            // A run of plain ASCII moves as one block (not at all before the first escape).
            const std::size_t run = pos_;
            while (pos_ < size_) {
                unsigned char c = static_cast<unsigned char>(buf_[pos_]);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++pos_;
            }
            // Source and target can overlap once an escape has opened a gap, so this has to be
            // memmove and not memcpy.
            if (out != run) std::memmove(buf_.data() + out, buf_.data() + run, pos_ - run);
            out += pos_ - run;
            // The input ended before the closing quote.
            if (pos_ >= size_) return false;
            unsigned char c = static_cast<unsigned char>(buf_[pos_]);
            if (c == '"') {
                ++pos_;
                span.length = out - span.start;
                return true;
            }
            // JSON requires control characters inside strings to be escaped, so a raw line break
            // fails here.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++pos_ >= size_) return false;
                char escape = buf_[pos_++];
                switch (escape) {
                    // Two bytes become one, so from here on `out` trails pos_ and later runs have
                    // to be moved.
                    case '"': case '\\': case '/': buf_[out++] = escape; break;
                    case 'b': buf_[out++] = '\b'; break;
                    case 'f': buf_[out++] = '\f'; break;
                    case 'n': buf_[out++] = '\n'; break;
                    case 'r': buf_[out++] = '\r'; break;
                    case 't': buf_[out++] = '\t'; break;
                    case 'u': {
                        char32_t point;
                        if (!hex4(point)) return false;
                        // A low surrogate is valid only as the second half of a pair, which the
                        // next branch reads.
                        if (point >= 0xDC00 && point <= 0xDFFF) return false;
                        if (point >= 0xD800 && point <= 0xDBFF) {
                            char32_t low;
                            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                        }
                        // Six bytes of escape give at most three of UTF-8, and a pair's twelve
                        // give four, so the write stays behind pos_.
                        out += encodeCodePoint(point, &buf_[out]);
                        break;
                    }
                    default:
                        return false;
                }
                continue;
            }
            std::string_view rest(buf_.data() + pos_, size_ - pos_);
            const std::size_t before = rest.size();
            // Bytes from 0x80 up must form a valid UTF-8 sequence. The drop in the length of
            // `rest` tells how many bytes it took, and that many are copied.
            if (!takeCodePoint(rest)) return false;
            for (std::size_t n = before - rest.size(); n > 0; --n) buf_[out++] = buf_[pos_++];
        }
    }
    // Any JSON value, without recursion: nesting depth costs heap, not stack.
    bool skipValue() {
        // Holds the closing bracket that each open object or array still needs, innermost last.
        std::vector<char> open;
        for (;;) {
            skipSpace();
            Span ignored;
            switch (peek()) {
                case '{':
                    ++pos_;
                    skipSpace();
                    // This break leaves the switch, so an empty object counts as a finished value,
                    // while the continue below goes on to read the first member's value.
                    if (consume('}')) break;
                    open.push_back('}');
                    if (!string(ignored)) return false;
                    skipSpace();
                    if (!consume(':')) return false;
                    continue;
                case '[':
                    ++pos_;
                    skipSpace();
                    if (consume(']')) break;
                    open.push_back(']');
                    continue;
                case '"':
                    if (!string(ignored)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    // The end of input, for which peek() gives -1, also lands here and fails as a
                    // number.
                    if (!number()) return false;
            }
            // A value ended: close what it ended, or go on to the next member or element.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
                // A closed container is itself a finished value, so the loop looks again one level
                // up. In [1,{"a":2}] the 2 is followed by "}", then by "]", and the empty stack
                // then ends the value.
                if (consume(open.back())) {
                    open.pop_back();
                    continue;
                }
                if (!consume(',')) return false;
                if (open.back() == '}') {
                    skipSpace();
                    if (!string(ignored)) return false;
                    skipSpace();
                    if (!consume(':')) return false;
                }
                // Leaves only the inner loop; the outer one then reads the value after the comma,
                // or after the key and colon in an object.
                break;
            }
        }
    }

    std::string& buf_;
    // Fixed at construction, so the buffer must keep its size while decoding; the bytes freed by
    // escapes are left in place.
    const std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<SaveRequest> decodeSaveRequest(std::string body) {
    SaveBodyDecoder::Span domain, cidr;
    std::optional<std::uint64_t> base;
    // The decoder works on this function's own `body`, so the spans refer to it and hold until it
    // is cut below.
    if (!SaveBodyDecoder(body).decode(domain, cidr, base)) return fail("request body is not a JSON object with text members");
    // The smaller text is copied out; the larger one keeps the body's buffer.
    const bool domainLarger = domain.length >= cidr.length;
    const SaveBodyDecoder::Span large = domainLarger ? domain : cidr;
    const SaveBodyDecoder::Span small = domainLarger ? cidr : domain;
    // Must be copied before the erase, which shifts the bytes and makes both offsets wrong.
    std::string smallText = body.substr(small.start, small.length);
    // Cutting front and back leaves just the text: in {"domainFile":"ab"} it starts at 15 with
    // length 2, so erasing 15 bytes leaves ab"} and resizing to 2 leaves ab.
    body.erase(0, large.start);
    body.resize(large.length);
    SaveRequest request;
    request.baseRevision = base;
    request.domainFile = domainLarger ? std::move(body) : std::move(smallText);
    request.cidrFile = domainLarger ? std::move(smallText) : std::move(body);
    return request;
}

}  // namespace zv::daemon
