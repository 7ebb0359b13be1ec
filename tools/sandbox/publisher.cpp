// Publishing a folder as a signed build: manifest, objects, signature, release record.
#include "tools/sandbox/publisher.hpp"

#include <lzma.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/base/random.hpp"
#include "core/base/saturating.hpp"
#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "platform/files.hpp"
#include "platform/syserr.hpp"

namespace sk::sandbox {
namespace {

namespace fs = std::filesystem;

// Removes the sandbox's own object folder when the process ends normally.
struct OwnedFolder {
    fs::path path;
    ~OwnedFolder() {
        std::error_code ec;
        // An empty path means nothing is owned. install_publisher sets it only for the temporary
        // folder it made, so a folder given on the command line is never removed.
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Parent folders are made first, so a nested path such as "a/b/c.bin" lands in place; each error
// names the path that failed.
[[nodiscard]] std::expected<void, std::string> store(const fs::path& file, std::string_view bytes) {
    if (auto made = make_dirs(file.parent_path(), kReadableFolderMode); !made)
        return std::unexpected(path_error(file.parent_path(), made.error()));
    if (auto written = write_file(file, bytes); !written)
        return std::unexpected(path_error(file, written.error()));
    return {};
}

struct Found {
    std::string rel;  // "/"-separated
    fs::path abs;
};

// Collects the regular files below dir, skipping symlinks, as paths relative to dir. It sorts them
// by rel so the manifest's order does not depend on iteration order, and a folder with no files is
// an error.
[[nodiscard]] std::expected<std::vector<Found>, std::string> list_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(fmt::format("not a folder: {}", dir.string()));
    std::vector<Found> out;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return std::unexpected(path_error(dir, ec));
    // increment(ec) reports an unreadable entry as an error instead of throwing.
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(path_error(dir, ec));
        // is_symlink is checked first because is_regular_file follows links, so a link to a file
        // would otherwise be published.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        out.push_back(Found{fs::relative(it->path(), dir).generic_string(), it->path()});
    }
    // The comparison is byte-wise, so for example "B.txt" sorts before "a.txt".
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.rel < b.rel; });
    if (out.empty()) return std::unexpected(fmt::format("no files in {}", dir.string()));
    return out;
}

[[nodiscard]] std::expected<std::vector<Found>, std::string> one_file(const fs::path& file,
                                                                      const std::string& name) {
    if (!is_regular_file_nofollow(file)) return std::unexpected(fmt::format("not a file: {}", file.string()));
    // An empty name falls back to the file's own name, so "/tmp/x/sk-launcher" is published as
    // "sk-launcher".
    return std::vector<Found>{Found{name.empty() ? file.filename().string() : name, file}};
}

}  // namespace

// Rebuilds the Ed25519 key pair from the fixture seed on every call and returns the detached
// signature as padded standard Base64. It throws instead of returning an error, so callers must
// catch.
std::string sign_with_dev_key(std::string_view bytes) {
    ensure_sodium();
    auto seed_text = read_file(fs::path(SK_FIXTURES_DIR) / "dev_release_key.seed");
    if (!seed_text)
        throw std::runtime_error(
            path_error(fs::path(SK_FIXTURES_DIR) / "dev_release_key.seed", seed_text.error()));
    // Trimming keeps a trailing newline in the seed file from breaking the Base64 decode.
    std::string seed_b64(trim(*seed_text));
    unsigned char seed[crypto_sign_SEEDBYTES];
    size_t len = 0;
    // The decoded length must equal crypto_sign_SEEDBYTES exactly; both shorter and longer input
    // are rejected.
    if (sodium_base642bin(seed, sizeof seed, seed_b64.data(), seed_b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != sizeof seed)
        throw std::runtime_error("dev_release_key.seed is not 32 bytes of Base64");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         sk);
    // The secret key is wiped once the signature is made.
    sodium_memzero(sk, sizeof sk);
    // The buffer size includes the terminating NUL, so the return converts the whole encoded text.
    char out[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

// Compresses the whole input in memory into the legacy .lzma (LZMA_Alone) container at preset 6.
[[nodiscard]] std::expected<std::string, std::string> lzma_alone_compress(std::string_view bytes) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 6)) return std::unexpected("lzma_lzma_preset failed");
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &opt) != LZMA_OK) return std::unexpected("lzma_alone_encoder failed");
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    strm.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    strm.avail_in = bytes.size();
    lzma_ret ret = LZMA_OK;
    // lzma_code returns LZMA_OK while output remains and LZMA_STREAM_END when done, so the loop
    // drains 64 KiB at a time and stops on any other result.
    while (ret == LZMA_OK) {
        strm.next_out = buf.data();
        strm.avail_out = buf.size();
        ret = lzma_code(&strm, LZMA_FINISH);
        // Only the bytes produced in this round are appended: the buffer size minus the space
        // left.
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - strm.avail_out);
    }
    lzma_end(&strm);
    // lzma_end has already freed the encoder, so a failure such as running out of memory returns
    // without leaking it.
    if (ret != LZMA_STREAM_END)
        return std::unexpected(fmt::format("lzma_code failed ({})", static_cast<int>(ret)));
    return out;
}

// Format 1 stores each file under builds/<version>/<rel>, and the manifest points there. Format 2
// stores content-named objects, optionally LZMA-packed. In both cases the manifest text is then
// signed with the dev key.
[[nodiscard]] std::expected<Publication, std::string> publish_folder(const PublishRequest& req,
                                                                     const std::string& server_url,
                                                                     const fs::path& files_dir) {
    if (req.format != 1 && req.format != 2)
        return std::unexpected(fmt::format("format {} is not 1 or 2", req.format));
    // Packing is only described by format 2 objects, so lzma with format 1 is refused.
    if (req.lzma && req.format != 2) return std::unexpected("lzma needs format 2");
    auto found = req.file ? one_file(*req.file, req.name) : list_files(req.dir);
    if (!found) return std::unexpected(found.error());

    Manifest m;
    m.format = req.format;
    m.version = req.version;
    m.channel = req.channel;
    m.executable = req.executable;
    m.base_url = req.format == 1 ? fmt::format("{}/files/builds/{}", server_url, req.version) : server_url;
    for (const auto& f : *found) {
        // Each file is read whole into memory, with 1 << 30 (1 GiB) passed as read_file's limit.
        auto bytes = read_file(f.abs, size_t{1} << 30);
        if (!bytes) return std::unexpected(path_error(f.abs, bytes.error()));
        // The size and hash describe the unpacked bytes, even when the stored object is
        // compressed.
        FileEntry e{.path = f.rel, .size = bytes->size(), .sha256 = sha256_hex(*bytes)};
        std::string_view object_bytes = *bytes;
        std::string packed;
        if (req.format == 1) {
            // Format 1 stores the plain bytes per path, so identical content under two paths is
            // stored twice.
            if (auto ok = store(files_dir / "builds" / req.version / f.rel, *bytes); !ok)
                return std::unexpected(ok.error());
        } else {
            if (req.lzma) {
                auto z = lzma_alone_compress(*bytes);
                if (!z) return std::unexpected(z.error());
                packed = std::move(*z);
                object_bytes = packed;
                e.z = "lzma";
                e.zsize = packed.size();
            }
            // The object is named from the hash, so identical files share one object, and the
            // ".lzma" suffix keeps packed and plain objects apart.
            e.object = object_name(e.sha256, req.lzma ? ".lzma" : "");
            // "files/<2 hex>/<name>" is served from files_dir/<2 hex>/<name>.
            if (auto ok = store(files_dir / e.object->substr(6), object_bytes); !ok)
                return std::unexpected(ok.error());
        }
        // total_bytes sums unpacked sizes while download_bytes sums what is stored (packed when
        // lzma); saturating_add caps the sums instead of wrapping.
        m.total_bytes = saturating_add(m.total_bytes, e.size);
        m.download_bytes = saturating_add(m.download_bytes, object_bytes.size());
        m.files.push_back(std::move(e));
    }

    Publication p;
    p.manifest_text = dump_compact(manifest_to_json(m));
    // The signature covers manifest_text exactly, the same string placed in "manifest", so a
    // re-serialized manifest may not match it.
    p.signature = sign_with_dev_key(p.manifest_text);
    p.current = sk::Json{{"version", m.version}, {"manifest", p.manifest_text},  {"signature", p.signature},
                         {"key_id", "dev"},      {"total_bytes", m.total_bytes}, {"files", m.files.size()}};
    p.manifest = std::move(m);
    return p;
}

// The release description's "launcher" record of a publication.
sk::Json launcher_record(const Publication& pub) {
    // Only version, manifest and signature are kept; total_bytes, files and key_id from "current"
    // are left out.
    return sk::Json{{"version", pub.current["version"]},
                    {"manifest", pub.current["manifest"]},
                    {"signature", pub.current["signature"]}};
}

// Publishes a single file on the "launcher" channel, with its file name as both the published name
// and the executable. The record becomes the release's "launcher" entry.
[[nodiscard]] std::expected<void, std::string> publish_launcher_file(State& st, const fs::path& file,
                                                                     const std::string& version) {
    PublishRequest req;
    req.file = file;
    req.name = file.filename().string();
    req.version = version;
    req.channel = "launcher";
    req.executable = req.name;
    std::string base_url;
    fs::path files_dir;
    {
        std::lock_guard lock(st.mu);
        base_url = st.base_url;
        files_dir = st.files_dir;
    }
    auto pub = publish_folder(req, base_url, files_dir);
    if (!pub) return std::unexpected(pub.error());
    std::lock_guard lock(st.mu);
    // Only "launcher" is replaced; "current" and other keys stay.
    st.edit_release()["launcher"] = launcher_record(*pub);
    return {};
}

void install_publisher(State& st, httplib::Server& srv) {
    static OwnedFolder owned;
    // Without a files folder, a temporary one is made and owned. If mkdtemp fails, files_dir stays
    // empty and publish requests answer 500.
    if (st.files_dir.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "sk-sandbox-files-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) {
            st.files_dir = tmpl;
            owned.path = tmpl;
        }
    }
    srv.Post("/_sandbox/publish", [&st](const httplib::Request& req, httplib::Response& res) {
        auto fail = [&res](int status, const std::string& msg) {
            res.status = status;
            res.set_content(dump_compact(sk::Json{{"error", msg}}), "application/json");
        };
        auto j = parse_json(req.body);
        bool from_file = j && j->is_object() && (*j)["file"].is_string();
        // Besides a string "version", a string "file" or "dir" is required; when both are given,
        // "file" wins.
        if (!j || !j->is_object() || !(from_file || (*j)["dir"].is_string()) || !(*j)["version"].is_string())
            return fail(400, "publish needs {\"dir\": folder or \"file\": path, \"version\": text}");
        PublishRequest pr;
        std::optional<std::string> min_version;
        std::string as;
        try {
            if (from_file) {
                // One file is a launcher build unless told otherwise: channel "launcher", the file
                // itself the executable.
                pr.file = fs::path((*j)["file"].get<std::string>());
                pr.name = j->value("name", pr.file->filename().string());
                pr.executable = pr.name;
            } else {
                pr.dir = (*j)["dir"].get<std::string>();
            }
            pr.version = (*j)["version"].get<std::string>();
            // The format defaults to 1, so "lzma": true also needs "format": 2 or publish_folder
            // refuses it.
            pr.format = j->value("format", 1u);
            pr.lzma = j->value("lzma", false);
            // The channel defaults to "launcher" for one file and to empty for a folder.
            pr.channel = j->value("channel", from_file ? "launcher" : "");
            // An explicit null clears the executable, even the default taken from the file's name.
            if (j->contains("executable"))
                pr.executable = (*j)["executable"].is_null()
                                    ? std::nullopt
                                    : std::optional((*j)["executable"].get<std::string>());
            if (j->contains("min_version") && !(*j)["min_version"].is_null())
                min_version = (*j)["min_version"].get<std::string>();
            as = j->value("as", from_file ? "launcher" : "game");
        } catch (const std::exception& e) {
            return fail(400, e.what());
        }
        // "as" is checked after parsing, so an unknown target is refused before anything is
        // written.
        if (as != "game" && as != "launcher") return fail(400, "\"as\" is \"game\" or \"launcher\"");
        std::string base_url;
        fs::path files_dir;
        {
            std::lock_guard lock(st.mu);
            base_url = st.base_url;
            files_dir = st.files_dir;
        }
        // This is reached when install_publisher could not make its temporary folder and no folder
        // was given.
        if (files_dir.empty()) return fail(500, "no folder for published files");
        std::expected<Publication, std::string> pub;
        // Throws, such as a missing or malformed seed in sign_with_dev_key, answer 500; errors
        // returned by publish_folder answer 400 below.
        try {
            pub = publish_folder(pr, base_url, files_dir);
        } catch (const std::exception& e) {
            return fail(500, e.what());
        }
        if (!pub) return fail(400, pub.error());
        std::lock_guard lock(st.mu);
        // A game publication replaces "current"; a launcher publication replaces only the
        // "launcher" record.
        if (as == "game") {
            st.edit_release()["current"] = pub->current;
        } else {
            st.edit_release()["launcher"] = launcher_record(*pub);
        }
        // min_version is set for either target; when it is absent or null, the previous value
        // stays.
        if (min_version) st.edit_release()["min_version"] = *min_version;
        // The answer echoes the published record with the manifest's base URL and the folder files
        // were written to.
        res.set_content(dump_compact(sk::Json{{"current", pub->current},
                                              {"base_url", pub->manifest.base_url},
                                              {"files_dir", files_dir.string()}}),
                        "application/json");
    });
}

}  // namespace sk::sandbox
