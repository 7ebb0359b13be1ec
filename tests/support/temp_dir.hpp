#pragma once
// A fresh folder for one test, removed with everything in it afterwards, and the small file
// helpers tests use inside it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace sk::test {

class TempDir {
  public:
    // Made inside `parent` (the system's temporary folder unless told otherwise, e.g. /dev/shm for a
    // folder on another volume).
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes `text` to `p` with `mode`, making the folders above it first.
inline void write_text(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

// The same for bytes that must be written: a failure fails the test.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(write_file(p, bytes));
}

// The whole file, or "<unreadable>".
inline std::string text_of(const std::filesystem::path& p) {
    auto t = read_file(p, size_t{1} << 30);
    return t ? *t : std::string("<unreadable>");
}

}  // namespace sk::test
