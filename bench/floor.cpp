// SPDX-License-Identifier: GPL-3.0-or-later
// The least a DOM design must do with the listings: load, visit every programme, read its
// title, sub-title and desc, save. moravel-convert is measured against this.
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: moravel-bench INPUT OUTPUT\n");
        return 64;
    }
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                             pugi::parse_comments | pugi::parse_pi;
    if (!doc.load_file(argv[1], options)) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    std::size_t programmes = 0, characters = 0;
    for (pugi::xml_node p = doc.document_element().child("programme"); p;
         p = p.next_sibling("programme")) {
        ++programmes;
        for (const char* name : {"title", "sub-title", "desc"})
            characters += std::strlen(p.child(name).text().get());
    }
    if (!doc.save_file(argv[2], "  ", pugi::format_indent)) {
        std::fprintf(stderr, "cannot save %s\n", argv[2]);
        return 2;
    }
    std::printf("%zu programmes, %zu characters read\n", programmes, characters);
    return 0;
}
