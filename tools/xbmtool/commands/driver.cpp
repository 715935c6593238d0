#include "driver.h"

#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "files/tempfiles.h"
#include "pxcore32.h"
#include "pictures/pbm.h"
#include "pictures/xbm_header.h"
#include "platform/platform.h"
#include "results.h"
#include "xbmfilter.h"

namespace {

// Returned from a callback when the tool itself stops the call; the module
// passes it up as its result, and the tool then reports its own reason.
const int32_t TOOL_STOP = -1000;

// A value for passThrough and convArg2 that the module must hand back unchanged.
const uint32_t ECHO = 0x58424D31;

// A callback's exception must not unwind through the module's frames: the
// callback stops the call instead, with the exception's text as the reason.
int32_t stopOnException(std::string *why, const char *what) noexcept {
    try {
        *why = what;
    } catch (...) {
        why->clear();
        try {
            *why = "out of memory";
        } catch (...) {
        }
    }
    return TOOL_STOP;
}

// ---- Load ----

struct LoadState {
    const LoadSink *sink;
    int32_t width;
    int32_t nextRow = 0;
    std::string why;           // set when the tool stopped the load
};

// The palette a load must create: index 0 white, index 1 black.
bool paletteIsWhiteBlack(uint32_t palette) {
    uint8_t entries[8];
    if (hostPaletteCount(palette) != 2 || hostPaletteEntries(palette, entries, 2) != 2) return false;
    const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    return std::memcmp(entries, expected, sizeof entries) == 0;
}

int32_t FLT_CALL onRow(uint32_t userData, void *bitmap, uint8_t *row, uint32_t flags,
                       int32_t rowIndex, int32_t one, uint32_t passThrough) {
    LoadState *state = reinterpret_cast<LoadState *>(userData);
    const BitmapDescriptor *b = static_cast<const BitmapDescriptor *>(bitmap);
    (void)flags;
    try {
        if (one != 1 || passThrough != ECHO || rowIndex != state->nextRow) {
            state->why = "the module delivered row " + std::to_string(rowIndex) + " where row " +
                         std::to_string(state->nextRow) + " was due";
            return TOOL_STOP;
        }
        if (interruptRequested()) {
            state->why = "interrupted";
            return TOOL_STOP;
        }
        if (rowIndex == 0 && !paletteIsWhiteBlack(b->palette)) {
            state->why = "the module gave the picture a palette other than white and black";
            return TOOL_STOP;
        }
        // The module's own row goes out as it is; only its last byte is masked.
        uint8_t last = static_cast<uint8_t>(row[rowBytesOf(state->width) - 1] & lastByteMask(state->width));
        state->nextRow++;
        return state->sink->row(row, last, rowIndex, &state->why) ? 1 : TOOL_STOP;
    } catch (const std::exception &e) {
        return stopOnException(&state->why, e.what());
    } catch (...) {
        return stopOnException(&state->why, "an unexpected failure");
    }
}

// ---- Save ----

// The tool's view of one save; its address rides in the source bitmap's host bytes.
struct SaveState {
    const SaveSource *source;
    int prepares = 0;
    int releases = 0;
    std::string why;  // set when the tool stopped the save
};

// The 16-byte colour block: an 8-byte head, then the colour of a 0 bit and of
// a 1 bit (three intensities and a zero each). Byte 10 is an intensity of the
// 0-bit colour, which the module tests: dark means it complements the bits.
const size_t COLOUR_BLOCK_SIZE = 16;

SaveState *stateOf(void *bitmap) {
    SaveState *state;
    std::memcpy(&state, static_cast<BitmapDescriptor *>(bitmap)->host0, sizeof state);
    return state;
}

int32_t FLT_CALL onPrepare(void *bitmap, void **prepared, int32_t bitsPerPixel, uint32_t *convState,
                           uint8_t **rowBuffer, int32_t one, uint32_t convArg1, uint32_t convArg2,
                           uint8_t **colourBlock) {
    SaveState *state = stateOf(bitmap);
    (void)convState;
    (void)convArg1;
    state->prepares++;
    try {
        if (bitsPerPixel != 1 || one != 1 || convArg2 != ECHO) {
            state->why = "the module asked for a view of " + std::to_string(bitsPerPixel) +
                         " bits per pixel with unexpected arguments";
            return TOOL_STOP;
        }
        const SaveSource &source = *state->source;
        // A row may be as large as the address space allows: a failed
        // allocation ends this save, not the tool.
        BitmapDescriptor *view = new (std::nothrow) BitmapDescriptor();
        // Not zeroed: every row is filled whole before the module reads it.
        uint8_t *buffer = new (std::nothrow) uint8_t[rowBytesOf(source.width) + 1];
        uint8_t *colours = new (std::nothrow) uint8_t[COLOUR_BLOCK_SIZE]();
        *prepared = view;
        *rowBuffer = buffer;
        *colourBlock = colours;
        if (!view || !buffer || !colours) {
            state->why = "not enough memory for a row of " + std::to_string(rowBytesOf(source.width)) +
                         " bytes";
            return TOOL_STOP;
        }
        buffer[rowBytesOf(source.width)] = 0;
        view->width = source.width;
        view->height = source.height;
        view->orientation = 0;
        const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0}, black[4] = {0, 0, 0, 0};
        std::memcpy(colours + 8, source.invert ? black : white, 4);
        std::memcpy(colours + 12, source.invert ? white : black, 4);
        return 1;
    } catch (const std::exception &e) {
        return stopOnException(&state->why, e.what());
    } catch (...) {
        return stopOnException(&state->why, "an unexpected failure");
    }
}

int32_t FLT_CALL onGetRow(void *bitmap, void *prepared, uint8_t *rowBuffer, int32_t rowIndex,
                          int32_t one, uint32_t convState, uint32_t convArg1, uint32_t convArg2,
                          uint8_t *colourBlock) {
    SaveState *state = stateOf(bitmap);
    (void)prepared;
    (void)convState;
    (void)convArg1;
    (void)colourBlock;
    const SaveSource &source = *state->source;
    try {
        if (one != 1 || convArg2 != ECHO || rowIndex < 0 || rowIndex >= source.height) {
            state->why = "the module asked for row " + std::to_string(rowIndex) + " of " +
                         std::to_string(source.height);
            return TOOL_STOP;
        }
        if (interruptRequested()) {
            state->why = "interrupted";
            return TOOL_STOP;
        }
        // A bottom-up bitmap stores picture row 0 at the last index.
        int32_t pictureRow = source.bottomUp ? source.height - 1 - rowIndex : rowIndex;
        return source.row(pictureRow, rowBuffer, &state->why) ? 1 : TOOL_STOP;
    } catch (const std::exception &e) {
        return stopOnException(&state->why, e.what());
    } catch (...) {
        return stopOnException(&state->why, "an unexpected failure");
    }
}

int32_t FLT_CALL onRelease(void *bitmap, void **prepared, uint32_t *convState, uint8_t **rowBuffer,
                           uint8_t **colourBlock) {
    SaveState *state = stateOf(bitmap);
    (void)convState;
    state->releases++;
    delete static_cast<BitmapDescriptor *>(*prepared);
    delete[] *rowBuffer;
    delete[] *colourBlock;
    *prepared = nullptr;
    *rowBuffer = nullptr;
    *colourBlock = nullptr;
    return 1;
}

}  // namespace

int32_t queryInfo(const FilterModule &module, const std::string &file, FileInfo *info,
                  bool *opened) {
    std::memset(info, 0, sizeof *info);
    int32_t handle = hostOpen(file.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
    *opened = handle >= 0;
    if (handle < 0) return RC_OPEN_FAILED;
    InfoRequest query;
    std::memset(&query, 0, sizeof query);
    query.fileHandle = handle;
    query.fileInfo = info;
    int32_t rc = module.info(&query);
    hostClose(handle);
    return rc;
}

std::string describeResult(int32_t code) {
    const ResultText &r = resultText(code);
    return std::string(r.sentence) + " (" + r.name + ", " + std::to_string(code) + ")";
}

std::string kernelReason(int32_t code) {
    if (code != RC_OPEN_FAILED && code != RC_READ_FAILED && code != RC_SEEK_FAILED &&
        code != RC_WRITE_FAILED)
        return std::string();
    // The module stops at the service that failed, so the thread's last
    // error is that service's.
    int32_t error = hostLastError();
    char text[256];
    if (error == 0 || hostErrorText(error, text, sizeof text) <= 0) return std::string();
    return text;
}

std::string describeFailure(int32_t code) {
    std::string reason = kernelReason(code);
    if (reason.empty()) return describeResult(code);
    return reason + " (" + resultText(code).name + ", " + std::to_string(code) + ")";
}

std::string queryFailureSentence(const std::string &path, int32_t code) {
    // Asked first: the kernel's last error is the failed call's only until
    // the next kernel call.
    std::string reason = kernelReason(code);
    if (!reason.empty()) return reason;
    const char *sentence = resultText(code).sentence;
    if (code != RC_NOT_XBM) return sentence;
    // The module reports no size whose rows, padded to 32-bit words, pass
    // 2^31 - 1 bytes, and calls such a file no XBM picture.
    const HeaderFacts h = readHeader(path);
    const int64_t LIMIT = 0x7FFFFFFF;
    if (h.width <= 0 || h.height <= 0) return sentence;
    if (h.width <= LIMIT && h.height <= LIMIT && 4 * ((h.width + 31) / 32) <= LIMIT / h.height) return sentence;
    return "the header gives a size of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
           ", larger than the 2 GiB a picture may take";
}

std::string describeQueryFailure(const std::string &path, int32_t code) {
    return queryFailureSentence(path, code) + " (" + resultText(code).name + ", " + std::to_string(code) + ")";
}

bool loadPicture(const FilterModule &module, const std::string &file, const LoadSink &sink,
                 std::string *why) {
    // The info query on a handle the host opened, as before every load.
    FileInfo info;
    bool opened;
    int32_t rc = queryInfo(module, file, &info, &opened);
    if (!opened) {
        *why = openFailure(file);
        return false;
    }
    if (rc != RC_SUCCESS) {
        *why = describeQueryFailure(file, rc);
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        *why = "the header gives a size of " + std::to_string(info.width) + " x " +
               std::to_string(info.height) + ", which holds no picture";
        return false;
    }
    if (!sink.begin(info.width, info.height, why)) return false;

    LoadState state;
    state.sink = &sink;
    state.width = info.width;
    BitmapDescriptor bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = info.width;
    bitmap.height = info.height;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = file.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = onRow;
    request.passThrough = ECHO;
    request.userData = reinterpret_cast<uint32_t>(&state);
    rc = module.load(&request);
    // The palette is the host's from the moment the load stored it.
    if (bitmap.palette != 0) hostFreePalette(bitmap.palette);

    if (!state.why.empty()) {
        *why = state.why;
        return false;
    }
    if (rc != RC_SUCCESS) {
        *why = describeFailure(rc);
        if (state.nextRow > 0)
            *why += " after " + std::to_string(state.nextRow) + (state.nextRow == 1 ? " row" : " rows");
        return false;
    }
    if (state.nextRow != info.height) {
        *why = "the module delivered " + std::to_string(state.nextRow) + " of " +
               std::to_string(info.height) + " rows";
        return false;
    }
    return true;
}

bool savePicture(const FilterModule &module, const std::string &file, const SaveSource &source,
                 std::string *why, int32_t *result) {
    SaveState state;
    state.source = &source;
    BitmapDescriptor bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = source.width;
    bitmap.height = source.height;
    bitmap.orientation = source.bottomUp ? 1 : 0;
    SaveState *address = &state;
    std::memcpy(bitmap.host0, &address, sizeof address);

    // The record is large and mostly the host's own bytes; zero them all.
    std::vector<uint8_t> record(sizeof(SaveRequest), 0);
    SaveRequest *request = reinterpret_cast<SaveRequest *>(record.data());
    request->fileName = file.c_str();
    request->bitmap = &bitmap;
    request->bitsPerPixel = 1;
    request->convArg2 = ECHO;
    request->prepare = onPrepare;
    request->release = onRelease;
    request->getRow = onGetRow;
    int32_t rc = module.save(request);
    if (result) *result = rc;

    if (state.prepares != 1 || state.releases != 1) {
        *why = "the module called the prepare callback " + std::to_string(state.prepares) +
               " and the release callback " + std::to_string(state.releases) + " times";
        return false;
    }
    if (!state.why.empty()) {
        *why = state.why;
        return false;
    }
    if (rc != RC_SUCCESS) {
        *why = describeFailure(rc);
        return false;
    }
    return true;
}
