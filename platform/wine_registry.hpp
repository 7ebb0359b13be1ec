#pragma once
// The Windows side of the machine as the game sees it: the Wine prefix it runs in, and the
// registry that prefix keeps in text files ("system.reg" holds HKEY_LOCAL_MACHINE).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sk {

// $WINEPREFIX when set and not empty, else "$HOME/.wine"; none when neither can be formed.
// Whether the folder exists is the caller's question.
[[nodiscard]] std::optional<std::filesystem::path> wine_prefix_dir();

struct RegistryValue {
    std::string name;                 // as written, "" for the default value
    std::optional<std::string> data;  // the raw bytes as Windows stores them; none when not understood
};

// The values of `key` (a path below the hive's root, "\"-separated, compared without regard to
// ASCII case) in a Wine registry file. None when the file or the key does not exist; the error is
// that of a file that exists but cannot be read.
[[nodiscard]] std::expected<std::optional<std::vector<RegistryValue>>, std::error_code>
read_wine_registry_key(const std::filesystem::path& file, std::string_view key);

// Parsing alone, for text already read.
[[nodiscard]] std::optional<std::vector<RegistryValue>> find_wine_registry_key(std::string_view text,
                                                                               std::string_view key);

}  // namespace sk
