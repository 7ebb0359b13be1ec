#pragma once
// The file version of a Windows executable or DLL, read from its version resource
// (VS_VERSIONINFO / VS_FIXEDFILEINFO) without loading it. Every offset and size in the file is
// checked against the file's length: a damaged file gives an error, never a crash or a long loop.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace sk {

struct FileVersion {
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
    auto operator<=>(const FileVersion&) const = default;
};

// The stages at which reading can stop, in the order they are passed.
enum class PeVersionError {
    NoVersionInfo,    // not readable, not a PE image, or no version resource
    BlockUnreadable,  // the resource lies outside the file
    NoFixedInfo,      // the block holds no fixed file information of full size
    BadSignature,     // the fixed information does not carry its signature
};

[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version(
    const std::filesystem::path& path);
// The same over bytes already in memory.
[[nodiscard]] std::expected<FileVersion, PeVersionError> read_pe_file_version_bytes(std::string_view image);

}  // namespace sk
