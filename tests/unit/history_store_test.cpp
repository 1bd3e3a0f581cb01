/*
 * Checks the history Store, which keeps revisions in an index.json and their texts as blobs named
 * by content hash. The tests record through change(), then look both through the Store's own calls
 * and straight at the files, and often open a second Store on the same directory to see what
 * really reached the disk. Damage and interrupted writes are imitated by editing those files
 * between calls. Several tests rely on ids counting up from 1 in a fresh store and on lists
 * running newest first.
 */
#include "history/blobs.h"
#include "history/store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using zv::history::NewRevision;
using zv::history::Outcome;
using zv::history::Store;
using zv::history::StoreOptions;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;

NewRevision change(std::string area, std::string text) {
    return NewRevision{std::move(area), "/save", "summary", false, {{"domains", std::move(text)}}};
}

std::size_t blobCount(const std::string& directory) {
    std::size_t n = 0;
    // Counts every entry, temporaries included, so a leftover of either kind makes an expected
    // count wrong.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory + "/blobs")) ++n;
    return n;
}

std::size_t setAsideCount(const TempDir& tmp) {
    std::size_t n = 0;
    // A store that could not be read is renamed beside the history path, so the temporary
    // directory itself is searched and not the history directory.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        if (entry.path().filename().string().starts_with("history.broken-")) ++n;
    return n;
}

TEST(HistoryStore, RecordsReadsBackAndSurvivesReopening) {
    TempDir tmp;
    const std::string big(200000, 'x');
    {
        // The inner scope ends this store before the next one opens the directory, so what follows
        // can come only from disk.
        Store store(StoreOptions{tmp / "history", {}});
        auto first = store.record(change("lists", "a.com/vpn\n"));
        auto second = store.record(NewRevision{"xray:one", "/proxy/save-config", "s", false,
                                               {{"document", "{}"}, {"routing", big}}});
        auto third = store.record(change("lists", "b.com/vpn\n"));
        ASSERT_TRUE(first && second && third);
        EXPECT_LT(*first, *second);
        EXPECT_LT(*second, *third);
        // Given after the revision was recorded, so the reopened store shows that a later outcome
        // is written to the index too.
        ASSERT_TRUE(store.setOutcome(*third, Outcome::failed, "dead"));
        // Stored compressed.
        EXPECT_LT(fs::file_size(tmp / ("history/blobs/" + zv::history::contentHash(big))), 2000u);
    }
    Store store(StoreOptions{tmp / "history", {}});
    auto all = store.list("", 0, 10);
    ASSERT_EQ(all.total, 3u);
    EXPECT_EQ(all.items[0].area, "lists");
    EXPECT_EQ(all.items[0].outcome, Outcome::failed);
    EXPECT_EQ(all.items[0].outcomeText, "dead");
    EXPECT_EQ(all.items[1].area, "xray:one");

    auto texts = store.contents(all.items[1].id);
    ASSERT_TRUE(texts) << texts.error().message;
    EXPECT_EQ(texts->at("routing"), big);
    EXPECT_EQ(texts->at("document"), "{}");

    // previous() stays within the area: from the newest lists revision it passes over xray:one and
    // lands on the first one, which has nothing before it.
    EXPECT_EQ(store.previous(all.items[0].id)->id, all.items[2].id);
    EXPECT_FALSE(store.previous(all.items[2].id));
    EXPECT_EQ(store.newest("lists")->id, all.items[0].id);
    // The one lists revision with an outcome has failed, and a revision without an outcome does
    // not count as worked.
    EXPECT_FALSE(store.newestWorked("lists"));
    auto next = store.record(change("lists", "c.com/vpn\n"));
    ASSERT_TRUE(next);
    EXPECT_GT(*next, all.items[0].id);  // ids never reused after a reopen
}

TEST(HistoryStore, DeferredCompressionKeepsEveryStepReadable) {
    TempDir tmp;
    const std::string big(300000, 'y');
    const std::string blob = tmp / ("history/blobs/" + zv::history::contentHash(big));
    int scheduled = 0;
    // With a callback, record() writes the blob uncompressed and asks for compressPending() to be
    // run later. Here the callback just counts, so the test decides when compression happens.
    StoreOptions options{tmp / "history", {}, [&] { ++scheduled; }};
    Store store(options);
    auto id = store.record(change("lists", big));
    ASSERT_TRUE(id);
    ASSERT_TRUE(store.record(change("daemon", "small")));
    EXPECT_EQ(scheduled, 1);  // once for what is waiting
    // Before: on disk as it is, readable by this store and by one opened after a kill.
    EXPECT_EQ(slurp(blob), big);
    // A second store has no knowledge of the pending work, so reading must tell from the files
    // whether the blob is compressed.
    EXPECT_EQ(Store(StoreOptions{tmp / "history", {}}).contents(*id)->at("domains"), big);

    const std::string indexBefore = slurp(tmp / "history/index.json");
    store.compressPending();
    EXPECT_LT(fs::file_size(blob), 2000u);
    EXPECT_EQ(store.contents(*id)->at("domains"), big);
    Store reopened(StoreOptions{tmp / "history", {}});
    // The stored size in the index has to follow the blob when it shrinks, or it would no longer
    // describe the file.
    EXPECT_EQ(reopened.find(*id)->files[0].stored, fs::file_size(blob));
    EXPECT_EQ(reopened.contents(*id)->at("domains"), big);
    // A kill between the compressed blob and the index: the old index still reads it.
    spit(tmp / "history/index.json", indexBefore);
    // This index still carries the size from before compression, while the blob is already
    // compressed. Reading must cope with that pair, since the two files cannot change in one step.
    EXPECT_EQ(Store(StoreOptions{tmp / "history", {}}).contents(*id)->at("domains"), big);
    ASSERT_TRUE(store.record(change("lists", big + "z")));
    // compressPending() emptied the queue, so the next text asks for a new run.
    EXPECT_EQ(scheduled, 2);  // scheduled again for the next text
}

// The lists' revisions are prepared on a worker thread while the loop records others.
TEST(HistoryStore, PreparedRevisionSurvivesWhatTheLoopDoesMeanwhile) {
    TempDir tmp;
    const std::string big(300000, 'p');
    const std::string orphan = tmp / ("history/blobs/" + zv::history::contentHash("orphan"));
    // One revision per area, so each new daemon revision pushes out the one before it and gives
    // the store a reason to remove blobs.
    Store store(StoreOptions{tmp / "history", {1u << 20, 1}, [] {}});
    ASSERT_TRUE(store.record(change("lists", "old")));
    ASSERT_TRUE(store.record(change("daemon", big)));  // waits for compression
    {
        // While the pin lives, blobs that no index entry names are left alone. A prepared revision
        // is in exactly that state between prepare() and commit().
        auto pin = store.pinBlobs();
        auto prepared = store.prepare(change("lists", big + "new"));
        auto again = store.prepare(change("lists", big));  // a text the store holds already
        ASSERT_TRUE(prepared && again);
        // A blob nobody will ever commit, used to see when the cleanup is held back and when it
        // runs.
        spit(orphan, "x");
        // Another area's revisions push older ones out; nothing unindexed may go meanwhile.
        ASSERT_TRUE(store.record(change("daemon", "one")));
        // Drops the revision "one", which by itself would let the cleanup take unindexed blobs.
        ASSERT_TRUE(store.record(change("daemon", "two")));
        store.compressPending();  // replaces the blob `again` found as it was
        EXPECT_TRUE(fs::exists(orphan));
        auto id = store.commit(std::move(*prepared));
        ASSERT_TRUE(id);
        auto texts = store.contents(*id);
        ASSERT_TRUE(texts) << texts.error().message;
        EXPECT_EQ(texts->at("domains"), big + "new");
        auto reused = store.commit(std::move(*again));
        ASSERT_TRUE(reused);
        // prepare() saw this blob uncompressed, and compressPending() replaced it since. commit()
        // must record the size the file has now, not the one noted at preparation.
        EXPECT_EQ(store.find(*reused)->files[0].stored, fs::file_size(tmp / ("history/blobs/" + zv::history::contentHash(big))));
        EXPECT_LT(store.find(*reused)->files[0].stored, 2000u);
        EXPECT_EQ(store.contents(*reused)->at("domains"), big);
    }
    EXPECT_FALSE(fs::exists(orphan));  // removed once the pin ended
    // A blob gone before its commit is an error, not an index naming nothing.
    auto pin = store.pinBlobs();
    auto prepared = store.prepare(change("panel", "lost"));
    ASSERT_TRUE(prepared);
    fs::remove(tmp / ("history/blobs/" + zv::history::contentHash("lost")));
    // Even under a pin the file can vanish by other means, so commit() looks for it again and
    // leaves the panel area empty.
    EXPECT_FALSE(store.commit(std::move(*prepared)));
    EXPECT_EQ(store.list("panel", 0, 10).total, 0u);
}

TEST(HistoryStore, ListFiltersAndPages) {
    TempDir tmp;
    Store store(StoreOptions{tmp / "history", {}});
    // Recorded in this order, the areas get ids 1 to 5, which the expected lists below refer to.
    for (const char* area : {"lists", "xray:a", "daemon", "xray:b", "lists"}) ASSERT_TRUE(store.record(change(area, area)));
    struct Case {
        const char* area;
        std::size_t offset, limit, total;
        std::vector<std::uint64_t> ids;
    } cases[] = {
        {"", 0, 10, 5, {5, 4, 3, 2, 1}}, {"", 1, 2, 5, {4, 3}},      {"lists", 0, 10, 2, {5, 1}},
        {"xray", 0, 10, 2, {4, 2}},      {"xray:a", 0, 10, 1, {2}}, {"panel", 0, 10, 0, {}},
        {"", 9, 10, 5, {}},
    };
    // Area "xray" takes in xray:a and xray:b, while "xray:a" matches itself alone. The total
    // counts all matches whatever the page, so offset 9 of 5 gives no items and still a total of
    // 5.
    for (const auto& c : cases) {
        auto page = store.list(c.area, c.offset, c.limit);
        std::vector<std::uint64_t> ids;
        for (const auto& r : page.items) ids.push_back(r.id);
        EXPECT_EQ(page.total, c.total) << c.area << " " << c.offset;
        EXPECT_EQ(ids, c.ids) << c.area << " " << c.offset;
    }
}

TEST(HistoryStore, SameTextIsStoredOnceAndUnusedBlobsGo) {
    TempDir tmp;
    Store store(StoreOptions{tmp / "history", {1u << 20, 2}});
    ASSERT_TRUE(store.record(change("lists", "same")));
    ASSERT_TRUE(store.record(change("daemon", "same")));
    // Both revisions name the same content hash, so the second finds its blob in place. Sharing
    // crosses areas.
    EXPECT_EQ(blobCount(tmp / "history"), 1u);
    // Leftovers of an interrupted write: a blob no index names, a temporary.
    spit(tmp / "history/blobs/.tmp-123", "partial");
    spit(tmp / ("history/blobs/" + zv::history::contentHash("orphan")), "x");
    ASSERT_TRUE(store.record(change("lists", "two")));
    ASSERT_TRUE(store.record(change("lists", "three")));  // drops the first lists revision
    // The first lists revision is gone, yet its blob stays because the daemon revision uses it.
    // The orphan and the temporary planted above are removed.
    EXPECT_EQ(blobCount(tmp / "history"), 3u);  // same (daemon), two, three
    EXPECT_EQ(store.list("lists", 0, 10).total, 2u);
}

TEST(HistoryStore, UnreadableStoreIsSetAsideAndANewOneStarted) {
    // One well-formed index with id 1 and next 2. The truncated case and the one with next 1 are
    // cut from it, so each differs from a readable index in a single respect.
    const std::string valid = R"({"version":1,"next":2,"revisions":[{"id":1,"time":1,"area":"lists","cause":"c",)"
                              R"("summary":"s","outcome":"","outcomeText":"","deleted":false,"usable":true,"files":[]}]})";
    struct Case {
        const char* name;
        std::string index;  // empty: the history path is a plain file
        bool setAside;
    } cases[] = {
        {"valid", valid, false},
        {"truncated", valid.substr(0, valid.size() / 2), true},
        {"not an object", "[]", true},
        {"id not below next", R"({"version":1,"next":1,"revisions":[)" + valid.substr(valid.find("{\"id")), true},
        {"bad hash", R"({"version":1,"next":2,"revisions":[{"id":1,"time":1,"area":"lists","cause":"c","summary":"s",)"
                     R"("outcome":"","outcomeText":"","deleted":false,"usable":true,"files":[{"name":"d",)"
                     R"("hash":"../../etc/passwd","size":1,"stored":1}]}]})", true},
        {"history is a file", "", true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        if (c.index.empty()) {
            spit(tmp / "history", "not a directory");
        } else {
            fs::create_directories(tmp / "history");
            spit(tmp / "history/index.json", c.index);
        }
        Store store(StoreOptions{tmp / "history", {}});
        // Whatever was found on disk, recording must work straight away, in the old store or in a
        // fresh one.
        auto id = store.record(change("lists", "x"));
        ASSERT_TRUE(id) << c.name << ": " << id.error().message;
        EXPECT_EQ(setAsideCount(tmp), c.setAside ? 1u : 0u) << c.name;
        // A readable index keeps its revision beside the new one, giving 2. After setting aside,
        // the new store holds just the new revision.
        EXPECT_EQ(store.list("", 0, 10).total, c.setAside ? 1u : 2u) << c.name;
        EXPECT_TRUE(store.contents(*id)) << c.name;
    }
}

// The first kind of damage is a well-formed compressed blob of another text, so unpacking it
// succeeds and the content itself has to be compared with what the revision names.
TEST(HistoryStore, DamagedBlobMarksOnlyItsRevisionUnusable) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;  // new blob bytes from the old
        bool remove;
    } cases[] = {
        {"other content", [](const std::string&) { return *zv::history::compressBlob("forged"); }, false},
        {"truncated", [](const std::string& old) { return old.substr(0, old.size() / 2); }, false},
        {"trailing bytes", [](const std::string& old) { return old + "x"; }, false},
        {"missing", nullptr, true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto first = Store(StoreOptions{tmp / "history", {}}).record(change("lists", "good"));
        Store store(StoreOptions{tmp / "history", {}});
        auto bad = store.record(change("lists", "to be damaged"));
        ASSERT_TRUE(first && bad);
        const std::string blob = tmp / ("history/blobs/" + zv::history::contentHash("to be damaged"));
        if (c.remove) fs::remove(blob);
        else spit(blob, c.damage(slurp(blob)));

        auto texts = store.contents(*bad);
        ASSERT_FALSE(texts) << c.name;
        EXPECT_NE(texts.error().message.find("unusable"), std::string::npos) << c.name;
        // The read that failed also wrote the mark to the index, so a store opened afterwards
        // knows it without touching the blob.
        EXPECT_FALSE(Store(StoreOptions{tmp / "history", {}}).find(*bad)->usable) << c.name;
        // Damage to one blob must not spread: the neighbour in the same area still reads.
        auto good = store.contents(*first);
        ASSERT_TRUE(good) << c.name;
        EXPECT_EQ(good->at("domains"), "good");
    }
}

TEST(HistoryStore, WriteFailureIsReportedAndLeavesTheIndex) {
    TempDir tmp;
    spit(tmp / "file", "x");
    // The path runs through a plain file, so no directory can be made there.
    Store blocked(StoreOptions{tmp / "file/history", {}});
    EXPECT_FALSE(blocked.record(change("lists", "x")));
    EXPECT_EQ(blocked.list("", 0, 10).total, 0u);

    // A blob that cannot be written leaves the index as it was.
    Store store(StoreOptions{tmp / "history", {}});
    ASSERT_TRUE(store.record(change("lists", "one")));
    const std::string before = slurp(tmp / "history/index.json");
    // A non-empty directory under the blob's own name makes writing that blob fail, while the
    // index next to it remains writable.
    fs::create_directories(tmp / ("history/blobs/" + zv::history::contentHash("two") + "/x"));
    EXPECT_FALSE(store.record(change("lists", "two")));
    // Byte for byte the same: the blob is written before the index, so a failed blob leaves no
    // entry pointing to nothing.
    EXPECT_EQ(slurp(tmp / "history/index.json"), before);
    EXPECT_EQ(store.list("", 0, 10).total, 1u);
}

}  // namespace
