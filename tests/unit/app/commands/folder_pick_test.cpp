// The folder picker's start folder and the answers it passes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/folder_pick.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::app {
namespace {

// The start folder is the nearest existing directory found by walking up the path's parents.
// Missing folders and files are passed over, so ".../arquivo/x" gives the temp root. Empty text
// gives none, "nada/aqui" runs out of parents without finding one, and "/" is its own answer.
TEST(FolderPick, StartFolderIsTheNearestExistingFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "Jogos");
    std::ofstream(dir / "arquivo") << "x";
    const std::string root = dir.path().string();
    struct Case {
        std::optional<std::string> start;
        std::optional<std::string> folder;
        const char* label;
    } cases[] = {
        {std::nullopt, std::nullopt, "no start"},
        {root + "/Jogos", root + "/Jogos", "an existing folder"},
        {root + "/Jogos/Novo/x", root + "/Jogos", "missing folders walk up"},
        {root + "/arquivo/x", root, "a file is not a folder"},
        {root + "/arquivo", root, "a file itself"},
        {"", std::nullopt, "empty text"},
        {"nada/aqui", std::nullopt, "a relative path runs out of parents"},
        {"/", "/", "the root"},
    };
    for (const auto& c : cases) EXPECT_EQ(picker_start_folder(c.start), c.folder) << c.label;
}

// A picked path is passed on unchanged, non-ASCII letters included, and a path holding bytes such
// as \xff\xfe gives none.
TEST(FolderPick, AnswersOnlyUsablePaths) {
    EXPECT_EQ(picked_folder_answer(std::nullopt), std::nullopt);
    EXPECT_EQ(picked_folder_answer("/home/ana/Jogos/Ação"), "/home/ana/Jogos/Ação");
    EXPECT_EQ(picked_folder_answer(std::string("/home/ana/\xff\xfe")), std::nullopt);
}

}  // namespace
}  // namespace sk::app
