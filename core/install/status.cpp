#include "core/install/status.hpp"

#include "core/base/build_version.hpp"
#include "core/base/saturating.hpp"
#include "core/base/version.hpp"
#include "core/install/file_check.hpp"
#include "core/install/install.hpp"
#include "core/install/install_owner.hpp"
#include "core/install/manifest.hpp"
#include "core/install/signed_release.hpp"
#include "platform/files.hpp"

namespace sk {
[[nodiscard]] std::expected<StatusReport, std::string> compute_status(const CoreState& core) {
    const Config& cfg = core.config;
    // Another user's install is not measured against the release: the answer is whose it is. The
    // build folder is reached without following a link: a build behind one (at "versions", say) is
    // no build of this install folder, and every file is to fetch.
    auto judged = judge_install(cfg.install_dir);
    if (!judged) return std::unexpected(not_the_players_install(judged.error()));
    auto rel = fetch_release(core.api, trimmed_release_key());
    if (!rel) return std::unexpected(rel.error());
    StatusReport r;
    r.min_version = rel->min_version;
    const std::optional<Installed>& installed = judged->record;
    if (installed) r.installed = installed->version;

    bool any_fetch = false;
    if (rel->manifest) {
        const Manifest& m = *rel->manifest;
        const UniqueFd& install_dir = judged->install;
        const UniqueFd& build_dir = judged->folders.build;
        // A file that is not ours alone (a hard link to a file outside, another user's file) is
        // never a good file: the update fetches it afresh.
        const OwnFiles own(build_dir.get(), install_dir.get());
        // Another version's files are judged by their digests, computed on the hashing threads.
        // The same version's: one metadata query per file (a link is never a good file).
        std::optional<OrderedChecks> digests;
        std::optional<BuildFiles> same_version;
        if (build_dir && installed->version != m.version)
            digests.emplace(m.files.size(),
                            [&](size_t i) { return file_matches_entry_below(own, m.files[i]); });
        else if (build_dir)
            same_version.emplace(own);
        for (size_t i = 0; i < m.files.size(); ++i) {
            const FileEntry& e = m.files[i];
            r.install_bytes = saturating_add(r.install_bytes, e.size);
            bool serves = digests ? digests->get(i) : same_version && same_version->has_size(e.path, e.size);
            if (serves) continue;
            any_fetch = true;
            ++r.files_to_download;
            r.download_bytes = saturating_add(r.download_bytes, expected_object_bytes(e));
        }
        r.available = m.version;
        r.needs_update = any_fetch || !installed || installed->version != m.version;
    }

    if (cfg.game.use_installed_build) {
        r.uses_installed_build = true;
        if (rel->manifest)
            r.client_version = rel->manifest->version;
        else if (installed)
            r.client_version = installed->version;
    } else {
        r.uses_installed_build = false;
        r.client_version = read_build_version(Path(cfg.game.exe)).value_or(cfg.game.client_version);
    }
    r.below_minimum = !r.client_version.empty() && compare_versions(r.client_version, r.min_version) < 0;
    return r;
}

Json status_report_to_json(const StatusReport& r) {
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"installed", text_or_null(r.installed)},
                {"available", text_or_null(r.available)},
                {"min_version", r.min_version},
                {"needs_update", r.needs_update},
                {"download_bytes", r.download_bytes},
                {"install_bytes", r.install_bytes},
                {"files_to_download", r.files_to_download},
                {"uses_installed_build", r.uses_installed_build},
                {"client_version", r.client_version},
                {"below_minimum", r.below_minimum}};
}

}  // namespace sk
