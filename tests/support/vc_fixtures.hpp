#pragma once
// Signed Windows images for the runtime installer's tests, built at run time: a small PE image
// with one section, and tests/fixtures/make_vc_fixtures.sh turning it into a test PKI and signed
// copies (see the script for what each file is). Built once per test process.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sk::test {

// A 64-bit PE image: headers, then one section of `section_bytes` (a multiple of 512) filled
// with a pattern. Nothing runs it; it only has to be a well-formed image to sign and to check.
inline std::string build_plain_pe(uint32_t section_bytes) {
    auto put16 = [](std::string& s, size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& s, size_t at, uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    };
    constexpr size_t pe = 0x80, opt = pe + 24, sections = opt + 240, headers = 0x400;
    std::string img(headers + section_bytes, '\0');
    img[0] = 'M', img[1] = 'Z';
    put32(img, 0x3C, pe);
    img.replace(pe, 4, std::string("PE\0\0", 4));
    put16(img, pe + 4, 0x8664);   // x86-64
    put16(img, pe + 6, 1);        // one section
    put16(img, pe + 20, 240);     // optional header size
    put16(img, pe + 22, 0x0022);  // executable, large-address aware
    put16(img, opt, 0x20b);
    put32(img, opt + 4, section_bytes);                                  // size of code
    put32(img, opt + 16, 0x1000);                                        // entry point
    put32(img, opt + 20, 0x1000);                                        // base of code
    put32(img, opt + 24, 0x40000000);                                    // image base (low half)
    put32(img, opt + 32, 0x1000);                                        // section alignment
    put32(img, opt + 36, 0x200);                                         // file alignment
    put16(img, opt + 40, 6);                                             // OS version
    put16(img, opt + 48, 6);                                             // subsystem version
    put32(img, opt + 56, 0x1000 + ((section_bytes + 0xFFF) & ~0xFFFu));  // size of image
    put32(img, opt + 60, headers);                                       // size of headers
    put16(img, opt + 68, 3);                                             // console subsystem
    put32(img, opt + 108, 16);                                           // data directory entries
    img.replace(sections, 5, ".text");
    put32(img, sections + 8, section_bytes);
    put32(img, sections + 12, 0x1000);
    put32(img, sections + 16, section_bytes);
    put32(img, sections + 20, headers);
    put32(img, sections + 36, 0x60000020);  // code, execute, read
    for (size_t i = 0; i < section_bytes; ++i) img[headers + i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return img;
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Generating the PKI and signing take a few seconds, so the files are made once per build folder
// (`SK_VC_FIXTURE_CACHE`) and shared by every test process; a lock keeps parallel tests from
// making them twice, and a half-made set is never seen (it is renamed into place when complete).
class VcFixtures {
  public:
    static const VcFixtures& get() {
        static VcFixtures f;
        return f;
    }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }
    std::string bytes(const std::string& name) const { return read_bytes(dir_ / name); }

    VcFixtures(const VcFixtures&) = delete;
    VcFixtures& operator=(const VcFixtures&) = delete;

  private:
    VcFixtures() : dir_(SK_VC_FIXTURE_CACHE) {
        namespace fs = std::filesystem;
        // The set carries a copy of the script that made it; a changed script makes a new set.
        const std::string script = read_bytes(fs::path(SK_FIXTURES_DIR) / "make_vc_fixtures.sh");
        auto current = [&] {
            return fs::exists(dir_ / "signed_ms.exe") && read_bytes(dir_ / "made_by.sh") == script;
        };
        if (current()) return;
        fs::create_directories(dir_.parent_path());
        int lock = ::open((dir_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the fixture cache");
        if (!current()) {
            std::string tmpl = dir_.string() + ".new-XXXXXX";
            if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            // Just over 1 MiB, so the signed copies pass the download's size rule.
            write_bytes(fs::path(tmpl) / "unsigned.exe", build_plain_pe(1u << 20));
            std::string cmd = std::string("'") + SK_FIXTURES_DIR + "/make_vc_fixtures.sh' '" + tmpl + "'";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_vc_fixtures.sh failed");
            write_bytes(fs::path(tmpl) / "made_by.sh", script);
            std::error_code ec;
            fs::remove_all(dir_, ec);
            fs::rename(tmpl, dir_);
        }
        ::close(lock);
    }
    std::filesystem::path dir_;
};

}  // namespace sk::test
