#include "core/play/pe_version.hpp"

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace sk {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionResourceId = 1;
// A version block records its own length in 16 bits, so nothing past this is ever part of it.
constexpr uint32_t kMaxVersionBlock = 0xFFFF;

// Positioned reads that fail instead of reading past the end.
class Image {
  public:
    using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;
    Image(uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}

    uint64_t size() const { return size_; }
    bool bytes(uint64_t off, void* out, size_t n) const {
        if (off > size_ || n > size_ - off) return false;
        return read_(off, out, n);
    }
    [[nodiscard]] std::optional<uint16_t> u16(uint64_t off) const {
        unsigned char b[2];
        if (!bytes(off, b, 2)) return std::nullopt;
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    [[nodiscard]] std::optional<uint32_t> u32(uint64_t off) const {
        unsigned char b[4];
        if (!bytes(off, b, 4)) return std::nullopt;
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }

  private:
    uint64_t size_;
    ReadAt read_;
};

uint32_t le32(const std::string& s, size_t off) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[off + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}
uint16_t le16(const std::string& s, size_t off) {
    auto b = [&](size_t k) { return static_cast<uint16_t>(static_cast<unsigned char>(s[off + k])); };
    return static_cast<uint16_t>(b(0) | (b(1) << 8));
}

struct Section {
    uint32_t virtual_address, raw_size, raw_offset;
};

// Where a resource's data (given by its address in the loaded image) lies in the file, or none.
struct Layout {
    uint64_t sections_at = 0;
    uint16_t section_count = 0;
    uint32_t resource_rva = 0;
};

[[nodiscard]] std::optional<Layout> read_layout(const Image& img) {
    auto mz = img.u16(0);
    if (!mz || *mz != 0x5A4D) return std::nullopt;
    auto pe_at = img.u32(0x3C);
    if (!pe_at) return std::nullopt;
    auto sig = img.u32(*pe_at);
    if (!sig || *sig != 0x00004550) return std::nullopt;
    uint64_t coff = uint64_t{*pe_at} + 4;
    auto sections = img.u16(coff + 2);
    auto opt_size = img.u16(coff + 16);
    if (!sections || !opt_size) return std::nullopt;
    uint64_t opt = coff + 20;
    auto magic = img.u16(opt);
    if (!magic) return std::nullopt;
    uint64_t dirs_count_at, dirs_at;
    if (*magic == 0x10b) {
        dirs_count_at = 92, dirs_at = 96;
    } else if (*magic == 0x20b) {
        dirs_count_at = 108, dirs_at = 112;
    } else {
        return std::nullopt;
    }
    auto dir_count = img.u32(opt + dirs_count_at);
    // The resource table is the third data directory; it must lie inside the optional header.
    uint64_t resource_entry = dirs_at + 2 * 8;
    if (!dir_count || *dir_count < 3 || resource_entry + 8 > *opt_size) return std::nullopt;
    auto rva = img.u32(opt + resource_entry);
    if (!rva || *rva == 0) return std::nullopt;
    return Layout{opt + *opt_size, *sections, *rva};
}

[[nodiscard]] std::optional<uint64_t> file_offset(const Image& img, const Layout& layout, uint32_t rva) {
    for (uint32_t i = 0; i < layout.section_count; ++i) {
        uint64_t at = layout.sections_at + uint64_t{i} * 40;
        auto va = img.u32(at + 12), raw_size = img.u32(at + 16), raw_at = img.u32(at + 20);
        if (!va || !raw_size || !raw_at) return std::nullopt;
        if (rva >= *va && rva - *va < *raw_size) return uint64_t{*raw_at} + (rva - *va);
    }
    return std::nullopt;
}

// One level of the resource tree: the entry with `id`, or the first entry when `id` is none.
// Answers the entry's raw offset word (high bit: a subdirectory).
[[nodiscard]] std::optional<uint32_t> find_entry(const Image& img, uint64_t dir, std::optional<uint32_t> id) {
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

[[nodiscard]] std::optional<Resource> find_version_resource(const Image& img) {
    auto layout = read_layout(img);
    if (!layout) return std::nullopt;
    auto root = file_offset(img, *layout, layout->resource_rva);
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
    auto at = file_offset(img, *layout, *data_rva);
    if (!at) return std::nullopt;
    return Resource{*at, *data_size};
}

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_version(const Image& img) {
    auto res = find_version_resource(img);
    if (!res) return std::unexpected(PeVersionError::NoVersionInfo);
    std::string block(std::min(res->size, kMaxVersionBlock), '\0');
    if (!img.bytes(res->offset, block.data(), block.size()))
        return std::unexpected(PeVersionError::BlockUnreadable);

    // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16 with its
    // terminator, padding to four bytes, then the fixed information as the value.
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    constexpr size_t key_at = 6, key_bytes = sizeof kKey;  // terminator included
    constexpr size_t value_at = (key_at + key_bytes + 3) & ~size_t{3};
    if (block.size() < value_at) return std::unexpected(PeVersionError::NoFixedInfo);
    size_t length = std::min<size_t>(le16(block, 0), block.size());
    size_t value_length = le16(block, 2);
    for (size_t i = 0; i < key_bytes / 2; ++i)
        if (le16(block, key_at + 2 * i) != kKey[i]) return std::unexpected(PeVersionError::NoFixedInfo);
    if (value_length < kFixedInfoSize || value_at + kFixedInfoSize > length)
        return std::unexpected(PeVersionError::NoFixedInfo);
    if (le32(block, value_at) != kFixedInfoSignature) return std::unexpected(PeVersionError::BadSignature);
    uint32_t ms = le32(block, value_at + 8), ls = le32(block, value_at + 12);
    return FileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                       static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
}

}  // namespace

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version_bytes(std::string_view image) {
    Image img(image.size(), [image](uint64_t off, void* out, size_t n) {
        std::memcpy(out, image.data() + off, n);
        return true;
    });
    return read_version(img);
}

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version(
    const std::filesystem::path& path) {
    auto file = open_for_reading(path, OpenOptions{.no_wait = true});
    if (!file) return std::unexpected(PeVersionError::NoVersionInfo);
    const int fd = file->fd.get();
    auto st = file_info(fd);
    if (!st || !st->is_regular) return std::unexpected(PeVersionError::NoVersionInfo);
    Image img(st->size, [fd](uint64_t off, void* out, size_t n) {
        auto got = read_full_at(fd, out, n, off);
        return got && *got == n;
    });
    return read_version(img);
}

}  // namespace sk
