#include "daemon/list_history.h"

#include "common/text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zv::daemon {

namespace {

constexpr std::string_view kNoChanges = "без изменений";

// (target, item), one per occurrence.
using Items = std::vector<std::pair<std::string_view, std::string_view>>;

// Room for every item at once: growing the list would hold two copies of it for a moment.
std::size_t countOf(std::string_view text, char separator) {
    return static_cast<std::size_t>(std::ranges::count(text, separator)) + 1;
}

Items domainItems(std::string_view text) {
    Items items;
    items.reserve(countOf(text, '\n') + countOf(text, ','));
    for (std::string_view line : splitString(text, '\n')) {
        line = trimSpace(line);
        if (line.empty() || line.starts_with("##")) continue;
        if (line.starts_with('#')) line.remove_prefix(1);
        const auto slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view target = trimSpace(line.substr(slash + 1));
        if (target.empty()) continue;
        for (std::string_view item : splitString(line.substr(0, slash), ',')) {
            item = trimSpace(item);
            if (!item.empty()) items.emplace_back(target, item);
        }
    }
    return items;
}

Items rangeItems(std::string_view text) {
    Items items;
    items.reserve(countOf(text, '\n'));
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
            items.emplace_back(*target, line);
        }
    }
    return items;
}

struct Counts {
    long domainsAdded = 0, domainsRemoved = 0, rangesAdded = 0, rangesRemoved = 0;
};

// Per target, the occurrences only the new text has are added, those only the old one has
// removed. Sorted lists take a third of the memory a map per target would, and the first
// change of a big list is where a save's memory peaks.
void tally(Items before, Items after, long Counts::*added, long Counts::*removed,
           std::map<std::string_view, Counts>& out) {
    std::ranges::sort(before);
    std::ranges::sort(after);
    auto old = before.begin(), now = after.begin();
    while (old != before.end() || now != after.end()) {
        if (now == after.end() || (old != before.end() && *old < *now)) {
            ++(out[old++->first].*removed);
        } else if (old == before.end() || *now < *old) {
            ++(out[now++->first].*added);
        } else {
            ++old;
            ++now;
        }
    }
}

}  // namespace

std::string listsSummary(std::string_view oldDomains, std::string_view newDomains, std::string_view oldCidr,
                         std::string_view newCidr) {
    // A save of the lists as they were is common and would otherwise count every item.
    if (oldDomains == newDomains && oldCidr == newCidr) return std::string(kNoChanges);
    std::map<std::string_view, Counts> counts;
    tally(domainItems(oldDomains), domainItems(newDomains), &Counts::domainsAdded, &Counts::domainsRemoved, counts);
    tally(rangeItems(oldCidr), rangeItems(newCidr), &Counts::rangesAdded, &Counts::rangesRemoved, counts);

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
