/*
 * Checks revisionsOverBudget, which picks the ids to drop so that a history fits a limit on bytes
 * and on revisions per area. Short codes are expanded into revisions by rev() and revs(), oldest
 * first, and each case lists the ids expected to go.
 */
#include "history/revision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zv::history::Budget;
using zv::history::Outcome;
using zv::history::Revision;

// "a1w": area a, blob 1 (100 bytes each unless shared), worked.
Revision rev(std::uint64_t id, const char* code) {
    Revision r;
    r.id = id;
    r.area = std::string(1, code[0]);
    // The digit repeated 64 times stands in for the content hash, so two codes with the same digit
    // share one blob.
    r.files.push_back({"f", std::string(64, code[1]), 0, 100});
    if (code[2] == 'w') r.outcome = Outcome::worked;
    if (code[2] == 'f') r.outcome = Outcome::failed;
    return r;
}

std::vector<Revision> revs(std::vector<const char*> codes) {
    std::vector<Revision> out;
    for (std::size_t i = 0; i < codes.size(); ++i) out.push_back(rev(i + 1, codes[i]));
    return out;
}

// With a1w a2f a3f a4f and two per area, 4 stays as the newest and 1 as the newest worked, so 2
// and 3 go. With blobs 1, 2, 1, 3 and 200 bytes, dropping revision 1 frees nothing as revision 3
// shares its blob, so 2 goes too.
TEST(HistoryBudget, DropsOldestFirstAndKeepsNewestAndNewestWorked) {
    struct Case {
        const char* name;
        std::vector<const char*> revisions;
        Budget budget;
        std::vector<std::uint64_t> dropped;
    } cases[] = {
        {"within budget", {"a1-", "a2-", "b3-"}, {1000, 30}, {}},
        {"per area count, oldest first", {"a1-", "a2-", "a3-", "a4-"}, {1000, 2}, {1, 2}},
        {"count is per area", {"a1-", "b2-", "a3-", "b4-"}, {1000, 1}, {1, 2}},
        {"newest worked survives the count", {"a1w", "a2f", "a3f", "a4f"}, {1000, 2}, {2, 3}},
        {"only the newest worked one is kept", {"a1w", "a2w", "a3f", "a4f"}, {1000, 2}, {1, 3}},
        {"bytes: oldest across areas", {"a1-", "b2-", "a3-", "b4-"}, {250, 30}, {1, 2}},
        {"bytes: shared blobs count once", {"a1-", "a1-", "a1-", "a2-"}, {200, 30}, {}},
        {"bytes: dropping a shared blob's user frees nothing", {"a1-", "a2-", "a1-", "a3-"}, {200, 30}, {1, 2}},
        {"bytes: protected ones may exceed", {"a1w", "a2f", "b3-"}, {100, 30}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::history::revisionsOverBudget(revs(c.revisions), c.budget), c.dropped) << c.name;
    }
}

}  // namespace
