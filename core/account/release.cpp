/*
 * Reads the backend's release description into a ReleaseInfo, from raw text or an already parsed
 * document, and fetches it from /launcher/release. The shape tables give each field's name, kind
 * and whether it is required, and read_record walks the source against kReleaseShape, handing each
 * value to a target by its index in those tables. For the nested current and launcher records it
 * asks ReleaseTarget for a fresh child target, fills it, then reports through child_done whether
 * the record read cleanly; only then is the build moved into the result.
 */
#include "core/account/release.hpp"

#include "core/base/json_stream.hpp"

namespace sk {
namespace {

// The targets below pick fields by their position in this array, so reordering it without changing
// CurrentTarget's indices would put values in the wrong members.
constexpr FieldShape kCurrentFields[] = {
    {.name = "version", .kind = FieldKind::text, .required = true},
    {.name = "manifest", .kind = FieldKind::text, .required = true},
    {.name = "signature", .kind = FieldKind::text, .required = true},
    {.name = "key_id", .kind = FieldKind::text},
    {.name = "total_bytes", .kind = FieldKind::u64},
    {.name = "files", .kind = FieldKind::u64},
};
// The minimum of 3 equals the three required fields at the front of the list.
constexpr RecordShape kCurrentShape{.what = "current", .min_array = 3, .fields = kCurrentFields};

constexpr FieldShape kLauncherFields[] = {
    {.name = "version", .kind = FieldKind::text, .required = true},
    {.name = "manifest", .kind = FieldKind::text, .required = true},
    {.name = "signature", .kind = FieldKind::text, .required = true},
};
constexpr RecordShape kLauncherShape{.what = "launcher", .min_array = 3, .fields = kLauncherFields};

constexpr FieldShape kReleaseFields[] = {
    {.name = "min_version", .kind = FieldKind::text, .required = true},
    {.name = "current", .kind = FieldKind::opt_record, .child = &kCurrentShape},
    {.name = "launcher", .kind = FieldKind::opt_record, .child = &kLauncherShape},
};
// The minimum of 2 covers min_version and current; launcher may be left out.
constexpr RecordShape kReleaseShape{.what = "release", .min_array = 2, .fields = kReleaseFields};

// The three text fields both builds start with. The manifest text is moved out of the reader's
// buffer: it is the one large value, and copying it would hold it twice.
template <class Build>
void put_build_text(Build& b, size_t field, std::string& v) {
    // Indices 0 to 2 are version, manifest and signature in both the current and launcher shapes,
    // which lets one helper serve both builds.
    if (field == 0)
        b.version = v;
    else if (field == 1)
        b.manifest = std::move(v);
    else if (field == 2)
        b.signature = v;
}

class CurrentTarget final : public RecordTarget {
  public:
    CurrentBuild build;

    void text(size_t field, std::string& v) override {
        // Index 3, key_id, exists only in the current shape; every other index goes to the shared
        // helper.
        if (field == 3)
            build.key_id = v;
        else
            put_build_text(build, field, v);
    }
    void number(size_t field, uint64_t v) override {
        if (field == 4)
            build.total_bytes = v;
        else if (field == 5)
            build.files = v;
    }
};

class LauncherTarget final : public RecordTarget {
  public:
    LauncherBuild build;

    void text(size_t field, std::string& v) override { put_build_text(build, field, v); }
};

class ReleaseTarget final : public RecordTarget {
  public:
    ReleaseInfo info;

    void text(size_t field, std::string& v) override {
        if (field == 0) info.min_version = v;
    }
    RecordTarget& child(size_t field) override {
        // Assigning a fresh target before returning it means a repeated record never starts from
        // an earlier one's values.
        if (field == 1) return current_ = CurrentTarget{};
        return launcher_ = LauncherTarget{};
    }
    void child_done(size_t field, bool ok) override {
        // A record that failed to read leaves the result's field as it was, so half-read builds
        // never reach the caller.
        if (!ok) return;
        if (field == 1)
            info.current = std::move(current_.build);
        else
            info.launcher = std::move(launcher_.build);
    }

  private:
    CurrentTarget current_;
    LauncherTarget launcher_;
};

template <class Source>
[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release(const Source& source) {
    ReleaseTarget target;
    // The reader's error text is passed on unchanged.
    if (auto read = read_record(source, kReleaseShape, target); !read) return std::unexpected(read.error());
    return std::move(target.info);
}

}  // namespace

[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(std::string_view text) {
    return read_release(text);
}

[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc) {
    return read_release(doc);
}

[[nodiscard]] std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api) {
    // Read in place from the answer's text: the manifests inside it are moved into place, never
    // copied.
    auto body = api_request_text(api, "GET", "/launcher/release", std::nullopt, std::nullopt);
    if (!body) return std::unexpected(body.error());
    // An answer with no body is read as the text null, leaving the verdict to the same reader as
    // any other answer.
    auto info = read_release_info(*body ? std::string_view(**body) : std::string_view("null"));
    // A body that does not read as a release is reported as a network error, prefixed with a
    // message in the player's language.
    if (!info) return std::unexpected(ApiError::network("resposta ilegivel: " + info.error()));
    return std::move(*info);
}

}  // namespace sk
