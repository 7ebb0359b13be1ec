// Headless update, repair and launch commands.
#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/cli/cli_commands.hpp"
#include "core/install/install_owner.hpp"
#include "core/install/manifest.hpp"
#include "core/install/running_game.hpp"
#include "core/install/signed_release.hpp"
#include "core/install/update.hpp"
#include "core/play/play.hpp"

namespace sk {

void print_progress_line(std::string& last_key, const ProgressEvent& e) {
    // The key joins phase, file and finished count, so events that differ only in other fields
    // print one line between them.
    std::string key = fmt::format("{}|{}|{}", e.phase, e.file, e.files_done);
    // Verification events return before last_key changes, so they neither print nor disturb the
    // dedup of the events around them.
    if (key == last_key || e.phase == "verificando") return;
    last_key = std::move(key);
    // A command-line line keeps its keys in byte order, as every object it prints.
    Json line(progress_event_payload(e));
    line["event"] = "progress";
    write_stdout(dump_compact(line) + "\n");
}

[[nodiscard]] CliResult cli_update(CliRun& run, bool repair) {
    CoreState& core = run.core;
    // The update is refused while the game runs, and the install folder is checked before the
    // release is fetched.
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("Feche o jogo antes de atualizar (processo {}).", *pid));
    if (auto mine = check_players_install(core.config.install_dir); !mine)
        return std::unexpected(mine.error());
    auto release = fetch_release(core, trimmed_release_key());
    if (!release) return std::unexpected(release.error());
    if (!release->manifest) return std::unexpected("Nenhuma build publicada no servidor.");

    uint64_t parallel = core.config.download_parallel;
    // A parallel setting of 0 becomes 1 and anything above 8 is capped, so 12 gives 8.
    UpdateOptions options{.free_override = std::nullopt,
                          .parallel = std::clamp<uint64_t>(parallel == 0 ? 1 : parallel, 1, 8),
                          .limit_kbps = core.config.download_limit_kbps,
                          .repair = repair,
                          .data_dir = core.data_dir};
    std::string last_key;
    // Progress lines go straight to standard output through print_progress_line, not through
    // run.out; core.cancel_flag is handed to the update as well.
    auto report = update_install(core.config.install_dir, *release->manifest, options, core.cancel_flag,
                                 [&last_key](const ProgressEvent& e) { print_progress_line(last_key, e); });
    if (!report) return std::unexpected(report.error());
    run.emit(Json{{"event", repair ? "repair" : "update"}, {"report", update_report_to_json(*report)}});
    return {};
}

[[nodiscard]] CliResult cli_launch(CliRun& run) {
    // One attempt: the command line makes no DirectX 11 second attempt and diagnoses no exit.
    auto game = launch_game(run.core);
    if (!game) return std::unexpected(game.error());
    run.emit(Json{{"code_delivered", true}, {"event", "launched"}, {"pid", game->pid}});
    // Without --wait the command returns right after the launch; with it, it blocks until the game
    // exits.
    if (!run.wait) {
        run.emit(Json{{"event", "launch_done"}});
        return {};  // the game keeps running; only our hold on it ends
    }
    auto exit_code = game->process.wait();
    // An exit code that the wait cannot report is printed as -1.
    run.emit(Json{{"event", "game_exit"}, {"exit_code", exit_code.value_or(-1)}});
    return {};
}

}  // namespace sk
