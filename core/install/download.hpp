#pragma once
// One manifest entry from the file server into the staging build:
//
//   request -> meter (stop, rate, counter) -> SHA-256 (streamed while writing; a resumed ".part"
//   hashes its existing prefix once) -> size guard -> ".part" -> LZMA extraction for compressed
//   objects (decoder -> SHA-256 -> size guard -> file) -> rename.
//
// The ".part" file is the only state between calls and between runs: it survives a cancellation,
// a dropped connection and a failed request, and the next call resumes it with a range request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/install/manifest.hpp"
#include "core/net/download_chain.hpp"
#include "core/net/http.hpp"

namespace sk {

using Path = std::filesystem::path;

struct DownloadAgentSettings {
    std::chrono::milliseconds connect_timeout{8000};
    // No byte for this long ends the request as a dropped connection.
    std::chrono::milliseconds read_timeout{30000};
    int max_redirects = 5;
};

// One download worker's HTTP client. Its handle is reused for every file the worker fetches, so
// the connection to the file server stays open between files.
class DownloadAgent {
  public:
    explicit DownloadAgent(DownloadAgentSettings settings = {});

    HttpAgent& http() { return http_; }
    const DownloadAgentSettings& settings() const { return settings_; }

    // The folder the last ".part" of this worker went into, known to exist.
    Path ready_dir;

  private:
    DownloadAgentSettings settings_;
    HttpAgent http_;
};

struct DownloadResult {
    uint64_t received = 0;  // bytes that came over the network in this call
    uint64_t resumed = 0;   // bytes taken over from an existing ".part" file
};

// The length of a file, following links; none when its metadata cannot be read. A ".part" file's
// length is what a download resumes from.
[[nodiscard]] std::optional<uint64_t> file_length(const Path& p);

// "<staging>/<path>.part", or "<staging>/<path>.lzma.part" for a compressed entry.
Path part_path(const Path& staging, const FileEntry& entry);

// Keeps A-Z a-z 0-9 - _ . ~ and writes every other byte as "%XX" (upper-case hex).
std::string percent_encode_segment(std::string_view segment);

// "<base without trailing slashes>/<key, each segment encoded>"; the key is the entry's object
// when it has one, else its path.
std::string object_url(std::string_view base_url, const FileEntry& entry);

// Brings the entry into the staging build. `rate` is bytes per second (0 = unlimited); `counter`
// is the run's byte counter. Every failure is the message the player sees; "cancelado" when
// `stop` was raised.
[[nodiscard]] std::expected<DownloadResult, std::string> download_file(
    DownloadAgent& agent, std::string_view base_url, const FileEntry& entry, const Path& staging,
    const std::atomic<bool>& stop, uint64_t rate, std::atomic<uint64_t>& counter);

// Decodes the complete compressed ".part" of an entry into "<staging>/<path>.part", checking the
// size and digest as the bytes come out. Exposed for the tests of corrupt objects.
[[nodiscard]] std::expected<void, std::string> extract_lzma(const FileEntry& entry, const Path& compressed,
                                                            const Path& output,
                                                            const std::atomic<bool>& stop);

}  // namespace sk
