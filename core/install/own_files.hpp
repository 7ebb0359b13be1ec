#pragma once
// Whether a file found in a build of the install folder is the launcher's own alone, and so may be
// kept, linked into a new build, made runnable or counted as good. A file is ours alone when it is
// a regular file of this user and every name it has is one of ours: its name in the build, plus
// at most the same manifest path in the install folder's other builds. Those other names are the
// update's own doing: a kept file is hard-linked from the installed build into staging, and a run
// interrupted before its clean-up leaves both names. Anything else is not ours alone: a hard link
// to a file outside (whose mode or bytes would change with ours, and whose owner could rewrite
// the installed game later) or another user's file. Such a file is never written through or
// changed: it is fetched afresh, and its name removed or replaced.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

class OwnFiles {
  public:
    // Files of the held build folder `build` (-1: no build, nothing is ours), which no other build
    // shares: only a file with one name is ours.
    explicit OwnFiles(int build);
    // Files of the held build folder `build` of the held install folder `install_dir`, whose other
    // names may be in the install folder's other builds: every staging build in ".sk_staging" and
    // every build folder of "versions" (named like one, so a player's folder there is not ours),
    // each, and the folder it is in, this user's.
    OwnFiles(int build, int install_dir);

    // The build folder; stays open while this is used.
    int build() const { return build_; }
    // This process's user, whose files and folders alone may be ours.
    uint32_t user() const { return user_; }
    // `info` is what lstat or fstat says of the file at the manifest path `relative` in the build.
    // Safe to call from several threads at once.
    bool ours_alone(std::string_view relative, const FileInfo& info) const;

  private:
    int build_;
    uint32_t user_;                 // this process's user, asked once rather than per file
    std::vector<UniqueFd> others_;  // the other builds, held
};

}  // namespace sk
