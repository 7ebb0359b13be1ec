#pragma once
// How the page is served from the executable: the address space "skapp://app/", the answer to
// each request, and the rule that keeps the view inside that space. No GTK here, so the rules are
// tested on their own.
#include <span>
#include <string_view>

#include "app/gtk/embedded.hpp"

namespace sk::app::gtk {

inline constexpr std::string_view kPageScheme = "skapp";
inline constexpr std::string_view kPageRoot = "skapp://app/";
inline constexpr std::string_view kStartPage = "skapp://app/index.html";

// The page may load its own files, pictures from anywhere, and nothing else; it has no network
// channel of its own (commands go through the view's message handler, which is not a fetch).
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'none'";

// Whether an address belongs to the page: "skapp://app/" and anything below it.
bool inside_page(std::string_view uri);

struct PageAnswer {
    int status = 404;
    std::string_view content_type = "text/plain; charset=utf-8";
    std::span<const unsigned char> body;
};

// The answer to a request for `uri`: the embedded file it names (query and fragment ignored), or
// 404 with an empty body for any other name or address.
PageAnswer answer_page_request(std::span<const EmbeddedFile> files, std::string_view uri);

// The media type of an embedded file, from its extension.
std::string_view content_type_for(std::string_view name);

}  // namespace sk::app::gtk
