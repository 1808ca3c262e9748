// What the fixtures in tests/data/packed hold, as tests/data/make_packed_fixtures.sh writes them.
#pragma once

#include <cstdio>
#include <string>

// note.txt, in note.txt.xz, .bz2 and .zst: 4,000 bytes of numbered lines.
inline std::string PackedNoteText()
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %03d of the note, the same words again and again\n", i);
        text += line;
    }
    return text.substr(0, 4000);
}

// two-streams.*: one stream of each, back to back.
inline const std::string kPackedTwoStreams = "first stream\nsecond stream\n";

// The tar in tree.txz, tree.tar.xz, tree.tbz2 and tree.tzst: its size and its two files.
inline constexpr size_t kPackedTreeTarSize = 10240;
inline const std::string kPackedTreeA = "a in the tree\n";
inline const std::string kPackedTreeB = "b below it\n";
