// The file version of a Windows image (the runtime DLLs in the game's Wine prefix), read from its
// version resource. The same bytes must give the same answer whether read from memory or from
// the file.
#include <cstdint>

#include "core/play/pe_version.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::pe_version {

void init() {
    (void)scratch();
}

int run(const uint8_t* data, size_t size) {
    const std::string_view image = as_text(data, size);
    auto from_bytes = read_pe_file_version_bytes(image);
    const Path file = scratch() / "image.dll";
    write_bytes(file, image);
    auto from_file = read_pe_file_version(file);
    check(from_bytes == from_file, "an image reads otherwise from its file than from memory");
    return 0;
}

}  // namespace sk::fuzz::pe_version
