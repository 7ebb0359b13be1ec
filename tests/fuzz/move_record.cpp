// The folder move's record move.json in the data folder, finished at start-up. In the record,
// "@/" stands for the target's scratch folder, which holds "from" (an install folder that no
// longer holds the game), "to" (one that does) and the settings file "settings.json", so a
// record naming them reaches the path that repoints the settings. The record must be gone
// afterwards unless it belongs to another settings file, and repointed settings must be what was
// saved.
#include <cstdint>
#include <string>

#include "core/account/config.hpp"
#include "core/base/json.hpp"
#include "core/install/install.hpp"
#include "core/install/move_record.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::move_record {

void init() {
    std::filesystem::create_directories(scratch() / "data");
    std::filesystem::create_directories(scratch() / "from");
    std::filesystem::create_directories(scratch() / "to");
    write_bytes(scratch() / "to" / kCurrentFile, R"({"version":"1.0.0","dir":"1.0.0-abcdef","files":[]})");
}

int run(const uint8_t* data, size_t size) {
    std::string text(as_text(data, size));
    for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + 1))
        text.replace(at, 1, scratch().string());
    const Path data_dir = scratch() / "data";
    const Path settings = scratch() / "settings.json";
    std::error_code ec;
    std::filesystem::remove(settings, ec);
    write_bytes(data_dir / kMoveRecordFile, text);

    Config config;
    config.install_dir = scratch() / "from";
    const bool changed = finish_interrupted_move(config, data_dir, settings);

    const bool record_left = std::filesystem::exists(data_dir / kMoveRecordFile);
    auto record = parse_json(text);
    const bool ours = !record || !record->is_object() || !record->contains("settings") ||
                      (*record)["settings"] == Json(settings.string());
    if (ours) check(!record_left, "a finished or unusable move record is left behind");
    if (changed) {
        check(record && record->is_object() && record->contains("to") && (*record)["to"].is_string() &&
                  config.install_dir == Path((*record)["to"].get<std::string>()) && config.install_dir_chosen,
              "a finished move points elsewhere than its record's \"to\"");
        check(load_config(settings) == config, "the settings a finished move saved read otherwise");
    }
    return 0;
}

}  // namespace sk::fuzz::move_record
