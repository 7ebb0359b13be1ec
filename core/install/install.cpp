#include "core/install/install.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/json_stream.hpp"
#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "core/install/manifest.hpp"
#include "platform/fileio.hpp"
#include "platform/open_file.hpp"
#include "platform/volume.hpp"

namespace sk {
namespace {

[[nodiscard]] std::expected<std::string, std::error_code> sha256_fd(int fd) {
    Sha256 h;
    std::array<char, 65536> buf;
    for (;;) {
        auto n = read_some(fd, buf.data(), buf.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        h.update(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(buf.data()), *n));
    }
    return h.finish_hex();
}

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
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return parse_installed(*bytes);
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

Path installed_build_dir(const Path& install_dir, const Installed& rec) {
    return install_dir / kVersionsDir / rec.dir;
}

[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const Path& target,
                                                                     std::string_view bytes) {
    Path tmp = target;
    tmp.replace_extension("json.tmp");
    auto replaced = replace_file(target, tmp, bytes);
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
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec);
    }
    (void)remove_file(target);
    if (hard_link(source, target)) return {};
    // No link across volumes or on a file system without links: a copy.
    return copy_regular_file(source, target);
}

namespace {

bool regular_of_size(const std::expected<FileInfo, std::error_code>& info, uint64_t size) {
    return info && info->is_regular && info->size == size;
}

}  // namespace

bool file_has_size(const Path& path, uint64_t size) {
    return regular_of_size(file_info(path, false), size);
}

BuildFiles::BuildFiles(const Path& build_dir) : dir_(hold_folder(build_dir).value_or(UniqueFd())) {}

bool BuildFiles::has_size(const std::string& relative, uint64_t size) {
    if (!dir_) return false;
    int at = dir_.get();
    const char* name = relative.c_str();
    if (auto slash = relative.rfind('/'); slash != std::string::npos) {
        std::string_view sub(relative.data(), slash);
        if (!sub_known_ || sub != sub_name_) {
            sub_name_.assign(sub);
            sub_ = hold_folder_in(dir_.get(), sub_name_.c_str()).value_or(UniqueFd());
            sub_known_ = true;
        }
        if (!sub_) return false;
        at = sub_.get();
        name += slash + 1;
    }
    return regular_of_size(file_info_in(at, name, false), size);
}

bool file_matches_entry(const Path& path, const FileEntry& entry) {
    if (!file_has_size(path, entry.size)) return false;
    // O_NOFOLLOW and the second look through the open descriptor: what gets hashed is the
    // regular file that was measured, not a link swapped in meanwhile.
    auto f = open_for_reading(path, OpenOptions{.no_links = true, .no_wait = true});
    if (!f || !f->info.is_regular || f->info.size != entry.size) return false;
    auto digest = sha256_fd(f->fd.get());
    return digest && digest_matches(*digest, entry.sha256);
}

[[nodiscard]] std::expected<std::string, std::error_code> sha256_file(const Path& path) {
    auto f = open_for_reading(path, OpenOptions{});
    if (!f) return std::unexpected(f.error());
    if (f->info.is_dir) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    return sha256_fd(f->fd.get());
}

std::string new_build_error(const std::error_code& err) {
    return fmt::format("nao foi possivel instalar a build nova ({}). A versao instalada nao foi alterada.",
                       sys_error_text(err.value()));
}

void make_runnable(const Path& file) {
    auto info = file_info(file, false);
    if (!info || !info->is_regular) return;
    // Whoever may read it may run it.
    uint32_t want = info->mode | ((info->mode & 0444) >> 2);
    if (want != info->mode) (void)set_mode(file, want);
}

}  // namespace sk
