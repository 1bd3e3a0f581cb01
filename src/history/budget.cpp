/*
 * Converts outcomes to and from their names, and picks the revisions to drop so that a history
 * fits its budget. One pass enforces the count per area, a second the total of stored bytes, both
 * adding to the same dropped set. The newest revision of each area and its newest one that worked
 * survive both passes, so the rest can still exceed the budget. The input must run from oldest to
 * newest.
 */
#include "history/revision.h"

#include <set>
#include <unordered_map>

namespace zv::history {

std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::worked: return "worked";
        case Outcome::failed: return "failed";
        case Outcome::none: break;
    }
    return "";
}

// Unknown names, and the empty one written for none, come back as none.
Outcome outcomeFromName(std::string_view name) {
    if (name == "worked") return Outcome::worked;
    if (name == "failed") return Outcome::failed;
    return Outcome::none;
}

std::vector<std::uint64_t> revisionsOverBudget(const std::vector<Revision>& revisions, const Budget& budget) {
    std::unordered_map<std::string, std::uint64_t> newest, newestWorked;
    std::unordered_map<std::string, std::size_t> count;
    for (const Revision& r : revisions) {
        newest[r.area] = r.id;
        if (r.outcome == Outcome::worked) newestWorked[r.area] = r.id;
        ++count[r.area];
    }
    auto kept = [&](const Revision& r) {
        auto worked = newestWorked.find(r.area);
        return newest[r.area] == r.id || (worked != newestWorked.end() && worked->second == r.id);
    };

    std::set<std::uint64_t> dropped;
    for (const Revision& r : revisions) {  // oldest first
        // With maxPerArea 2 and revisions 1 to 4 of one area, where only 1 worked, 1 is kept, 2
        // and 3 are dropped, and 4 stays.
        if (count[r.area] <= budget.maxPerArea || kept(r)) continue;
        dropped.insert(r.id);
        --count[r.area];
    }

    std::unordered_map<std::string, std::pair<std::size_t, std::uint64_t>> blobs;  // hash: users, bytes
    std::uint64_t total = 0;
    for (const Revision& r : revisions) {
        if (dropped.contains(r.id)) continue;
        for (const StoredFile& f : r.files) {
            auto& [users, bytes] = blobs[f.hash];
            // Content shared by several revisions is stored once, so only its first user adds to
            // the total.
            if (users++ == 0) total += bytes = f.stored;
        }
    }
    for (const Revision& r : revisions) {
        if (total <= budget.maxBytes) break;
        if (dropped.contains(r.id) || kept(r)) continue;
        dropped.insert(r.id);
        for (const StoredFile& f : r.files) {
            auto& [users, bytes] = blobs[f.hash];
            // Bytes are freed only when the last remaining user of a hash is dropped.
            if (--users == 0) total -= bytes;
        }
    }
    return {dropped.begin(), dropped.end()};
}

}  // namespace zv::history
