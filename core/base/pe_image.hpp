#pragma once
// A Windows PE image read from outside, without loading it: positioned little-endian reads that
// refuse to go past the image's end, and the walk from the DOS header to the optional header's
// data directories and the section table. What a reader wants from the image (the version
// resource, the certificate table) is its own; this part only finds where things lie. Every value
// it answers was read inside the image, and every walk is over a count the header gives, so a
// damaged image gives "none", never a read past the end or a long loop.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

namespace sk {

// The little-endian value at `p`, which the caller has checked holds 2 (4) bytes.
uint16_t le16_at(const void* p);
uint32_t le32_at(const void* p);

class PeImage {
  public:
    // Reads n bytes at `offset`; only ever asked for bytes inside the image.
    using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;
    PeImage(uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}
    // The image in memory; the bytes outlive the reader.
    static PeImage of_bytes(std::string_view bytes);
    // The first `size` bytes behind an open descriptor, read at their offsets.
    static PeImage of_file(int fd, uint64_t size);

    uint64_t size() const { return size_; }
    // False when any of the bytes lies past the end, or when they cannot be read.
    bool read(uint64_t offset, void* out, size_t n) const;
    [[nodiscard]] std::optional<uint16_t> u16(uint64_t offset) const;
    [[nodiscard]] std::optional<uint32_t> u32(uint64_t offset) const;

  private:
    uint64_t size_;
    ReadAt read_;
};

// Where the headers put things, as file offsets.
struct PeHeaders {
    uint64_t optional_at = 0;  // the optional header
    uint16_t optional_size = 0;
    uint16_t section_count = 0;
    uint64_t directories_at = 0;   // the first data-directory entry, inside the optional header
    uint32_t directory_count = 0;  // the entries the header says its data directory holds

    uint64_t checksum_at() const { return optional_at + 64; }
    uint64_t sections_at() const { return optional_at + optional_size; }
};

// The "MZ" header, the "PE" signature, the file header and a 32- or 64-bit optional header whose
// data directory starts inside it. None when the image is not one.
[[nodiscard]] std::optional<PeHeaders> read_pe_headers(const PeImage& image);

// One data-directory entry: where it stands and the address and size it holds.
struct PeDirectory {
    uint64_t entry_at = 0;
    uint32_t address = 0;
    uint32_t size = 0;
};
enum class PeDirectoryError {
    Absent,      // the directory stops before this entry (its count, or the optional header's size)
    Unreadable,  // the entry lies past the end of the image
};
// The entry `index` of the data directory (2: resources, 4: certificates).
[[nodiscard]] std::expected<PeDirectory, PeDirectoryError> pe_directory(const PeImage& image,
                                                                        const PeHeaders& headers,
                                                                        uint32_t index);

// Where the byte at a loaded-image address lies in the file: in the first section whose raw data
// holds it. None when no section does, or the section table cannot be read that far.
[[nodiscard]] std::optional<uint64_t> pe_file_offset(const PeImage& image, const PeHeaders& headers,
                                                     uint32_t address);

}  // namespace sk
