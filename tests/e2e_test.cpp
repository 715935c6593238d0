// End to end: the built module loaded as a host loads it, over real files
// through the real kernel stand-in.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "kernel/pxcore32.h"
#include "tests/host_support.h"

namespace fs = std::filesystem;

namespace {

using namespace hostside;


// The module is loaded once for the whole suite and shared by its tests, while each test gets a
// folder of its own that is removed afterwards.
class EndToEnd : public ::testing::Test {
protected:
    static FilterModule module;
    fs::path dir;

    static void SetUpTestSuite() {
        // A fatal assertion here only leaves this function, which is why SetUp looks at the module
        // again.
        std::string error;
        ASSERT_TRUE(loadModule(defaultModulePath(), &module, &error)) << error;
    }
    static void TearDownTestSuite() { unloadModule(&module); }

    void SetUp() override {
        // Ends the test before its body runs if the module did not load, since the body would call
        // through the missing entry.
        ASSERT_NE(module.info, nullptr);
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder of its own: the same test may run beside itself under valgrind.
        dir = fs::temp_directory_path() / (std::string("xbm_e2e_") + t->name() + "_" +
                                           std::to_string(std::random_device()()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps the line ends of the layouts as they are. The temporary stream closes at
    // the end of its statement, so the content has reached the file before the path is returned.
    // An existing file is emptied and written again in place.
    std::string write(const std::string &name, const std::string &content) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

FilterModule EndToEnd::module;

TEST_F(EndToEnd, InfoReportsTheSamplePictures) {
    // The memory size counts rows padded to 4 bytes: 24 pixels take 3 bytes, padded to 4, times 20
    // rows is 80; 120 pixels take 15, padded to 16, times 20 is 320.
    struct Sample {
        const char *file;
        int32_t width, height;
        uint32_t memorySize;
    };
    const Sample samples[] = {
        {"smiley.xbm", 16, 16, 64}, {"bell_x10.xbm", 24, 20, 80}, {"banner.xbm", 120, 20, 320}};
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.file);
        FileInfo fi;
        // With a filler in every byte, the zeros expected in field60 and field64 must have been
        // written by the module, and the host's own bytes must still hold the filler.
        memset(&fi, 0x5A, sizeof fi);
        ASSERT_EQ(info(module, std::string(XBM_EXAMPLES_DIR) + "/" + s.file, &fi), RC_SUCCESS);
        EXPECT_EQ(fi.formatId, XBM_FORMAT_ID);
        EXPECT_EQ(fi.width, s.width);
        EXPECT_EQ(fi.height, s.height);
        EXPECT_EQ(fi.bitsPerPixel, 1);
        EXPECT_EQ(fi.memorySize, s.memorySize);
        EXPECT_EQ(fi.field60, 0);
        EXPECT_EQ(fi.field64, 0);
        EXPECT_EQ(fi.host4[0], 0x5A) << "the host's bytes are never touched";
    }
    FileInfo fi;
    // The two refusals differ: plain words are bad data, while a drawing in another text format is
    // reported as not being an XBM at all.
    EXPECT_EQ(info(module, write("notes.txt", "just some words\n"), &fi), RC_BAD_DATA);
    EXPECT_EQ(info(module, write("drawing.dxf", "  0\nSECTION\n  2\nHEADER\n"), &fi), RC_NOT_XBM);
}

// A host keeps its handle open while an editor rewrites the file in place,
// and while another program cuts it short: each info query reads the file
// as it is then, since the query parses from the start of the file.
TEST_F(EndToEnd, InfoOnAHandleKeptOpenSeesTheFileAsItIsNow) {
    const std::string path = write("edited.xbm", xbmText(randomPicture(16, 16, 1), LAYOUT_TWELVE));
    i32 file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
    ASSERT_GE(file, 0);
    // An empty text leaves the file as it is, so the first entry queries what was written before
    // the handle was opened.
    struct Edit {
        const char *what;
        std::string text;
        i32 rc, width, height;
    } const edits[] = {
        {"as first written", "", RC_SUCCESS, 16, 16},
        {"rewritten larger", xbmText(randomPicture(300, 40, 2), LAYOUT_X10), RC_SUCCESS, 300, 40},
        {"rewritten smaller", xbmText(randomPicture(9, 3, 3), LAYOUT_CRLF), RC_SUCCESS, 9, 3},
        {"cut before its array", "#define pic_width 9\n", RC_BAD_DATA, 0, 0},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        // Rewrites the same file under the open handle, whose position still stems from the query
        // before. A query that read on from there would miss the new header.
        if (!e.text.empty()) write("edited.xbm", e.text);
        // Cleared for each query, so the width and height of 0 expected after the failed one can't
        // be left over from an earlier success.
        FileInfo fi = {};
        InfoRequest request = {};
        request.fileHandle = file;
        request.fileInfo = &fi;
        // Calls the module's entry directly, because the info helper takes a path and the point
        // here is the handle that stays open.
        ASSERT_EQ(module.info(&request), e.rc);
        EXPECT_EQ(fi.width, e.width);
        EXPECT_EQ(fi.height, e.height);
    }
    EXPECT_EQ(hostClose(file), 0);
}

TEST_F(EndToEnd, LoadsEveryLayoutFromDiskBitForBit) {
    const XbmLayout layouts[] = {LAYOUT_ROW_PER_LINE, LAYOUT_TWELVE, LAYOUT_NO_BLANKS, LAYOUT_CRLF,
                                 LAYOUT_X10};
    // From a single pixel through a full 16, one pixel more, which starts a third byte, to rows of
    // 38 bytes.
    const int sizes[][2] = {{1, 1}, {16, 3}, {17, 9}, {300, 40}};
    for (XbmLayout layout : layouts) {
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::string(layoutName(layout)) + " " + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]));
            // The seed depends on the size alone, so every layout spells out the same picture for
            // a given size.
            Picture p = randomPicture(size[0], size[1], static_cast<uint32_t>(size[0] + size[1]));
            Loaded got;
            ASSERT_EQ(infoAndLoad(module, write("pic.xbm", xbmText(p, layout)), &got), RC_SUCCESS);
            EXPECT_EQ(got.rows, p.rows);
            ASSERT_EQ(got.flags.size(), p.rows.size());
            // In a picture of one row the front and back entries are the same, so that row must
            // carry both flags.
            EXPECT_EQ(got.flags.front() & ROW_FIRST, static_cast<u32>(ROW_FIRST));
            EXPECT_EQ(got.flags.back() & ROW_LAST, static_cast<u32>(ROW_LAST));

            // The palette belongs to the host now: white, then black.
            EXPECT_EQ(got.bitmap.orientation, 0);
            EXPECT_EQ(got.bitmap.field36, 2);
            EXPECT_EQ(got.bitmap.field48, 2);
            ASSERT_EQ(hostPaletteCount(got.bitmap.palette), 2);
            uint8_t entries[8];
            ASSERT_EQ(hostPaletteEntries(got.bitmap.palette, entries, 2), 2);
            EXPECT_EQ(Bytes(entries, entries + 8), (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
            // Each load hands over a new palette, so it is given back in every round.
            hostFreePalette(got.bitmap.palette);
        }
    }
}

TEST_F(EndToEnd, LoadFailuresComeBackAsCodes) {
    Loaded got;
    memset(&got.bitmap, 0, sizeof got.bitmap);
    LoadRequest request = {};
    std::string missing = (dir / "missing.xbm").string();
    request.fileName = missing.c_str();
    request.bitmap = &got.bitmap;
    request.rowCallback = collectRow;
    // The user data is a 32-bit field, so this cast needs a build in which a pointer fits 32 bits.
    // The callback gets the address back and collects the rows there.
    request.userData = reinterpret_cast<uint32_t>(&got);
    EXPECT_EQ(module.load(&request), RC_OPEN_FAILED);
    request.fileName = nullptr;
    EXPECT_EQ(module.load(&request), RC_NO_FILE_NAME);

    // A file that ends before its last row.
    std::string text = xbmText(randomPicture(16, 4, 9), LAYOUT_TWELVE);
    // Cutting 12 characters takes away the closing brace and the end of the items, so the last of
    // the four rows can't be completed.
    std::string cut = write("cut.xbm", text.substr(0, text.size() - 12));
    EXPECT_EQ(infoAndLoad(module, cut, &got), RC_BAD_DATA);
    EXPECT_LT(got.rows.size(), 4u);
    // The load failed only when the rows ran out, and the palette is given back here as after a
    // success.
    hostFreePalette(got.bitmap.palette);
}

TEST_F(EndToEnd, SavedPicturesLoadBackIntoTheSameRows) {
    // Sizes on both sides of the 8-pixel and 16-pixel boundaries, where the padding bits and the
    // number of bytes in a row change.
    const int sizes[] = {1, 7, 8, 9, 15, 16, 17, 200};
    // The saved identifier is made from the file name. Type words, braces and a hash in the name
    // must not reach the text in a way that misleads the reader about the array's type or where it
    // begins.
    const char *names[] = {"pic.xbm", "my pic.bak.xbm", "shortcut.xbm", "char-map.xbm",
                           "unsigned short.xbm", "a{b}#c.xbm"};
    int n = 0;
    for (int w : sizes) {
        for (int h : sizes) {
            // The eight heights of each width run through all six names, so every width is saved
            // under every name.
            const char *name = names[n++ % (sizeof names / sizeof names[0])];
            SCOPED_TRACE(std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h));
            Picture p = randomPicture(w, h, static_cast<uint32_t>(w * 1000 + h));
            std::string path = (dir / name).string();
            SaveHost host;
            ASSERT_EQ(save(module, path, p, &host), RC_SUCCESS);
            // The host's release must come exactly once for each save, and the refused saves below
            // owe it too.
            EXPECT_EQ(host.releases, 1);
            Loaded got;
            ASSERT_EQ(infoAndLoad(module, path, &got), RC_SUCCESS);
            EXPECT_EQ(got.rows, p.rows);
            hostFreePalette(got.bitmap.palette);
        }
    }

    // Pictures without pixels are refused before the file is made: an old file stays.
    const int emptySizes[][2] = {{0, 5}, {5, 0}, {0, 0}};
    for (const auto &size : emptySizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        // Writes the old text again for each size, so a save that emptied the file is caught in
        // its own round.
        std::string path = write("empty.xbm", "old text");
        SaveHost host;
        EXPECT_EQ(save(module, path, randomPicture(size[0], size[1], 1), &host), RC_BAD_BUFFER);
        EXPECT_EQ(host.releases, 1);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old text");
    }
}

TEST_F(EndToEnd, SavedIdentifierIsACName) {
    struct Case {
        const char *name;   // under the test's folder, given with a forward slash
        const char *macro;  // the first line's macro name
    };
    // An identifier can't start with a digit, so 3d gets an underscore in front. The accented
    // letter is two bytes in UTF-8; each becomes an underscore and so does the blank, which makes
    // three in caf___1.
    const Case cases[] = {
        {"my-pic.xbm", "my_pic_xbm_width"},
        {"3d.xbm", "_3d_xbm_width"},
        {"sub/fwd.xbm", "fwd_xbm_width"},
        {"caf\xc3\xa9 1.xbm", "caf___1_xbm_width"},
    };
    fs::create_directories(dir / "sub");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder's own separators are those of the platform, so on Windows the path mixes both
        // kinds, and the name still has to begin behind the last one.
        std::string path = dir.string() + "/" + c.name;
        SaveHost host;
        ASSERT_EQ(save(module, path, randomPicture(9, 2, 3), &host), RC_SUCCESS);
        std::ifstream in(fs::u8path(path), std::ios::binary);
        std::string line;
        std::getline(in, line);
        // The blank after the number is part of the expected line. The file is read in binary
        // mode, so a carriage return before the line end would fail here as well.
        EXPECT_EQ(line, std::string("#define ") + c.macro + " 9 ");
    }
}

}  // namespace
