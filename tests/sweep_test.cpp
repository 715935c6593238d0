// Fault sweeps over the three entry points: for every kernel service and
// every host callback, call N fails (alone, and from N on) for N = 1, 2, ...
// until a run fires no failure. After each run: a code the contract allows
// for that failure, nothing left behind, the host's records as the contract
// leaves them, and no success that differs from the clean run.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "tests/test_support.h"
#include "tests/xbm_text.h"
#include "xbm/xbm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

const i32 HOST_FAILURE = -55;  // what a failing callback returns
const uint8_t HOST_BYTE = 0xC3;

// Where a run's fault lies: a kernel service (below FK_SERVICE_COUNT) or a
// host callback.
enum Source {
    SRC_ROW = FK_SERVICE_COUNT,
    SRC_PREPARE,
    SRC_GET_ROW,
    SRC_RELEASE,
};

std::string sourceName(int source) {
    static const char *names[] = {"open",        "close",           "read",           "seek",
                                  "write",       "alloc",           "free",           "palette",
                                  "RowCallback", "PrepareCallback", "GetRowCallback", "ReleaseCallback"};
    return names[source];
}

// A host callback that fails on its nth call, or on every call from the nth.
struct CallbackFault {
    int failAt = 0;
    bool onward = false;
    int calls = 0;
    int fired = 0;
    bool fails() {
        ++calls;
        bool fail = failAt > 0 && (onward ? calls >= failAt : calls == failAt);
        fired += fail;
        return fail;
    }
};

// One armed fault; the kernel's or the host's, depending on the source.
struct Arm {
    int source;
    bool onward;
    int n;
    u32 shortWrite;  // bytes a failing write reports
};

std::string armName(const Arm &a) {
    return sourceName(a.source) + (a.onward ? " from call " : " call ") + std::to_string(a.n) +
           (a.shortWrite ? " (" + std::to_string(a.shortWrite) + " bytes written)" : "");
}

void armKernel(const Arm &a) {
    if (a.source >= FK_SERVICE_COUNT) return;
    fkSetShortWriteCount(a.shortWrite);
    if (a.onward)
        fkFailFrom(static_cast<FkService>(a.source), a.n);
    else
        fkFailNth(static_cast<FkService>(a.source), a.n);
}

void armCallback(const Arm &a, int source, CallbackFault &fault) {
    if (a.source != source) return;
    fault.failAt = a.n;
    fault.onward = a.onward;
}

void expectNothingLeft() {
    EXPECT_EQ(fkLiveBlocks(), 0) << "blocks left behind";
    EXPECT_EQ(fkOpenHandles(), 0) << "handles left open";
    EXPECT_EQ(fkBadFrees(), 0) << "frees of unknown blocks";
}

// Runs run(arm) for n = 1, 2, ... in both modes until a run fires no
// failure (run returns whether one fired). Returns the number of runs.
template <class Run>
int sweep(const std::string &fixture, const std::vector<int> &sources, Run run, u32 shortWrite = 0) {
    int runs = 0;
    for (int source : sources) {
        for (bool onward : {false, true}) {
            for (int n = 1;; n++) {
                const Arm arm = {source, onward, n, source == FK_WRITE ? shortWrite : 0};
                SCOPED_TRACE(fixture + ": " + armName(arm));
                runs++;
                if (!run(arm)) break;
                if (n > 5000) {
                    ADD_FAILURE() << "failures never stop";
                    break;
                }
            }
        }
    }
    return runs;
}

const std::vector<int> KERNEL = {FK_OPEN, FK_CLOSE, FK_READ, FK_SEEK, FK_WRITE, FK_ALLOC, FK_PALETTE};

// ---- Fixtures for the info query and the load ----

struct ReadFixture {
    const char *label;
    Picture picture;
    std::string text;
};

std::vector<ReadFixture> readFixtures() {
    const Picture p = randomPicture(72, 6, 21);     // a line without blanks longer than a read
    const Picture tall = randomPicture(40, 30, 22);  // a file past the screen's 1024 bytes
    return {
        {"8-bit, twelve per line", p, xbmText(p, LAYOUT_TWELVE)},
        {"16-bit X10", p, xbmText(p, LAYOUT_X10)},
        {"long line without blanks", p, xbmText(p, LAYOUT_NO_BLANKS)},
        {"CRLF", p, xbmText(p, LAYOUT_CRLF)},
        {"the written form, past the screen's 1024 bytes", tall, xbmText(tall, LAYOUT_ROW_PER_LINE)},
    };
}

class Sweep : public KernelTest {};

// ---- Info query ----

i32 runInfo(uint8_t *fileInfo, size_t size) {
    i32 file = fkHostOpen("pic.xbm");
    memset(fileInfo, HOST_BYTE, size);
    uint8_t request[12];
    memset(request, 0xEE, sizeof request);
    recSetI32(request, INFO_REQ_FILE_HANDLE, file);
    void *infoAddress = fileInfo;
    memcpy(request + INFO_REQ_FILE_INFO, &infoAddress, sizeof infoAddress);
    i32 rc = fltInfo(request);
    EXPECT_GE(fkPosition(file), 0) << "the host's handle stays open";
    fkHostClose(file);
    return rc;
}

TEST_F(Sweep, InfoQuery) {
    int runs = 0;
    for (const ReadFixture &f : readFixtures()) {
        uint8_t clean[72], fileInfo[72];
        fkReset();
        fkSetFile("pic.xbm", f.text);
        ASSERT_EQ(runInfo(clean, sizeof clean), RC_SUCCESS);

        runs += sweep(f.label, KERNEL, [&](const Arm &arm) {
            fkReset();
            fkTraceEnable(false);
            fkSetFile("pic.xbm", f.text);
            armKernel(arm);
            const i32 rc = runInfo(fileInfo, sizeof fileInfo);
            expectNothingLeft();
            const bool fired = fkFailuresFired() > 0;
            // The screen's allocation and read (the first of each) go
            // unexamined; so do the screen's seeks, the parser's position
            // query and its restoring seek.
            const bool screenOnly = !arm.onward && arm.n == 1;
            if (!fired) {
                EXPECT_EQ(rc, RC_SUCCESS);
            } else if (arm.source == FK_READ) {
                EXPECT_EQ(rc, screenOnly ? RC_SUCCESS : RC_READ_FAILED);
            } else if (arm.source == FK_ALLOC) {
                EXPECT_EQ(rc, screenOnly ? RC_SUCCESS : RC_ALLOC_FAILED);
            } else if (arm.source == FK_SEEK) {
                EXPECT_TRUE(rc == RC_SUCCESS || rc == RC_SEEK_FAILED) << rc;
            } else {
                ADD_FAILURE() << "a service the query does not use failed";
            }
            if (rc == RC_SUCCESS)
                EXPECT_EQ(Bytes(fileInfo, fileInfo + 72), Bytes(clean, clean + 72)) << "a success unlike the clean one";
            else
                EXPECT_EQ(std::count(fileInfo, fileInfo + 72, HOST_BYTE), 72) << "FileInfo written on failure";
            return fired;
        });
    }
    RecordProperty("runs", runs);
}

// ---- Load ----

struct LoadHost {
    uint8_t descriptor[64];
    uint8_t request[96];
    Rows rows;
    i32 rowBytes = 0;
    CallbackFault row;
};

i32 FLT_CALL onRow(u32 userData, void *, uint8_t *row, u32, i32 rowIndex, i32, u32) {
    LoadHost *h = reinterpret_cast<LoadHost *>(static_cast<uintptr_t>(userData));
    EXPECT_EQ(static_cast<size_t>(rowIndex), h->rows.size());
    h->rows.push_back(Bytes(row, row + h->rowBytes));
    return h->row.fails() ? HOST_FAILURE : 1;
}

// Loads name into a descriptor of width x height, as the host does after
// an info query.
i32 runLoad(LoadHost &h, const char *name, i32 width, i32 height) {
    memset(h.descriptor, 0xEE, sizeof h.descriptor);
    memset(h.request, 0, sizeof h.request);
    recSetI32(h.descriptor, BMP_WIDTH, width);
    recSetI32(h.descriptor, BMP_HEIGHT, height);
    h.rowBytes = xbmRowBytes(width);
    h.rows.clear();
    void *bitmap = h.descriptor;
    RowCallback callback = onRow;
    LoadHost *self = &h;
    memcpy(h.request + LOAD_REQ_FILE_NAME, &name, 4);
    memcpy(h.request + LOAD_REQ_BITMAP, &bitmap, 4);
    memcpy(h.request + LOAD_REQ_ROW_CALLBACK, &callback, 4);
    memcpy(h.request + LOAD_REQ_USER_DATA, &self, 4);
    return fltLoad(h.request);
}

TEST_F(Sweep, Load) {
    int runs = 0;
    std::vector<int> sources = KERNEL;
    sources.push_back(SRC_ROW);
    for (const ReadFixture &f : readFixtures()) {
        const Picture &p = f.picture;
        runs += sweep(f.label, sources, [&](const Arm &arm) {
            fkReset();
            fkTraceEnable(false);
            fkSetFile("pic.xbm", f.text);
            LoadHost h;
            armKernel(arm);
            armCallback(arm, SRC_ROW, h.row);
            const i32 rc = runLoad(h, "pic.xbm", p.width, p.height);
            expectNothingLeft();
            const bool fired = fkFailuresFired() + h.row.fired > 0;
            const bool paletteFailed = fired && arm.source == FK_PALETTE;
            if (!fired) {
                EXPECT_EQ(rc, RC_SUCCESS);
            } else {
                switch (arm.source) {
                case FK_OPEN: EXPECT_EQ(rc, RC_OPEN_FAILED); break;
                case FK_CLOSE: EXPECT_EQ(rc, RC_SUCCESS); break;  // its result is not read
                case FK_READ: EXPECT_EQ(rc, RC_READ_FAILED); break;
                case FK_SEEK:  // the parser's position query and restoring seek go unexamined
                    EXPECT_TRUE(rc == RC_SUCCESS || rc == RC_SEEK_FAILED) << rc;
                    break;
                case FK_ALLOC: EXPECT_EQ(rc, RC_ALLOC_FAILED); break;
                case FK_PALETTE: EXPECT_EQ(rc, RC_SUCCESS); break;  // the handle is stored unchecked
                case SRC_ROW:
                    EXPECT_EQ(rc, HOST_FAILURE);
                    EXPECT_EQ(h.rows.size(), static_cast<size_t>(arm.n)) << "rows after the refusal";
                    break;
                default: ADD_FAILURE() << "a service the load does not use failed"; break;
                }
            }

            // The palette exists exactly when the descriptor was prepared,
            // unless making it failed; an unprepared descriptor is untouched.
            const bool prepared = recGetI32(h.descriptor, BMP_FIELD_36) == 2;
            EXPECT_EQ(fkPaletteCount(), prepared && !paletteFailed ? 1 : 0);
            if (prepared) {
                EXPECT_EQ(recGetI32(h.descriptor, BMP_ORIENTATION), 0);
                EXPECT_EQ(recGetI32(h.descriptor, BMP_FIELD_48), 2);
                EXPECT_EQ(recGetI32(h.descriptor, BMP_PALETTE), paletteFailed ? 0 : 1);
            } else {
                for (u32 i = 0; i < sizeof h.descriptor; i++)
                    if (i < BMP_WIDTH || i >= BMP_HEIGHT + 4) EXPECT_EQ(h.descriptor[i], 0xEE) << "byte " << i;
            }
            if (rc == RC_SUCCESS) EXPECT_TRUE(prepared);

            // Every row that reached the host is the picture's, and a
            // success delivered them all.
            EXPECT_LE(h.rows.size(), p.rows.size());
            for (size_t y = 0; y < h.rows.size() && y < p.rows.size(); y++)
                EXPECT_EQ(h.rows[y], p.rows[y]) << "row " << y;
            if (rc == RC_SUCCESS) EXPECT_EQ(h.rows.size(), p.rows.size());
            return fired;
        });
    }
    RecordProperty("runs", runs);
}

// ---- Save ----

struct SaveFixture {
    const char *label;
    i32 width, height;
    i32 viewOrientation;    // 4 and 8 exchange rows and columns
    i32 sourceOrientation;  // 0 top-down, else bottom-up
    uint8_t colour;         // below 127 complements the rows
};

const SaveFixture SAVE_FIXTURES[] = {
    {"20 x 4 top-down", 20, 4, 0, 0, 255},
    {"1300 x 3 bottom-up, complemented (two writes per row)", 1300, 3, 0, 1, 0},
    {"12 x 12 transposed", 12, 12, 8, 0, 127},
};

struct SaveHost {
    alignas(4) uint8_t request[1440];
    alignas(4) uint8_t bitmap[64];
    alignas(4) uint8_t prepared[64];
    alignas(4) uint8_t colour[16];
    Bytes rowBuffer;
    Rows rows;  // the view's rows, by index
    CallbackFault prepare, getRow, release;
    int prepares = 0, releases = 0;
    size_t releasedAt = 0;  // trace length when ReleaseCallback ran
    bool releaseLast = true;
};

SaveHost *gHost = nullptr;

i32 FLT_CALL onPrepare(void *, void **prepared, i32, u32 *, uint8_t **rowBuffer, i32, u32, u32,
                       uint8_t **colourBlock) {
    SaveHost &h = *gHost;
    h.prepares++;
    EXPECT_EQ(h.releases, 0);
    if (h.prepare.fails()) return HOST_FAILURE;
    *prepared = h.prepared;
    *rowBuffer = h.rowBuffer.data();
    *colourBlock = h.colour;
    return 1;
}

i32 FLT_CALL onGetRow(void *, void *, uint8_t *rowBuffer, i32 rowIndex, i32, u32, u32, u32, uint8_t *) {
    SaveHost &h = *gHost;
    EXPECT_EQ(h.releases, 0) << "a row asked for after the release";
    if (h.getRow.fails()) return HOST_FAILURE;
    EXPECT_TRUE(rowIndex >= 0 && static_cast<size_t>(rowIndex) < h.rows.size()) << rowIndex;
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= h.rows.size()) return -99;
    const Bytes &row = h.rows[static_cast<size_t>(rowIndex)];
    if (!row.empty()) memcpy(rowBuffer, row.data(), row.size());
    return 1;
}

i32 FLT_CALL onRelease(void *, void **, u32 *, uint8_t **, uint8_t **) {
    SaveHost &h = *gHost;
    h.releases++;
    h.releasedAt = fkTrace().size();
    h.release.fails();
    return HOST_FAILURE;  // never read
}

void setUpSave(SaveHost &h, const SaveFixture &f, const char *name) {
    memset(h.request, 0, sizeof h.request);
    memset(h.bitmap, 0xBB, sizeof h.bitmap);
    memset(h.prepared, 0xDD, sizeof h.prepared);
    memset(h.colour, 0x80, sizeof h.colour);
    recSetI32(h.bitmap, BMP_ORIENTATION, f.sourceOrientation);
    recSetI32(h.prepared, BMP_WIDTH, f.width);
    recSetI32(h.prepared, BMP_HEIGHT, f.height);
    recSetI32(h.prepared, BMP_ORIENTATION, f.viewOrientation);
    h.colour[XBM_COLOUR_BYTE] = f.colour;
    const bool transposed = f.viewOrientation == 4 || f.viewOrientation == 8;
    h.rows = randomPicture(f.width, transposed ? f.width : f.height, 23).rows;
    h.rowBuffer.assign(static_cast<size_t>(xbmRowBytes(f.width)) + 1, 0xCC);

    const void *namePtr = name;
    const void *bitmapPtr = h.bitmap;
    PrepareCallback prepare = onPrepare;
    ReleaseCallback release = onRelease;
    GetRowCallback getRow = onGetRow;
    memcpy(h.request + SAVE_REQ_FILE_NAME, &namePtr, 4);
    memcpy(h.request + SAVE_REQ_BITMAP, &bitmapPtr, 4);
    recSetI32(h.request, SAVE_REQ_BITS_PER_PIXEL, 1);
    memcpy(h.request + SAVE_REQ_PREPARE, &prepare, 4);
    memcpy(h.request + SAVE_REQ_RELEASE, &release, 4);
    memcpy(h.request + SAVE_REQ_GET_ROW, &getRow, 4);
}

// The rows as the file holds them: in the source's order, complemented
// when the colour byte asks for it.
Rows rowsInFileOrder(const SaveHost &h, const SaveFixture &f) {
    Rows out;
    const uint8_t mask = f.colour < 127 ? 0xFF : 0x00;
    for (size_t k = 0; k < h.rows.size(); k++) {
        Bytes row = h.rows[f.sourceOrientation == 0 ? k : h.rows.size() - 1 - k];
        for (uint8_t &b : row) b ^= mask;
        out.push_back(row);
    }
    return out;
}

// The save's files were each closed once before ReleaseCallback, and
// nothing of the kernel's was called after it.
void expectReleasedAfterClose(const SaveHost &h) {
    ASSERT_EQ(h.prepares, 1);
    ASSERT_EQ(h.releases, 1) << "ReleaseCallback runs exactly once";
    EXPECT_EQ(h.releasedAt, fkTrace().size()) << "kernel calls after the release\n" << fkTraceText();
    const std::vector<FkCall> &trace = fkTrace();
    for (size_t i = 0; i < h.releasedAt; i++) {
        if (trace[i].service != FK_OPEN || trace[i].result < 0) continue;
        int closes = 0;
        for (size_t k = i + 1; k < h.releasedAt; k++)
            closes += trace[k].service == FK_CLOSE && trace[k].a0 == trace[i].result;
        EXPECT_EQ(closes, 1) << "the file is closed once before the release\n" << fkTraceText();
    }
}

bool fileWasOpened() {
    for (const FkCall &c : fkTrace())
        if (c.service == FK_OPEN && c.result >= 0) return true;
    return false;
}

TEST_F(Sweep, Save) {
    const char *name = "out.xbm";
    const std::string before = "the file's earlier content\n";
    int runs = 0;
    for (const SaveFixture &f : SAVE_FIXTURES) {
        // The clean run's file, for comparing every later success with.
        fkReset();
        SaveHost clean;
        gHost = &clean;
        setUpSave(clean, f, name);
        ASSERT_EQ(fltSave(clean.request), RC_SUCCESS);
        const std::string cleanText = fkFileContent(name);
        const Rows wanted = rowsInFileOrder(clean, f);

        auto run = [&](const Arm &arm) {
            fkReset();
            fkTraceEnable(false);
            fkSetFile(name, before);
            SaveHost h;
            gHost = &h;
            setUpSave(h, f, name);
            armKernel(arm);
            armCallback(arm, SRC_PREPARE, h.prepare);
            armCallback(arm, SRC_GET_ROW, h.getRow);
            armCallback(arm, SRC_RELEASE, h.release);
            const i32 rc = fltSave(h.request);
            expectNothingLeft();
            expectReleasedAfterClose(h);
            const bool fired = fkFailuresFired() + h.prepare.fired + h.getRow.fired + h.release.fired > 0;
            if (!fired) {
                EXPECT_EQ(rc, RC_SUCCESS);
            } else {
                switch (arm.source) {
                case FK_OPEN: EXPECT_EQ(rc, RC_OPEN_FAILED); break;
                case FK_CLOSE: EXPECT_EQ(rc, RC_SUCCESS); break;  // its result is not read
                case FK_SEEK: EXPECT_EQ(rc, RC_SEEK_FAILED); break;
                case FK_WRITE: EXPECT_EQ(rc, RC_WRITE_FAILED); break;
                case FK_ALLOC: EXPECT_EQ(rc, RC_TEXT_ALLOC_FAILED); break;
                case SRC_PREPARE: EXPECT_EQ(rc, HOST_FAILURE); break;
                case SRC_GET_ROW: EXPECT_EQ(rc, HOST_FAILURE); break;
                case SRC_RELEASE: EXPECT_EQ(rc, RC_SUCCESS); break;  // its result is not read
                default: ADD_FAILURE() << "a service the save does not use failed"; break;
                }
            }
            // A file never created is left as it was.
            if (!fileWasOpened()) EXPECT_EQ(fkFileContent(name), before);
            if (rc != RC_SUCCESS) return fired;

            // A success wrote the clean run's text, which loads back into
            // the saved rows.
            EXPECT_EQ(fkFileContent(name), cleanText);
            for (int s = 0; s < FK_SERVICE_COUNT; s++) fkFailNth(static_cast<FkService>(s), 0);
            LoadHost back;
            EXPECT_EQ(runLoad(back, name, f.width, static_cast<i32>(wanted.size())), RC_SUCCESS);
            EXPECT_EQ(back.rows, wanted);
            expectNothingLeft();
            return fired;
        };
        std::vector<int> sources = KERNEL;
        sources.insert(sources.end(), {SRC_PREPARE, SRC_GET_ROW, SRC_RELEASE});
        runs += sweep(f.label, sources, run);
        // Writes that put some of their bytes into the file before failing.
        runs += sweep(f.label, {FK_WRITE}, run, 5);
    }
    RecordProperty("runs", runs);
}

}  // namespace
