/*
 * Turns nlohmann JSON trees into text and text back into trees. The compact and the indented
 * writer both walk the tree with a stack of frames and share the routine that writes a scalar or
 * opens a container, so texts are escaped alike in both. Reading runs the library's parser and
 * turns its exceptions into error results; the member readers then take texts out of a decoded
 * object. String output and toValidUtf8 rely on the same sequence-length helper to tell good bytes
 * from bad ones.
 */
#include "common/json.h"

#include "common/text.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace zv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there
// does not start one (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, truncated sequence).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    std::string_view rest = s.substr(i);
    if (!takeCodePoint(rest)) return 0;
    // takeCodePoint shortens rest by the sequence it accepted, so the difference is that length:
    // with 10 bytes in s, i at 4 and a three-byte character, rest goes from 6 to 3 and 10 - 4 - 3
    // = 3.
    return s.size() - i - rest.size();
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;  // each bad byte gets its own replacement
                continue;
            }
            // U+2028 and U+2029 end a line in JavaScript.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
                // Both separators start with E2 80 and differ only in the third byte, A8 or A9; n
                // == 3 guarantees that s[i + 2] exists.
                const auto c2 = static_cast<unsigned char>(s[i + 2]);
                if (c2 == 0xA8 || c2 == 0xA9) {
                    out += c2 == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 3;
                    continue;
                }
            }
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

// Writes a scalar, or opens a non-empty container and returns true.
template <class J>
bool appendScalarOrOpen(std::string& out, const J& v) {
    using T = nlohmann::detail::value_t;
    // An empty container is written whole and gives false, so the callers push no frame for it and
    // the indented form keeps it on one line.
    switch (v.type()) {
    case T::object:
        out += v.empty() ? "{}" : "{";
        return !v.empty();
    case T::array:
        out += v.empty() ? "[]" : "[";
        return !v.empty();
    case T::string:
        appendString(out, v.template get_ref<const typename J::string_t&>());
        return false;
    case T::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return false;
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
    case T::binary:
        out += v.dump();  // numbers carry no text, so dump() cannot throw here
        return false;
    case T::null:
    case T::discarded:
    default:
        out += "null";
        return false;
    }
}

// Iterative, so a deeply nested document cannot exhaust the stack.
template <class J>
std::string writeCompact(const J& root) {
    std::string out;
    struct Frame {
        const J* container;
        typename J::const_iterator next;
        bool first;
    };
    // Frames hold pointers and iterators into the caller's tree, which must stay unchanged during
    // the walk. For {"a":[1,2]} the object's frame writes "a":[ and pushes the array's, which
    // writes 1,2 and ] before the object's frame resumes and writes }.
    std::vector<Frame> stack;
    if (appendScalarOrOpen(out, root)) stack.push_back({&root, root.cbegin(), true});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.container->cend()) {
            out += f.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!f.first) out += ',';
        f.first = false;
        if (f.container->is_object()) {
            appendString(out, f.next.key());
            out += ':';
        }
        // Refers to the tree, not to the frame, so it stays valid when push_back moves the frames.
        const J& child = *f.next;
        ++f.next;  // before a push may invalidate f
        if (appendScalarOrOpen(out, child)) stack.push_back({&child, child.cbegin(), true});
    }
    return out;
}

// Floats in their shortest form: an integral value loses the ".0" the library adds,
// so a number read back from a document is written as it was (443, not 443.0).
void appendShortestNumber(std::string& out, const nlohmann::json& v) {
    // 443.0 dumps as "443.0" and loses its last two characters; 0.5 and exponent forms such as
    // 1e+20 do not end in ".0" and stay as they are.
    std::string text = v.dump();
    if (v.is_number_float() && text.ends_with(".0")) text.resize(text.size() - 2);
    out += text;
}

// Iterative like writeCompact. A container is opened on its own line and each child
// gets a line at one more level.
std::string writeIndented(const nlohmann::json& root) {
    using T = nlohmann::detail::value_t;
    std::string out;
    struct Frame {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
        bool first;
    };
    std::vector<Frame> stack;
    const auto newline = [&](std::size_t depth) {
        out += '\n';
        out.append(2 * depth, ' ');
    };
    // Same contract as appendScalarOrOpen, true meaning that a frame must be pushed; only floats
    // take another path.
    const auto open = [&](const nlohmann::json& v) {
        if (v.type() == T::number_float) {
            appendShortestNumber(out, v);
            return false;
        }
        return appendScalarOrOpen(out, v);
    };
    if (open(root)) stack.push_back({&root, root.cbegin(), true});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.container->cend()) {
            // Read before the pop, which destroys the frame f refers to.
            const bool object = f.container->is_object();
            stack.pop_back();
            // With its own frame gone, the stack size is the level of the container itself: 0 for
            // the root, so its closing bracket gets no indent.
            newline(stack.size());
            out += object ? '}' : ']';
            continue;
        }
        if (!f.first) out += ',';
        f.first = false;
        // Here the container's frame is still on the stack, which puts its children one level
        // deeper: members of the root get depth 1, two spaces.
        newline(stack.size());
        if (f.container->is_object()) {
            appendString(out, f.next.key());
            out += ": ";
        }
        const nlohmann::json& child = *f.next;
        ++f.next;
        if (open(child)) stack.push_back({&child, child.cbegin(), true});
    }
    return out;
}

}  // namespace

std::string compactJson(const nlohmann::json& value) { return writeCompact(value); }
std::string compactJson(const nlohmann::ordered_json& value) { return writeCompact(value); }
std::string indentedJson(const nlohmann::json& value) { return writeIndented(value); }

// Well-formed text comes back unchanged. Each bad byte grows to three, so the result can be longer
// than the input: a sequence cut off after E2 82 gives two replacement characters, one per byte.
std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

Result<nlohmann::json> parseJson(std::string_view text) {
    try {
        // Strict: anything but whitespace after the value is a parse error, unlike in
        // decodeJsonValue.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

Result<nlohmann::json> decodeJsonValue(std::string_view text) {
    // Not strict: the parse stops after the first value, as reading it from a stream would.
    nlohmann::json value;
    // The builder throws on a syntax error by default, so the bool returned by sax_parse carries
    // nothing more. The text {"a":1} x yields the object, and the x is ignored.
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value);
    try {
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, false);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    return value;
}

Result<nlohmann::json> decodeJsonObject(std::string_view text) {
    auto value = decodeJsonValue(text);
    if (!value) return value;
    // A null body thus behaves like {}, and the member readers find nothing in it.
    if (value->is_null()) return nlohmann::json::object();
    if (!value->is_object()) return fail("not a JSON object");
    return value;
}

// Writes out only when the member is a text. For an absent or null member out keeps what it held,
// so the caller passes an empty string.
bool readTextMember(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Appends to out without clearing it. Items before one of a wrong kind have already been added
// when false is returned: ["a", 5] leaves "a" in out.
bool readTextListMember(const nlohmann::json& object, const char* key, std::vector<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& item : *it) {
        if (item.is_null()) {
            out.emplace_back();
        } else if (item.is_string()) {
            out.push_back(item.get<std::string>());
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace zv
