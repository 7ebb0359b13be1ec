#pragma once
// The user's part of the registry as the launcher sees it here: a small store of keys, one JSON
// file per key below a root folder, each value typed:
//   <root>/Software/Microsoft/.../Skelmont.json  =  {"DisplayVersion": {"type": "REG_SZ", "data": "1.0.6"},
//                                                    "EstimatedSize": {"type": "REG_DWORD", "data": 1234}}
// The launcher only opens keys that exist; it never creates one.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sk {

// $XDG_CONFIG_HOME/skelmont/registry, else $HOME/.config/skelmont/registry; none without either.
[[nodiscard]] std::optional<std::filesystem::path> user_registry_root();

class RegistryKey {
  public:
    // `key` uses "\" between names. None when the key's file is missing, unreadable or not an object.
    [[nodiscard]] static std::optional<RegistryKey> open(const std::filesystem::path& root,
                                                         std::string_view key);

    // A REG_SZ value; none when absent, of another type, or larger than `max_bytes` as the system
    // would store it (UTF-16 with its terminating NUL). Trailing NULs are dropped.
    [[nodiscard]] std::optional<std::string> read_string(std::string_view name, size_t max_bytes) const;
    // Sets a REG_SZ value and rewrites the key's file (a new file renamed over the old one).
    bool write_string(std::string_view name, std::string_view text);

  private:
    RegistryKey(std::filesystem::path file, nlohmann::json values)
        : file_(std::move(file)), values_(std::move(values)) {}
    std::filesystem::path file_;
    nlohmann::json values_;
};

}  // namespace sk
