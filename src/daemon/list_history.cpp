#include "daemon/list_history.h"

#include "common/text.h"

#include <map>
#include <optional>

namespace zv::daemon {

namespace {

constexpr std::string_view kNoChanges = "без изменений";

// target: item: count in the new text minus count in the old one
using Balance = std::map<std::string_view, std::map<std::string_view, long>>;

void countDomains(std::string_view text, long sign, Balance& balance) {
    for (std::string_view line : splitString(text, '\n')) {
        line = trimSpace(line);
        if (line.empty() || line.starts_with("##")) continue;
        if (line.starts_with('#')) line.remove_prefix(1);
        const auto slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view target = trimSpace(line.substr(slash + 1));
        if (target.empty()) continue;
        auto& items = balance[target];
        for (std::string_view item : splitString(line.substr(0, slash), ',')) {
            item = trimSpace(item);
            if (!item.empty()) items[item] += sign;
        }
    }
}

void countRanges(std::string_view text, long sign, Balance& balance) {
    std::optional<std::string_view> target;
    for (std::string_view line : splitString(text, '\n')) {
        line = trimSpace(line);
        if (line.empty()) continue;
        if (line.starts_with("##")) {
            target.reset();
        } else if (line.starts_with('/')) {
            target = line.substr(1);
        } else if (line.starts_with("#/")) {
            target = line.substr(2);
        } else if (target) {
            balance[*target][line] += sign;
        }
    }
}

struct Counts {
    long domainsAdded = 0, domainsRemoved = 0, rangesAdded = 0, rangesRemoved = 0;
};

void tally(const Balance& balance, long Counts::*added, long Counts::*removed, std::map<std::string_view, Counts>& out) {
    for (const auto& [target, items] : balance) {
        for (const auto& [item, n] : items) {
            if (n > 0) out[target].*added += n;
            if (n < 0) out[target].*removed -= n;
        }
    }
}

}  // namespace

std::string listsSummary(std::string_view oldDomains, std::string_view newDomains, std::string_view oldCidr,
                         std::string_view newCidr) {
    // A save of the lists as they were is common and would otherwise count every item.
    if (oldDomains == newDomains && oldCidr == newCidr) return std::string(kNoChanges);
    Balance domains, ranges;
    countDomains(oldDomains, -1, domains);
    countDomains(newDomains, 1, domains);
    countRanges(oldCidr, -1, ranges);
    countRanges(newCidr, 1, ranges);
    std::map<std::string_view, Counts> counts;
    tally(domains, &Counts::domainsAdded, &Counts::domainsRemoved, counts);
    tally(ranges, &Counts::rangesAdded, &Counts::rangesRemoved, counts);

    std::string summary;
    for (const auto& [target, c] : counts) {
        if (!summary.empty()) summary += "; ";
        summary += target;
        summary += ": доменов +" + std::to_string(c.domainsAdded) + " −" + std::to_string(c.domainsRemoved);
        summary += ", диапазонов +" + std::to_string(c.rangesAdded) + " −" + std::to_string(c.rangesRemoved);
    }
    return summary.empty() ? std::string(kNoChanges) : summary;
}

std::string summariseLists(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    auto text = [](const std::map<std::string, std::string>& texts, const char* role) -> std::string_view {
        auto it = texts.find(role);
        return it == texts.end() ? std::string_view() : std::string_view(it->second);
    };
    return listsSummary(text(before, kDomainsText), text(after, kDomainsText), text(before, kCidrText),
                        text(after, kCidrText));
}

}  // namespace zv::daemon
