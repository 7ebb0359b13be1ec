#pragma once
// One manifest entry from the file server into the staging build:
//
//   request -> meter (stop, rate, counter) -> SHA-256 (streamed while writing; a resumed ".part"
//   hashes its existing prefix once) -> size guard -> ".part" -> LZMA extraction for compressed
//   objects (decoder -> SHA-256 -> size guard -> file) -> rename.
//
// The ".part" file is the only state between calls and between runs: it survives a cancellation,
// a dropped connection and a failed request, and the next call resumes it with a range request.
//
// Every file here is reached from the held staging build, one folder at a time, and opened
// without following a link: a link where a ".part", an extracted file or one of their folders
// belongs is removed and the file made afresh, so the bytes only ever land inside the staging
// build.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/install/manifest.hpp"
#include "core/install/own_folders.hpp"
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

    // The staging build's folders this worker made its last ".part" in, held between files:
    // builds keep many files per folder, so a folder is not looked up again for each.
    std::optional<FolderWalk> folders;

  private:
    DownloadAgentSettings settings_;
    HttpAgent http_;
};

struct DownloadResult {
    uint64_t received = 0;  // bytes that came over the network in this call
    uint64_t resumed = 0;   // bytes taken over from an existing ".part" file
};

// The staging build of a run: the folder held open, and its path for messages.
struct StagingBuild {
    int fd = -1;
    Path path;
};

// "<path>.part", or "<path>.lzma.part" for a compressed entry: the ".part" below the staging build.
std::string part_relative(const FileEntry& entry);
// "<staging>/<path>.part", or "<staging>/<path>.lzma.part" for a compressed entry.
Path part_path(const Path& staging, const FileEntry& entry);

// "<base without trailing slashes>/<key, each segment encoded>"; the key is the entry's object
// when it has one, else its path.
std::string object_url(std::string_view base_url, const FileEntry& entry);

// Brings the entry into the staging build. `rate` is bytes per second (0 = unlimited); `counter`
// is the run's byte counter. Every failure is the message the player sees; "cancelado" when
// `stop` was raised.
[[nodiscard]] std::expected<DownloadResult, std::string> download_file(
    DownloadAgent& agent, std::string_view base_url, const FileEntry& entry, const StagingBuild& staging,
    const std::atomic<bool>& stop, uint64_t rate, std::atomic<uint64_t>& counter);

}  // namespace sk
