#pragma once
// Signed build manifests: the strict Ed25519 check against the release key, the typed reading
// of the document, and the chain of content checks. Nothing downloads, installs or runs a build
// that did not pass verify_manifest.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace sk {

// One file of a build.
struct FileEntry {
    std::string path;                   // relative, "/"-separated
    uint64_t size = 0;                  // installed size, after decompression
    std::string sha256;                 // 64 hex digits, either case
    std::optional<std::string> object;  // format 2: the object's key under base_url
    std::optional<std::string> z;       // format 2: compression of the object ("lzma")
    std::optional<uint64_t> zsize;      // format 2: size of the compressed object

    bool compressed() const { return z.has_value(); }
};

// A verified build description.
struct Manifest {
    uint32_t format = 0;
    std::string version;
    std::string channel;
    std::string base_url;
    std::optional<std::string> executable;
    uint64_t total_bytes = 0;
    uint64_t download_bytes = 0;
    std::vector<FileEntry> files;
};

// The release key compiled into this build: 44 Base64 characters and a line feed.
std::string release_key_text();

// The signature over the exact manifest bytes, then the content checks; the first failure's
// message, or the typed manifest.
[[nodiscard]] std::expected<Manifest, std::string> verify_manifest(std::string_view manifest_text,
                                                                   std::string_view signature_text,
                                                                   std::string_view key_text);

// The document alone, without signature or content checks. The error is the reader's
// description of the first problem.
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The document as JSON objects with the fields in declared order; absent optional fields are
// left out.
OrderedJson manifest_to_json(const Manifest& m);

bool is_safe_relative_path(std::string_view path);
// The entry's object / z / zsize fields against the manifest's format; the error names the entry.
[[nodiscard]] std::expected<void, std::string> check_compression_fields(uint32_t format,
                                                                        const FileEntry& entry);
// The entries' paths lower-cased by the Unicode default mapping (the names a case-insensitive
// file system would treat as one), looked up by name.
class LowerPaths {
  public:
    explicit LowerPaths(const std::vector<FileEntry>& files);
    std::string_view lower(size_t index) const;
    // The first entry in list order whose lower-cased path is `name`.
    std::optional<size_t> find(std::string_view name) const;
    // An entry before this one has the same lower-cased path.
    bool repeats_earlier(size_t index) const { return repeats_[index]; }

  private:
    std::string text_;            // every lowered path, one after the other
    std::vector<size_t> starts_;  // where each entry's lowered path starts in text_, and the end
    std::vector<size_t> order_;   // entry indexes by lowered path, list order among equals
    std::vector<bool> repeats_;
};

// The first compressed entry whose lower-cased path + ".lzma" is also listed.
const FileEntry* find_lzma_collision(const std::vector<FileEntry>& files, const LowerPaths& lower_paths);
// The first entry whose scratch files ("<path>.part", and "<path>.lzma.part" when compressed)
// carry the name of a listed file, with that listed file: a download would overwrite it.
struct PartCollision {
    const FileEntry* entry;
    const FileEntry* victim;
};
[[nodiscard]] std::optional<PartCollision> find_part_collision(const std::vector<FileEntry>& files,
                                                               const LowerPaths& lower_paths);
bool executable_listed(const std::vector<FileEntry>& files, std::string_view executable);

// The object key a format-2 entry must carry: "files/<2 hex>/<64 hex><suffix>", lower case.
std::string object_name(std::string_view sha256, std::string_view suffix);

// Bytes of the object on the server: zsize for a compressed entry that has it, else size.
inline uint64_t expected_object_bytes(const FileEntry& e) {
    return e.z && e.zsize ? *e.zsize : e.size;
}

}  // namespace sk
