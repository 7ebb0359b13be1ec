#include "core/play/pe_version.hpp"

#include <optional>
#include <string>

#include "core/base/pe_image.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionResourceId = 1;
// A version block records its own length in 16 bits, so nothing past this is ever part of it.
constexpr uint32_t kMaxVersionBlock = 0xFFFF;

// One level of the resource tree: the entry with `id`, or the first entry when `id` is none.
// Answers the entry's raw offset word (high bit: a subdirectory).
[[nodiscard]] std::optional<uint32_t> find_entry(const PeImage& img, uint64_t dir,
                                                 std::optional<uint32_t> id) {
    auto named = img.u16(dir + 12), ids = img.u16(dir + 14);
    if (!named || !ids) return std::nullopt;
    uint32_t total = uint32_t{*named} + *ids;
    for (uint32_t i = 0; i < total; ++i) {
        uint64_t at = dir + 16 + uint64_t{i} * 8;
        auto name = img.u32(at), target = img.u32(at + 4);
        if (!name || !target) return std::nullopt;
        if (!id) return *target;
        if (!(*name & 0x80000000u) && *name == *id) return *target;
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<uint64_t> subdirectory(uint64_t root, std::optional<uint32_t> entry) {
    if (!entry || !(*entry & 0x80000000u)) return std::nullopt;
    return root + (*entry & 0x7FFFFFFFu);
}

struct Resource {
    uint64_t offset;
    uint32_t size;
};

[[nodiscard]] std::optional<Resource> find_version_resource(const PeImage& img) {
    auto headers = read_pe_headers(img);
    if (!headers) return std::nullopt;
    auto resources = pe_directory(img, *headers, kResourceDirectory);
    if (!resources || resources->address == 0) return std::nullopt;
    auto root = pe_file_offset(img, *headers, resources->address);
    if (!root) return std::nullopt;
    // Type, then name, then the first language: three fixed levels, never a walk that could cycle.
    auto by_name = subdirectory(*root, find_entry(img, *root, kResourceTypeVersion));
    if (!by_name) return std::nullopt;
    auto by_lang = subdirectory(*root, find_entry(img, *by_name, kVersionResourceId));
    if (!by_lang) return std::nullopt;
    auto data = find_entry(img, *by_lang, std::nullopt);
    if (!data || (*data & 0x80000000u)) return std::nullopt;
    uint64_t entry = *root + *data;
    auto data_rva = img.u32(entry), data_size = img.u32(entry + 4);
    if (!data_rva || !data_size || *data_size == 0) return std::nullopt;
    // A data address outside every section cannot be loaded either.
    auto at = pe_file_offset(img, *headers, *data_rva);
    if (!at) return std::nullopt;
    return Resource{*at, *data_size};
}

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_version(const PeImage& img) {
    auto res = find_version_resource(img);
    if (!res) return std::unexpected(PeVersionError::NoVersionInfo);
    std::string block(std::min(res->size, kMaxVersionBlock), '\0');
    if (!img.read(res->offset, block.data(), block.size()))
        return std::unexpected(PeVersionError::BlockUnreadable);

    // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16 with its
    // terminator, padding to four bytes, then the fixed information as the value.
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    constexpr size_t key_at = 6, key_bytes = sizeof kKey;  // terminator included
    constexpr size_t value_at = (key_at + key_bytes + 3) & ~size_t{3};
    if (block.size() < value_at) return std::unexpected(PeVersionError::NoFixedInfo);
    size_t length = std::min<size_t>(le16_at(block.data()), block.size());
    size_t value_length = le16_at(block.data() + 2);
    for (size_t i = 0; i < key_bytes / 2; ++i)
        if (le16_at(block.data() + key_at + 2 * i) != kKey[i])
            return std::unexpected(PeVersionError::NoFixedInfo);
    if (value_length < kFixedInfoSize || value_at + kFixedInfoSize > length)
        return std::unexpected(PeVersionError::NoFixedInfo);
    if (le32_at(block.data() + value_at) != kFixedInfoSignature)
        return std::unexpected(PeVersionError::BadSignature);
    uint32_t ms = le32_at(block.data() + value_at + 8), ls = le32_at(block.data() + value_at + 12);
    return FileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                       static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
}

}  // namespace

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version_bytes(std::string_view image) {
    return read_version(PeImage::of_bytes(image));
}

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version(
    const std::filesystem::path& path) {
    auto file = open_for_reading(path, OpenOptions{.no_wait = true});
    if (!file) return std::unexpected(PeVersionError::NoVersionInfo);
    const int fd = file->fd.get();
    auto st = file_info(fd);
    if (!st || !st->is_regular) return std::unexpected(PeVersionError::NoVersionInfo);
    return read_version(PeImage::of_file(fd, st->size));
}

}  // namespace sk
