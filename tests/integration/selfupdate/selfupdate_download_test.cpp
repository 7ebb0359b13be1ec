// The launcher build's download against sk-sandbox's file server: the address, the size and
// SHA-256 checks with the size + 1 allowance, and the answers that end it early.
#include <cctype>

#include <gtest/gtest.h>

#include "core/base/sha256.hpp"
#include "core/selfupdate/selfupdate.hpp"
#include "platform/files.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

const std::string kBody = "hello launcher";
const std::string kMismatch =
    "launcher novo: o arquivo baixado nao confere com o manifesto assinado (tamanho / SHA-256)";

struct Download {
    Manifest manifest;
    FileEntry entry;
};

// A launcher build whose one file the sandbox serves at /files/builds/1.0.7/skelmont-launcher.
Download build_at(const std::string& base_url) {
    Download d;
    d.manifest.version = "1.0.7";
    d.manifest.channel = "launcher";
    d.manifest.base_url = base_url;
    d.entry = FileEntry{.path = "skelmont-launcher", .size = kBody.size(), .sha256 = sha256_hex(kBody)};
    d.manifest.files = {d.entry};
    return d;
}

TEST(SelfUpdateDownload, AnswersThatDoNotMatchLeaveNoNewFile) {
    Sandbox sb;
    TempDir tmp;
    Path exe = tmp / "skelmont-launcher";
    ASSERT_TRUE(write_file(exe, "running"));
    const std::string path = "/files/builds/1.0.7/skelmont-launcher";
    struct Case {
        std::string label;
        std::optional<std::string> body;  // served with 200; none: not scripted
        int status;
        std::string error;
        bool new_left;
    } cases[] = {
        {"one byte short", kBody.substr(1), 200, kMismatch, false},
        {"one byte long", kBody + "!", 200, kMismatch, false},
        {"one byte changed", "hellO launcher", 200, kMismatch, false},
        // Right size and digest (the manifest's digest in upper case), but not a program.
        {"the right text file", kBody, 200,
         "build do launcher invalida: tem de ser um arquivo so, o executavel", false},
        {"not found", std::string("gone"), 404, "launcher novo: o servidor de arquivos respondeu HTTP 404",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sb.reset();
        sb.script({{"method", "GET"},
                   {"path", path},
                   {"status", c.status},
                   {"body", *c.body},
                   {"content_type", "application/octet-stream"}});
        // base_url with a trailing "/": one "/" before the file's path.
        Download d = build_at(sb.url() + "/files/builds/1.0.7/");
        // A digest written in upper case in the manifest still matches.
        for (auto& ch : d.entry.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto r = download_launcher(d.manifest, d.entry, exe);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(fs::exists(tmp / "skelmont-launcher.new"), c.new_left);
        Json log = sb.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["path"], path);
        EXPECT_EQ(*read_file(exe), "running");
    }
}

TEST(SelfUpdateDownload, NoServerIsNoAnswer) {
    TempDir tmp;
    Download d = build_at("http://127.0.0.1:1/files");
    auto r = download_launcher(d.manifest, d.entry, tmp / "skelmont-launcher");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("launcher novo: sem resposta do servidor de arquivos (")) << r.error();
    EXPECT_FALSE(fs::exists(tmp / "skelmont-launcher.new"));
}

}  // namespace
}  // namespace sk::test
