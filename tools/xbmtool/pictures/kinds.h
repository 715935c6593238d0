// Kinds of pictures, told by a file's first bytes or by a name's suffix, so
// that a picture of a kind a command does not take is named in its message.
#pragma once

#include <string>

struct PictureKind {
    const char *name;     // "PNG", "JPEG", ...
    const char *article;  // "a" or "an", as the name is spoken
};

// The kind that the first bytes of the file at path show (PNG, PBM, PGM,
// PPM, PAM, GIF, JPEG, BMP, TIFF, XPM, XBM), or null when they show none
// of them or the file cannot be read. XBM has no signature: a file that
// begins with "#define" after blanks is taken for one.
const PictureKind *pictureKindOf(const std::string &path);

// The kind that the suffix of name stands for (".png", ".JPG", ...), or null
// for a suffix that names no picture kind, or none.
const PictureKind *pictureKindOfName(const std::string &name);

// "a PNG picture", "an XBM picture".
std::string pictureKindText(const PictureKind &kind);
