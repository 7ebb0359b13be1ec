#pragma once
// Layer core/install/ (manifest, install record and tree, update engine, downloads, checks, status, move,
// uninstall): includes its own folder and base/, net/, account/ only. The core's layers, lowest first: base,
// net, account, install, play, runtime, selfupdate, cli (scripts/check-layers).
//
// The install folder: the pointer record `current.json`, its atomic writer, and the small file
// operations that the status, the update engine, the downloads and the folder rules share.
//
//   <install>/current.json           the Installed record of the build in use
//   <install>/current.json.tmp       its temporary sibling while it is being replaced
//   <install>/versions/<ver>-<6 hex> one folder per installed build, files at manifest paths
//   <install>/.sk_staging/<ver>      the next build being assembled; downloads grow in ".part"
//
// Functions that touch the disk return the raw system error; callers word their own messages
// (usually through path_error).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/install/manifest.hpp"
#include "core/install/own_files.hpp"
#include "core/install/own_folders.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// The record in current.json, fields in the order they are written.
struct Installed {
    std::string version;
    std::string dir;  // the build's folder inside "versions"
    // Every path of the build, as written. Nothing the launcher does reads it back (a build's files
    // are its manifest's), so `read_installed` checks the list's form and leaves this empty: a
    // record of millions of paths costs no more than its text.
    std::vector<std::string> files;
    std::optional<std::string> executable;

    bool operator==(const Installed&) const = default;
};

inline constexpr std::string_view kCurrentFile = "current.json";
inline constexpr std::string_view kVersionsDir = "versions";
inline constexpr std::string_view kStagingDir = ".sk_staging";

// The record of the install folder (without its file list), or none when it is missing or
// unreadable in any way.
[[nodiscard]] std::optional<Installed> read_installed(const Path& install_dir);

// The same record from the held install folder, read as `options` say; the error is the system's
// (EINVAL for a record that is not one).
[[nodiscard]] std::expected<Installed, std::error_code> read_installed_in(int install_dir,
                                                                          const ReadOptions& options);

// The record as an update reads it, from its held install folder, through the file it opened, kept
// open with what fstat said of it when current.json was reached without a link. A record behind a
// link is still read, through the link, and comes without its file.
struct RecordRead {
    std::optional<Installed> record;
    std::optional<OpenedFile> file;
};
[[nodiscard]] RecordRead open_installed_record(int install_dir);

// The text of current.json: two-space indentation, declared field order, no final line break.
std::string installed_to_json(const Installed& rec);
// The same text for a build about to be recorded, straight from its manifest's entries.
std::string installed_to_json(std::string_view version, std::string_view dir,
                              const std::vector<FileEntry>& files,
                              const std::optional<std::string>& executable);

// A folder name of "versions" that an update made: "<version>-<6 lower-case hex>". Only such
// folders are ever deleted by the clean-up.
bool is_build_dir_name(std::string_view name);

// "<install>/versions/<dir>".
Path installed_build_dir(const Path& install_dir, const Installed& rec);

// The record's build folder held, reached from the held install folder one name at a time and
// never through a link: a build behind a link is no build of this install folder.
[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_installed_build(int install_dir,
                                                                            const Installed& rec);

// Writes `bytes` to the target's sibling with the extension "json.tmp", flushes it to disk,
// renames it over the target and flushes the folder. On failure the target is untouched. The
// temporary file is made new, never written through a link.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const Path& target,
                                                                     std::string_view bytes);
// The same for `name` inside the held folder `dir_fd`. Only the file written is renamed into place
// (replace_file_in); `steps` are a test's.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(int dir_fd, const std::string& name,
                                                                     std::string_view bytes,
                                                                     const ReplaceSteps& steps = {});

// Free bytes for this user on the volume of the nearest existing folder at or above `path`.
[[nodiscard]] std::optional<uint64_t> free_space(const Path& path);

// Puts `source` at `target` (folders created, an old target replaced): a hard link, or a copy
// when the link cannot be made.
[[nodiscard]] std::expected<void, std::error_code> reuse_file(const Path& source, const Path& target);
// The same between two held folders. Only the regular file that `from` names is ever linked or
// copied (a link there fails with ELOOP), and only when `may_take` accepts it as opened (EPERM
// otherwise); the new name is checked to be that very file, so a name changed meanwhile gets a
// copy of the file that was opened, never what the name then shows. Whatever had the name `to` is
// removed first, never written through.
[[nodiscard]] std::expected<void, std::error_code> reuse_file_in(
    int from_dir, const std::string& from, int to_dir, const std::string& to,
    const std::function<bool(const FileInfo&)>& may_take);

// A regular file (never a link, folder or device) of exactly `size` bytes.
bool file_has_size(const Path& path, uint64_t size);

// The same check for many files of one build, each also ours alone (own_files.hpp): the build
// folder is held, and each file is looked up from its own folder, held while the files asked about
// stay in it (a manifest lists a folder's files together), so a build of 10,000 files is judged at
// the speed of listing it. A link on the way inside the build is never entered.
class BuildFiles {
  public:
    // `own` (and the build it judges) stays alive while this is used; a build of -1 holds no file.
    explicit BuildFiles(const OwnFiles& own) : own_(own), walk_(own.build(), FolderWalk::Mode::look) {}
    // `relative` is a manifest path (checked safe: relative, no "..").
    bool has_size(const std::string& relative, uint64_t size) { return serving(relative, size).has_value(); }
    // The same, answering what the one look at the file saw when it serves.
    std::optional<FileInfo> serving(const std::string& relative, uint64_t size);

  private:
    const OwnFiles& own_;
    FolderWalk walk_;
};

// A regular file (never a link) of the entry's size whose SHA-256 is the entry's.
bool file_matches_entry(const Path& path, const FileEntry& entry);
// The same for the entry's file in the build `own` judges, found at `spot` (or looked up below the
// build, never through a link), and only a file ours alone. `seen`, when given, gets what fstat
// said of the file that was hashed.
bool file_matches_entry_at(const OwnFiles& own, const FileSpot& spot, const FileEntry& entry,
                           FileInfo* seen = nullptr);
bool file_matches_entry_below(const OwnFiles& own, const FileEntry& entry, FileInfo* seen = nullptr);

// "nao foi possivel instalar a build nova ({}). A versao instalada nao foi alterada."
std::string new_build_error(const std::error_code& err);

}  // namespace sk
