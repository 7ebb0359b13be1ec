#include "core/install/install.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/json_stream.hpp"
#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/install/manifest.hpp"
#include "platform/held_folder.hpp"
#include "platform/volume.hpp"

namespace sk {

namespace {

bool dir_name_ok(std::string_view dir) {
    return !dir.empty() && dir != "." && dir != ".." && dir.find_first_of("/\\:") == std::string_view::npos;
}

constexpr FieldShape kInstalledFields[] = {
    {"version", FieldKind::text, true},
    {"dir", FieldKind::text, true},
    {"files", FieldKind::texts, true},
    {"executable", FieldKind::opt_text},
};
constexpr RecordShape kInstalledShape{"struct Installed", std::size(kInstalledFields), kInstalledFields};

// Each value straight to its place, without a tree of the text. The paths of "files" are checked
// as they pass and kept nowhere.
struct InstalledTarget final : RecordTarget {
    explicit InstalledTarget(Installed& r) : rec(r) {}
    void text(size_t field, std::string& value) override {
        if (field == 0) rec.version = std::move(value);
        if (field == 1) rec.dir = std::move(value);
        if (field == 3) rec.executable = std::move(value);
    }
    Installed& rec;
};

[[nodiscard]] std::optional<Installed> parse_installed(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // The byte-order mark is refused like any other stray text.
    Installed rec;
    InstalledTarget target(rec);
    if (!read_record(text, kInstalledShape, target)) return std::nullopt;
    // A tampered record must not lead outside the build folder: its names follow the manifest's
    // path rule (no NUL that would cut a name short, nothing absolute, no "..").
    if (!dir_name_ok(rec.dir) || !is_safe_relative_path(rec.dir)) return std::nullopt;
    if (rec.executable && !is_safe_relative_path(*rec.executable)) return std::nullopt;
    return rec;
}

}  // namespace

[[nodiscard]] std::optional<Installed> read_installed(const Path& install_dir) {
    auto bytes = read_file(install_dir / kCurrentFile);
    if (!bytes) return std::nullopt;
    return parse_installed(*bytes);
}

[[nodiscard]] RecordRead open_installed_record(int install_dir) {
    const std::string name(kCurrentFile);
    auto opened = open_for_reading_in(install_dir, name, OpenOptions{.no_links = true, .no_wait = true});
    const bool behind_link = !opened && opened.error().value() == ELOOP;
    if (behind_link) opened = open_for_reading_in(install_dir, name, OpenOptions{.no_wait = true});
    if (!opened) return {};
    auto bytes = read_file(opened->fd.get(), ReadOptions{});
    if (!bytes) return {};
    RecordRead read{.record = parse_installed(*bytes)};
    if (!behind_link) read.file = std::move(*opened);
    return read;
}

[[nodiscard]] std::expected<Installed, std::error_code> read_installed_in(int install_dir,
                                                                          const ReadOptions& options) {
    auto bytes = read_file_in(install_dir, std::string(kCurrentFile), options);
    if (!bytes) return std::unexpected(bytes.error());
    auto rec = parse_installed(*bytes);
    if (!rec) return error_result(EINVAL);
    return *std::move(rec);
}

namespace {

// One JSON string as the tree writer prints it (invalid UTF-8 replaced, not refused).
void append_json_text(std::string& out, std::string_view v) {
    out += dump_pretty(OrderedJson(std::string(v)));
}

// The record laid out as the tree writer lays it out with two spaces, written straight from the
// paths: a build of many files needs neither a copy of its paths nor a tree of them.
template <class Paths, class PathOf>
std::string installed_text(std::string_view version, std::string_view dir, const Paths& files, PathOf path_of,
                           const std::optional<std::string>& executable) {
    std::string out;
    size_t bytes = 128 + version.size() + dir.size();
    for (const auto& f : files) bytes += path_of(f).size() + 8;
    out.reserve(bytes);
    out += "{\n  \"version\": ";
    append_json_text(out, version);
    out += ",\n  \"dir\": ";
    append_json_text(out, dir);
    out += ",\n  \"files\": [";
    bool first = true;
    for (const auto& f : files) {
        out += first ? "\n    " : ",\n    ";
        append_json_text(out, path_of(f));
        first = false;
    }
    out += first ? "]" : "\n  ]";
    out += ",\n  \"executable\": ";
    if (executable)
        append_json_text(out, *executable);
    else
        out += "null";
    out += "\n}";
    return out;
}

}  // namespace

std::string installed_to_json(const Installed& rec) {
    return installed_text(
        rec.version, rec.dir, rec.files, [](const std::string& p) -> std::string_view { return p; },
        rec.executable);
}

std::string installed_to_json(std::string_view version, std::string_view dir,
                              const std::vector<FileEntry>& files,
                              const std::optional<std::string>& executable) {
    return installed_text(
        version, dir, files, [](const FileEntry& e) -> std::string_view { return e.path; }, executable);
}

bool is_build_dir_name(std::string_view name) {
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return false;
    std::string_view hex = name.substr(dash + 1);
    if (hex.size() != 6) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return is_version(name.substr(0, dash));
}

Path installed_build_dir(const Path& install_dir, const Installed& rec) {
    return install_dir / kVersionsDir / rec.dir;
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_installed_build(int install_dir,
                                                                            const Installed& rec) {
    auto versions = hold_folder_in(install_dir, std::string(kVersionsDir).c_str());
    if (!versions) return std::unexpected(versions.error());
    return hold_folder_in(versions->get(), rec.dir.c_str());
}

[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const Path& target,
                                                                     std::string_view bytes) {
    Path tmp = target;
    tmp.replace_extension("json.tmp");
    auto replaced = replace_file(target, tmp, bytes);
    if (!replaced) return std::unexpected(replaced.error().code);
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(int dir_fd, const std::string& name,
                                                                     std::string_view bytes,
                                                                     const ReplaceSteps& steps) {
    Path tmp(name);
    tmp.replace_extension("json.tmp");
    auto replaced = replace_file_in(dir_fd, name, tmp.string(), bytes, steps);
    if (!replaced) return std::unexpected(replaced.error().code);
    return {};
}

[[nodiscard]] std::optional<uint64_t> free_space(const Path& path) {
    auto existing = nearest_existing(path);
    if (!existing) return std::nullopt;
    auto available = available_bytes(*existing);
    if (!available) return std::nullopt;
    return *available;
}

[[nodiscard]] std::expected<void, std::error_code> reuse_file(const Path& source, const Path& target) {
    if (target.has_parent_path())
        if (auto made = make_dirs(target.parent_path(), kReadableFolderMode); !made) return made;
    auto from = hold_folder(source.has_parent_path() ? source.parent_path() : Path("."));
    if (!from) return std::unexpected(from.error());
    auto to = hold_folder(target.has_parent_path() ? target.parent_path() : Path("."));
    if (!to) return std::unexpected(to.error());
    return reuse_file_in(from->get(), source.filename(), to->get(), target.filename(),
                         [](const FileInfo&) { return true; });
}

namespace {

constexpr OpenOptions kNoLinkNoWait{.no_links = true, .no_wait = true};

}  // namespace

[[nodiscard]] std::expected<void, std::error_code> reuse_file_in(
    int from_dir, const std::string& from, int to_dir, const std::string& to,
    const std::function<bool(const FileInfo&)>& may_take) {
    // The old name goes first: when it was a second name of the source (an earlier run linked it),
    // the source is judged with the names it keeps.
    (void)remove_file_in(to_dir, to);
    auto source = open_for_reading_in(from_dir, from, kNoLinkNoWait);
    if (!source) return std::unexpected(source.error());
    if (!source->info.is_regular) return std::unexpected(error_of(EINVAL));
    if (!may_take(source->info)) return std::unexpected(error_of(EPERM));
    if (hard_link_in(from_dir, from, to_dir, to)) {
        // The name may have been changed between the open and the link: only the file that was
        // opened may enter the build.
        auto made = file_info_in(to_dir, to.c_str(), false);
        if (made && same_file(*made, source->info)) return {};
        (void)remove_file_in(to_dir, to);
    }
    // No link across volumes or on a file system without links: a copy of the opened file.
    return copy_file_in(source->fd.get(), to_dir, to);
}

bool file_has_size(const Path& path, uint64_t size) {
    auto info = file_info(path, false);
    return info && info->is_regular && info->size == size;
}

std::optional<FileInfo> BuildFiles::serving(const std::string& relative, uint64_t size) {
    if (walk_.root() < 0) return std::nullopt;
    auto spot = walk_.spot(relative);
    if (!spot) return std::nullopt;
    auto info = file_info_in(spot->dir, spot->name.c_str(), false);
    if (!info || info->size != size || !own_.ours_alone(relative, *info)) return std::nullopt;
    return *info;
}

namespace {

// The opened file is the regular file of the entry's size whose digest is the entry's.
bool opened_matches(const std::expected<OpenedFile, std::error_code>& f, const FileEntry& entry) {
    if (!f || !f->info.is_regular || f->info.size != entry.size) return false;
    auto digest = sha256_fd(f->fd.get());
    return digest && digest_matches(*digest, entry.sha256);
}

}  // namespace

bool file_matches_entry(const Path& path, const FileEntry& entry) {
    if (!file_has_size(path, entry.size)) return false;
    // O_NOFOLLOW and the second look through the open descriptor: what gets hashed is the
    // regular file that was measured, not a link swapped in meanwhile.
    return opened_matches(open_for_reading(path, kNoLinkNoWait), entry);
}

bool file_matches_entry_at(const OwnFiles& own, const FileSpot& spot, const FileEntry& entry,
                           FileInfo* seen) {
    auto info = file_info_in(spot.dir, spot.name.c_str(), false);
    if (!info || !info->is_regular || info->size != entry.size) return false;
    // Judged as opened: what gets hashed is the file that was found ours.
    auto opened = open_for_reading_in(spot.dir, spot.name, kNoLinkNoWait);
    if (!opened || !own.ours_alone(entry.path, opened->info) || !opened_matches(opened, entry)) return false;
    if (seen) *seen = opened->info;
    return true;
}

bool file_matches_entry_below(const OwnFiles& own, const FileEntry& entry, FileInfo* seen) {
    if (own.build() < 0) return false;
    FolderWalk walk(own.build(), FolderWalk::Mode::look);
    auto spot = walk.spot(entry.path);
    return spot && file_matches_entry_at(own, *spot, entry, seen);
}

std::string new_build_error(const std::error_code& err) {
    return fmt::format("nao foi possivel instalar a build nova ({}). A versao instalada nao foi alterada.",
                       sys_error_text(err.value()));
}

}  // namespace sk
