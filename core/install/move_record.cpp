/*
 * Keeps the move record as compact JSON holding the three paths. Writing replaces the file whole
 * through a ".tmp" name, and removing also flushes the data folder. At start-up the record is read
 * to decide whether the settings must be pointed at the moved folder. A record that cannot be read
 * is simply removed.
 */
#include "core/install/move_record.hpp"

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// 64 KiB: far more than three paths need, so a larger file is not read as a record.
constexpr size_t kMaxRecordBytes = 64u << 10;

[[nodiscard]] std::optional<MoveRecord> read_move_record(const Path& file) {
    auto text = read_file(file, kMaxRecordBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto value = parse_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    MoveRecord record;
    // A missing, non-string or empty field makes the whole record unreadable, which leads only to
    // its removal.
    for (auto [key, field] : {std::pair{"from", &record.from}, std::pair{"to", &record.to},
                              std::pair{"settings", &record.settings}}) {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            return std::nullopt;
        *field = Path(it->get<std::string>());
    }
    return record;
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> write_move_record(const Path& data_dir,
                                                                 const MoveRecord& record) {
    const Path file = data_dir / kMoveRecordFile;
    // A name that is not Unicode text cannot be written down faithfully.
    for (const Path* p : {&record.from, &record.to, &record.settings})
        if (!is_valid_utf8(p->string())) return std::unexpected(path_error(file, EILSEQ));
    Json j{
        {"from", record.from.string()}, {"to", record.to.string()}, {"settings", record.settings.string()}};
    Path temp = file;
    temp += ".tmp";
    if (auto r = replace_file(file, temp, dump_compact(j)); !r)
        return std::unexpected(path_error(r.error().path, r.error().code));
    return {};
}

void remove_move_record(const Path& data_dir) {
    // The folder is flushed only after a removal, so the removal itself reaches the disk.
    if (remove_file(data_dir / kMoveRecordFile)) (void)flush_dir(data_dir);
}

bool finish_interrupted_move(Config& config, const Path& data_dir, const Path& settings_path) {
    const Path file = data_dir / kMoveRecordFile;
    if (!path_exists_nofollow(file)) return false;
    auto record = read_move_record(file);
    // A record naming another settings file belongs to that file and is left in place.
    if (record && record->settings != settings_path) return false;
    bool changed = false;
    // For example: the settings still name /old, /new holds an installed game, and /old no longer
    // does; so the rename happened and the save did not.
    if (record && config.install_dir == record->from && read_installed(record->to) &&
        !read_installed(record->from)) {
        Config updated = config;
        updated.install_dir = record->to;
        updated.install_dir_chosen = true;
        // Kept for the next start when the settings cannot be saved now.
        if (!save_config(updated, settings_path)) return false;
        config = std::move(updated);
        changed = true;
    }
    // Also reached when the record is unreadable or the rename never happened.
    remove_move_record(data_dir);
    return changed;
}

}  // namespace sk
