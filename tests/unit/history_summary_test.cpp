/*
 * Checks the short Russian summaries shown for a change: keyChangesSummary names the keys whose
 * values differ, lineChangesSummary counts added and removed lines. Both are compared as whole
 * strings, so wording and punctuation are fixed here as well.
 */
#include "history/summary.h"

#include <gtest/gtest.h>

namespace {

TEST(HistorySummary, KeyChanges) {
    struct Case {
        const char* before;
        const char* after;
        const char* summary;
    } cases[] = {
        {"a=1\nb=2", "a=1\nb=2", "без изменений"},
        {"a=1\nb=2", " a = 1 \r\n# note\nb=2\n", "без изменений"},  // layout and comments are no change
        {"a=1\nb=2", "a=1\nb=3", "изменены ключи: b"},
        {"a=1", "c=1\na=1", "изменены ключи: c"},
        {"a=1\nb=2", "b=2", "изменены ключи: a"},
        {"a=1\na=2", "a=2", "без изменений"},  // the last value is the one in force
        {"", "x=1\ny=", "изменены ключи: x, y"},
    };
    // Values are compared by key, not by line: in a=1, a=2 against a=2 the value in force is 2
    // both times, so nothing changed.
    for (const auto& c : cases) EXPECT_EQ(zv::history::keyChangesSummary(c.before, c.after), c.summary) << c.after;
}

TEST(HistorySummary, LineChanges) {
    struct Case {
        const char* before;
        const char* after;
        const char* summary;
    } cases[] = {
        {"{\n  \"a\": 1\n}", "{\n  \"a\": 1\n}", "без изменений"},
        {"{\n  \"a\": 1\n}", "{\n  \"a\": 2\n}", "строк добавлено: 1, удалено: 1"},
        {"x\nx", "x", "строк добавлено: 0, удалено: 1"},  // repeats count
        {"", "a\n\nb", "строк добавлено: 2, удалено: 0"},  // blank lines do not
    };
    // A changed line counts once on each side. From two x lines to one, a single copy is removed.
    for (const auto& c : cases) EXPECT_EQ(zv::history::lineChangesSummary(c.before, c.after), c.summary) << c.after;
}

}  // namespace
