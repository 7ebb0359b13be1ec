// The sandbox's publisher against the launcher's own manifest verification.
#include <lzma.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base/sha256.hpp"
#include "core/install/manifest.hpp"
#include "platform/files.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// Decodes the .lzma (LZMA_alone) format with a memory limit of 1 GiB. Each lzma_code call fills up
// to 64 KiB, and the bytes written (buffer size minus avail_out) are appended. The loop goes on
// while the result is LZMA_OK. Any other result ends it, and only LZMA_STREAM_END passes the
// check.
std::string lzma_alone_decode(const std::string& packed) {
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&strm, uint64_t{1} << 30), LZMA_OK);
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
    strm.avail_in = packed.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        strm.next_out = buf.data();
        strm.avail_out = buf.size();
        ret = lzma_code(&strm, LZMA_FINISH);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - strm.avail_out);
    }
    lzma_end(&strm);
    EXPECT_EQ(ret, LZMA_STREAM_END);
    return out;
}

// Fetches the release document from the sandbox on the loopback address and parses its body as
// JSON.
Json fetch_release(const Sandbox& sb) {
    httplib::Client cli("127.0.0.1", sb.port());
    auto res = cli.Get("/api/v1/launcher/release");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return *parse_json(res->body);
}

// One source tree is published three times: format 1, format 2 plain and format 2 with LZMA. Each
// signed manifest must verify with the built-in release key, and each stored object must give back
// the source bytes.
TEST(Publisher, SignedBuildsVerifyWithTheCompiledInKey) {
    TempDir src;
    ASSERT_TRUE(make_dirs(src / "Bin", kReadableFolderMode));
    ASSERT_TRUE(make_dirs(src / "Data" / "Sub", kReadableFolderMode));
    // Covers a nested folder, an empty file and a 200003-byte file that is large enough for
    // compression to matter.
    std::map<std::string, std::string> content = {
        {"Bin/Game.exe", "MZ game"},
        {"Data/Sub/level.pak", std::string(200000, 'L') + "end"},
        {"empty.txt", ""},
    };
    for (auto& [path, bytes] : content) ASSERT_TRUE(write_file(src.path() / path, bytes));

    // LZMA appears only with format 2; the refusal test shows that compression needs it.
    struct Case {
        uint32_t format;
        bool lzma;
    } cases[] = {{1, false}, {2, false}, {2, true}};
    Sandbox sb;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (c.lzma ? " lzma" : ""));
        // Each case gets its own version: format 1 gives "1.1.0", format 2 gives "1.2.0", and
        // format 2 with LZMA gives "1.2.1".
        std::string version = fmt::format("1.{}.{}", c.format, c.lzma ? 1 : 0);
        Json answer = sb.control("/_sandbox/publish", Json{{"dir", src.path().string()},
                                                           {"version", version},
                                                           {"format", c.format},
                                                           {"lzma", c.lzma},
                                                           {"executable", "Bin/Game.exe"},
                                                           {"min_version", "1.0.0"}});
        Json release = fetch_release(sb);
        EXPECT_EQ(release["min_version"], "1.0.0");
        const Json& cur = release["current"];
        EXPECT_EQ(cur["version"], version);
        EXPECT_EQ(cur["files"], 3);
        // The signature is checked over the exact manifest text from the release document; on
        // failure, `m` carries the error message.
        auto m = verify_manifest(cur["manifest"].get<std::string>(), cur["signature"].get<std::string>(),
                                 release_key_text());
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->format, c.format);
        EXPECT_EQ(m->version, version);
        EXPECT_EQ(m->executable, "Bin/Game.exe");
        // The total in the release summary must equal the total inside the signed manifest.
        EXPECT_EQ(cur["total_bytes"], m->total_bytes);
        EXPECT_TRUE(m->base_url.starts_with(sb.url())) << m->base_url;

        // The publish answer tells where the sandbox stored the objects on disk.
        std::filesystem::path files_dir = answer["files_dir"].get<std::string>();
        ASSERT_EQ(m->files.size(), content.size());
        for (const auto& e : m->files) {
            SCOPED_TRACE(e.path);
            ASSERT_TRUE(content.contains(e.path));
            EXPECT_EQ(e.size, content[e.path].size());
            EXPECT_EQ(e.sha256, sha256_hex(content[e.path]));
            // Where a file server below <sandbox>/files finds the object of this entry.
            std::string url = fmt::format("{}/{}", m->base_url, e.object.value_or(e.path));
            // What remains after the "<sandbox url>/files/" prefix is the object's path relative
            // to `files_dir`.
            std::string served = url.substr((sb.url() + "/files/").size());
            auto stored = read_file(files_dir / served);
            ASSERT_TRUE(stored) << stored.error();
            // With LZMA, zsize is the stored (compressed) size, and decoding must restore the
            // source bytes. Without it, the stored file is the source file byte for byte.
            if (c.lzma) {
                EXPECT_EQ(e.z, "lzma");
                EXPECT_EQ(e.zsize, stored->size());
                EXPECT_EQ(lzma_alone_decode(*stored), content[e.path]);
            } else {
                EXPECT_EQ(*stored, content[e.path]);
            }
        }
    }

    // The same build as the launcher's own.
    sb.control(
        "/_sandbox/publish",
        Json{
            {"dir", src.path().string()}, {"version", "2.0.0"}, {"as", "launcher"}, {"channel", "launcher"}});
    // The launcher's own build appears under "launcher" in the release document, not under
    // "current".
    const Json launcher = fetch_release(sb)["launcher"];
    auto lm = verify_manifest(launcher["manifest"].get<std::string>(),
                              launcher["signature"].get<std::string>(), release_key_text());
    ASSERT_TRUE(lm) << lm.error();
    // The channel given at publish time is part of the signed manifest.
    EXPECT_EQ(lm->channel, "launcher");
}

// sb.control throws std::runtime_error when the sandbox refuses a publish. Three cases: an empty
// folder, LZMA requested without format 2, and no "dir" at all.
TEST(Publisher, RefusesWhatItCannotPublish) {
    TempDir src;
    Sandbox sb;
    EXPECT_THROW(sb.control("/_sandbox/publish", Json{{"dir", src.path().string()}, {"version", "1.0.0"}}),
                 std::runtime_error);  // no files
    // A single file makes the next case fail only for its compression setting.
    ASSERT_TRUE(write_file(src / "a", "x"));
    EXPECT_THROW(sb.control("/_sandbox/publish",
                            Json{{"dir", src.path().string()}, {"version", "1.0.0"}, {"lzma", true}}),
                 std::runtime_error);  // compression needs format 2
    EXPECT_THROW(sb.control("/_sandbox/publish", Json{{"version", "1.0.0"}}), std::runtime_error);
}

}  // namespace
}  // namespace sk::test
