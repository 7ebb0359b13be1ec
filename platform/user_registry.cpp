#include "platform/user_registry.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/files.hpp"

namespace sk {
namespace {

// UTF-16 units of UTF-8 text: one per character, two for characters outside the BMP.
size_t utf16_units(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

}  // namespace

[[nodiscard]] std::optional<std::filesystem::path> user_registry_root() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "skelmont" / "registry";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config" / "skelmont" / "registry";
    return std::nullopt;
}

[[nodiscard]] std::optional<RegistryKey> RegistryKey::open(const std::filesystem::path& root,
                                                           std::string_view key) {
    std::string relative;
    for (char c : key) relative.push_back(c == '\\' ? '/' : c);
    std::filesystem::path file = root / (relative + ".json");
    auto text = read_file(file, 1u << 20);
    if (!text) return std::nullopt;
    // The whole file is the text: the parser would take a NUL for its end and skip what follows,
    // and JSON holds none (a string writes it as \u0000), so a file with one is unreadable.
    if (text->find('\0') != std::string::npos) return std::nullopt;
    nlohmann::json values = nlohmann::json::parse(*text, nullptr, false);
    if (!values.is_object()) return std::nullopt;
    return RegistryKey(std::move(file), std::move(values));
}

[[nodiscard]] std::optional<std::string> RegistryKey::read_string(std::string_view name,
                                                                  size_t max_bytes) const {
    auto it = values_.find(std::string(name));
    if (it == values_.end() || !it->is_object()) return std::nullopt;
    auto type = it->find("type");
    auto data = it->find("data");
    if (type == it->end() || *type != "REG_SZ" || data == it->end() || !data->is_string())
        return std::nullopt;
    std::string text = data->get<std::string>();
    if ((utf16_units(text) + 1) * 2 > max_bytes) return std::nullopt;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

bool RegistryKey::write_string(std::string_view name, std::string_view text) {
    values_[std::string(name)] = {{"type", "REG_SZ"}, {"data", std::string(text)}};
    std::filesystem::path temp = file_;
    temp += ".tmp-" + std::to_string(::getpid());
    std::string bytes = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto replaced = replace_file(file_, temp, bytes);
    if (!replaced && replaced.error().path == file_) ::unlink(temp.c_str());
    return replaced.has_value();
}

}  // namespace sk
