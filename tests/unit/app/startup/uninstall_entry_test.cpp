// Start-up housekeeping over real files: the uninstall entry's version rule in the emulated user
// registry and the self-update's leftovers.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/startup/uninstall_entry.hpp"
#include "core/base/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using app::update_uninstall_entry;

// Reads the file as raw bytes, so NULs and trailing bytes take part in the comparisons.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The emulated registry lives under a temp folder, with the uninstall key as a JSON file of
// values, each {type, data}. write_key creates the parent folders and writes the text byte for
// byte. sz builds a REG_SZ value.
struct UninstallEntry : ::testing::Test {
    TempDir dir;
    std::filesystem::path root = dir / "registry";
    std::filesystem::path key_file =
        root / "Software/Microsoft/Windows/CurrentVersion/Uninstall/Skelmont.json";

    void write_key(const std::string& text) {
        std::filesystem::create_directories(key_file.parent_path());
        std::ofstream(key_file, std::ios::binary) << text;
    }
    static Json sz(const std::string& text) { return Json{{"type", "REG_SZ"}, {"data", text}}; }
};

// DisplayVersion is rewritten to "1.0.6" only when InstallLocation is a REG_SZ naming the
// executable's folder and the version is not exactly "1.0.6". A trailing blank, an absence or
// another type all count as different. The location is normalised by dropping surrounding blanks,
// quotes, trailing slashes and trailing NULs, then compared ignoring letter case, non-ASCII
// letters included. An empty result matches nothing, and one character past the long_dir limit is
// refused.
TEST_F(UninstallEntry, VersionIsRewrittenOnlyForThisLaunchersFolder) {
    const std::string long_dir = "/" + std::string(4094, 'a');  // 4095 characters: 8192 bytes with the NUL
    struct Case {
        const char* label;
        std::optional<Json> location;  // none: value absent
        std::optional<Json> version;
        std::string exe;
        bool rewrites;
    };
    const std::vector<Case> cases = {
        {"older version", sz("/opt/Skelmont"), sz("1.0.5"), "/opt/Skelmont/launcher", true},
        {"same version left alone", sz("/opt/Skelmont"), sz("1.0.6"), "/opt/Skelmont/launcher", false},
        {"version with a trailing blank", sz("/opt/Skelmont"), sz("1.0.6 "), "/opt/Skelmont/launcher", true},
        {"version absent", sz("/opt/Skelmont"), std::nullopt, "/opt/Skelmont/launcher", true},
        {"version of another type", sz("/opt/Skelmont"), Json{{"type", "REG_DWORD"}, {"data", 106}},
         "/opt/Skelmont/launcher", true},
        {"blanks, quotes, trailing slash, letter case", sz("  \"/Games/Skelmont/\"  "), sz("1.0.0"),
         "/games/skelmont/launcher", true},
        {"several quotes and slashes", sz("\"\"/games/skelmont//\"\""), sz("1.0.0"),
         "/games/skelmont/launcher", true},
        {"Unicode letter case", sz("/Jogos/ÁREA"), sz("1.0.0"), "/jogos/área/launcher", true},
        {"trailing NULs dropped", sz(std::string("/opt/Skelmont\0\0", 15)), sz("1.0.0"),
         "/opt/Skelmont/launcher", true},
        {"another folder", sz("/opt/Other"), sz("1.0.0"), "/opt/Skelmont/launcher", false},
        {"a parent folder", sz("/opt"), sz("1.0.0"), "/opt/Skelmont/launcher", false},
        {"empty location", sz(""), sz("1.0.0"), "/launcher", false},
        {"only quotes and slashes", sz("\"//\""), sz("1.0.0"), "/launcher", false},
        {"location absent", std::nullopt, sz("1.0.0"), "/opt/Skelmont/launcher", false},
        {"location of another type", Json{{"type", "REG_EXPAND_SZ"}, {"data", "/opt/Skelmont"}}, sz("1.0.0"),
         "/opt/Skelmont/launcher", false},
        {"location at the size limit", sz(long_dir), sz("1.0.0"), long_dir + "/launcher", true},
        {"location past the size limit", sz(long_dir + "a"), sz("1.0.0"), long_dir + "a/launcher", false},
    };
    // The other values must come through the rewrite unchanged, because the whole object is
    // compared with the expected one.
    for (const Case& c : cases) {
        Json values = {{"Publisher", sz("Skelmont")},
                       {"EstimatedSize", {{"type", "REG_DWORD"}, {"data", 5}}}};
        if (c.location) values["InstallLocation"] = *c.location;
        if (c.version) values["DisplayVersion"] = *c.version;
        write_key(values.dump());
        std::string before = slurp(key_file);
        EXPECT_EQ(update_uninstall_entry(c.exe, root), c.rewrites) << c.label;
        // A key that is not rewritten must stay identical byte for byte.
        if (!c.rewrites) {
            EXPECT_EQ(slurp(key_file), before) << c.label;
            continue;
        }
        Json after = Json::parse(slurp(key_file));
        Json expected = values;
        expected["DisplayVersion"] = sz("1.0.6");
        EXPECT_EQ(after, expected) << c.label;
    }
}

// Without a key file the result is false and no registry folder is created. Empty text, text that
// is not JSON, an array, and a location not in {type, data} form are all left exactly as written.
TEST_F(UninstallEntry, MissingOrUnreadableKeyIsNeverCreated) {
    EXPECT_FALSE(update_uninstall_entry("/opt/Skelmont/launcher", root));
    EXPECT_FALSE(std::filesystem::exists(root));
    for (const std::string text : {"", "not json", "[1,2]", "{\"InstallLocation\":\"/opt/Skelmont\"}"}) {
        write_key(text);
        EXPECT_FALSE(update_uninstall_entry("/opt/Skelmont/launcher", root)) << text;
        EXPECT_EQ(slurp(key_file), text);
    }
    // A key that would be rewritten, followed by a NUL and more bytes, is as unreadable as with any
    // other stray byte there.
    const std::string key =
        Json{{"InstallLocation", sz("/opt/Skelmont")}, {"DisplayVersion", sz("1.0.0")}}.dump();
    for (const std::string& after : {std::string(1, '\0'), std::string("\0garbage{", 9), std::string("x")}) {
        write_key(key + after);
        EXPECT_FALSE(update_uninstall_entry("/opt/Skelmont/launcher", root)) << after.size();
        EXPECT_EQ(slurp(key_file), key + after);
    }
    // Only whitespace after the JSON is tolerated, and this key is then rewritten as usual.
    write_key(key + " \n");
    EXPECT_TRUE(update_uninstall_entry("/opt/Skelmont/launcher", root));
}

// Only <exe>.old and <exe>.new beside the executable are deleted. The executable, its other
// suffixes and other files' .old copies stay.
TEST(UpdateLeftovers, OldAndNewBesideTheExecutableGo) {
    TempDir dir;
    auto file = [&](const std::string& name) {
        std::ofstream(dir / name) << name;
        return dir / name;
    };
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> remaining;
    };
    const std::vector<Case> cases = {
        {{"launcher", "launcher.old", "launcher.new"}, {"launcher"}},
        {{"launcher", "launcher.new"}, {"launcher"}},
        {{"launcher"}, {"launcher"}},
        // Other names beside it, and the same suffixes on other files, stay.
        {{"launcher", "launcher.bak", "other.old", "launcher.old.1", "launcher.old"},
         {"launcher", "launcher.bak", "launcher.old.1", "other.old"}},
    };
    for (const Case& c : cases) {
        // The folder is emptied between cases so each case starts from its own present list alone.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry);
        for (const auto& name : c.present) file(name);
        app::delete_update_leftovers(dir / "launcher");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        // Sorted because the order of directory_iterator is unspecified.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.remaining);
    }
    // A leftover that cannot be deleted (a folder that is not empty) is left alone, silently.
    std::filesystem::create_directories(dir / "launcher.old" / "x");
    // ".new" must still go even when ".old" cannot, and the call must return normally.
    file("launcher.new");
    app::delete_update_leftovers(dir / "launcher");
    EXPECT_TRUE(std::filesystem::exists(dir / "launcher.old" / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.new"));
}

}  // namespace
}  // namespace sk::test
