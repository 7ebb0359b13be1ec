// The update engine's arithmetic and the progress printer: space, workers, rate, names, addresses.
#include <fcntl.h>
#include <unistd.h>

#include <lzma.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/src/cli_commands.hpp"
#include "core/src/byte_sink.hpp"
#include "core/src/download.hpp"
#include "core/src/download_chain.hpp"
#include "core/src/install.hpp"
#include "platform/fileio.hpp"
#include "core/src/sha256.hpp"
#include "tests/support/temp_dir.hpp"
#include "core/src/update.hpp"

namespace sk {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Each row pairs download, extract and free bytes with the expected refusal, or nullopt when the
// space suffices. A 2000 MiB download needs a 100 MiB margin, so 2099 MiB free refuses and 2100
// passes. MiB + 1 needed prints as 2 MB while 2 MiB + 1 free prints as 2 MB. UINT64_MAX rounds up
// to 2^44 MB needed while UINT64_MAX - 1 free rounds down to 2^44 - 1.
TEST(UpdatePlan, SpaceShortfall) {
    struct Case {
        uint64_t download, extract, free;
        std::optional<std::string> message;
    } cases[] = {
        {40 * MiB, 30 * MiB, 100 * MiB,
         "Espaco em disco insuficiente: faltam baixar 40 MB (mais 30 MB para extrair) e ha 100 MB livres em /g."},
        {40 * MiB, 30 * MiB, 134 * MiB, std::nullopt},
        // Nothing to download still needs 1 MiB.
        {0, 0, MiB - 1, "Espaco em disco insuficiente: faltam baixar 0 MB e ha 0 MB livres em /g."},
        {0, 0, MiB, std::nullopt},
        // Partial mebibytes round up for the need and down for what is free.
        {MiB + 1, 0, 2 * MiB + 1, "Espaco em disco insuficiente: faltam baixar 2 MB e ha 2 MB livres em /g."},
        // A large download: the margin is a twentieth of it.
        {2000 * MiB, 0, 2099 * MiB, "Espaco em disco insuficiente: faltam baixar 2000 MB e ha 2099 MB livres em /g."},
        {2000 * MiB, 0, 2100 * MiB, std::nullopt},
        // Sizes near the top of the range never wrap into a small need.
        {UINT64_MAX, UINT64_MAX, UINT64_MAX - 1, "Espaco em disco insuficiente: faltam baixar 17592186044416 MB (mais "
                                                 "17592186044416 MB para extrair) e ha 17592186044415 MB livres em /g."},
    };
    // The download size is streamed after a failure so a failing row can be told apart.
    for (auto& c : cases) EXPECT_EQ(space_shortfall(c.download, c.extract, c.free, "/g"), c.message) << c.download;
}

// One lzma entry whose 40 MiB download plus 30 MiB extraction cannot fit in the 100 MiB reported
// free. The engine must fail before contacting base_url and before writing current.json.
TEST(UpdatePlan, EngineRefusesARunWithoutSpaceBeforeAnyRequest) {
    test::TempDir dir;
    Manifest m;
    m.format = 2;
    m.version = "1.0.0";
    m.base_url = "http://127.0.0.1:1";  // never asked
    FileEntry e{.path = "big.pak", .size = 30 * MiB, .sha256 = std::string(64, 'a')};
    e.z = "lzma";
    e.zsize = 40 * MiB;
    // With object set, the download address comes from the hash-based name rather than from the
    // entry's path.
    e.object = object_name(e.sha256, ".lzma");
    m.files.push_back(e);
    std::vector<ProgressEvent> events;
    // free_override stands in for the disk's free space. The shared false flag is the cancel
    // switch, and every progress event is collected for comparison.
    auto r = update_install(dir.path(), m, UpdateOptions{.free_override = 100 * MiB, .parallel = 3},
                            std::make_shared<std::atomic<bool>>(false),
                            [&](const ProgressEvent& ev) { events.push_back(ev); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Espaco em disco insuficiente: faltam baixar 40 MB (mais 30 MB para extrair) e ha 100 MB "
                         "livres em " + dir.path().string() + ".");
    // Only the opening verification event may appear, with total the installed size and zero of
    // one file done.
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{"verificando", "big.pak", 0, 30 * MiB, 0, 1}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "current.json"));
}

// Workers are min(parallel, jobs), raised to 1 and capped at 8. The KiB/s limit is split across
// workers: 1000 KiB/s over 4 gives 256000 B/s each, yet 1 KiB/s over 4 or 3 still gives 1024 each.
// A limit of 0 means no rate, and the largest 32-bit limit times 1024 must not overflow.
TEST(UpdatePlan, WorkersAndRate) {
    struct Case {
        uint64_t parallel, jobs;
        uint32_t limit;
        WorkerPlan plan;
    } cases[] = {
        {0, 10, 0, {1, 0}},       {8, 3, 0, {3, 0}},          {5, 0, 0, {1, 0}},
        {20, 50, 0, {8, 0}},      {4, 10, 1, {4, 1024}},      {4, 10, 1000, {4, 256000}},
        {3, 10, 1, {3, 1024}},    {1, 10, 4294967295u, {1, 4294967295ull * 1024}},
    };
    for (auto& c : cases) {
        WorkerPlan p = plan_workers(c.parallel, c.jobs, c.limit);
        EXPECT_EQ(p.workers, c.plan.workers) << c.parallel << "/" << c.jobs;
        EXPECT_EQ(p.rate_per_worker, c.plan.rate_per_worker) << c.parallel << "/" << c.limit;
    }
}

// The delay is bytes / rate seconds minus the time already spent. 65536 / 1024 = 64 s, less 0.5 s,
// gives 63.5 s. A rate of 0 means no wait, and time past the owed amount also gives 0.
TEST(UpdatePlan, RateDelayWaitsUntilTheClockCatchesUp) {
    using namespace std::chrono;
    // A full 64 KiB piece at 1 KiB/s is owed 64 s, not one 500 ms nap.
    EXPECT_EQ(rate_delay(65536, 1024, milliseconds(500)), milliseconds(63500));
    EXPECT_EQ(rate_delay(65536, 0, milliseconds(0)), nanoseconds(0));
    EXPECT_EQ(rate_delay(1024, 1024, seconds(2)), nanoseconds(0));
    EXPECT_EQ(rate_delay(1024 * 1024, 1024 * 1024, milliseconds(250)), milliseconds(750));
}

// Feeds `bytes` to `sink` in pieces of `step` bytes (the last one shorter), then finishes it.
std::expected<void, std::string> feed(ByteSink& sink, std::string_view bytes, size_t step) {
    // step must be above zero for at to advance; an empty body goes straight to finish.
    for (size_t at = 0; at < bytes.size(); at += step)
        if (auto w = sink.write(bytes.substr(at, step)); !w) return w;
    return sink.finish();
}

// Deterministic pseudo-random bytes: the same n and seed always give the same string. Each byte is
// the top 8 bits of the next 32-bit state.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Writes flow DigestCheck → SizeGuard → MemorySink. Each body is fed in pieces of 1, 7, 999, 1000
// and 4096 bytes: one byte, uneven, one short of the size, exact and larger. So the verdicts must
// not depend on where the pieces break.
TEST(DownloadChain, SizeGuardAndDigestJudgeTheWholeBodyWhateverItsPieces) {
    const std::string data = pattern(1000, 3);
    std::string changed = data;
    // One bit flipped mid-body keeps the size right, so only the digest can catch it.
    changed[500] ^= 1;
    struct Case {
        const char* label;
        std::string body;
        std::string error;  // "" for none
        bool overflowed, came_short, mismatched;
    } cases[] = {
        {"the whole body", data, "", false, false, false},
        {"one byte over", data + "x", "over", true, false, false},
        {"one byte short", data.substr(0, 999), "short 999", false, true, false},
        {"nothing", "", "short 0", false, true, false},
        {"one byte changed", changed, "digest", false, false, true},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{7}, size_t{999}, size_t{1000}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(step));
            // SIZE_MAX means the sink itself never refuses, so every error comes from the guard or
            // the digest.
            MemorySink out(SIZE_MAX, "unused");
            // The short-message callback gets the number of bytes seen, giving "short 999" and
            // "short 0".
            SizeGuard guard(out, data.size(), "over", [](uint64_t have) { return "short " + std::to_string(have); });
            DigestCheck digest(guard, sha256_hex(data), "digest");
            auto r = feed(digest, c.body, step);
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            EXPECT_EQ(guard.overflowed(), c.overflowed);
            EXPECT_EQ(guard.came_short(), c.came_short);
            EXPECT_EQ(digest.mismatched(), c.mismatched);
            // Refused bytes never reach the file: what got there is a prefix of the object.
            EXPECT_LE(out.body().size(), data.size());
            EXPECT_EQ(out.body(), c.body.substr(0, out.body().size()));
        }
    }
}

// A .part file already holding a prefix is reopened for appending. The guard is told the prefix
// length, and the digest reads the prefix back from the descriptor before the rest is fed. A
// changed prefix must fail only at the digest, while the count and the file size still reach the
// full 300000 bytes.
TEST(DownloadChain, AResumedPartHashesItsPrefixOnceAndCountsIt) {
    test::TempDir dir;
    const std::string data = pattern(300000, 5);
    std::string changed = data.substr(0, 100000);
    changed[0] ^= 1;
    struct Case {
        const char* label;
        std::string prefix;  // what an earlier run left
        bool matches;
    } cases[] = {
        {"the object's own prefix", data.substr(0, 100000), true},
        {"a prefix with one byte changed", changed, false},
        {"an empty prefix", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Path file = dir / "f.part";
        ASSERT_TRUE(write_file(file, c.prefix));
        PartFile part(file, {});
        ASSERT_TRUE(part.open_append());
        SizeGuard guard(part, data.size(), "over", [](uint64_t) { return std::string("short"); });
        // Without this, the guard would see only the 200000 new bytes and report the body short.
        guard.count_existing(c.prefix.size());
        DigestCheck digest(guard, sha256_hex(data), "digest");
        // absorb hashes prefix.size() bytes from the open descriptor; with an empty prefix it
        // reads nothing.
        ASSERT_TRUE(digest.absorb(part.fd(), c.prefix.size(), file));
        auto r = feed(digest, std::string_view(data).substr(c.prefix.size()), 65536);
        EXPECT_EQ(static_cast<bool>(r), c.matches) << (r ? "" : r.error());
        EXPECT_EQ(guard.count(), data.size());
        EXPECT_EQ(read_file(file)->size(), data.size());
    }
}

// Encodes to the legacy .lzma (lzma_alone) format at preset 1. The output buffer allows 1.5 times
// the input plus 4096 bytes so that one LZMA_FINISH call can finish; any other result throws.
std::string lzma_alone(std::string_view bytes) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    s.avail_in = bytes.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    return out;
}

// Steps of 1, 13 and 65536 bytes and the whole input exercise the decoder's buffering. A half
// stream must be reported as corrupt, and bytes after the stream's end must be ignored.
TEST(DownloadChain, LzmaDecoderWhateverThePiecesItGets) {
    // Half repeating text (decodes to far more than it reads), half random bytes.
    const std::string data = std::string(400000, 'a') + pattern(300000, 9);
    const std::string packed = lzma_alone(data);
    struct Case {
        const char* label;
        std::string input;
        std::string error;  // "" for none
    } cases[] = {
        {"the whole stream", packed, ""},
        {"bytes after the end of the stream are ignored", packed + "trailing", ""},
        {"a stream cut short", packed.substr(0, packed.size() / 2),
         "f.bin: o arquivo compactado esta corrompido (premature eof); foi descartado"},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{13}, size_t{65536}, c.input.size()}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(step));
            MemorySink out(SIZE_MAX, "unused");
            LzmaDecoder decoder(out, "f.bin");
            ASSERT_TRUE(decoder.init());
            auto r = feed(decoder, c.input, step);
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            EXPECT_EQ(decoder.found_corrupt(), !c.error.empty());
            if (c.error.empty()) {
                // Comparing inside EXPECT_TRUE reports a mismatch without printing both
                // 700000-byte bodies.
                EXPECT_TRUE(out.body() == data);
            }
        }
    }
}

// The counter starts at 10 to show the meter adds to a shared total rather than resetting it. Once
// the flag is set, a write is refused with "cancelado" and neither the sink nor the counter
// changes.
TEST(DownloadChain, MeterCountsWhatPassesAndStopsOnTheFlag) {
    MemorySink out(SIZE_MAX, "unused");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> counter{10};
    Meter meter(out, stop, 0, counter);
    ASSERT_TRUE(meter.write("abc"));
    EXPECT_EQ(meter.received(), 3u);
    EXPECT_EQ(counter.load(), 13u);
    stop = true;
    auto r = meter.write("def");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelado");
    EXPECT_EQ(out.body(), "abc");
    EXPECT_EQ(counter.load(), 13u);
}

// Accepted names are two to four dot-separated numbers, a dash and exactly six lowercase hex
// digits. Uppercase, five or seven hex digits, one or five numbers, an empty version and
// non-digits are rejected.
TEST(UpdatePlan, BuildFolderNames) {
    struct Case {
        const char* name;
        bool build;
    } cases[] = {
        {"1.0.0-abcdef", true},   {"1.2-000000", true},      {"1.2.3.4-09af09", true},
        {"1.0.0-ABCDEF", false},  {"1.0.0-abcde", false},    {"1.0.0-abcdefa", false},
        {"mods", false},          {"1.0.0", false},          {"1-abcdef", false},
        {"1.0.0.0.0-abcdef", false}, {"-abcdef", false},     {"1.x.0-abcdef", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_build_dir_name(c.name), c.build) << c.name;
}

// Trailing slashes on the base collapse to one. Path bytes are percent-encoded except '/',
// letters, digits and ~_-. — so space becomes %20, '+' %2B, '%' %25, and each UTF-8 byte is
// escaped. An object name replaces the path in the address.
TEST(Download, ObjectAddresses) {
    auto entry = [](std::string path, std::optional<std::string> object = std::nullopt) {
        FileEntry e{.path = std::move(path), .size = 1, .sha256 = std::string(64, 'a')};
        e.object = std::move(object);
        return e;
    };
    struct Case {
        const char* base;
        FileEntry e;
        const char* url;
    } cases[] = {
        {"https://cdn.test/b", entry("Bin/game.exe"), "https://cdn.test/b/Bin/game.exe"},
        {"https://cdn.test/b//", entry("a b/x+y.txt"), "https://cdn.test/b/a%20b/x%2By.txt"},
        {"https://cdn.test", entry("p/q", "files/aa/obj"), "https://cdn.test/files/aa/obj"},
        {"https://cdn.test", entry("ma\xC3\xA7\xC3\xA3/100%~_-.x"), "https://cdn.test/ma%C3%A7%C3%A3/100%25~_-.x"},
    };
    for (auto& c : cases) EXPECT_EQ(object_url(c.base, c.e), c.url) << c.e.path;

    FileEntry z = entry("d/f.pak");
    // The partial download sits at the entry's path plus ".part", or ".lzma.part" when compressed.
    EXPECT_EQ(part_path("/s", z), Path("/s/d/f.pak.part"));
    z.z = "lzma";
    EXPECT_EQ(part_path("/s", z), Path("/s/d/f.pak.lzma.part"));
}

// With nothing installed, the download is a.size 10 plus b.zsize 7 = 17, the install is 10 + 20 =
// 30, and the need is 17 + 30 + 1 MiB. Once current.json lists both files in an existing build
// folder with those sizes, the download and the need drop to 0.
TEST(UpdatePlan, SpaceNeededForAFolderCheck) {
    test::TempDir dir;
    FileEntry a{.path = "a.bin", .size = 10, .sha256 = std::string(64, 'a')};
    FileEntry b{.path = "d/b.bin", .size = 20, .sha256 = std::string(64, 'b')};
    b.z = "lzma";
    b.zsize = 7;
    b.object = object_name(b.sha256, ".lzma");
    SpaceNeeded empty = install_space_needed(dir.path(), {a, b});
    EXPECT_EQ(empty.download_bytes, 17u);
    EXPECT_EQ(empty.install_bytes, 30u);
    EXPECT_EQ(empty.needed_bytes, 37u + MiB);

    Installed rec{.version = "1.0.0", .dir = "1.0.0-abcdef", .files = {"a.bin", "d/b.bin"}, .executable = std::nullopt};
    ASSERT_TRUE(write_file_atomic(dir / "current.json", installed_to_json(rec)));
    std::filesystem::create_directories(dir / "versions" / "1.0.0-abcdef" / "d");
    ASSERT_TRUE(write_file(dir / "versions" / "1.0.0-abcdef" / "a.bin", std::string(10, 'x')));
    // The copies are only 'x' bytes of the listed sizes, not data matching the entries' sha256
    // values.
    ASSERT_TRUE(write_file(dir / "versions" / "1.0.0-abcdef" / "d" / "b.bin", std::string(20, 'x')));
    SpaceNeeded full = install_space_needed(dir.path(), {a, b});
    EXPECT_EQ(full.download_bytes, 0u);
    EXPECT_EQ(full.install_bytes, 30u);
    EXPECT_EQ(full.needed_bytes, 0u);
}

// What print_progress_line writes to standard output for a sequence of events.
std::string printed(const std::vector<ProgressEvent>& events) {
    test::TempDir dir;
    Path out = dir / "out";
    // fd 1 is saved so it can be restored after output is redirected into the file.
    int saved = ::dup(1);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    // key carries state between print_progress_line calls; it is what lets repeated events be
    // skipped.
    std::string key;
    for (auto& e : events) print_progress_line(key, e);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(out).value_or("<none>");
}

// "verificando" events print nothing. A line is printed when the file, files_done or phase
// changes, not when only done moves: the middle event of the second case is dropped, while the
// third prints because files_done went from 0 to 1. Keys come out in alphabetical order.
TEST(ProgressLine, PrintsOnlyChanges) {
    struct Case {
        const char* label;
        std::vector<ProgressEvent> events;
        std::string out;
    } cases[] = {
        {"verification is silent", {{"verificando", "a", 0, 5, 0, 2}, {"verificando", "b", 0, 5, 1, 2}, {"pronto", "", 0, 0, 0, 0}},
         R"({"done":0,"event":"progress","file":"","files_done":0,"files_total":0,"phase":"pronto","total":0})" "\n"},
        {"bytes within one file make no new line",
         {{"baixando", "a", 10, 100, 0, 2}, {"baixando", "a", 50, 100, 0, 2}, {"baixando", "a", 90, 100, 1, 2}},
         R"({"done":10,"event":"progress","file":"a","files_done":0,"files_total":2,"phase":"baixando","total":100})" "\n"
         R"({"done":90,"event":"progress","file":"a","files_done":1,"files_total":2,"phase":"baixando","total":100})" "\n"},
        {"a phase change prints even with the same file and count",
         {{"baixando", "", 100, 100, 2, 2}, {"pronto", "", 100, 100, 2, 2}},
         R"({"done":100,"event":"progress","file":"","files_done":2,"files_total":2,"phase":"baixando","total":100})" "\n"
         R"({"done":100,"event":"progress","file":"","files_done":2,"files_total":2,"phase":"pronto","total":100})" "\n"},
    };
    for (auto& c : cases) EXPECT_EQ(printed(c.events), c.out) << c.label;
}

}  // namespace
}  // namespace sk
