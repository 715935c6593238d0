// Fault sweeps over the three entry points and the header parser they share:
// for every kernel service and every host callback, call N fails (alone, and
// from N on) for N = 1, 2, ... until a run fires no failure. After each run: a
// code the contract allows for that failure, nothing left behind, the host's
// records as the contract leaves them, and no success unlike the clean run.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "hostlib/xbm_text.h"
#include "tests/test_hosts.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using namespace testhost;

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
    const Picture partial = randomPicture(20, 5, 3);  // a partial last byte per row
    return {
        {"8-bit, twelve per line", p, xbmText(p, LAYOUT_TWELVE)},
        {"16-bit X10", p, xbmText(p, LAYOUT_X10)},
        {"long line without blanks", p, xbmText(p, LAYOUT_NO_BLANKS)},
        {"CRLF", p, xbmText(p, LAYOUT_CRLF)},
        {"the written form, past the screen's 1024 bytes", tall, xbmText(tall, LAYOUT_ROW_PER_LINE)},
        {"20 wide, twelve per line", partial, xbmText(partial, LAYOUT_TWELVE)},
    };
}

class Sweep : public KernelTest {};

// ---- Info query ----

// The query on the host's own handle, which stays open whatever happens;
// *fileInfo receives the host's FileInfo as the query left it.
i32 runInfo(Bytes *fileInfo) {
    i32 file = fkHostOpen("pic.xbm");
    InfoHost h(file);
    const i32 rc = h.query();
    EXPECT_GE(fkPosition(file), 0) << "the host's handle stays open";
    fkHostClose(file);
    fileInfo->assign(h.fileInfo, h.fileInfo + sizeof h.fileInfo);
    return rc;
}

TEST_F(Sweep, InfoQuery) {
    int runs = 0;
    for (const ReadFixture &f : readFixtures()) {
        Bytes clean, fileInfo;
        fkReset();
        fkSetFile("pic.xbm", f.text);
        ASSERT_EQ(runInfo(&clean), RC_SUCCESS);

        runs += sweep(f.label, KERNEL, [&](const Arm &arm) {
            fkReset();
            fkTraceEnable(false);
            fkSetFile("pic.xbm", f.text);
            armKernel(arm);
            const i32 rc = runInfo(&fileInfo);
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
                EXPECT_EQ(fileInfo, clean) << "a success unlike the clean one";
            else
                EXPECT_EQ(fileInfo, Bytes(clean.size(), INFO_HOST_BYTE)) << "FileInfo written on failure";
            return fired;
        });
    }
    RecordProperty("runs", runs);
}

// ---- Header parser ----

// The parser on a handle the host left at position 3: a failure gives its
// service's code, no name is kept, and the position is back at 3 unless the
// restoring seek itself failed. The position query at the start and the
// restoring seek go unexamined: either may fail without a failed parse.
TEST_F(Sweep, HeaderParser) {
    const std::string text = "#define img_width 16\n#define img_height 2\nstatic char img_bits[] = {\n0x01 };\n";
    const std::vector<int> services = {FK_SEEK, FK_READ, FK_ALLOC};
    int failedRuns[FK_SERVICE_COUNT] = {};
    const int runs = sweep("header", services, [&](const Arm &arm) {
        fkReset();
        i32 file = openText(text);
        fkSetPosition(file, 3);
        armKernel(arm);
        XbmHeader h;
        const i32 rc = xbmParseHeader(file, &h);
        const bool fired = fkFailuresFired() > 0;
        EXPECT_EQ(h.name, nullptr);
        const bool seek = arm.source == FK_SEEK;
        const bool unexamined = seek && (arm.n == 1 || arm.n == fkCallCount(FK_SEEK));
        if (!fired) {
            EXPECT_EQ(rc, RC_SUCCESS);
        } else if (unexamined) {
            EXPECT_TRUE(rc == RC_SUCCESS || rc == RC_SEEK_FAILED) << rc;
        } else {
            EXPECT_EQ(rc, seek ? RC_SEEK_FAILED : arm.source == FK_READ ? RC_READ_FAILED : RC_ALLOC_FAILED);
        }
        if (!unexamined && !(seek && arm.onward)) EXPECT_EQ(fkPosition(file), 3) << "the position at entry is restored";
        fkHostClose(file);
        expectNothingLeft();
        failedRuns[arm.source] += fired;
        return fired;
    });
    for (int s : services) EXPECT_GT(failedRuns[s], 0) << "the parser never called " << sourceName(s);
    RecordProperty("runs", runs);
}

// ---- Load ----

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
            const i32 rc = h.load("pic.xbm", p.width, p.height);
            const Rows rows = h.rows();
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
                    EXPECT_EQ(rows.size(), static_cast<size_t>(arm.n)) << "rows after the refusal";
                    break;
                default: ADD_FAILURE() << "a service the load does not use failed"; break;
                }
            }

            // The palette exists exactly when the descriptor was prepared,
            // unless making it failed; an unprepared descriptor is untouched.
            const bool prepared = h.field(BMP_FIELD_36) == 2;
            EXPECT_EQ(fkPaletteCount(), prepared && !paletteFailed ? 1 : 0);
            if (prepared) {
                EXPECT_EQ(h.field(BMP_ORIENTATION), 0);
                EXPECT_EQ(h.field(BMP_FIELD_48), 2);
                EXPECT_EQ(h.field(BMP_PALETTE), paletteFailed ? 0 : 1);
            } else {
                EXPECT_TRUE(h.untouched());
            }
            if (rc == RC_SUCCESS) EXPECT_TRUE(prepared);

            // Every row that reached the host is the picture's, and a
            // success delivered them all.
            EXPECT_LE(rows.size(), p.rows.size());
            for (size_t y = 0; y < rows.size() && y < p.rows.size(); y++) EXPECT_EQ(rows[y], p.rows[y]) << "row " << y;
            if (rc == RC_SUCCESS) EXPECT_EQ(rows.size(), p.rows.size());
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

// The host of a save fixture: its view's rows (width rows when
// transposed), its source's orientation and its colour byte.
void setUpSave(SaveHost &h, const SaveFixture &f) {
    const bool transposed = f.viewOrientation == 4 || f.viewOrientation == 8;
    h.setPrepared(f.width, f.height, f.viewOrientation);
    h.rows = randomPicture(f.width, transposed ? f.width : f.height, 23).rows;
    recSetI32(h.bitmap, BMP_ORIENTATION, f.sourceOrientation);
    h.colour[XBM_COLOUR_BYTE] = f.colour;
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
        SaveHost clean(name, f.width, f.height);
        setUpSave(clean, f);
        ASSERT_EQ(clean.save(), RC_SUCCESS);
        const std::string cleanText = fkFileContent(name);
        const Rows wanted = rowsInFileOrder(clean, f);

        auto run = [&](const Arm &arm) {
            fkReset();
            fkTraceEnable(false);
            fkSetFile(name, before);
            SaveHost h(name, f.width, f.height);
            setUpSave(h, f);
            armKernel(arm);
            armCallback(arm, SRC_PREPARE, h.faults[PREPARE]);
            armCallback(arm, SRC_GET_ROW, h.faults[GET_ROW]);
            armCallback(arm, SRC_RELEASE, h.faults[RELEASE]);
            const i32 rc = h.save();
            expectNothingLeft();
            expectReleasedOnceAfterClose(h);
            const bool fired = fkFailuresFired() + h.fired() > 0;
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
            EXPECT_EQ(back.load(name, f.width, static_cast<i32>(wanted.size())), RC_SUCCESS);
            EXPECT_EQ(back.rows(), wanted);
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
