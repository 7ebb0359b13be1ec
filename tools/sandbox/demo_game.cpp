// The stand-in game published as the sandbox's current build, so a fresh sandbox already offers
// something to install and launch.
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/syserr.hpp"
#include "tools/sandbox/publisher.hpp"

namespace sk::sandbox {

// The binary is copied into a fresh temporary folder with its version file beside it, that folder
// is published through publish_folder, and its record becomes the release's "current" entry.
[[nodiscard]] std::expected<void, std::string> publish_demo_game(State& st,
                                                                 const std::filesystem::path& binary) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "sk-demo-build-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl then names the folder it created.
    if (!::mkdtemp(tmpl.data())) return std::unexpected(path_error(tmpl, errno));
    fs::path dir = tmpl;
    // Cleanup removes the temporary folder on every return, whether successful or failed.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{dir};

    // The build's layout: the executable, and beside it the version file the launcher reads.
    std::error_code ec;
    fs::copy_file(binary, dir / kDemoGameExecutable, ec);
    if (ec) return std::unexpected(path_error(binary, ec.value()));
    // The mode is 0755, so the copied executable stays runnable for everyone whatever mode the
    // source file had.
    fs::permissions(dir / kDemoGameExecutable,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    fs::path version_dir = dir / "Skelmont" / "Content" / "SKData";
    if (auto made = make_dirs(version_dir, kReadableFolderMode); !made)
        return std::unexpected(path_error(version_dir, made.error()));
    if (auto w = write_file(version_dir / "build_version.json",
                            fmt::format("{{\"version\":\"{}\"}}", kDemoGameVersion));
        !w)
        return std::unexpected(path_error(version_dir / "build_version.json", w.error()));

    PublishRequest req;
    req.dir = dir;
    req.version = std::string(kDemoGameVersion);
    req.executable = std::string(kDemoGameExecutable);
    // The URL and folder are copied under the lock, so the copying, hashing and signing in
    // publish_folder run without holding st.mu.
    std::string base_url;
    fs::path files_dir;
    {
        std::lock_guard lock(st.mu);
        base_url = st.base_url;
        files_dir = st.files_dir;
    }
    auto pub = publish_folder(req, base_url, files_dir);
    if (!pub) return std::unexpected(pub.error());
    std::lock_guard lock(st.mu);
    // Only "current" is replaced; the release description's other keys stay as they were.
    st.edit_release()["current"] = pub->current;
    return {};
}

}  // namespace sk::sandbox
