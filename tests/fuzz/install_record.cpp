// The install folder's record current.json, which anyone who can write the install folder
// controls: a record that reads must name its build inside "versions", and what the launcher
// writes for it must read back as the same record.
#include <cstdint>

#include "core/install/install.hpp"
#include "core/install/manifest.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::install_record {

void init() {
    std::filesystem::create_directories(scratch() / "install");
    std::filesystem::create_directories(scratch() / "again");
}

int run(const uint8_t* data, size_t size) {
    const Path install = scratch() / "install";
    write_bytes(install / kCurrentFile, as_text(data, size));
    auto record = read_installed(install);
    if (!record) return 0;
    check(installed_build_dir(install, *record).parent_path() == install / kVersionsDir,
          "a record names a build folder outside \"versions\"");
    check(is_safe_relative_path(record->dir), "a record's build folder is not a safe name");
    if (record->executable)
        check(is_safe_relative_path(*record->executable), "a record's executable is unsafe");

    const Path again = scratch() / "again";
    write_bytes(again / kCurrentFile, installed_to_json(*record));
    check(read_installed(again) == record, "a written record reads back otherwise");
    return 0;
}

}  // namespace sk::fuzz::install_record
