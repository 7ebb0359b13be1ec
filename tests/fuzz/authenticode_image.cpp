// The runtime installer's signature check over a whole image: the PE headers, the certificate
// table, the signed data, the image digest and the chain, trusting the root that signed the seeds.
// Whatever the bytes, the answer is the signer's names or one of the four trust codes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/authenticode.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/trust_answer.hpp"

namespace sk::fuzz::authenticode_image {
namespace {

const std::vector<std::string>& roots() {
    static const std::vector<std::string> pem = {read_bytes(Path(SK_FUZZ_DIR) / "authenticode_root.pem")};
    return pem;
}

}  // namespace

void init() {
    (void)roots();
}

int run(const uint8_t* data, size_t size) {
    auto answer = verify_authenticode(memory_file(as_text(data, size)), roots());
    check_trust_answer(answer);
    return 0;
}

}  // namespace sk::fuzz::authenticode_image
