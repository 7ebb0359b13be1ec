/*
 * Reads a PE image without loading it, through a size-bounded positioned reader over memory or a
 * file descriptor. read_pe_headers walks the headers with checked 16- and 32-bit reads: the DOS
 * header, the signature at the offset stored at 0x3C, the file header, then the optional header.
 * pe_directory and pe_file_offset then use those offsets to find data-directory entries and map
 * loaded addresses to file offsets. Any short read along the way ends the walk with no answer.
 */
#include "core/base/pe_image.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace sk {

// Low byte first. For example, bytes {0x34, 0x12} give 0x1234.
uint16_t le16_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Each byte is widened to uint32_t before shifting, so the top byte is shifted as unsigned rather
// than as int.
uint32_t le32_at(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// The lambda checks no bounds: PeImage::read already kept the request inside `size`.
PeImage PeImage::of_bytes(std::string_view bytes) {
    return PeImage(bytes.size(), [bytes](uint64_t offset, void* out, size_t n) {
        std::memcpy(out, bytes.data() + offset, n);
        return true;
    });
}

// A short read counts as failure, just like an error.
PeImage PeImage::of_file(int fd, uint64_t size) {
    return PeImage(size, [fd](uint64_t offset, void* out, size_t n) {
        auto got = read_full_at(fd, out, n, offset);
        return got && *got == n;
    });
}

bool PeImage::read(uint64_t offset, void* out, size_t n) const {
    // Compared against the remaining size, so offset + n never has to be computed and cannot wrap.
    // For example, with size 100, offset 98 and n 4, 4 > 2 refuses.
    if (offset > size_ || n > size_ - offset) return false;
    return read_(offset, out, n);
}

std::optional<uint16_t> PeImage::u16(uint64_t offset) const {
    unsigned char b[2];
    if (!read(offset, b, 2)) return std::nullopt;
    return le16_at(b);
}

std::optional<uint32_t> PeImage::u32(uint64_t offset) const {
    unsigned char b[4];
    if (!read(offset, b, 4)) return std::nullopt;
    return le32_at(b);
}

std::optional<PeHeaders> read_pe_headers(const PeImage& image) {
    auto mz = image.u16(0);
    if (!mz || *mz != 0x5A4D) return std::nullopt;
    auto pe_at = image.u32(0x3C);
    if (!pe_at) return std::nullopt;
    auto signature = image.u32(*pe_at);
    if (!signature || *signature != 0x00004550) return std::nullopt;
    // The file header follows the signature; the optional header follows its 20 bytes.
    const uint64_t file_header = uint64_t{*pe_at} + 4;
    // Within the file header, the section count is 2 bytes in and the optional header's size is 16
    // bytes in.
    auto sections = image.u16(file_header + 2);
    auto optional_size = image.u16(file_header + 16);
    if (!sections || !optional_size) return std::nullopt;
    PeHeaders h;
    h.optional_at = file_header + 20;
    h.optional_size = *optional_size;
    h.section_count = *sections;
    auto magic = image.u16(h.optional_at);
    if (!magic) return std::nullopt;
    uint64_t count_at = 0;
    // In both optional-header forms, the directory count sits 4 bytes before the first directory
    // entry.
    if (*magic == 0x10b) {
        count_at = 92, h.directories_at = 96;
    } else if (*magic == 0x20b) {
        count_at = 108, h.directories_at = 112;
    } else {
        return std::nullopt;
    }
    auto count = image.u32(h.optional_at + count_at);
    // The directory must start inside the optional header's declared size. Each entry's own end is
    // checked later, in pe_directory.
    if (!count || h.directories_at > h.optional_size) return std::nullopt;
    h.directories_at += h.optional_at;
    h.directory_count = *count;
    return h;
}

std::expected<PeDirectory, PeDirectoryError> pe_directory(const PeImage& image, const PeHeaders& headers,
                                                          uint32_t index) {
    // Entries are 8 bytes each, computed in 64 bits. For example, index 4 with directories_at
    // 0x128 gives 0x148, which needs 0x150 ≤ sections_at().
    const uint64_t at = headers.directories_at + uint64_t{index} * 8;
    if (headers.directory_count <= index || at + 8 > headers.sections_at())
        return std::unexpected(PeDirectoryError::Absent);
    auto address = image.u32(at), size = image.u32(at + 4);
    if (!address || !size) return std::unexpected(PeDirectoryError::Unreadable);
    return PeDirectory{at, *address, *size};
}

std::optional<uint64_t> pe_file_offset(const PeImage& image, const PeHeaders& headers, uint32_t address) {
    for (uint32_t i = 0; i < headers.section_count; ++i) {
        // Each section header is 40 bytes, with the virtual address at 12, the raw size at 16 and
        // the raw offset at 20. The subtraction test cannot overflow.
        const uint64_t at = headers.sections_at() + uint64_t{i} * 40;
        auto va = image.u32(at + 12), raw_size = image.u32(at + 16), raw_at = image.u32(at + 20);
        if (!va || !raw_size || !raw_at) return std::nullopt;
        if (address >= *va && address - *va < *raw_size) return uint64_t{*raw_at} + (address - *va);
    }
    return std::nullopt;
}

}  // namespace sk
