#pragma once
// The sandbox's publisher: turns a folder into a signed build the way the real publishing does,
// with the development key pair from tests/fixtures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <httplib.h>

#include "core/base/json.hpp"
#include "core/install/manifest.hpp"
#include "tools/sandbox/sandbox.hpp"

namespace sk::sandbox {

struct PublishRequest {
    std::filesystem::path dir;  // every regular file below it becomes a manifest entry
    // Instead of `dir`: this one file becomes the build's only entry, named `name` (its own file
    // name when empty). A launcher build is published this way.
    std::optional<std::filesystem::path> file;
    std::string name;
    std::string version;
    uint32_t format = 1;  // 1: files at their paths; 2: content-addressed objects
    bool lzma = false;    // format 2 only: objects LZMA-alone compressed
    std::string channel;
    std::optional<std::string> executable;
};

struct Publication {
    Manifest manifest;
    std::string manifest_text;  // the exact signed bytes
    std::string signature;      // standard Base64 of the 64-byte Ed25519 signature
    sk::Json current;           // the release description's `current` record
};

// Builds, signs and stores one build. Objects go below `files_dir` (see sandbox.hpp for the
// layout), and the manifest's base_url points at `server_url` + "/files".
[[nodiscard]] std::expected<Publication, std::string> publish_folder(const PublishRequest& req,
                                                                     const std::string& server_url,
                                                                     const std::filesystem::path& files_dir);

// Signs bytes with the development seed; the signature as standard Base64.
std::string sign_with_dev_key(std::string_view bytes);

// LZMA-alone container of `bytes`, as the file server keeps compressed objects.
[[nodiscard]] std::expected<std::string, std::string> lzma_alone_compress(std::string_view bytes);

}  // namespace sk::sandbox
