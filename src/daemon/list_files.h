#pragma once
// The domain list and the CIDR list, read by the server only for the targets they
// send traffic to. The page owns the full grammar; these rules are the server's
// simpler ones. Everything here is pure: no files, no state.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zv::daemon {

// Longest list line, line end included, that a scan accepts (as for settings files).
inline constexpr std::size_t kMaxListLine = 65536;

// Names with lookups by string_view, ascending by byte value.
using TargetSet = std::set<std::string, std::less<>>;

// Adds names to a set. Lists group their lines by target, so the name added last is
// compared first and the set is searched only when the target changes.
class TargetCollector {
public:
    explicit TargetCollector(TargetSet& set) : set_(set) {}
    void add(std::string_view target) {
        if (last_ && *last_ == target) return;
        auto found = set_.find(target);
        if (found == set_.end()) found = set_.emplace(target).first;
        last_ = &*found;
    }

private:
    TargetSet& set_;
    const std::string* last_ = nullptr;
};

// The target a domain list line names, whether the entry is in force or switched off:
// "##" descriptions name none; one leading "#" is dropped; the target is the non-empty
// text after the last "/" (items may be empty). The view points into `line`.
std::optional<std::string_view> domainLineTarget(std::string_view line);

// The target of a domain list entry in force: the line does not start with "#" and
// has non-blank items before and a non-empty target after its last "/".
std::optional<std::string_view> domainLineTargetInForce(std::string_view line);

// The target a CIDR list section header names: "/target" (in force) or "#/target"
// (switched off). A header with nothing after it names the empty target.
std::optional<std::string_view> cidrLineTarget(std::string_view line);

// The target of a CIDR section header in force ("/target").
std::optional<std::string_view> cidrLineTargetInForce(std::string_view line);

// Calls `onLine` for each line of `text` (split at "\n"). A line that with its line
// end exceeds `maxLine` ends the scan quietly, as a file scan would stop there.
void forEachTextLine(std::string_view text, std::size_t maxLine,
                     const std::function<void(std::string_view)>& onLine);

// Targets in force in a whole list text.
TargetSet domainTargetsInForce(std::string_view text);
TargetSet cidrTargetsInForce(std::string_view text);

}  // namespace zv::daemon
