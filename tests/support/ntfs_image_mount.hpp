#pragma once
// An NTFS image of its own, made in a file and mounted through ntfs-3g for one test: a drive
// without Unix modes, as a game drive shared with Windows is, whose every entry shows as the
// mounter's uid at 0777 whatever chmod does; or, with "uid=N,gid=N", as uid N's whoever wrote it,
// as a network drive without an owner mapping for the player shows them. Unmounted when the object
// goes (declare it after the folder that holds it). Mounting needs root and the ntfs-3g tools; a
// test skips with error() otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace sk::test {

class NtfsImageMount {
  public:
    // The image goes to `image` (256 MiB, sparse), the drive shows at `dir`; `options`, when given,
    // go to ntfs-3g's -o.
    NtfsImageMount(const std::filesystem::path& image, const std::filesystem::path& dir,
                   const std::string& options = "")
        : image_(image), dir_(dir) {
        if (::geteuid() != 0) {
            error_ =
                "mounting an NTFS image needs root; this test runs as uid " + std::to_string(::geteuid());
            return;
        }
        std::filesystem::create_directories(dir);
        if (step({"/usr/bin/truncate", "-s", "256M", image.string()}) &&
            step({"/usr/sbin/mkfs.ntfs", "-F", "-q", "-f", image.string()}))
            remount(options);
    }
    ~NtfsImageMount() { unmount(); }
    NtfsImageMount(const NtfsImageMount&) = delete;
    NtfsImageMount& operator=(const NtfsImageMount&) = delete;

    // The same image mounted again with other options (another uid shown, or none); false when the
    // mount failed (error() says why).
    bool remount(const std::string& options) {
        unmount();
        std::vector<std::string> argv{"/usr/bin/ntfs-3g"};
        if (!options.empty()) argv.insert(argv.end(), {"-o", options});
        argv.insert(argv.end(), {image_.string(), dir_.string()});
        mounted_ = step(argv);
        return mounted_;
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    bool step(const std::vector<std::string>& argv) {
        if (!std::filesystem::exists(argv[0])) {
            error_ = argv[0] + " is missing (package ntfs-3g; scripts/setup installs it)";
            return false;
        }
        auto r = run_process(argv, Env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
        if (r.exit_code != 0) error_ = argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err;
        return r.exit_code == 0;
    }
    void unmount() {
        if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

    std::filesystem::path image_;
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace sk::test
