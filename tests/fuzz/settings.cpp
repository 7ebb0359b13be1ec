// The settings file config.json as the launcher reads it at start-up (never failing: anything
// unusable gives the defaults), then repaired as an older launcher's settings are. Whatever it
// read must save, and the saved file must read back as the same settings.
#include <cstdint>

#include "core/account/config.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::settings {

void init() {
    (void)scratch();
}

int run(const uint8_t* data, size_t size) {
    const Path file = scratch() / "config.json";
    write_bytes(file, as_text(data, size));
    Config config = load_config(file);
    (void)migrate_config(config, scratch() / "data");

    const Path saved = scratch() / "saved" / "config.json";
    check(save_config(config, saved).has_value(), "settings that were read cannot be saved");
    check(load_config(saved) == config, "saved settings read back otherwise");
    return 0;
}

}  // namespace sk::fuzz::settings
