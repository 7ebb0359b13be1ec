#include "release.hpp"

#include <array>

#include "json_record.hpp"

namespace sk {
namespace {

constexpr std::array<std::string_view, 3> kReleaseFields = {"min_version", "current", "launcher"};
constexpr std::array<std::string_view, 6> kCurrentFields = {"version", "manifest", "signature", "key_id",
                                                            "total_bytes", "files"};
constexpr std::array<std::string_view, 3> kLauncherFields = {"version", "manifest", "signature"};

// Unwraps a field reader's answer into `out`, or leaves the error in `err`.
template <class T>
bool take(std::expected<T, std::string>&& r, T& out, std::string& err) {
    if (!r) {
        err = r.error();
        return false;
    }
    out = std::move(*r);
    return true;
}

std::expected<std::optional<CurrentBuild>, std::string> read_current(const JsonDoc& doc, const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    auto f = record_fields(doc, "/current", *v, kCurrentFields, 3, "current");
    if (!f) return std::unexpected(f.error());
    CurrentBuild b;
    std::string err;
    if (!take(field_text((*f)[0], "version"), b.version, err) || !take(field_text((*f)[1], "manifest"), b.manifest, err) ||
        !take(field_text((*f)[2], "signature"), b.signature, err) ||
        !take(field_text_or((*f)[3], "key_id", ""), b.key_id, err) ||
        !take(field_u64_or((*f)[4], "total_bytes", 0), b.total_bytes, err) ||
        !take(field_u64_or((*f)[5], "files", 0), b.files, err))
        return std::unexpected(err);
    return b;
}

std::expected<std::optional<LauncherBuild>, std::string> read_launcher(const JsonDoc& doc, const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    auto f = record_fields(doc, "/launcher", *v, kLauncherFields, 3, "launcher");
    if (!f) return std::unexpected(f.error());
    LauncherBuild b;
    std::string err;
    if (!take(field_text((*f)[0], "version"), b.version, err) || !take(field_text((*f)[1], "manifest"), b.manifest, err) ||
        !take(field_text((*f)[2], "signature"), b.signature, err))
        return std::unexpected(err);
    return b;
}

}  // namespace

std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc) {
    auto f = record_fields(doc, "", doc.value, kReleaseFields, 2, "release");
    if (!f) return std::unexpected(f.error());
    ReleaseInfo info;
    std::string err;
    if (!take(field_text((*f)[0], "min_version"), info.min_version, err)) return std::unexpected(err);
    auto current = read_current(doc, (*f)[1]);
    if (!current) return std::unexpected(current.error());
    auto launcher = read_launcher(doc, (*f)[2]);
    if (!launcher) return std::unexpected(launcher.error());
    info.current = std::move(*current);
    info.launcher = std::move(*launcher);
    return info;
}

std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api) {
    auto doc = api_request(api, "GET", "/launcher/release", std::nullopt, std::nullopt);
    if (!doc) return std::unexpected(doc.error());
    auto info = read_release_info(*doc);
    if (!info) return std::unexpected(ApiError::network("resposta ilegivel: " + info.error()));
    return std::move(*info);
}

}  // namespace sk
