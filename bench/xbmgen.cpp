// Deterministic benchmark inputs: a random picture as XBM text in one of the
// layouts other writers use, or as binary PBM.
//   xbmgen LAYOUT WIDTH HEIGHT OUT   LAYOUT: rowline, x11, noblanks, crlf, x10, pbm
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostlib/xbm_text.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: xbmgen rowline|x11|noblanks|crlf|x10|pbm WIDTH HEIGHT OUT\n");
        return 2;
    }
    const std::string layout = argv[1];
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    Picture p = randomPicture(width, height, 20261224u);
    std::string text;
    if (layout == "pbm") {
        text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        for (const std::vector<uint8_t> &row : p.rows) text.append(row.begin(), row.end());
    } else {
        const struct {
            const char *name;
            XbmLayout layout;
        } layouts[] = {{"rowline", LAYOUT_ROW_PER_LINE}, {"x11", LAYOUT_TWELVE},
                       {"noblanks", LAYOUT_NO_BLANKS},   {"crlf", LAYOUT_CRLF},
                       {"x10", LAYOUT_X10}};
        bool found = false;
        for (const auto &l : layouts) {
            if (layout == l.name) {
                text = xbmText(p, l.layout, "bench");
                found = true;
            }
        }
        if (!found) {
            fprintf(stderr, "xbmgen: unknown layout %s\n", layout.c_str());
            return 2;
        }
    }
    FILE *f = fopen(argv[4], "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        fprintf(stderr, "xbmgen: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
