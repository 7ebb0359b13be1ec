/*
 * Turns the backend's release document into ReleaseInfo and, through fetch_release, verifies the
 * published game build's manifest against a key. read_release_info splits the top record into
 * three fields. read_current and read_launcher then read their nested records the same way, and
 * each returns none when its field is absent or null. get_release_info requests the document from
 * the API and wraps any reading error. fetch_release keeps only the minimum version and the
 * verified current build.
 */
#include "core/src/release.hpp"

#include <array>

#include "core/src/json_record.hpp"
#include "core/src/text.hpp"

namespace sk {
namespace {

// The order here fixes the indexes used below: (*f)[0] is min_version, [1] is current and [2] is
// launcher.
constexpr std::array<std::string_view, 3> kReleaseFields = {"min_version", "current", "launcher"};
constexpr std::array<std::string_view, 6> kCurrentFields = {"version", "manifest",    "signature",
                                                            "key_id",  "total_bytes", "files"};
constexpr std::array<std::string_view, 3> kLauncherFields = {"version", "manifest", "signature"};

[[nodiscard]] std::expected<std::optional<CurrentBuild>, std::string> read_current(const JsonDoc& doc,
                                                                                   const Json* v) {
    // A missing field and an explicit null both mean that no build of this kind is published.
    if (!v || v->is_null()) return std::nullopt;
    auto f = record_fields(doc, "/current", *v, kCurrentFields, 3, "current");
    if (!f) return std::unexpected(f.error());
    CurrentBuild b;
    // key_id, total_bytes and files fall back to "", 0 and 0 when absent, while version, manifest
    // and signature have no default. Every field is read before result() is checked, and a failed
    // read surfaces as the error returned below.
    auto read = FieldReads()
                    .into(b.version, field_text((*f)[0], "version"))
                    .into(b.manifest, field_text((*f)[1], "manifest"))
                    .into(b.signature, field_text((*f)[2], "signature"))
                    .into(b.key_id, field_text_or((*f)[3], "key_id", ""))
                    .into(b.total_bytes, field_u64_or((*f)[4], "total_bytes", 0))
                    .into(b.files, field_u64_or((*f)[5], "files", 0))
                    .result();
    if (!read) return std::unexpected(read.error());
    return b;
}

[[nodiscard]] std::expected<std::optional<LauncherBuild>, std::string> read_launcher(const JsonDoc& doc,
                                                                                     const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    auto f = record_fields(doc, "/launcher", *v, kLauncherFields, 3, "launcher");
    if (!f) return std::unexpected(f.error());
    LauncherBuild b;
    auto read = FieldReads()
                    .into(b.version, field_text((*f)[0], "version"))
                    .into(b.manifest, field_text((*f)[1], "manifest"))
                    .into(b.signature, field_text((*f)[2], "signature"))
                    .result();
    if (!read) return std::unexpected(read.error());
    return b;
}

}  // namespace

[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc) {
    auto f = record_fields(doc, "", doc.value, kReleaseFields, 2, "release");
    if (!f) return std::unexpected(f.error());
    ReleaseInfo info;
    auto min_version = field_text((*f)[0], "min_version");
    if (!min_version) return std::unexpected(min_version.error());
    info.min_version = std::move(*min_version);
    // current is read before launcher, so when both are malformed the error is about current. info
    // gets them only after both succeed.
    auto current = read_current(doc, (*f)[1]);
    if (!current) return std::unexpected(current.error());
    auto launcher = read_launcher(doc, (*f)[2]);
    if (!launcher) return std::unexpected(launcher.error());
    info.current = std::move(*current);
    info.launcher = std::move(*launcher);
    return info;
}

[[nodiscard]] std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api) {
    auto doc = api_request(api, "GET", "/launcher/release", std::nullopt, std::nullopt);
    if (!doc) return std::unexpected(doc.error());
    auto info = read_release_info(*doc);
    // A document that arrives but cannot be read becomes a network error carrying the reader's
    // message, so callers handle it like a failed request.
    if (!info) return std::unexpected(ApiError::network("resposta ilegivel: " + info.error()));
    return std::move(*info);
}

[[nodiscard]] std::expected<SignedRelease, std::string> fetch_release(const ApiClient& api,
                                                                      std::string_view key_text) {
    auto info = get_release_info(api);
    if (!info) return std::unexpected(api_error_text(info.error()));
    SignedRelease rel{info->min_version, std::nullopt};
    // A release without a game build is not an error: it carries the minimum version and no
    // manifest.
    if (!info->current) return rel;
    // The current build's manifest text and signature are checked against key_text, and a failed
    // check fails the whole fetch.
    auto manifest = verify_manifest(info->current->manifest, info->current->signature, key_text);
    if (!manifest) return std::unexpected(manifest.error());
    rel.manifest = std::move(*manifest);
    return rel;
}

std::string trimmed_release_key() {
    // White space around the key text is removed, and the result is copied into an owned string.
    return std::string(trim(release_key_text()));
}

}  // namespace sk
