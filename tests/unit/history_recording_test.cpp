/*
 * Checks recordInBackground, which stores a revision away from the event loop and hands back its
 * id or a warning. recordLists() wraps a lists text into a NewRevision, starts the recording and
 * runs the loop until recorded() finishes, so each test can then read the Store directly. The
 * first test follows a successful change through the store, the second the paths where nothing is
 * kept.
 */
#include "history/recording.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace {

using zv::history::NewRevision;
using zv::history::Origin;
using zv::history::Recorded;
using zv::history::Store;
using zv::history::StoreOptions;
using Texts = std::map<std::string, std::string>;

// The summary as the lists give it, with the thread it ran on.
struct Summariser {
    // Written on the thread that runs the summary and read by the test after recordLists() has
    // returned.
    std::thread::id ranOn;
    std::string operator()(const Texts& before, const Texts& after) {
        ranOn = std::this_thread::get_id();
        return before.at("domains") + " -> " + after.at("domains");
    }
};

// Records a lists change beside the loop and waits for it, as the save workflow does.
Recorded recordLists(const Origin& origin, const std::string& before, const std::string& after,
                     const zv::history::Summarise& summarise) {
    Texts old;
    // An empty text leaves the key out altogether. Summariser reads it with at(), which would
    // throw, so the test that passes an empty text brings a summary function that ignores its
    // arguments.
    if (!before.empty()) old["domains"] = before;
    auto recording =
        zv::history::recordInBackground(origin, NewRevision{"lists", {}, {}, false, {{"domains", after}}}, old, summarise);
    return zv::testing::runTask(recording.recorded());
}

TEST(HistoryRecording, BackgroundRecordIndexesTheStartAndTheChange) {
    zv::testing::TempDir tmp;
    Store store(StoreOptions{tmp / "history", {}, [] {}});
    Origin origin{&store, "/save"};
    // Held by a shared pointer so that every copy of the lambda below writes ranOn into the one
    // object the test inspects.
    auto summariser = std::make_shared<Summariser>();
    auto summarise = [summariser](const Texts& before, const Texts& after) { return (*summariser)(before, after); };

    Recorded recorded = recordLists(origin, "old.com/vpn\n", "new.com/vpn\n", summarise);
    ASSERT_NE(recorded.id, 0u);
    EXPECT_EQ(recorded.warning, "");
    EXPECT_NE(summariser->ranOn, std::this_thread::get_id());  // not on the loop

    auto change = store.find(recorded.id);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->cause, "/save");
    EXPECT_EQ(change->summary, "old.com/vpn\n -> new.com/vpn\n");
    EXPECT_EQ(store.contents(recorded.id)->at("domains"), "new.com/vpn\n");
    // The store was empty, so the text before the change is recorded first as a revision of its
    // own. Without it the old text could not be brought back.
    auto start = store.previous(recorded.id);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->cause, "initial");
    EXPECT_EQ(store.contents(start->id)->at("domains"), "old.com/vpn\n");

    // With a revision there already, no second starting point.
    Recorded next = recordLists(origin, "new.com/vpn\n", "next.com/vpn\n", summarise);
    ASSERT_NE(next.id, 0u);
    EXPECT_EQ(store.previous(next.id)->id, recorded.id);
}

TEST(HistoryRecording, BackgroundRecordThatCannotBeWrittenIsAWarning) {
    zv::testing::TempDir tmp;
    zv::testing::spit(tmp / "file", "x");
    // The parent of the history directory is a plain file, so the directory cannot be created and
    // the write has to fail.
    Store store(StoreOptions{tmp / "file/history", {}, [] {}});
    Origin origin{&store, "/save"};
    auto summarise = [](const Texts&, const Texts&) { return std::string("s"); };
    // The null entry stands for an Origin without a store: id 0 again, but the warning must not
    // begin with the write-failure text.
    for (Origin* o : {&origin, static_cast<Origin*>(nullptr)}) {
        Recorded recorded = recordLists(o ? *o : Origin{}, "", "a.com/vpn\n", summarise);
        EXPECT_EQ(recorded.id, 0u);
        // Without a store nothing is kept and nothing is wrong.
        EXPECT_EQ(recorded.warning.starts_with(zv::history::kHistoryWriteFailed), o != nullptr) << recorded.warning;
    }
}

}  // namespace
