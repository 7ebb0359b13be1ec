/*
 * Admits a release manifest only when it is signed by the release key and its contents pass every
 * check. verify_manifest decodes the Base64 key and signature, checks that the key decodes as an
 * Edwards point, and verifies the detached signature over the exact manifest bytes with libsodium.
 * Only then does it parse the text through read_record, whose shape tables map each field's index
 * to a setter in ManifestTarget or EntryTarget. The parsed entries are then checked one by one,
 * and for name clashes, against one LowerPaths index of lower-cased paths. manifest_to_json writes
 * the manifest back with its keys in a fixed order.
 */
#include "core/install/manifest.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "core/base/json_stream.hpp"
#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/net/api.hpp"

#ifndef SK_RELEASE_KEY
#error "SK_RELEASE_KEY must name the release public key"
#endif

namespace sk {
namespace {

constexpr std::string_view kSignatureRefused = "ASSINATURA DO MANIFESTO NAO CONFERE: a build foi recusada";

// Standard Base64 with "=" padding required, no white space inside and no stray bits.
[[nodiscard]] std::optional<std::string> decode_base64_strict(std::string_view text) {
    // The buffer is as long as the text, which is never shorter than what it decodes to; len
    // receives the real decoded length.
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    ensure_sodium();
    // A nonzero return or a stop before the last character refuses the text; the null ignore set
    // means no character is skipped, so white space anywhere inside fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Frees the context on every return path of is_edwards_point, including the early ones.
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// RFC 8032 point decoding, as a yes/no: y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) solvable,
// with x = 0 refused when the sign bit asks for a negative x. Small order is not judged here:
// the signature check refuses such keys.
bool is_edwards_point(std::string_view key) {
    std::array<unsigned char, 32> be{};
    // The key is little-endian; reversing it gives the big-endian bytes BN_bin2bn reads, and the
    // top bit of the last key byte, x's sign, then sits in be[0]. For example, a last key byte of
    // 0x85 gives sign true and be[0] 0x05.
    for (size_t i = 0; i < 32; ++i) be[i] = static_cast<unsigned char>(key[31 - i]);
    bool sign = (be[0] & 0x80) != 0;
    be[0] &= 0x7F;

    std::unique_ptr<BN_CTX, BnCtxFree> owner(BN_CTX_new());
    BN_CTX* ctx = owner.get();
    if (!ctx) return false;
    // Every value comes from the context and is released by BN_CTX_end below; a failed BN_CTX_get
    // makes all later ones fail too, so checking e alone covers them all.
    BN_CTX_start(ctx);
    BIGNUM* p = BN_CTX_get(ctx);
    BIGNUM* y = BN_CTX_get(ctx);
    BIGNUM* d = BN_CTX_get(ctx);
    BIGNUM* a = BN_CTX_get(ctx);
    BIGNUM* y2 = BN_CTX_get(ctx);
    BIGNUM* u = BN_CTX_get(ctx);
    BIGNUM* v = BN_CTX_get(ctx);
    BIGNUM* e = BN_CTX_get(ctx);
    bool ok = false;
    auto run = [&]() -> bool {
        if (!e) return false;
        // p = 2^255 - 19; d = -121665 / 121666 mod p.
        BN_zero(p);
        if (!BN_set_bit(p, 255) || !BN_sub_word(p, 19)) return false;
        if (!BN_bin2bn(be.data(), static_cast<int>(be.size()), y)) return false;
        // A y of p or more is refused rather than reduced, so each point has one accepted
        // encoding.
        if (BN_cmp(y, p) >= 0) return false;
        if (!BN_set_word(a, 121666) || !BN_mod_inverse(d, a, p, ctx)) return false;
        // d ends as p minus 121665 times the inverse of 121666, the curve constant; a is only
        // scratch here.
        if (!BN_set_word(a, 121665) || !BN_mod_mul(d, d, a, p, ctx) || !BN_sub(d, p, d)) return false;
        if (!BN_mod_sqr(y2, y, p, ctx)) return false;
        // a now holds 1, so u = y^2 - 1 and v = d y^2 + 1, both mod p.
        if (!BN_one(a) || !BN_mod_sub(u, y2, a, p, ctx)) return false;
        if (!BN_mod_mul(v, d, y2, p, ctx) || !BN_mod_add(v, v, a, p, ctx)) return false;
        // u of zero means x is zero, and a zero x has no negative form, so it passes only with the
        // sign bit clear.
        if (BN_is_zero(u)) return !sign;
        // Euler's criterion on u / v.
        if (!BN_mod_inverse(v, v, p, ctx) || !BN_mod_mul(u, u, v, p, ctx)) return false;
        // e = (p - 1) / 2; u/v raised to e is 1 exactly when u/v is a nonzero square mod p, that
        // is, when an x exists.
        if (!BN_sub(e, p, a) || !BN_rshift1(e, e) || !BN_mod_exp(u, u, e, p, ctx)) return false;
        return BN_is_one(u);
    };
    // The result is kept so BN_CTX_end runs whichever way run returned.
    ok = run();
    BN_CTX_end(ctx);
    return ok;
}

bool is_hex_digest(std::string_view s) {
    // Exactly 64 hex digits, in either case; object_name lower-cases them later.
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The order of these fields gives the indices EntryTarget switches on: path 0, size 1, sha256 2,
// object 3, z 4, zsize 5.
constexpr FieldShape kEntryFields[] = {
    {.name = "path", .kind = FieldKind::text, .required = true},
    {.name = "size", .kind = FieldKind::u64, .required = true},
    {.name = "sha256", .kind = FieldKind::text, .required = true},
    {.name = "object", .kind = FieldKind::opt_text},
    {.name = "z", .kind = FieldKind::opt_text},
    {.name = "zsize", .kind = FieldKind::opt_u64},
};
constexpr RecordShape kEntryShape{.what = "struct FileEntry", .min_array = 3, .fields = kEntryFields};

// The order gives ManifestTarget's indices, format 0 through files 7; format is capped at
// UINT32_MAX, so the cast to uint32_t keeps its value.
constexpr FieldShape kManifestFields[] = {
    {.name = "format", .kind = FieldKind::u64, .required = true, .max = UINT32_MAX, .max_name = "u32"},
    {.name = "version", .kind = FieldKind::text, .required = true},
    {.name = "channel", .kind = FieldKind::text},
    {.name = "base_url", .kind = FieldKind::text, .required = true},
    {.name = "executable", .kind = FieldKind::opt_text},
    {.name = "total_bytes", .kind = FieldKind::u64},
    {.name = "download_bytes", .kind = FieldKind::u64},
    {.name = "files", .kind = FieldKind::records, .required = true, .child = &kEntryShape},
};
constexpr RecordShape kManifestShape{.what = "struct Manifest", .min_array = 8, .fields = kManifestFields};

// One entry at a time: each is typed as it is read and moved into the list once it ended well.
class EntryTarget final : public RecordTarget {
  public:
    // Reset by ManifestTarget::child before each record, then moved out when the record ends well.
    FileEntry entry;

    // Copied, not moved: the reader's buffer is larger than most values, and it is reused.
    void text(size_t field, std::string& v) override {
        // Indices 1 and 5 are numbers and reach number() instead; any other index is ignored.
        switch (field) {
            case 0:
                entry.path = v;
                break;
            case 2:
                entry.sha256 = v;
                break;
            case 3:
                entry.object = v;
                break;
            case 4:
                entry.z = v;
                break;
        }
    }
    void number(size_t field, uint64_t v) override {
        if (field == 1)
            entry.size = v;
        else if (field == 5)
            entry.zsize = v;
    }
};

class ManifestTarget final : public RecordTarget {
  public:
    explicit ManifestTarget(Manifest& m) : m_(m) {}

    void text(size_t field, std::string& v) override {
        switch (field) {
            case 1:
                m_.version = v;
                break;
            case 2:
                m_.channel = v;
                break;
            case 3:
                m_.base_url = v;
                break;
            case 4:
                m_.executable = v;
                break;
        }
    }
    void number(size_t field, uint64_t v) override {
        if (field == 0)
            m_.format = static_cast<uint32_t>(v);
        else if (field == 5)
            m_.total_bytes = v;
        else if (field == 6)
            m_.download_bytes = v;
    }
    RecordTarget& child(size_t) override {
        // Starting from an empty entry keeps an optional field such as z from carrying over from
        // the entry before.
        entry_.entry = FileEntry{};
        return entry_;
    }
    void child_done(size_t, bool ok) override {
        // An entry the reader did not finish well is dropped, not kept half-filled.
        if (ok) m_.files.push_back(std::move(entry_.entry));
    }

  private:
    // Refers to the Manifest owned by parse_manifest, which outlives this target.
    Manifest& m_;
    EntryTarget entry_;
};

}  // namespace

std::string release_key_text() {
    // The key comes from the build; verify_manifest trims the key text before decoding it, so the
    // added newline does no harm.
    return SK_RELEASE_KEY "\n";
}

// text_ holds every lowered path back to back, and starts_ holds offsets with a leading 0: paths
// "A" and "bc" give text_ "abc" and starts_ {0, 1, 3}.
LowerPaths::LowerPaths(const std::vector<FileEntry>& files) : starts_(files.size() + 1, 0) {
    for (size_t i = 0; i < files.size(); ++i) {
        append_unicode_lower(text_, files[i].path);
        starts_[i + 1] = text_.size();
    }
    // Entries by lowered path, and by list order among equal paths: the first of a run is the
    // entry a lookup finds, the others repeat it.
    order_.resize(files.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // A stable sort keeps list order among equal lowered paths, so the earliest entry heads each
    // run.
    std::stable_sort(order_.begin(), order_.end(),
                     [this](size_t a, size_t b) { return lower(a) < lower(b); });
    repeats_.assign(files.size(), false);
    // Marks every entry after the first of a run: with "Game.exe" at index 0 and "game.exe" at
    // index 4, order_ holds 0 then 4, and repeats_[4] becomes true.
    for (size_t k = 1; k < order_.size(); ++k)
        if (lower(order_[k]) == lower(order_[k - 1])) repeats_[order_[k]] = true;
}

std::string_view LowerPaths::lower(size_t index) const {
    return std::string_view(text_).substr(starts_[index], starts_[index + 1] - starts_[index]);
}

// The name must already be lowered; a binary search over order_ finds the first entry of its run.
std::optional<size_t> LowerPaths::find(std::string_view name) const {
    auto it = std::lower_bound(order_.begin(), order_.end(), name,
                               [this](size_t i, std::string_view n) { return lower(i) < n; });
    if (it == order_.end() || lower(*it) != name) return std::nullopt;
    return *it;
}

std::string object_name(std::string_view sha256, std::string_view suffix) {
    std::string lower = ascii_lower(sha256);
    // A digest starting "ab" with suffix ".lzma" gives "files/ab/ab...lzma": the first two lowered
    // digits name the folder.
    return fmt::format("files/{}/{}{}", lower.substr(0, 2), lower, suffix);
}

namespace {

// How many entries the text can hold at most: one per "path" key. A key cannot occur inside a
// string value (a quote there is escaped), so this is an upper bound; an escaped key only makes
// the list grow past it. Reserving up front keeps the list from holding twice its size in spare
// room and from being copied while it grows.
size_t entry_bound(std::string_view text) {
    constexpr std::string_view key = "\"path\"";
    size_t n = 0;
    // Each search resumes after the key just found, counting every occurrence once.
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) ++n;
    return n;
}

}  // namespace

[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    Manifest m;
    // Reserving for the bound means the files vector holds its entries without reallocating as it
    // fills.
    m.files.reserve(entry_bound(text));
    ManifestTarget target(m);
    // read_record fills m through the target; its error text is passed on unchanged.
    if (auto read = read_record(text, kManifestShape, target); !read) return std::unexpected(read.error());
    return m;
}

OrderedJson manifest_to_json(const Manifest& m) {
    // OrderedJson keeps insertion order, so keys come out as written; absent optional entry fields
    // are left out, while a missing executable is written as null.
    OrderedJson files = OrderedJson::array();
    for (const auto& e : m.files) {
        OrderedJson j;
        j["path"] = e.path;
        j["size"] = e.size;
        j["sha256"] = e.sha256;
        if (e.object) j["object"] = *e.object;
        if (e.z) j["z"] = *e.z;
        if (e.zsize) j["zsize"] = *e.zsize;
        files.push_back(std::move(j));
    }
    OrderedJson j;
    j["format"] = m.format;
    j["version"] = m.version;
    j["channel"] = m.channel;
    j["base_url"] = m.base_url;
    j["executable"] = m.executable ? OrderedJson(*m.executable) : OrderedJson(nullptr);
    j["total_bytes"] = m.total_bytes;
    j["download_bytes"] = m.download_bytes;
    j["files"] = std::move(files);
    return j;
}

bool is_safe_relative_path(std::string_view path) {
    // Paths over 260 bytes are refused, as are any holding a backslash, colon or NUL; the explicit
    // length 3 is what puts NUL in the searched set.
    if (path.empty() || path.size() > 260) return false;
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos || path.starts_with('/'))
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Each slash-separated name is checked, so "a//b", a trailing slash, "." and ".." fail,
        // and so does "data/x." for its trailing dot.
        if (part.empty() || part == "." || part == ".." || part.ends_with(' ') || part.ends_with('.'))
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

[[nodiscard]] std::expected<void, std::string> check_compression_fields(uint32_t format, const FileEntry& e) {
    // Format 1 carries no compression fields at all.
    if (format == 1) {
        if (e.object || e.z || e.zsize)
            return std::unexpected(fmt::format("manifesto formato 1 com object / z / zsize: {}", e.path));
        return {};
    }
    // An uncompressed entry may name its object, but only as the digest's plain object name.
    if (!e.z) {
        if (e.zsize) return std::unexpected(fmt::format("zsize sem z no manifesto: {}", e.path));
        if (e.object && *e.object != object_name(e.sha256, ""))
            return std::unexpected(fmt::format("object invalido no manifesto: {}", e.path));
        return {};
    }
    // lzma is the only compression accepted, and it needs a nonzero zsize and the ".lzma" object
    // name.
    if (*e.z != "lzma")
        return std::unexpected(fmt::format("compactacao desconhecida no manifesto ({}): {}", *e.z, e.path));
    if (!e.zsize || *e.zsize == 0)
        return std::unexpected(fmt::format("arquivo compactado sem zsize no manifesto: {}", e.path));
    if (!e.object)
        return std::unexpected(fmt::format("arquivo compactado sem object no manifesto: {}", e.path));
    if (*e.object != object_name(e.sha256, ".lzma"))
        return std::unexpected(fmt::format("object invalido no manifesto: {}", e.path));
    return {};
}

const FileEntry* find_lzma_collision(const std::vector<FileEntry>& files, const LowerPaths& lower_paths) {
    std::string name;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].z) continue;
        // Compares the compressed entry's path plus ".lzma" against every listed path, ignoring
        // case.
        name.assign(lower_paths.lower(i)).append(".lzma");
        if (lower_paths.find(name)) return &files[i];
    }
    return nullptr;
}

[[nodiscard]] std::optional<PartCollision> find_part_collision(const std::vector<FileEntry>& files,
                                                               const LowerPaths& lower_paths) {
    std::string name;
    for (size_t i = 0; i < files.size(); ++i) {
        for (std::string_view suffix : {std::string_view(".part"), std::string_view(".lzma.part")}) {
            // ".lzma.part" is checked only for compressed entries.
            if (suffix == ".lzma.part" && !files[i].z) continue;
            name.assign(lower_paths.lower(i)).append(suffix);
            // Answers both the entry whose temporary name clashes and the listed file it would
            // overwrite.
            if (auto victim = lower_paths.find(name)) return PartCollision{&files[i], &files[*victim]};
        }
    }
    return std::nullopt;
}

bool executable_listed(const std::vector<FileEntry>& files, std::string_view executable) {
    // Compares ignoring ASCII case only, unlike the Unicode lowering in LowerPaths.
    return std::any_of(files.begin(), files.end(),
                       [&](const FileEntry& e) { return equals_ignore_ascii_case(e.path, executable); });
}

[[nodiscard]] std::expected<Manifest, std::string> verify_manifest(std::string_view manifest_text,
                                                                   std::string_view signature_text,
                                                                   std::string_view key_text) {
    // The key must be strict Base64, exactly crypto_sign_PUBLICKEYBYTES long and a valid point
    // before the signature is looked at.
    ensure_sodium();
    auto key = decode_base64_strict(trim(key_text));
    if (!key) return std::unexpected("chave publica invalida");
    if (key->size() != crypto_sign_PUBLICKEYBYTES) return std::unexpected("chave publica invalida (tamanho)");
    if (!is_edwards_point(*key)) return std::unexpected("chave publica invalida");

    auto sig = decode_base64_strict(trim(signature_text));
    if (!sig) return std::unexpected("assinatura invalida");
    if (sig->size() != crypto_sign_BYTES) return std::unexpected("assinatura invalida (tamanho)");

    // libsodium's verifier is the strict one: canonical S, no small-order key or R, and the
    // recomputed R compared byte for byte.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                    reinterpret_cast<const unsigned char*>(manifest_text.data()),
                                    manifest_text.size(),
                                    reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return std::unexpected(std::string(kSignatureRefused));

    // Parsing runs only after the signature verifies, so the parser only ever reads signed text.
    auto parsed = parse_manifest(manifest_text);
    if (!parsed) return std::unexpected(fmt::format("manifesto ilegivel: {}", parsed.error()));
    Manifest& m = *parsed;

    // Only formats 1 and 2 are known; check_compression_fields relies on this.
    if (m.format != 1 && m.format != 2)
        return std::unexpected(fmt::format("formato de manifesto desconhecido ({})", m.format));
    if (!is_version(m.version)) return std::unexpected("versao invalida no manifesto");
    if (!url_allowed(m.base_url))
        return std::unexpected(
            "endereco de download do manifesto recusado: fora desta maquina so e aceito HTTPS");
    if (m.files.empty()) return std::unexpected("manifesto sem arquivos");

    // Built once and shared by the repeat check and both collision searches.
    const LowerPaths lower_paths(m.files);
    for (size_t i = 0; i < m.files.size(); ++i) {
        const FileEntry& e = m.files[i];
        if (!is_safe_relative_path(e.path))
            return std::unexpected(fmt::format("caminho inseguro no manifesto: {}", e.path));
        if (!is_hex_digest(e.sha256))
            return std::unexpected(fmt::format("SHA-256 invalido no manifesto: {}", e.path));
        // The first entry of a run of equal lowered paths passes; each later one is refused.
        if (lower_paths.repeats_earlier(i))
            return std::unexpected(fmt::format("arquivo repetido no manifesto: {}", e.path));
        if (auto fields = check_compression_fields(m.format, e); !fields)
            return std::unexpected(fields.error());
    }
    if (const FileEntry* e = find_lzma_collision(m.files, lower_paths))
        return std::unexpected(
            fmt::format("manifesto com {0} compactado e tambem {0}.lzma: recusado", e->path));
    // A download grows in "<path>.part" (and "<path>.lzma.part" when compressed) beside the
    // file; a listed file carrying that name would be overwritten by it.
    if (auto c = find_part_collision(m.files, lower_paths))
        return std::unexpected(
            fmt::format("manifesto com {} e tambem {}: recusado (nome de arquivo temporario)", c->entry->path,
                        c->victim->path));
    if (m.executable && !executable_listed(m.files, *m.executable))
        return std::unexpected("o executavel do manifesto nao esta na lista de arquivos");
    return std::move(m);
}

}  // namespace sk
