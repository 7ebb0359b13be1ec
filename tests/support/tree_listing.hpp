#pragma once
// What a test compares to show that a run changed nothing below a folder.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace sk::test {

// Every entry below `dir` (links not followed) with what any change to it alters: its kind and
// mode, its owner, its identity, its size and its time.
inline std::map<std::string, std::string> tree_listing(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        out[it->path().lexically_relative(dir).string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_ino) +
            " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

}  // namespace sk::test
