#include "app/gtk/page_files.hpp"

#include <array>
#include <utility>

namespace sk::app::gtk {

// Linear scan; with duplicate names the first one wins, and nullptr means no file has that name.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view name) {
    for (const auto& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

bool inside_page(std::string_view uri) {
    return uri.starts_with(kPageRoot);
}

std::string_view content_type_for(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
    }};
    // Case-sensitive suffix match in table order, so "logo.PNG" falls through to the generic type.
    for (const auto& [ext, type] : types)
        if (name.ends_with(ext)) return type;
    return "application/octet-stream";
}

PageAnswer answer_page_request(std::span<const EmbeddedFile> files, std::string_view uri) {
    if (!inside_page(uri)) return {};
    std::string_view name = uri.substr(kPageRoot.size());
    if (auto cut = name.find_first_of("?#"); cut != std::string_view::npos) name = name.substr(0, cut);
    const EmbeddedFile* file = find_embedded(files, name);
    if (!file) return {};
    // The body is a view of the embedded bytes, not a copy.
    return {200, content_type_for(file->name), file->bytes};
}

}  // namespace sk::app::gtk
