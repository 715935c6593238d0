// The host side of the unit tests: an info, a load and a save host that
// build the request records byte by byte, call the module's entry points over the
// test kernel and record what their callbacks saw; each callback can be
// made to fail on its nth call, or on every call from the nth.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/filter.h"
#include "hostlib/xbm_text.h"
#include "tests/fake_kernel.h"
#include "xbm/xbm.h"

namespace testhost {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// What a failing callback returns unless told otherwise.
const i32 HOST_FAILURE = -55;

// A host callback that fails on its nth call, or on every call from the nth.
struct CallbackFault {
    int failAt = 0;  // 0: never
    bool onward = false;
    i32 result = HOST_FAILURE;
    int calls = 0;
    int fired = 0;
    bool fails() {
        ++calls;
        bool fail = failAt > 0 && (onward ? calls >= failAt : calls == failAt);
        fired += fail;
        return fail;
    }
};

inline u32 addr(const void *p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

// ---- Info query ----

// What the host's records hold where the module has not written.
const uint8_t INFO_HOST_BYTE = 0xC3;

// The host of an info query: its request on a handle it opened, and the
// FileInfo the request points to.
struct InfoHost {
    uint8_t request[12];
    uint8_t fileInfo[72];

    explicit InfoHost(i32 file) {
        memset(request, 0xEE, sizeof request);
        memset(fileInfo, INFO_HOST_BYTE, sizeof fileInfo);
        recSetI32(request, INFO_REQ_FILE_HANDLE, file);
        void *info = fileInfo;
        memcpy(request + INFO_REQ_FILE_INFO, &info, sizeof info);
    }
    InfoHost(const InfoHost &) = delete;  // the request points into it
    InfoHost &operator=(const InfoHost &) = delete;
    i32 query() { return fltInfo(request); }
    i32 field(u32 offset) const { return recGetI32(fileInfo, offset); }
    // FileInfo's bytes from `from` on, `count` of them, as the host left them.
    bool untouched(u32 from = 0, u32 count = sizeof fileInfo) const {
        for (u32 i = from; i < from + count; i++)
            if (fileInfo[i] != INFO_HOST_BYTE) return false;
        return true;
    }
};

// ---- Load ----

// One row callback as the host saw it.
struct RowSeen {
    u32 userData;
    void *bitmap;
    Bytes row;
    u32 flags;
    i32 index;
    i32 one;
    u32 passThrough;
};

const u32 LOAD_PASS_THROUGH = 0x55667788;

// The host of a load: its descriptor (0xEE where the module has not
// written), its request and the rows its callback saw. The request's user
// data is the host itself.
struct LoadHost {
    uint8_t descriptor[64];
    uint8_t request[96];
    std::vector<RowSeen> seen;
    CallbackFault row;
    i32 setOrientation = -1;  // the callback sets this orientation on row 0

    LoadHost() {
        memset(descriptor, 0xEE, sizeof descriptor);
        memset(request, 0xDD, sizeof request);
    }
    LoadHost(const LoadHost &) = delete;  // the request points into it
    LoadHost &operator=(const LoadHost &) = delete;

    // Loads name into a descriptor of width x height, as the host does after
    // an info query.
    i32 load(const char *name, i32 width, i32 height);

    i32 field(u32 offset) const { return recGetI32(descriptor, offset); }
    // The descriptor as a successful preparation leaves it, with its palette.
    bool prepared() const {
        return field(BMP_ORIENTATION) == 0 && field(BMP_FIELD_36) == 2 && field(BMP_FIELD_48) == 2 &&
               fkPaletteCount() == 1 && field(BMP_PALETTE) == 1;
    }
    // Nothing but width and height was ever written, and no palette made.
    bool untouched() const {
        for (u32 i = 0; i < sizeof descriptor; i++)
            if ((i < BMP_WIDTH || i >= BMP_HEIGHT + 4) && descriptor[i] != 0xEE) return false;
        return fkPaletteCount() == 0;
    }
    Rows rows() const {
        Rows r;
        for (const RowSeen &s : seen) r.push_back(s.row);
        return r;
    }
    std::vector<u32> flags() const {
        std::vector<u32> f;
        for (const RowSeen &s : seen) f.push_back(s.flags);
        return f;
    }
};

inline i32 FLT_CALL loadHostRow(u32 userData, void *bitmap, uint8_t *row, u32 flags, i32 rowIndex, i32 one,
                                u32 passThrough) {
    LoadHost *h = reinterpret_cast<LoadHost *>(static_cast<uintptr_t>(userData));
    EXPECT_EQ(static_cast<size_t>(rowIndex), h->seen.size()) << "rows in order";
    const i32 bytes = xbmRowBytes(recGetI32(bitmap, BMP_WIDTH));
    h->seen.push_back({userData, bitmap, Bytes(row, row + (bytes > 0 ? bytes : 0)), flags, rowIndex, one, passThrough});
    if (rowIndex == 0 && h->setOrientation >= 0) recSetI32(bitmap, BMP_ORIENTATION, h->setOrientation);
    return h->row.fails() ? h->row.result : 1;
}

inline i32 LoadHost::load(const char *name, i32 width, i32 height) {
    seen.clear();
    recSetI32(descriptor, BMP_WIDTH, width);
    recSetI32(descriptor, BMP_HEIGHT, height);
    void *bitmap = descriptor;
    RowCallback callback = loadHostRow;
    LoadHost *self = this;
    memcpy(request + LOAD_REQ_FILE_NAME, &name, 4);
    memcpy(request + LOAD_REQ_BITMAP, &bitmap, 4);
    memcpy(request + LOAD_REQ_ROW_CALLBACK, &callback, 4);
    recSetI32(request, LOAD_REQ_PASS_THROUGH, static_cast<i32>(LOAD_PASS_THROUGH));
    memcpy(request + LOAD_REQ_USER_DATA, &self, 4);
    return fltLoad(request);
}

// ---- Save ----

enum CallbackKind { PREPARE, GET_ROW, RELEASE, CALLBACK_COUNT };

// One save callback: which, its arguments as 32-bit values, and how many
// kernel calls the trace held at that moment.
struct Event {
    int kind;
    std::vector<u32> args;
    size_t traceAt;
};

// The host side of a save: the request, the source bitmap, the 1-bit view
// it prepares and the rows it serves, by index, from rows.
struct SaveHost {
    alignas(4) uint8_t request[1440];
    alignas(4) uint8_t bitmap[64];
    alignas(4) uint8_t prepared[64];
    alignas(4) uint8_t colour[16];
    Bytes rowBuffer;
    std::string fileName;
    Rows rows;
    u32 convStart = 100;
    u32 *convState = nullptr;
    CallbackFault faults[CALLBACK_COUNT];
    std::vector<Event> events;

    // A top-down source, a top-down view of width x height and random rows.
    SaveHost(const std::string &name, i32 width, i32 height, uint32_t seed = 1);
    SaveHost(const SaveHost &) = delete;  // the request points into it
    SaveHost &operator=(const SaveHost &) = delete;
    i32 save();
    void setPrepared(i32 width, i32 height, i32 orientation) {
        recSetI32(prepared, BMP_WIDTH, width);
        recSetI32(prepared, BMP_HEIGHT, height);
        recSetI32(prepared, BMP_ORIENTATION, orientation);
        rowBuffer.assign(static_cast<size_t>(width < 0 ? 0 : (width + 7) / 8) + 1, 0xCC);
    }
    // The callbacks in order: P, G, R.
    std::string kinds() const {
        std::string s;
        for (const Event &e : events) s += "PGR"[e.kind];
        return s;
    }
    int count(int kind) const {
        int n = 0;
        for (const Event &e : events) n += e.kind == kind;
        return n;
    }
    int fired() const { return faults[PREPARE].fired + faults[GET_ROW].fired + faults[RELEASE].fired; }
};

// The save under way; the callbacks' own arguments are the host's to choose.
inline SaveHost *gSaveHost = nullptr;

inline i32 FLT_CALL saveHostPrepare(void *bitmap, void **prepared, i32 bitsPerPixel, u32 *convState,
                                    uint8_t **rowBuffer, i32 one, u32 convArg1, u32 convArg2,
                                    uint8_t **colourBlock) {
    SaveHost &h = *gSaveHost;
    h.events.push_back({PREPARE,
                        {addr(bitmap), addr(prepared), static_cast<u32>(bitsPerPixel), addr(convState), addr(rowBuffer),
                         static_cast<u32>(one), convArg1, convArg2, addr(colourBlock)},
                        fkTrace().size()});
    if (h.faults[PREPARE].fails()) return h.faults[PREPARE].result;
    *prepared = h.prepared;
    *rowBuffer = h.rowBuffer.data();
    *colourBlock = h.colour;
    *convState = h.convStart;
    h.convState = convState;
    return 1;
}

inline i32 FLT_CALL saveHostGetRow(void *bitmap, void *prepared, uint8_t *rowBuffer, i32 rowIndex, i32 one,
                                   u32 convState, u32 convArg1, u32 convArg2, uint8_t *colourBlock) {
    SaveHost &h = *gSaveHost;
    EXPECT_EQ(h.count(RELEASE), 0) << "a row asked for after the release";
    h.events.push_back({GET_ROW,
                        {addr(bitmap), addr(prepared), addr(rowBuffer), static_cast<u32>(rowIndex), static_cast<u32>(one),
                         convState, convArg1, convArg2, addr(colourBlock)},
                        fkTrace().size()});
    if (h.faults[GET_ROW].fails()) return h.faults[GET_ROW].result;
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= h.rows.size()) {
        ADD_FAILURE() << "row " << rowIndex << " asked for";
        return -99;
    }
    const Bytes &row = h.rows[static_cast<size_t>(rowIndex)];
    if (!row.empty()) memcpy(rowBuffer, row.data(), row.size());
    ++*h.convState;  // the host's state moves on between rows
    return 1;
}

inline i32 FLT_CALL saveHostRelease(void *bitmap, void **prepared, u32 *convState, uint8_t **rowBuffer,
                                    uint8_t **colourBlock) {
    SaveHost &h = *gSaveHost;
    h.events.push_back(
        {RELEASE, {addr(bitmap), addr(prepared), addr(convState), addr(rowBuffer), addr(colourBlock)}, fkTrace().size()});
    h.faults[RELEASE].fails();
    return h.faults[RELEASE].result;  // never read
}

inline SaveHost::SaveHost(const std::string &name, i32 width, i32 height, uint32_t seed) : fileName(name) {
    memset(request, 0xEE, sizeof request);
    memset(bitmap, 0xBB, sizeof bitmap);
    memset(prepared, 0xDD, sizeof prepared);
    memset(colour, 0xFF, sizeof colour);
    recSetI32(bitmap, BMP_ORIENTATION, 0);
    setPrepared(width, height, 0);
    rows = randomPicture(width, height, seed).rows;

    const void *namePtr = fileName.c_str();
    const void *bitmapPtr = bitmap;
    PrepareCallback prepare = saveHostPrepare;
    ReleaseCallback release = saveHostRelease;
    GetRowCallback getRow = saveHostGetRow;
    memcpy(request + SAVE_REQ_FILE_NAME, &namePtr, 4);
    memcpy(request + SAVE_REQ_BITMAP, &bitmapPtr, 4);
    recSetI32(request, SAVE_REQ_BITS_PER_PIXEL, 1);
    recSetI32(request, SAVE_REQ_CONV_STATE, 7);
    recSetI32(request, SAVE_REQ_CONV_ARG1, 0x11111111);
    recSetI32(request, SAVE_REQ_CONV_ARG2, 0x22222222);
    memcpy(request + SAVE_REQ_PREPARE, &prepare, 4);
    memcpy(request + SAVE_REQ_RELEASE, &release, 4);
    memcpy(request + SAVE_REQ_GET_ROW, &getRow, 4);
}

inline i32 SaveHost::save() {
    gSaveHost = this;
    return fltSave(request);
}

// One preparation and one release, the release last: every file the save
// opened was closed once before it, and no kernel call came after it.
inline void expectReleasedOnceAfterClose(const SaveHost &h) {
    ASSERT_EQ(h.count(PREPARE), 1) << h.kinds();
    ASSERT_EQ(h.count(RELEASE), 1) << h.kinds();
    ASSERT_EQ(h.events.back().kind, RELEASE) << h.kinds();
    const size_t at = h.events.back().traceAt;
    EXPECT_EQ(at, fkTrace().size()) << "kernel calls after the release\n" << fkTraceText();
    const std::vector<FkCall> &trace = fkTrace();
    for (size_t i = 0; i < at; i++) {
        if (trace[i].service != FK_OPEN || trace[i].result < 0) continue;
        int closes = 0;
        for (size_t k = i + 1; k < at; k++) closes += trace[k].service == FK_CLOSE && trace[k].a0 == trace[i].result;
        EXPECT_EQ(closes, 1) << "the save's file is closed once before the release\n" << fkTraceText();
    }
}

}  // namespace testhost
