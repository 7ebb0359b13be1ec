// Signed build manifests: the fuzzed text is signed with the development key, so every input gets
// past the signature to the reader and the content checks behind it. A manifest that passes is
// written back the way the launcher writes manifests, and that text must pass again and read as
// the same build.
#include <cstdint>
#include <string>

#include "core/base/json.hpp"
#include "core/install/manifest.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::manifest {

void init() {
    (void)dev_signature("");
}

int run(const uint8_t* data, size_t size) {
    const std::string_view text = as_text(data, size);
    auto parsed = parse_manifest(text);
    auto verified = verify_manifest(text, dev_signature(text), release_key_text());
    if (!parsed) {
        check(!verified, "a manifest that does not read passes");
        check(verified.error() == "manifesto ilegivel: " + parsed.error(),
              "an unreadable manifest is worded otherwise");
        return 0;
    }
    // Anything but the exact signed bytes is refused.
    check(!verify_manifest(std::string(text) + " ", dev_signature(text), release_key_text()),
          "a manifest passes with bytes the signature does not cover");
    if (!verified) return 0;

    const std::string written = dump_compact(manifest_to_json(*verified));
    auto again = verify_manifest(written, dev_signature(written), release_key_text());
    check(again.has_value(), "a manifest the launcher wrote from a verified one is refused");
    check(dump_compact(manifest_to_json(*again)) == written, "a written manifest reads as another build");
    return 0;
}

}  // namespace sk::fuzz::manifest
