/*
 * Checks the guard against a second running instance, using real files and real process ids. A PID
 * file either names another live process, and then the check refuses and keeps the file, or it is
 * stale and gets removed. Creating the file is tested separately.
 */
#include "server/lifecycle.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;

TEST(PidFile, StaleFilesAreRemovedAndLiveOnesRefuse) {
    TempDir dir;
    auto file = dir / "zvweb.pid";
    EXPECT_TRUE(zv::checkPIDFile(file)) << "no file is the normal first state";

    // The parent of this test is alive and is not us.
    std::string live = std::to_string(::getppid());
    struct Case {
        std::string contents;
        bool refused;
    };
    // 99999999 is above the largest process id Linux hands out. 0 and -1 address groups of
    // processes when signalled, so they must not pass for a live one. The test's own id counts as
    // stale, and leading blanks do not hide a live id.
    const Case cases[] = {
        {"not a number\n", false}, {"99999999\n", false}, {"0\n", false}, {"-1\n", false},
        {std::to_string(::getpid()) + "\n", false}, {"  " + live + "\n", true},
    };
    for (const auto& c : cases) {
        spit(file, c.contents);
        auto checked = zv::checkPIDFile(file);
        EXPECT_EQ(!checked, c.refused) << c.contents;
        EXPECT_EQ(std::filesystem::exists(file), c.refused) << c.contents;
        if (c.refused) {
            EXPECT_EQ(checked.error().message, "ZVweb уже запущен с PID " + live);
        }
    }
}

TEST(PidFile, CreateWritesIdAndMakesDirectories) {
    TempDir dir;
    auto file = dir / "run/sub/zvweb.pid";
    ASSERT_TRUE(zv::createPIDFile(file));
    EXPECT_EQ(slurp(file), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    // A regular file in the place of a directory makes creating the parent fail.
    spit(dir / "blocker", "x");
    auto blocked = zv::createPIDFile(dir / "blocker/zvweb.pid");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("не удалось создать директорию для PID файла: "));
}
