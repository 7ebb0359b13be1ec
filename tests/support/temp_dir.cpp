/*
 * The constructor makes a uniquely named folder with mkdtemp under the given parent. The
 * destructor deletes it with everything inside, collecting errors in an error_code so that a
 * destructor never throws.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace sk::test {

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string tmpl = (parent / "sk-test-XXXXXX").string();
    // mkdtemp rewrites the trailing X's in place inside the buffer, so tmpl then holds the path of
    // the folder it created.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are skipped so that adding permissions never reaches a folder outside the
        // tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

}  // namespace sk::test
