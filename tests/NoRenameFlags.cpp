// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into moravel-convert by the tests: renameat2 refuses every flag, as it does on NFS,
// 9p, sshfs, ecryptfs and FUSE, so a new history has to be put in place another way.
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags)
{
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFolder, from, toFolder, to, flags);
}
