// The backend's release description. The reader that works straight on the answer's text must
// agree with the same reader over the parsed document (accepting, values, error text); then the
// published game build is verified as the launcher does before acting on it, once as the answer
// signs it and once signed by the development key, so its manifest reaches the content checks.
#include <cstdint>
#include <string>

#include "core/account/release.hpp"
#include "core/base/json_doc.hpp"
#include "core/install/manifest.hpp"
#include "core/install/signed_release.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::release {

void init() {
    (void)dev_signature("");
}

int run(const uint8_t* data, size_t size) {
    const std::string_view text = as_text(data, size);
    const bool has_nul = text.find('\0') != std::string_view::npos;
    auto streamed = read_release_info(text);
    auto doc = parse_json_doc(text);
    if (!doc) {
        check(!streamed, "the release reader accepts a text that is no JSON document");
        if (!has_nul)
            check(streamed.error() == doc.error(), "the release reader words a syntax error otherwise");
        return 0;
    }
    auto from_doc = read_release_info(*doc);
    check(streamed.has_value() == from_doc.has_value(),
          "the release reader accepts otherwise than over the tree");
    if (!streamed) {
        check(streamed.error() == from_doc.error(),
              "the release reader words its error otherwise than over the tree");
        return 0;
    }
    check(*streamed == *from_doc, "the release reader reads other values than over the tree");

    auto as_published = verify_release(*streamed, release_key_text());
    if (!streamed->current) {
        check(as_published && !as_published->manifest, "a release without a game build is refused");
        return 0;
    }
    ReleaseInfo resigned = *streamed;
    resigned.current->signature = dev_signature(resigned.current->manifest);
    auto verified = verify_release(resigned, release_key_text());
    auto manifest =
        verify_manifest(resigned.current->manifest, resigned.current->signature, release_key_text());
    check(verified.has_value() == manifest.has_value(),
          "the release's build is judged otherwise than its manifest");
    if (verified)
        check(verified->min_version == streamed->min_version && verified->manifest,
              "a verified release loses its build");
    return 0;
}

}  // namespace sk::fuzz::release
