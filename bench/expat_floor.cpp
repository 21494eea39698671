// SPDX-License-Identifier: GPL-3.0-or-later
// The least any streaming read of the listings costs: expat over the whole file in blocks of
// 1 MiB, with no handler at all. Every ratio in RESULTS.md is taken against this.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: expat_floor INPUT\n");
        return 64;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    constexpr int Block = 1 << 20;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, Block);
        const ssize_t got = ::read(file, buffer, Block);
        if (got < 0) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[1], std::strerror(errno));
            return 2;
        }
        if (XML_ParseBuffer(parser, static_cast<int>(got), got == 0) != XML_STATUS_OK) {
            std::fprintf(stderr, "%s:%lu: %s\n", argv[1], XML_GetCurrentLineNumber(parser),
                         XML_ErrorString(XML_GetErrorCode(parser)));
            return 1;
        }
        if (got == 0)
            break;
    }
    XML_ParserFree(parser);
    return 0;
}
