#pragma once
// Stand-ins for outside programs (curl, ip, ...): shell scripts in a directory put in
// front of PATH for the life of the object, so code that runs a program by name finds
// the script instead.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace zv::testing {

class ProgramsOnPath {
public:
    explicit ProgramsOnPath(std::string directory) : directory_(std::move(directory)) {
        const char* path = ::getenv("PATH");
        oldPath_ = path ? path : "";
        ::setenv("PATH", (directory_ + ":" + oldPath_).c_str(), 1);
    }
    ~ProgramsOnPath() { ::setenv("PATH", oldPath_.c_str(), 1); }
    ProgramsOnPath(const ProgramsOnPath&) = delete;
    ProgramsOnPath& operator=(const ProgramsOnPath&) = delete;

    // `name` runs `body` with /bin/sh; `body` is the whole script when it starts with "#!".
    void install(const std::string& name, const std::string& body) const {
        const std::string file = directory_ + "/" + name;
        spit(file, body.starts_with("#!") ? body : "#!/bin/sh\n" + body);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

private:
    std::string directory_;
    std::string oldPath_;
};

}  // namespace zv::testing
