#include "release.hpp"

#include <fmt/format.h>

namespace sk {
namespace {

struct Field {
    const char* key;
    bool required;
};

// Walks a record in its object or array form. `read(index, value)` reads one field; the answer is
// the first problem found.
template <size_t N, class F>
std::expected<void, std::string> read_record(const JsonDoc& doc, const std::string& pointer, const Json& v,
                                             const Field (&fields)[N], size_t min_array, F&& read) {
    if (v.is_object()) {
        for (size_t i = 0; i < N; ++i) {
            if (doc.has_duplicate(pointer, fields[i].key))
                return std::unexpected(fmt::format("duplicate field `{}`", fields[i].key));
            auto it = v.find(fields[i].key);
            if (it == v.end()) {
                if (fields[i].required) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
                continue;
            }
            if (auto r = read(i, *it); !r) return r;
        }
        return {};
    }
    if (v.is_array()) {
        if (v.size() < min_array || v.size() > N)
            return std::unexpected(fmt::format("invalid length {}, expected {} to {} elements", v.size(), min_array, N));
        for (size_t i = 0; i < v.size(); ++i)
            if (auto r = read(i, v[i]); !r) return r;
        return {};
    }
    return std::unexpected(fmt::format("invalid type at {}", pointer.empty() ? "/" : pointer));
}

std::expected<void, std::string> text(const Json& v, const char* key, std::string& out) {
    if (!v.is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
    out = v.get<std::string>();
    return {};
}

std::expected<void, std::string> count(const Json& v, const char* key, uint64_t& out) {
    if (!v.is_number_unsigned()) return std::unexpected(fmt::format("`{}` is not a whole number", key));
    out = v.get<uint64_t>();
    return {};
}

constexpr Field kCurrentFields[] = {{"version", true}, {"manifest", true}, {"signature", true},
                                    {"key_id", false}, {"total_bytes", false}, {"files", false}};
constexpr Field kLauncherFields[] = {{"version", true}, {"manifest", true}, {"signature", true}};
constexpr Field kReleaseFields[] = {{"min_version", true}, {"current", false}, {"launcher", false}};

std::expected<std::optional<CurrentBuild>, std::string> read_current(const JsonDoc& doc, const Json& v) {
    if (v.is_null()) return std::nullopt;
    CurrentBuild b;
    auto r = read_record(doc, "/current", v, kCurrentFields, 3, [&](size_t i, const Json& x) {
        switch (i) {
            case 0: return text(x, "version", b.version);
            case 1: return text(x, "manifest", b.manifest);
            case 2: return text(x, "signature", b.signature);
            case 3: return text(x, "key_id", b.key_id);
            case 4: return count(x, "total_bytes", b.total_bytes);
            default: return count(x, "files", b.files);
        }
    });
    if (!r) return std::unexpected(r.error());
    return b;
}

std::expected<std::optional<LauncherBuild>, std::string> read_launcher(const JsonDoc& doc, const Json& v) {
    if (v.is_null()) return std::nullopt;
    LauncherBuild b;
    auto r = read_record(doc, "/launcher", v, kLauncherFields, 3, [&](size_t i, const Json& x) {
        switch (i) {
            case 0: return text(x, "version", b.version);
            case 1: return text(x, "manifest", b.manifest);
            default: return text(x, "signature", b.signature);
        }
    });
    if (!r) return std::unexpected(r.error());
    return b;
}

}  // namespace

std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc) {
    ReleaseInfo info;
    auto r = read_record(doc, "", doc.value, kReleaseFields, 2, [&](size_t i, const Json& x) -> std::expected<void, std::string> {
        if (i == 0) return text(x, "min_version", info.min_version);
        if (i == 1) {
            auto c = read_current(doc, x);
            if (!c) return std::unexpected(c.error());
            info.current = std::move(*c);
            return {};
        }
        auto l = read_launcher(doc, x);
        if (!l) return std::unexpected(l.error());
        info.launcher = std::move(*l);
        return {};
    });
    if (!r) return std::unexpected(r.error());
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
