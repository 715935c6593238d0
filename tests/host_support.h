// A host as the end-to-end tests play it: the info query on a file it opened
// itself, a load into a descriptor of the reported size that collects the
// rows, and a save that serves a picture's rows through the callbacks.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "hostlib/module.h"
#include "hostlib/xbm_text.h"
#include "kernel/pxcore32.h"
#include "xbmfilter.h"

namespace hostside {

using Bytes = std::vector<uint8_t>;

// The info query on a file the host opened itself.
inline i32 info(const FilterModule &m, const std::string &path, FileInfo *out) {
    i32 file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
    if (file < 0) return RC_OPEN_FAILED;
    InfoRequest request = {};
    request.fileHandle = file;
    request.fileInfo = out;
    i32 rc = m.info(&request);
    hostClose(file);
    return rc;
}

struct Loaded {
    std::vector<Bytes> rows;
    std::vector<u32> flags;
    BitmapDescriptor bitmap;
};

inline i32 FLT_CALL collectRow(u32 userData, void *bitmap, uint8_t *row, u32 flags, i32 rowIndex,
                        i32 one, u32 passThrough) {
    Loaded *out = reinterpret_cast<Loaded *>(userData);
    const BitmapDescriptor *b = static_cast<const BitmapDescriptor *>(bitmap);
    if (one != 1 || passThrough != 0xC0FFEE || rowIndex != static_cast<i32>(out->rows.size()))
        return -1000;
    out->rows.push_back(Bytes(row, row + (b->width + 7) / 8));
    out->flags.push_back(flags);
    return 1;
}

// Info, then a load into a descriptor of the reported size, as a host does.
inline i32 infoAndLoad(const FilterModule &m, const std::string &path, Loaded *out) {
    FileInfo fi;
    i32 rc = info(m, path, &fi);
    if (rc != RC_SUCCESS) return rc;
    memset(&out->bitmap, 0, sizeof out->bitmap);
    out->bitmap.width = fi.width;
    out->bitmap.height = fi.height;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.bitmap = &out->bitmap;
    request.rowCallback = collectRow;
    request.passThrough = 0xC0FFEE;
    request.userData = reinterpret_cast<uint32_t>(out);
    return m.load(&request);
}

// A host bitmap served to the save: a 1-bit view of a picture, its rows on
// request, and the colour block that decides the complement.
struct SaveHost {
    const Picture *picture;
    BitmapDescriptor view;
    std::vector<uint8_t> rowBuffer;
    uint8_t colours[16];
    int releases;
};

inline i32 FLT_CALL prepareView(void *, void **prepared, i32, u32 *, uint8_t **rowBuffer, i32,
                         u32 convArg1, u32, uint8_t **colourBlock) {
    SaveHost *h = reinterpret_cast<SaveHost *>(convArg1);
    *prepared = &h->view;
    *rowBuffer = h->rowBuffer.data();
    *colourBlock = h->colours;
    return 1;
}

inline i32 FLT_CALL serveRow(void *, void *, uint8_t *rowBuffer, i32 rowIndex, i32, u32, u32 convArg1,
                      u32, uint8_t *) {
    SaveHost *h = reinterpret_cast<SaveHost *>(convArg1);
    const Bytes &row = h->picture->rows[static_cast<size_t>(rowIndex)];
    if (!row.empty()) memcpy(rowBuffer, row.data(), row.size());
    return 1;
}

inline i32 FLT_CALL releaseView(void *, void **, u32 *convState, uint8_t **, uint8_t **) {
    reinterpret_cast<SaveHost *>(*convState)->releases++;
    return 1;
}

inline i32 save(const FilterModule &m, const std::string &path, const Picture &p, SaveHost *host) {
    host->picture = &p;
    memset(&host->view, 0, sizeof host->view);
    host->view.width = p.width;
    host->view.height = p.height;
    host->rowBuffer.assign(static_cast<size_t>((p.width + 7) / 8) + 1, 0);
    memset(host->colours, 0xFF, sizeof host->colours);
    host->releases = 0;
    BitmapDescriptor source;
    memset(&source, 0, sizeof source);
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = &source;
    request.bitsPerPixel = 1;
    request.convArg1 = reinterpret_cast<uint32_t>(host);
    request.convState = reinterpret_cast<uint32_t>(host);
    request.prepare = prepareView;
    request.release = releaseView;
    request.getRow = serveRow;
    return m.save(&request);
}

}  // namespace hostside
