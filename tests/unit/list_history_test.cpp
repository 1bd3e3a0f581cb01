/*
 * Checks the one-line summary of what changed between two versions of the domain and CIDR lists,
 * counted per target.
 */
#include "daemon/list_history.h"

#include <gtest/gtest.h>

namespace {

TEST(ListHistory, SummaryPerTarget) {
    struct Case {
        const char* oldDomains;
        const char* newDomains;
        const char* oldCidr;
        const char* newCidr;
        // Targets without a change are left out, while a listed target shows both counts even when
        // one is zero. The minus is the character "−", not a hyphen. Repeats count singly: in the
        // last row A goes from a.com, a.com, b.com to a.com, b.com, which is −1, and b.com newly
        // placed under C is +1 there.
        const char* summary;
    } cases[] = {
        {"a.com/A", "a.com/A", "", "", "без изменений"},
        {"##Video\na.com,b.com/A", "#a.com,b.com/A", "", "", "без изменений"},  // descriptions and switching off
        {"a.com/A", "a.com,b.com,c.com/A\nd.com/B", "", "",
         "A: доменов +2 −0, диапазонов +0 −0; B: доменов +1 −0, диапазонов +0 −0"},
        {"a.com/A\nb.com/A", "b.com/B", "", "",
         "A: доменов +0 −2, диапазонов +0 −0; B: доменов +1 −0, диапазонов +0 −0"},
        {"", "", "/W\n10.0.0.0/8\n#/H\n1.1.1.1/32", "/W\n10.0.0.0/16\n#/H\n1.1.1.1/32",
         "W: доменов +0 −0, диапазонов +1 −1"},
        {"", "", "10.0.0.0/8\n##x\n10.1.0.0/16", "", "без изменений"},  // members outside a section
        {"x.com/", "no slash", "", "", "без изменений"},
        // Counted with repeats, and the same item under two targets is two items.
        {"a.com,a.com/A\nb.com/A", "a.com/A\nb.com/A\nb.com/C", "/W\n10.0.0.0/8\n10.0.0.0/8", "/W\n10.0.0.0/8",
         "A: доменов +0 −1, диапазонов +0 −0; C: доменов +1 −0, диапазонов +0 −0; W: доменов +0 −0, диапазонов +0 −1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::daemon::listsSummary(c.oldDomains, c.newDomains, c.oldCidr, c.newCidr), c.summary)
            << c.newDomains << " | " << c.newCidr;
    }
}

}  // namespace
