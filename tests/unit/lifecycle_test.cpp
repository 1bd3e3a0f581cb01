#include "server/lifecycle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvweb-pid-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(PidFile, StaleFilesAreRemovedAndLiveOnesRefuse) {
    TempDir dir;
    auto file = (dir.path / "zvweb.pid").string();
    EXPECT_TRUE(zv::checkPIDFile(file)) << "no file is the normal first state";

    // The parent of this test is alive and is not us.
    std::string live = std::to_string(::getppid());
    struct Case {
        std::string contents;
        bool refused;
    };
    const Case cases[] = {
        {"not a number\n", false}, {"99999999\n", false}, {"0\n", false}, {"-1\n", false},
        {std::to_string(::getpid()) + "\n", false}, {"  " + live + "\n", true},
    };
    for (const auto& c : cases) {
        write(file, c.contents);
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
    auto file = (dir.path / "run" / "sub" / "zvweb.pid").string();
    ASSERT_TRUE(zv::createPIDFile(file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(::getpid()) + "\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    write(dir.path / "blocker", "x");
    auto blocked = zv::createPIDFile((dir.path / "blocker" / "zvweb.pid").string());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("не удалось создать директорию для PID файла: "));
}
