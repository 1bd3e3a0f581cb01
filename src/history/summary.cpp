/*
 * Builds the one-line summaries of a change by comparing the texts before and after, either by
 * setting key or by line. Both work on views into the caller's texts and copy what they need into
 * the returned string.
 */
#include "history/summary.h"

#include "common/text.h"

#include <map>
#include <vector>

namespace zv::history {

namespace {

constexpr std::string_view kUnchanged = "без изменений";

// Last value wins, as the settings readers take it; keys in first-seen order.
std::pair<std::vector<std::string_view>, std::map<std::string_view, std::string_view>> settings(std::string_view text) {
    std::vector<std::string_view> order;
    std::map<std::string_view, std::string_view> values;
    for (std::string_view line : splitString(text, '\n')) {
        auto setting = parseSettingLine(line);
        if (!setting) continue;
        // `second` is true for a new key only, so a repeated key updates its value but keeps its
        // place: A=1, B=2, A=3 gives the order A, B with A as 3.
        if (values.insert_or_assign(setting->first, setting->second).second) order.push_back(setting->first);
    }
    return {std::move(order), std::move(values)};
}

}  // namespace

std::string keyChangesSummary(std::string_view before, std::string_view after) {
    auto [oldOrder, oldValues] = settings(before);
    auto [newOrder, newValues] = settings(after);
    std::string keys;
    auto add = [&](std::string_view key) {
        if (!keys.empty()) keys += ", ";
        keys += key;
    };
    // Changed and added keys come first, in the new text's order; removed ones follow in the old
    // order.
    for (std::string_view key : newOrder) {
        auto old = oldValues.find(key);
        if (old == oldValues.end() || old->second != newValues[key]) add(key);
    }
    for (std::string_view key : oldOrder)
        if (!newValues.contains(key)) add(key);
    if (keys.empty()) return std::string(kUnchanged);
    return "изменены ключи: " + keys;
}

std::string lineChangesSummary(std::string_view before, std::string_view after) {
    // Order does not matter, so a moved line counts as unchanged. From a, a, b to a, c the
    // balances are a -1, b -1, c +1: one added, two removed.
    std::map<std::string_view, long> balance;  // new count minus old count
    for (std::string_view line : splitString(before, '\n')) --balance[trimSpace(line)];
    for (std::string_view line : splitString(after, '\n')) ++balance[trimSpace(line)];
    long added = 0, removed = 0;
    for (const auto& [line, n] : balance) {
        if (line.empty()) continue;
        if (n > 0) added += n;
        else removed -= n;
    }
    if (added == 0 && removed == 0) return std::string(kUnchanged);
    return "строк добавлено: " + std::to_string(added) + ", удалено: " + std::to_string(removed);
}

}  // namespace zv::history
