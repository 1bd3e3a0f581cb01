#include "daemon/list_routes.h"

#include "common/log.h"
#include "common/text.h"
#include "daemon/service.h"
#include "router/rci.h"
#include "common/files.h"
#include "daemon/zvcore_config.h"
#include "server/reply.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace zv::daemon {

namespace {

constexpr std::string_view kDomainReadFailed = "Ошибка чтения файла доменов";
constexpr std::string_view kDecodeFailed = "Ошибка декодирования данных";
constexpr std::string_view kDomainWriteFailed = "Ошибка сохранения доменов";
constexpr std::string_view kCIDRWriteFailed = "Ошибка сохранения CIDR";

void addAll(TargetSet& into, TargetSet from) { into.merge(from); }

// Reads the targets of one list file line by line; a file that cannot be opened adds
// nothing, and an over-long line or a read error ends the scan with what was found.
template <class LineRule>
bool scanListFile(const std::string& path, TargetSet& into, LineRule rule) {
    TargetCollector collector(into);
    auto read = forEachFileLine(path, kMaxListLine, [&](std::string_view line) {
        if (auto target = rule(line)) collector.add(*target);
    });
    return !read.has_value() || *read;  // opened, even if the scan stopped early
}

// One UTF-8 code point at the front of `text`; nullopt for invalid or truncated bytes.
std::optional<char32_t> nextCodePoint(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t point;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    text.remove_prefix(length);
    return point;
}

bool isSpaceOrControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    switch (c) {
        case U' ': case U'\u00A0': case U'\u1680': case U'\u2028': case U'\u2029':
        case U'\u202F': case U'\u205F': case U'\u3000':
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes a /save body in its own buffer. A JSON text never grows when its escapes are
// decoded, so every string is decoded in place and the two texts end up as spans of
// the body: no second copy of a multi-megabyte list is made while parsing.
class SaveBodyDecoder {
public:
    explicit SaveBodyDecoder(std::string& buffer) : buf_(buffer), size_(buffer.size()) {}

    struct Span {
        std::size_t start = 0;
        std::size_t length = 0;
    };

    // The body is one object; `domainFile` and `cidrFile` are texts or null, the last
    // occurrence wins, other members may hold any JSON value.
    bool decode(Span& domain, Span& cidr) {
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
                const std::string_view name(buf_.data() + key.start, key.length);
                if (name == "domainFile") member = &domain;
                else if (name == "cidrFile") member = &cidr;
                if (!member) {
                    if (!skipValue()) return false;
                } else if (peek() == '"') {
                    if (!string(*member)) return false;
                } else if (!literal("null")) {
                    return false;
                }
                skipSpace();
                if (consume('}')) break;
                if (!consume(',')) return false;
            }
        }
        skipSpace();
        return pos_ == size_;
    }

private:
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
    bool literal(std::string_view word) {
        if (std::string_view(buf_).substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool digits() {
        std::size_t start = pos_;
        while (pos_ < size_ && buf_[pos_] >= '0' && buf_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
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
    void put(std::size_t& out, char32_t c) {
        auto byte = [&](unsigned value) { buf_[out++] = static_cast<char>(value); };
        if (c < 0x80) {
            byte(c);
        } else if (c < 0x800) {
            byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F));
        } else {
            byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
                byte(0x80 | (c & 0x3F));
        }
    }
    // A string at pos_; its decoded bytes are written over it from its first character on.
    bool string(Span& span) {
        if (!consume('"')) return false;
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
            if (out != run) std::memmove(buf_.data() + out, buf_.data() + run, pos_ - run);
            out += pos_ - run;
            if (pos_ >= size_) return false;
            unsigned char c = static_cast<unsigned char>(buf_[pos_]);
            if (c == '"') {
                ++pos_;
                span.length = out - span.start;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++pos_ >= size_) return false;
                char escape = buf_[pos_++];
                switch (escape) {
                    case '"': case '\\': case '/': buf_[out++] = escape; break;
                    case 'b': buf_[out++] = '\b'; break;
                    case 'f': buf_[out++] = '\f'; break;
                    case 'n': buf_[out++] = '\n'; break;
                    case 'r': buf_[out++] = '\r'; break;
                    case 't': buf_[out++] = '\t'; break;
                    case 'u': {
                        char32_t point;
                        if (!hex4(point)) return false;
                        if (point >= 0xDC00 && point <= 0xDFFF) return false;
                        if (point >= 0xD800 && point <= 0xDBFF) {
                            char32_t low;
                            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                        }
                        put(out, point);
                        break;
                    }
                    default:
                        return false;
                }
                continue;
            }
            std::string_view rest(buf_.data() + pos_, size_ - pos_);
            const std::size_t before = rest.size();
            if (!nextCodePoint(rest)) return false;
            for (std::size_t n = before - rest.size(); n > 0; --n) buf_[out++] = buf_[pos_++];
        }
    }
    // Any JSON value, without recursion: nesting depth costs heap, not stack.
    bool skipValue() {
        std::vector<char> open;
        for (;;) {
            skipSpace();
            Span ignored;
            switch (peek()) {
                case '{':
                    ++pos_;
                    skipSpace();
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
                    if (!number()) return false;
            }
            // A value ended: close what it ended, or go on to the next member or element.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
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
                break;
            }
        }
    }

    std::string& buf_;
    const std::size_t size_;
    std::size_t pos_ = 0;
};

// A list file as text; a file that does not exist reads as empty text.
Result<std::string> readListFile(const std::string& path) {
    auto content = readFileContent(path, kSaveBodyLimit);
    if (content) return content;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
    return content;
}

void respondSaveFailure(Response& response, std::string_view message) {
    nlohmann::ordered_json reply;
    reply["success"] = false;
    reply["message"] = message;
    respondJSON(response, reply);
}

}  // namespace

std::vector<std::string> getPolicyNames() { return getPolicyNames(domainListPath(), kZvCoreConfigPath); }

std::vector<std::string> getPolicyNames(const std::string& domainListFile, const std::string& settingsFile) {
    TargetSet names;
    if (!scanListFile(domainListFile, names, domainLineTarget)) return {};
    const auto settings = loadZvCoreConfig(settingsFile);
    if (!settings.error && settings.config.cidr) scanListFile(settings.config.cidrFile, names, cidrLineTarget);
    return {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

TargetSet extractActivePolicies(std::string_view domainText) { return domainTargetsInForce(domainText); }

bool isSingleWord(std::string_view name) {
    if (name.empty()) return false;
    while (!name.empty()) {
        auto c = nextCodePoint(name);
        if (!c || *c == U'"' || isSpaceOrControl(*c)) return false;
    }
    return true;
}

Task<void> cleanupUnusedPolicies(TargetSet inForce, std::vector<std::string> names) {
    for (const std::string& name : names) {
        if (inForce.contains(name) || !isSingleWord(name)) continue;
        std::string command = "no ip policy " + name;
        CommandResult removed = co_await router::executeRCICommand(std::move(command));
        if (removed.error) continue;
        if (removed.output.find("Removed policy") == std::string::npos &&
            removed.output.find("удалена") == std::string::npos)
            continue;
        [[maybe_unused]] auto saved = co_await router::saveRCIConfiguration();
    }
}

std::string prunePolicyOrder(std::string_view order, const std::vector<std::string>& names) {
    TargetSet known(names.begin(), names.end());
    std::string pruned;
    for (std::string_view part : splitString(order, ',')) {
        part = trimSpace(part);
        if (part.empty() || !known.contains(part)) continue;
        if (!pruned.empty()) pruned += ',';
        pruned += part;
    }
    return pruned;
}

Result<SaveRequest> decodeSaveRequest(std::string body) {
    SaveBodyDecoder::Span domain, cidr;
    if (!SaveBodyDecoder(body).decode(domain, cidr)) return fail("request body is not a JSON object with text members");
    // The smaller text is copied out; the larger one keeps the body's buffer.
    const bool domainLarger = domain.length >= cidr.length;
    const SaveBodyDecoder::Span large = domainLarger ? domain : cidr;
    const SaveBodyDecoder::Span small = domainLarger ? cidr : domain;
    std::string smallText = body.substr(small.start, small.length);
    body.erase(0, large.start);
    body.resize(large.length);
    SaveRequest request;
    request.domainFile = domainLarger ? std::move(body) : std::move(smallText);
    request.cidrFile = domainLarger ? std::move(smallText) : std::move(body);
    return request;
}

Task<void> configHandler(Request&, Response& response) {
    // A settings file that stops early still names the CIDR list as far as it was read.
    const ZvCoreConfig settings = loadZvCoreConfig().config;
    auto domainText = readListFile(domainListPath());
    if (!domainText) {
        respondError(response, kDomainReadFailed, 500);
        co_return;
    }
    std::string cidrText;
    if (settings.cidr) {
        if (auto read = readFileContent(settings.cidrFile, kSaveBodyLimit)) cidrText = std::move(*read);
    }
    nlohmann::ordered_json reply;
    reply["domainFile"] = std::move(*domainText);
    reply["cidrFile"] = std::move(cidrText);
    reply["cidrEnabled"] = settings.cidr;
    respondJSON(response, reply);
}

Task<void> saveHandler(Request& request, Response& response) {
    if (request.bodyTooLarge) {
        respondSaveFailure(response, kDecodeFailed);
        co_return;
    }
    auto decoded = decodeSaveRequest(std::move(request.body));
    if (!decoded) {
        respondSaveFailure(response, kDecodeFailed);
        co_return;
    }
    std::string domainText = std::move(decoded->domainFile);
    std::string cidrText = std::move(decoded->cidrFile);

    // The names must be taken before the files change.
    std::vector<std::string> oldNames = getPolicyNames();

    if (auto written = writeFileContent(domainListPath(), domainText); !written) {
        logLine("failed to save domain list: " + written.error().message);
        respondSaveFailure(response, kDomainWriteFailed);
        co_return;
    }

    const ZvCoreConfigLoad settings = loadZvCoreConfig();
    bool cidrWritten = false;
    if (!settings.error && settings.config.cidr && !cidrText.empty()) {
        if (auto written = writeFileContent(settings.config.cidrFile, cidrText); !written) {
            logLine("failed to save CIDR list: " + written.error().message);
            respondSaveFailure(response, kCIDRWriteFailed);
            co_return;
        }
        cidrWritten = true;
    }

    // A policy stays while either list still routes into it. The daemon reads the CIDR
    // list while the settings enable it: the new text when one was written, otherwise
    // the file as it stays on disk. A partly read settings file counts too, since
    // keeping a policy is the safe side.
    TargetSet inForce = extractActivePolicies(domainText);
    if (settings.config.cidr) {
        if (cidrWritten) {
            addAll(inForce, cidrTargetsInForce(cidrText));
        } else {
            scanListFile(settings.config.cidrFile, inForce, cidrLineTargetInForce);
        }
    }
    std::string().swap(domainText);
    std::string().swap(cidrText);

    co_await cleanupUnusedPolicies(std::move(inForce), std::move(oldNames));

    {
        AsyncMutex::Guard guard = co_await zvCoreConfigMutex().lock();
        ZvCoreConfigLoad current = loadZvCoreConfig();
        if (!current.error && !current.config.policyOrder.empty()) {
            current.config.policyOrder = prunePolicyOrder(current.config.policyOrder, getPolicyNames());
            [[maybe_unused]] auto saved = saveZvCoreConfig(current.config);
        }
    }

    RestartOutcome outcome = co_await restartServiceProperly();
    nlohmann::ordered_json reply;
    reply["success"] = outcome.success;
    reply["message"] = outcome.message;
    reply["details"] = outcome.details;
    respondJSON(response, reply);
}

}  // namespace zv::daemon
