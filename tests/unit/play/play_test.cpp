// The play flow's own rules: the game's arguments, the DirectX 11 choice, the binaries folder, the
// boot-crumb file, and the checks that come before any backend request.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/play/play.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using Args = std::vector<std::string>;

TEST(PlayArgs, BackendArgument) {
    struct Case {
        const char* label;
        Args configured;
        std::string backend;
        Args expected;
    } cases[] = {
        {"added at the end", {"-game"}, "https://api.x", {"-game", "-skbackend=https://api.x"}},
        {"trailing slashes and blanks go", {}, "  https://api.x///  ", {"-skbackend=https://api.x"}},
        {"empty arguments dropped, blank kept",
         {"", " ", "-a"},
         "https://api.x",
         {" ", "-a", "-skbackend=https://api.x"}},
        {"a configured one wins, any case",
         {"-SkBackend=http://mine"},
         "https://api.x",
         {"-SkBackend=http://mine"}},
        {"no backend, nothing added", {"-a"}, "", {"-a"}},
        {"only slashes, nothing added", {}, "///", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_game_args(c.configured, c.backend), c.expected) << c.label;
}

// Only exact -dx12 and -d3d12 requests in any case are removed; -dx12x shows that a longer
// argument sharing the prefix stays, and the remaining order is kept.
TEST(PlayArgs, StripDx12) {
    Args args{"-dx12", "-x", "-D3D12", "-dx12x", "-DX12"};
    strip_dx12_args(args);
    EXPECT_EQ(args, (Args{"-x", "-dx12x"}));
}

// level is a Direct3D feature level in its hex form, so 0xc100 below is 12_1 and 0xb100 is 11_1,
// which is under the 12_0 threshold.
GpuReport gpu(std::string verdict, std::string adapter, bool integrated, uint32_t level) {
    GpuReport r;
    r.verdict = std::move(verdict);
    r.adapter = std::move(adapter);
    r.integrated = integrated;
    r.best_feature_level = level;
    return r;
}

// Builds the newest exit record: whether that run used DX11, the reason it was chosen for, and its
// kind.
ExitRecord record(bool dx11, std::string reason, std::string kind) {
    ExitRecord r;
    r.dx11 = dx11;
    r.dx11_reason = std::move(reason);
    r.kind = std::move(kind);
    return r;
}

// The rows set a precedence. A DX11 request already in the arguments wins and reports "args". The
// setting beats the retry. Sticky follows only a newest run of kind "none" whose reason was retry
// or sticky. The probe decides only with verdict ok and a named adapter that is integrated or
// below 12_0. A DX12 request in the arguments blocks sticky and the probe, while the setting and
// the retry strip it.
TEST(PlayDx11, TheReasonAndTheArguments) {
    const GpuReport discrete = gpu("ok", "Big GPU", false, 0xc100);
    const GpuReport integrated = gpu("ok", "Small GPU", true, 0xc100);
    const GpuReport old_level = gpu("ok", "Old GPU", false, 0xb100);
    struct Case {
        const char* label;
        bool setting, retry;
        std::optional<ExitRecord> newest;
        GpuReport probe;
        Args args;
        std::optional<std::string> reason;
        Args result;
    } cases[] = {
        {"nothing calls for it", false, false, std::nullopt, discrete, {"-a"}, std::nullopt, {"-a"}},
        {"the setting", true, false, std::nullopt, discrete, {}, "setting", {"-dx11"}},
        {"the setting during the retry", true, true, std::nullopt, discrete, {}, "setting", {"-dx11"}},
        {"the retry", false, true, std::nullopt, discrete, {}, "retry", {"-dx11"}},
        {"sticky after a good retry run",
         false,
         false,
         record(true, "retry", "none"),
         discrete,
         {},
         "sticky",
         {"-dx11"}},
        {"sticky after a good sticky run",
         false,
         false,
         record(true, "sticky", "none"),
         discrete,
         {},
         "sticky",
         {"-dx11"}},
        {"not sticky after a damaged run",
         false,
         false,
         record(true, "sticky", "damaged"),
         discrete,
         {},
         std::nullopt,
         {}},
        {"not sticky after a setting run",
         false,
         false,
         record(true, "setting", "none"),
         discrete,
         {},
         std::nullopt,
         {}},
        {"not sticky after an auto run",
         false,
         false,
         record(true, "auto_gpu", "none"),
         discrete,
         {},
         std::nullopt,
         {}},
        {"integrated adapter", false, false, std::nullopt, integrated, {}, "auto_gpu", {"-dx11"}},
        {"feature level below 12_0", false, false, std::nullopt, old_level, {}, "auto_gpu", {"-dx11"}},
        {"unknown probe never decides",
         false,
         false,
         std::nullopt,
         gpu("unknown", "Small GPU", true, 0),
         {},
         std::nullopt,
         {}},
        {"probe without adapter", false, false, std::nullopt, gpu("ok", "", true, 0), {}, std::nullopt, {}},
        {"arguments already ask, any case",
         false,
         false,
         std::nullopt,
         discrete,
         {"-D3D11"},
         "args",
         {"-D3D11"}},
        {"arguments ask, whatever the candidate",
         true,
         false,
         std::nullopt,
         discrete,
         {"-dx11"},
         "args",
         {"-dx11"}},
        {"setting removes the DX12 request",
         true,
         false,
         std::nullopt,
         discrete,
         {"-dx12", "-x", "-D3D12"},
         "setting",
         {"-x", "-dx11"}},
        {"retry removes the DX12 request",
         false,
         true,
         std::nullopt,
         discrete,
         {"-d3d12"},
         "retry",
         {"-dx11"}},
        {"a DX12 request beats the adapter guess",
         false,
         false,
         std::nullopt,
         integrated,
         {"-dx12"},
         std::nullopt,
         {"-dx12"}},
        {"a DX12 request beats sticky",
         false,
         false,
         record(true, "retry", "none"),
         discrete,
         {"-dx12"},
         std::nullopt,
         {"-dx12"}},
    };
    // args is copied per row because settle_dx11 edits it in place, appending -dx11 and removing
    // DX12 requests when it chooses a reason.
    for (const auto& c : cases) {
        Args args = c.args;
        // dx11_candidate weighs setting, retry, newest record and probe; settle_dx11 then checks
        // that choice against the arguments and returns the reason, or nullopt when DX11 is not
        // used.
        auto reason = settle_dx11(args, dx11_candidate(c.setting, c.retry, c.newest, c.probe));
        EXPECT_EQ(reason, c.reason) << c.label;
        EXPECT_EQ(args, c.result) << c.label;
    }
}

// build_game_args runs first and settle_dx11 second, so -dx11 lands after -skbackend; the DX12
// requests survive building and are removed only because the setting asks for DX11.
TEST(PlayDx11, BuildArgsThenSettingGivesTheDocumentedOrder) {
    Args args = build_game_args({"-dx12", "-third", "-D3D12"}, "https://api.x/");
    auto reason =
        settle_dx11(args, dx11_candidate(true, false, std::nullopt, gpu("ok", "GPU", false, 0xc100)));
    EXPECT_EQ(reason, "setting");
    EXPECT_EQ(args, (Args{"-third", "-skbackend=https://api.x", "-dx11"}));
}

// Outside the installed build, the binaries folder is the exe's own folder until
// Skelmont/Binaries/Win64 exists below it, after which that deeper folder is returned.
TEST(PlayFiles, BinariesFolder) {
    test::TempDir dir;
    Config config = default_config();
    config.game.use_installed_build = false;
    config.game.exe = (dir / "game" / "Skelmont.exe").string();
    EXPECT_EQ(game_binaries_dir(config), dir / "game");
    std::filesystem::create_directories(dir / "game" / "Skelmont" / "Binaries" / "Win64");
    EXPECT_EQ(game_binaries_dir(config), dir / "game" / "Skelmont" / "Binaries" / "Win64");

    config.game.use_installed_build = true;
    config.install_dir = dir / "install";
    // With the installed build the answer comes from install_dir, and a folder holding nothing
    // gives nullopt rather than a guessed path.
    EXPECT_EQ(game_binaries_dir(config), std::nullopt) << "nothing installed";
}

// prepare_boot_file must leave an empty regular file at the path: existing content is dropped, a
// symlink is replaced rather than followed, and a folder in the way makes it return false.
TEST(PlayFiles, BootFileIsEmptiedWithoutFollowingALink) {
    test::TempDir dir;
    Path boot = dir / "sk_boot.txt", victim = dir / "victim.txt";
    ASSERT_TRUE(write_file(victim, "precious"));

    ASSERT_TRUE(write_file(boot, "old crumbs\n"));
    EXPECT_TRUE(prepare_boot_file(boot));
    // value_or("x") makes a failed read fail the comparison instead of passing as an empty file.
    EXPECT_EQ(read_file(boot).value_or("x"), "");

    std::filesystem::remove(boot);
    std::filesystem::create_symlink(victim, boot);
    EXPECT_TRUE(prepare_boot_file(boot));
    EXPECT_FALSE(std::filesystem::is_symlink(boot));
    EXPECT_EQ(read_file(boot).value_or("x"), "");
    // The link's target keeps its content, which shows the write went to a new file, not through
    // the link.
    EXPECT_EQ(read_file(victim).value_or(""), "precious");

    std::filesystem::remove(boot);
    std::filesystem::create_directory(boot);
    EXPECT_FALSE(prepare_boot_file(boot)) << "a folder in its place: the game starts without the file";
}

// launch_game refuses early here because no account is signed in; the Portuguese message asks the
// player to sign in first. Even so, the pending DX11 retry and its reason are cleared and the
// early-exit record is reset, while last_client_version is left as it was.
TEST(PlayChecks, EarlyRefusalsStillConsumeTheRetryAndResetTheAttemptFields) {
    test::TempDir dir;
    CoreState core = new_core_state(default_config(), dir / "data", dir / "data" / "config.json");
    core.dx11_retry = true;
    core.dx11_reason = "retry";
    // A seen early exit is planted so that its reset below is observable.
    core.early_exit = EarlyExit{EarlyExitKind::Seen, 3};
    core.last_client_version = "0.9.0";
    auto r = launch_game(core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Entre na sua conta primeiro.");
    EXPECT_FALSE(core.dx11_retry);
    EXPECT_FALSE(core.dx11_reason);
    EXPECT_FALSE(exited_early(core.early_exit));
    EXPECT_EQ(core.last_client_version, "0.9.0");
}

}  // namespace
}  // namespace sk
