/*
 * Finds the IPv4 addresses of a host in stages, each of which ends the lookup when it has an
 * answer: a literal address, the hosts file, the name localhost, then the name servers in rounds.
 * resolveIpv4 drives the stages and decides which server replies are final and which lead on to
 * the next server. buildDnsQuery and parseDnsReply only turn names into packets and back; the id
 * and the name passed to both tie a reply to its query. askServer does the network wait, with a
 * socket and timer of its own for each query. Names are compared in the form canonicalName gives
 * them.
 */
#include "common/dns_resolver.h"

#include "common/asio.h"
#include "common/files.h"
#include "common/random.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace zv {

namespace {

using boost::asio::ip::udp;

constexpr std::size_t kMaxNameServers = 3;  // as the C library reads resolv.conf
// These two caps bound what resolv.conf can ask for: with three servers, 30 s and 5 rounds, a
// lookup waits at most 450 s for replies.
constexpr int kMaxTimeoutSeconds = 30;
constexpr int kMaxAttempts = 5;
constexpr std::uint16_t kTypeA = 1, kTypeCname = 5, kClassIn = 1;
// Ends the walk through aliases that point at each other within one reply.
constexpr int kMaxCnameHops = 16;
constexpr std::size_t kMaxResolvConf = 1u << 20;  // far above any real one

// Lower case, without one final dot.
std::string canonicalName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return toLowerAscii(name);
}

// Splits at runs of blanks, tabs and carriage returns, so a file with CRLF line ends leaves no
// stray character on its last word. The results are views into `line` and must not outlive it.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        const auto end = line.find_first_of(" \t\r", start);
        out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

// Uses the error_code overload, so an ordinary host name gives false instead of an exception.
bool isIpv4Literal(std::string_view text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(text), ec);
    return !ec;
}

// Big-endian: bytes 0x01 0x2c give 300. The casts keep a byte above 0x7f from being sign-extended
// where char is signed. The caller must have checked that offset + 1 is inside the packet.
std::uint16_t readU16(std::string_view packet, std::size_t offset) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(packet[offset]) << 8) |
                                      static_cast<unsigned char>(packet[offset + 1]));
}

void appendU16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

// A possibly compressed name starting at `offset`, lower case and dot-joined; `offset`
// moves past it. Pointers must lead backwards, which rules out loops.
std::optional<std::string> readName(std::string_view packet, std::size_t& offset) {
    // `pos` walks the name, wherever pointers take it, while `offset` is set only once, to the
    // byte after the name's own place in the record. On failure `offset` may or may not have
    // moved, so callers stop reading the packet then.
    std::string name;
    std::size_t pos = offset;
    bool jumped = false;
    for (;;) {
        if (pos >= packet.size()) return std::nullopt;
        const auto length = static_cast<unsigned char>(packet[pos]);
        if ((length & 0xc0) == 0xc0) {
            if (pos + 1 >= packet.size()) return std::nullopt;
            // The low six bits and the next byte form an offset from the start of the packet: 0xc0
            // 0x0c is 12, the first byte after the header.
            const std::size_t target = ((length & 0x3f) << 8) | static_cast<unsigned char>(packet[pos + 1]);
            if (!jumped) offset = pos + 2;
            jumped = true;
            if (target >= pos) return std::nullopt;
            pos = target;
            continue;
        }
        // Only 00 and 11 are accepted as the top two bits, so a label length here is at most 63.
        if ((length & 0xc0) != 0) return std::nullopt;
        if (length == 0) {
            if (!jumped) offset = pos + 1;
            return name;
        }
        // The label may end exactly at the packet's end; the check at the top of the next round
        // then refuses the name for lacking its closing zero byte.
        if (pos + 1 + length > packet.size()) return std::nullopt;
        if (!name.empty()) name += '.';
        name += toLowerAscii(packet.substr(pos + 1, length));
        // Besides bounding the result, this ends a walk in which labels read after a jump lead
        // forward to the same pointer again, since every such round makes the name longer.
        if (name.size() > 255) return std::nullopt;
        pos += 1 + length;
    }
}

// A failure of randomBytes does not fail the lookup: the low 16 bits of the steady clock's count
// become the id.
std::uint16_t randomId() {
    auto bytes = randomBytes(sizeof(std::uint16_t));
    if (!bytes) return static_cast<std::uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<std::uint16_t>(static_cast<unsigned char>((*bytes)[0]) << 8 |
                                      static_cast<unsigned char>((*bytes)[1]));
}

ResolverConfig readResolvConf(const std::string& path) {
    // Unreadable reads as empty: the defaults apply, as for the C library.
    const auto text = readFileContent(path, kMaxResolvConf);
    return parseResolvConf(text ? *text : std::string());
}

// An IPv6 address gets brackets so that its colons stay apart from the port's, as in [::1]:53.
std::string endpointText(const udp::endpoint& endpoint) {
    const auto address = endpoint.address().to_string();
    const auto port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// One query to one server: the socket and the timer that may close it, kept alive by
// whichever of the coroutine, the timer and the cancel handler ends last.
struct UdpQuery {
    explicit UdpQuery(const boost::asio::any_io_executor& executor) : socket(executor), timer(executor) {}
    udp::socket socket;
    boost::asio::steady_timer timer;
    // Both flags are set before the socket is closed, because the aborted operation's own error
    // does not tell a timeout from a cancellation.
    bool timedOut = false;
    bool canceled = false;
    void stop() {
        // stop() can run twice for one query, first from the timer or the cancel callback and then
        // from Finish, so the result of closing is ignored.
        boost::system::error_code ignored;
        socket.close(ignored);
    }
};

// `reply` is filled only for `replied` and `error` only for `failed`; a cancellation carries
// neither.
struct Asked {
    enum Kind { replied, failed, canceled } kind;
    DnsReply reply{};
    std::string error{};
};

// Sends the query once and waits for its reply; repeating is left to resolveIpv4. The parameters
// are taken by value because they must live in the coroutine across its suspensions, and the send
// buffer points into `query`.
Task<Asked> askServer(NameServer server, std::string query, std::uint16_t id, std::string name,
                      std::chrono::milliseconds timeout, std::shared_ptr<CancelSignal> cancel) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(server.address, ec);
    if (ec) co_return Asked{Asked::failed, {}, "bad name server address \"" + server.address + "\""};
    const udp::endpoint endpoint(address, server.port);
    const auto where = endpointText(endpoint);

    auto q = std::make_shared<UdpQuery>(co_await boost::asio::this_coro::executor);
    q->socket.open(endpoint.protocol(), ec);
    // Connected, so the kernel drops datagrams from anyone but this server.
    if (!ec) q->socket.connect(endpoint, ec);
    if (ec) co_return Asked{Asked::failed, {}, "query " + where + ": " + ec.message()};
    const auto registration = CancelSignal::subscribe(cancel, [q] {
        q->canceled = true;
        q->stop();
    });
    // The callback may already have run during subscribe; the socket is closed then and there is
    // nothing to send on.
    if (q->canceled) co_return Asked{Asked::canceled};
    q->timer.expires_after(timeout);
    q->timer.async_wait([q](const boost::system::error_code& error) {
        // An error here means the wait was cancelled by Finish, so the query did not time out.
        if (error) return;
        q->timedOut = true;
        q->stop();
    });
    // Runs on every way out from here on. Cancelling the timer lets its handler finish and drop
    // its share of the query; otherwise the handler would hold it until the full timeout had
    // passed.
    struct Finish {
        std::shared_ptr<UdpQuery> q;
        ~Finish() {
            q->timer.cancel();
            q->stop();
        }
    } finish{q};

    // The flags are looked at before the error code, and cancellation comes first, so a query that
    // was both cancelled and timed out ends the whole lookup instead of moving on to another
    // server.
    const auto failure = [&](const boost::system::error_code& error) {
        if (q->canceled) return Asked{Asked::canceled};
        if (q->timedOut) {
            return Asked{Asked::failed, {}, "no reply from " + where + " within " + std::to_string(timeout.count()) + " ms"};
        }
        return Asked{Asked::failed, {}, "query " + where + ": " + error.message()};
    };
    co_await q->socket.async_send(boost::asio::buffer(query), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return failure(ec);
    std::array<char, 4096> buffer;
    // The timer is not restarted for a datagram that is passed over, so `timeout` bounds the whole
    // wait however many stray replies arrive.
    for (;;) {
        const auto n = co_await q->socket.async_receive(boost::asio::buffer(buffer),
                                                         boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return failure(ec);
        auto reply = parseDnsReply(std::string_view(buffer.data(), n), id, name);
        if (reply) co_return Asked{Asked::replied, std::move(*reply)};
        // Not the reply to this query (a late one to an earlier query): keep waiting.
    }
}

}  // namespace

ResolverConfig parseResolvConf(std::string_view text) {
    ResolverConfig config;
    for (const auto line : splitString(text, '\n')) {
        const auto fields = words(line);
        // A keyword without a value is skipped like a comment; lines that make no sense never fail
        // the parse.
        if (fields.size() < 2 || fields[0].starts_with('#') || fields[0].starts_with(';')) continue;
        if (fields[0] == "nameserver") {
            boost::system::error_code ec;
            boost::asio::ip::make_address(std::string(fields[1]), ec);
            // A malformed address does not use up one of the three places. Servers after the third
            // are ignored.
            if (!ec && config.nameServers.size() < kMaxNameServers) config.nameServers.push_back({std::string(fields[1])});
        } else if (fields[0] == "options") {
            for (std::size_t i = 1; i < fields.size(); ++i) {
                const auto option = fields[i];
                if (option.starts_with("timeout:")) {
                    // Values below 1 or not numeric keep the earlier setting, and large ones are
                    // cut: "timeout:0" leaves 5 s, "timeout:60" gives 30 s. A later option
                    // overrides an earlier one.
                    if (const auto n = parseDecimalInt(option.substr(8)); n && *n >= 1) {
                        config.timeout = std::chrono::seconds(std::min<std::int64_t>(*n, kMaxTimeoutSeconds));
                    }
                } else if (option.starts_with("attempts:")) {
                    if (const auto n = parseDecimalInt(option.substr(9)); n && *n >= 1) {
                        config.attempts = static_cast<int>(std::min<std::int64_t>(*n, kMaxAttempts));
                    }
                }
            }
        }
    }
    if (config.nameServers.empty()) config.nameServers.push_back({"127.0.0.1"});
    return config;
}

std::vector<std::string> lookupHostsFile(const std::string& path, std::string_view name) {
    std::vector<std::string> addresses;
    const auto wanted = canonicalName(name);
    // An empty name, or a single dot, matches nothing.
    if (wanted.empty()) return addresses;
    // A missing file or an absurdly long line ends the search with what was found so far.
    forEachFileLine(path, kMaxSettingsLine, [&](std::string_view content) {
        // A comment may start anywhere in the line, so names after the # do not count as aliases.
        if (const auto hash = content.find('#'); hash != std::string_view::npos) content = content.substr(0, hash);
        const auto fields = words(content);
        // This also skips IPv6 entries, as only IPv4 addresses are returned.
        if (fields.size() < 2 || !isIpv4Literal(fields[0])) return;
        const bool named = std::any_of(fields.begin() + 1, fields.end(),
                                       [&](std::string_view alias) { return canonicalName(alias) == wanted; });
        // An address that gives the name on several lines is returned once, at its first place.
        if (named && std::find(addresses.begin(), addresses.end(), fields[0]) == addresses.end()) {
            addresses.emplace_back(fields[0]);
        }
    });
    return addresses;
}

// Also serves resolveIpv4 as the check of a host name. "ab.de" is encoded as 2 a b 2 d e 0, which
// with the 12-byte header and 4 bytes of type and class makes 23 bytes.
Result<std::string> buildDnsQuery(std::uint16_t id, std::string_view name) {
    const auto invalid = [&] { return fail("invalid host name \"" + std::string(name) + "\""); };
    std::string_view rest = name;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    // 253 characters become 255 bytes when encoded: each dot turns into a length byte, plus one
    // length byte in front and the closing zero.
    if (rest.empty() || rest.size() > 253) return invalid();
    std::string packet;
    appendU16(packet, id);
    appendU16(packet, 0x0100);  // a standard query, recursion desired
    appendU16(packet, 1);       // one question
    appendU16(packet, 0);
    appendU16(packet, 0);
    appendU16(packet, 0);
    for (const auto label : splitString(rest, '.')) {
        // An empty label, as in "a..b", would write a zero byte and end the name early; a length
        // above 63 would run into the two bits that mark pointers.
        if (label.empty() || label.size() > 63) return invalid();
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
            if (!ok) return invalid();
        }
        packet += static_cast<char>(label.size());
        packet += label;
    }
    packet += '\0';
    appendU16(packet, kTypeA);
    appendU16(packet, kClassIn);
    return packet;
}

// An error means that the packet does not answer this query. A server's error code is not such an
// error: it comes back in `rcode` of a successful result, for the caller to judge.
Result<DnsReply> parseDnsReply(std::string_view packet, std::uint16_t id, std::string_view name) {
    if (packet.size() < 12) return fail("short reply");
    if (readU16(packet, 0) != id) return fail("reply to another query");
    const auto flags = readU16(packet, 2);
    // The top bit marks a reply, and the four bits below it must be 0 for a standard query.
    if ((flags & 0x8000) == 0 || ((flags >> 11) & 0xf) != 0) return fail("not a reply to a standard query");
    DnsReply reply;
    reply.rcode = flags & 0xf;
    reply.truncated = (flags & 0x0200) != 0;
    const auto questions = readU16(packet, 4);
    const auto answers = readU16(packet, 6);

    const auto wanted = canonicalName(name);
    std::size_t offset = 12;
    // The reply must repeat the question that was asked. One without it is refused even when it
    // carries an error code, and askServer goes on waiting.
    const auto question = questions == 1 ? readName(packet, offset) : std::nullopt;
    if (!question || *question != wanted || offset + 4 > packet.size() || readU16(packet, offset) != kTypeA ||
        readU16(packet, offset + 2) != kClassIn) {
        return fail("reply to another question");
    }
    offset += 4;

    std::vector<std::pair<std::string, std::string>> aliases;    // owner, canonical name
    std::vector<std::pair<std::string, std::string>> addresses;  // owner, address
    for (unsigned i = 0; i < answers; ++i) {
        const auto owner = readName(packet, offset);
        // The ten bytes after the owner are type, class, a four-byte time to live, which is not
        // used, and the data length.
        if (!owner || offset + 10 > packet.size()) break;  // what was read so far still counts
        const auto type = readU16(packet, offset);
        const auto klass = readU16(packet, offset + 2);
        const std::size_t length = readU16(packet, offset + 8);
        offset += 10;
        if (offset + length > packet.size()) break;
        if (klass == kClassIn && type == kTypeA && length == 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data() + offset);
            addresses.emplace_back(*owner, std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                                               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
        } else if (klass == kClassIn && type == kTypeCname) {
            // The target is read through a copy of the offset, and from the whole packet, since
            // its pointers may lead to earlier names. The record's stated length alone decides
            // where the next record starts.
            std::size_t at = offset;
            if (auto target = readName(packet, at)) aliases.emplace_back(*owner, std::move(*target));
        }
        offset += length;
    }

    std::string current = wanted;
    // Follows aliases from the wanted name until a name with addresses is found. With a CNAME from
    // a.example to b.example and an address for b.example, the first round finds nothing and moves
    // on, and the second collects the address. Records were gathered beforehand, so their order
    // does not matter, and addresses of names outside the chain are left out.
    for (int hop = 0; hop <= kMaxCnameHops; ++hop) {
        for (const auto& [owner, address] : addresses) {
            if (owner == current) reply.addresses.push_back(address);
        }
        if (!reply.addresses.empty()) break;
        const auto alias = std::find_if(aliases.begin(), aliases.end(), [&](const auto& a) { return a.first == current; });
        if (alias == aliases.end()) break;
        current = alias->second;
    }
    return reply;
}

Task<Result<std::vector<std::string>>> resolveIpv4(std::string host, DnsResolverOptions options) {
    co_return co_await resolveIpv4(std::move(host), std::move(options), nullptr);
}

Task<Result<std::vector<std::string>>> resolveIpv4(std::string host, DnsResolverOptions options,
                                                  std::shared_ptr<CancelSignal> cancel) {
    // `host` keeps the caller's spelling for messages; the lookup works on the copy in `name`,
    // without the final dot.
    const auto failure = [&](const std::string& why) { return fail("lookup " + host + ": " + why); };
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (isIpv4Literal(name)) co_return std::vector<std::string>{name};
    auto fromHosts = lookupHostsFile(options.hostsPath, name);
    if (!fromHosts.empty()) co_return fromHosts;
    if (canonicalName(name) == "localhost") co_return std::vector<std::string>{"127.0.0.1"};
    // Checks the name once before any server is asked. The id has no part in validity, so the
    // queries built in the loop below cannot fail and are dereferenced unchecked.
    if (const auto valid = buildDnsQuery(0, name); !valid) co_return failure(valid.error().message);

    // A config passed in is used as it is, without the caps that parseResolvConf applies.
    const auto config = options.config ? *options.config : readResolvConf(options.resolvConfPath);
    std::string lastError = "no name server answered";
    // Each round asks the servers in order, one at a time, and at least one round is made. With
    // the defaults and three silent servers the lookup gives up after 2 x 3 x 5 s = 30 s.
    for (int attempt = 0; attempt < std::max(1, config.attempts); ++attempt) {
        for (const auto& server : config.nameServers) {
            if (cancel && cancel->canceled()) co_return failure("canceled");
            const auto id = randomId();
            auto query = buildDnsQuery(id, name);
            auto asked = co_await askServer(server, std::move(*query), id, name, config.timeout, cancel);
            if (asked.kind == Asked::canceled) co_return failure("canceled");
            if (asked.kind == Asked::failed) {
                lastError = asked.error;
                continue;
            }
            const auto& reply = asked.reply;
            // "No such host" is final and no other server is asked, whereas other error codes only
            // pass the question on to the next server.
            if (reply.rcode == 3) co_return failure("no such host");
            if (reply.rcode != 0) {
                lastError = "name server " + server.address + " answered with error code " + std::to_string(reply.rcode);
                continue;
            }
            // Addresses found in a truncated reply are used as they are. Without addresses, a
            // complete reply is final and a truncated one leads on to the next server.
            if (!reply.addresses.empty()) co_return reply.addresses;
            if (!reply.truncated) co_return failure("no address records");
            lastError = "truncated reply from name server " + server.address;
        }
    }
    // Reports the reason given by the last server tried; the initial text remains only when the
    // list of servers is empty.
    co_return failure(lastError);
}

}  // namespace zv
