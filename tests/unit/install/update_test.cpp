// The update engine's arithmetic: space, workers, rate and build folder names.

#include <gtest/gtest.h>

#include <atomic>

#include "core/base/sha256.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/download.hpp"
#include "core/install/install.hpp"
#include "core/install/update.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

constexpr uint64_t kOneMiB = 1024 * 1024;

TEST(UpdatePlan, SpaceShortfall) {
    struct Case {
        uint64_t download, extract, free;
        // A value of nullopt means the free space is enough.
        std::optional<std::string> message;
    } cases[] = {
        {40 * kOneMiB, 30 * kOneMiB, 100 * kOneMiB,
         "Espaco em disco insuficiente: faltam baixar 40 MB (mais 30 MB para extrair) e ha 100 MB livres em "
         "/g."},
        {40 * kOneMiB, 30 * kOneMiB, 134 * kOneMiB, std::nullopt},
        // Nothing to download still needs 1 MiB.
        {0, 0, kOneMiB - 1, "Espaco em disco insuficiente: faltam baixar 0 MB e ha 0 MB livres em /g."},
        {0, 0, kOneMiB, std::nullopt},
        // Partial mebibytes round up for the need and down for what is free.
        {kOneMiB + 1, 0, 2 * kOneMiB + 1,
         "Espaco em disco insuficiente: faltam baixar 2 MB e ha 2 MB livres em /g."},
        // A large download: the margin is a twentieth of it.
        {2000 * kOneMiB, 0, 2099 * kOneMiB,
         "Espaco em disco insuficiente: faltam baixar 2000 MB e ha 2099 MB livres em /g."},
        {2000 * kOneMiB, 0, 2100 * kOneMiB, std::nullopt},
        // Sizes near the top of the range never wrap into a small need.
        {UINT64_MAX, UINT64_MAX, UINT64_MAX - 1,
         "Espaco em disco insuficiente: faltam baixar 17592186044416 MB (mais "
         "17592186044416 MB para extrair) e ha 17592186044415 MB livres em /g."},
    };
    for (auto& c : cases)
        EXPECT_EQ(space_shortfall(c.download, c.extract, c.free, "/g"), c.message) << c.download;
}

TEST(UpdatePlan, EngineRefusesARunWithoutSpaceBeforeAnyRequest) {
    test::TempDir dir;
    Manifest m;
    m.format = 2;
    m.version = "1.0.0";
    // Port 1 would fail any request, so the expected error proves the refusal comes before any
    // download.
    m.base_url = "http://127.0.0.1:1";  // never asked
    FileEntry e{.path = "big.pak", .size = 30 * kOneMiB, .sha256 = std::string(64, 'a')};
    e.z = "lzma";
    e.zsize = 40 * kOneMiB;
    e.object = object_name(e.sha256, ".lzma");
    m.files.push_back(e);
    std::vector<ProgressEvent> events;
    // free_override stands in for the folder's free space, which gives the same 40/30/100 MiB
    // shortage as the first space case.
    auto r = update_install(dir.path(), m, UpdateOptions{.free_override = 100 * kOneMiB, .parallel = 3},
                            std::make_shared<std::atomic<bool>>(false),
                            [&](const ProgressEvent& ev) { events.push_back(ev); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Espaco em disco insuficiente: faltam baixar 40 MB (mais 30 MB para extrair) e ha 100 MB "
              "livres em " +
                  dir.path().string() + ".");
    // Only the single check event is sent, and no current.json is written.
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{"verificando", "big.pak", 0, 30 * kOneMiB, 0, 1}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "current.json"));
}

TEST(UpdatePlan, WorkersAndRate) {
    struct Case {
        uint64_t parallel, jobs;
        uint32_t limit;
        WorkerPlan plan;
    } cases[] = {
        {0, 10, 0, {1, 0}},    {8, 3, 0, {3, 0}},
        {5, 0, 0, {1, 0}},     {20, 50, 0, {8, 0}},
        {4, 10, 1, {4, 1024}}, {4, 10, 1000, {4, 256000}},
        {3, 10, 1, {3, 1024}}, {1, 10, 4294967295u, {1, 4294967295ull * 1024}},
    };
    for (auto& c : cases) {
        WorkerPlan p = plan_workers(c.parallel, c.jobs, c.limit);
        EXPECT_EQ(p.workers, c.plan.workers) << c.parallel << "/" << c.jobs;
        EXPECT_EQ(p.rate_per_worker, c.plan.rate_per_worker) << c.parallel << "/" << c.limit;
    }
}

TEST(UpdatePlan, RateDelayWaitsUntilTheClockCatchesUp) {
    using namespace std::chrono;
    // A full 64 KiB piece at 1 KiB/s is owed 64 s, not one 500 ms nap.
    EXPECT_EQ(rate_delay(65536, 1024, milliseconds(500)), milliseconds(63500));
    // A rate of 0 means no limit, so there is no wait.
    EXPECT_EQ(rate_delay(65536, 0, milliseconds(0)), nanoseconds(0));
    EXPECT_EQ(rate_delay(1024, 1024, seconds(2)), nanoseconds(0));
    // 1 MiB at 1 MiB/s is owed 1 s, and 250 ms have passed, so the delay is 750 ms.
    EXPECT_EQ(rate_delay(1024 * 1024, 1024 * 1024, milliseconds(250)), milliseconds(750));
}

TEST(UpdatePlan, BuildFolderNames) {
    struct Case {
        const char* name;
        bool build;
    } cases[] = {
        {"1.0.0-abcdef", true},   {"1.2-000000", true},
        {"1.2.3.4-09af09", true}, {"1.0.0-ABCDEF", false},
        {"1.0.0-abcde", false},   {"1.0.0-abcdefa", false},
        {"mods", false},          {"1.0.0", false},
        {"1-abcdef", false},      {"1.0.0.0.0-abcdef", false},
        {"-abcdef", false},       {"1.x.0-abcdef", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_build_dir_name(c.name), c.build) << c.name;
}

TEST(UpdatePlan, SpaceNeededForAFolderCheck) {
    test::TempDir dir;
    FileEntry a{.path = "a.bin", .size = 10, .sha256 = std::string(64, 'a')};
    FileEntry b{.path = "d/b.bin", .size = 20, .sha256 = std::string(64, 'b')};
    b.z = "lzma";
    b.zsize = 7;
    b.object = object_name(b.sha256, ".lzma");
    // With no install present, a downloads its 10 bytes and b its zsize of 7, giving 17. The need
    // is 10 + 7 + 20 extracted = 37 bytes plus 1 MiB.
    SpaceNeeded empty = install_space_needed(dir.path(), {a, b});
    EXPECT_EQ(empty.download_bytes, 17u);
    EXPECT_EQ(empty.install_bytes, 30u);
    EXPECT_EQ(empty.needed_bytes, 37u + kOneMiB);

    // The record lists both files in build 1.0.0-abcdef, and the files written below have matching
    // sizes.
    Installed rec{
        .version = "1.0.0", .dir = "1.0.0-abcdef", .files = {"a.bin", "d/b.bin"}, .executable = std::nullopt};
    ASSERT_TRUE(write_file_atomic(dir / "current.json", installed_to_json(rec)));
    std::filesystem::create_directories(dir / "versions" / "1.0.0-abcdef" / "d");
    ASSERT_TRUE(write_file(dir / "versions" / "1.0.0-abcdef" / "a.bin", std::string(10, 'x')));
    ASSERT_TRUE(write_file(dir / "versions" / "1.0.0-abcdef" / "d" / "b.bin", std::string(20, 'x')));
    // Every file is already present in the current build, so nothing is downloaded and the need
    // drops to 0 with no 1 MiB margin.
    SpaceNeeded full = install_space_needed(dir.path(), {a, b});
    EXPECT_EQ(full.download_bytes, 0u);
    EXPECT_EQ(full.install_bytes, 30u);
    EXPECT_EQ(full.needed_bytes, 0u);
}

}  // namespace
}  // namespace sk
