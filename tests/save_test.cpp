// The image save through a test host's three callbacks; kernel and
// callback faults are swept in sweep_test.cpp.
#include <stdio.h>

#include <functional>
#include <vector>

#include "filter/filter.h"
#include "hostlib/xbm_text.h"
#include "tests/test_hosts.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using Save = KernelTest;
using namespace testhost;

// The written form: header, then the rows in file order; closed when asked.
std::string writtenForm(const std::string &name, i32 width, i32 height, const std::vector<std::vector<uint8_t>> &rows,
                        bool invert, bool closed = true) {
    // The blanks before each line feed and after the opening brace belong to the form, since the
    // tests compare whole files byte by byte. The header ends without a line feed, because each
    // row brings its own in front.
    std::string s = "#define " + name + "_width " + std::to_string(width) + " \n#define " + name + "_height " +
                    std::to_string(height) + " \nstatic unsigned char " + name + "_bits[] = { ";
    // One item takes 7 characters and the terminating zero, so 16 bytes leave room.
    char item[16];
    for (const std::vector<uint8_t> &row : rows) {
        s += "\n";
        for (uint8_t b : row) {
            // The host's rows hold the leftmost pixel in the high bit, while XBM keeps it in the
            // low bit, so each byte is mirrored: 0x80 becomes 0x01 and 0x40 becomes 0x02. The
            // complement flips all eight bits, so 0x01 would be written as 0xfe.
            snprintf(item, sizeof item, " 0x%02x ,", static_cast<unsigned>(reverseBits(b) ^ (invert ? 0xFF : 0x00)));
            s += item;
        }
    }
    // The closing replaces the comma of the last item, so " 0x03 ," ends as " 0x03 }; ". With no
    // rows the last character would be the header's blank, hence the test for an empty list.
    if (closed && !rows.empty()) {
        s.pop_back();
        s += "}; \n";
    }
    return s;
}

TEST_F(Save, WritesTheWorkedExample) {
    SaveHost h("D:\\pics\\pic.xbm", 10, 2);
    // Ten pixels need two bytes per row, and the last two pixels sit in the top bits of the second
    // byte: 0xC0 sets both and comes out as 0x03.
    h.rows = {{0x80, 0x40}, {0xFF, 0xC0}};
    ASSERT_EQ(h.save(), RC_SUCCESS);
    // One letter per callback in the order of the calls: prepare, one G for each row, release.
    EXPECT_EQ(h.kinds(), "PGGR");
    EXPECT_EQ(fkFileContent(h.fileName), "#define pic_xbm_width 10 \n#define pic_xbm_height 2 \n"
                                         "static unsigned char pic_xbm_bits[] = { \n"
                                         " 0x01 , 0x02 ,\n 0xff , 0x03 }; \n");
    std::vector<i32> writes;
    for (const FkCall &c : fkTrace())
        if (c.service == FK_WRITE) writes.push_back(c.a2);
    // The sizes show one write for the header and one per row. A row is a line feed and two items
    // of 7 characters, 1 + 14 = 15; the last row loses its comma and gains the four characters of
    // the closing, 15 - 1 + 4 = 18.
    EXPECT_EQ(writes, (std::vector<i32>{92, 15, 18}));
    // The lines below index the first call, so an empty trace has to end the test here.
    ASSERT_GE(fkTrace().size(), 1u);
    EXPECT_EQ(fkTrace()[0].service, FK_OPEN);
    EXPECT_EQ(fkTrace()[0].name, h.fileName);
    EXPECT_EQ(fkTrace()[0].a0, 0x8302);
    EXPECT_EQ(fkTrace()[0].a1, 0x80);
    expectReleasedOnceAfterClose(h);
}

TEST_F(Save, PassesTheCallbacksTheirArguments) {
    SaveHost h("args.xbm", 9, 3);
    // A copy taken before the save, to be compared with the request afterwards.
    uint8_t before[sizeof h.request];
    memcpy(before, h.request, sizeof before);
    ASSERT_EQ(h.save(), RC_SUCCESS);
    // This must be an ASSERT: the checks below index events 0 to 4 and would read past the end if
    // a callback were missing.
    ASSERT_EQ(h.kinds(), "PGGGR");

    const std::vector<u32> &p = h.events[0].args;
    EXPECT_EQ(p[0], addr(h.bitmap));
    EXPECT_EQ(p[2], 1u);
    // Prepare gets the address of the state inside the request, not its value, so the host can
    // change the state in place.
    EXPECT_EQ(p[3], addr(h.request + SAVE_REQ_CONV_STATE));
    EXPECT_EQ(p[5], 1u);
    EXPECT_EQ(p[6], 0x11111111u);
    EXPECT_EQ(p[7], 0x22222222u);
    // These three addresses are chosen by the module, so here they only have to be non-zero. The
    // release check below requires the same values again.
    EXPECT_NE(p[1], 0u);
    EXPECT_NE(p[4], 0u);
    EXPECT_NE(p[8], 0u);
    for (i32 row = 0; row < 3; row++) {
        const std::vector<u32> &g = h.events[static_cast<size_t>(1 + row)].args;
        SCOPED_TRACE("row " + std::to_string(row));
        // The sixth argument is the conversion state as it stands at the time of the call. The
        // host moves it on by one per row, so row 2 must get convStart + 2; a value read once
        // before the loop would fail from the second row on.
        EXPECT_EQ(g, (std::vector<u32>{addr(h.bitmap), addr(h.prepared), addr(h.rowBuffer.data()), static_cast<u32>(row), 1,
                                       h.convStart + static_cast<u32>(row), 0x11111111u, 0x22222222u, addr(h.colour)}));
    }
    // Release gets five of prepare's nine arguments, unchanged, the module's own three addresses
    // among them.
    EXPECT_EQ(h.events[4].args, (std::vector<u32>{p[0], p[1], p[3], p[4], p[8]}));

    // The module only reads the request; the host moved its own state.
    recSetI32(before, SAVE_REQ_CONV_STATE, static_cast<i32>(h.convStart + 3));
    // The copy was given the host's final state just above, so a byte that still differs was
    // changed by something other than that expected update.
    EXPECT_EQ(memcmp(before, h.request, sizeof before), 0);
}

// Negative, so that neither can be mistaken for a count of rows, where 0 is a valid value too.
enum { OLD_FILE = -1, EMPTY_FILE = -2 };

struct FailureCase {
    const char *label;
    // Runs on a host already built for a 9 x 5 picture, and changes just what the case needs.
    std::function<void(SaveHost &)> arrange;
    i32 rc;
    // The expected callback letters. An empty string means the save ends before it calls the host
    // at all.
    const char *callbacks;
    int rowsKept;  // rows in the file behind the header, or one of the two below
};

// The cases follow the course of a save. Bad requests end before any callback; from prepare on,
// release is called even when prepare itself failed. Refused sizes leave the old file alone,
// because the file is created only after they are checked. Writes count from the header: the third
// write is the second row, so one row is kept.
TEST_F(Save, FailuresEndTheSaveAndReleaseOnce) {
    const std::vector<FailureCase> cases = {
        {"no file name", [](SaveHost &h) { memset(h.request + SAVE_REQ_FILE_NAME, 0, 4); }, RC_NO_FILE_NAME, "", OLD_FILE},
        {"8 bits per pixel", [](SaveHost &h) { recSetI32(h.request, SAVE_REQ_BITS_PER_PIXEL, 8); }, RC_UNSUPPORTED_BPP, "", OLD_FILE},
        {"0 bits per pixel", [](SaveHost &h) { recSetI32(h.request, SAVE_REQ_BITS_PER_PIXEL, 0); }, RC_UNSUPPORTED_BPP, "", OLD_FILE},
        {"prepare fails", [](SaveHost &h) { h.faults[PREPARE].failAt = 1; }, HOST_FAILURE, "PR", OLD_FILE},
        {"negative width", [](SaveHost &h) { h.setPrepared(-1, 5, 0); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"negative height", [](SaveHost &h) { h.setPrepared(9, -5, 0); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        // A picture without pixels has no written form the reader accepts: refused like a negative size.
        {"width 0", [](SaveHost &h) { h.setPrepared(0, 5, 0); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"height 0", [](SaveHost &h) { h.setPrepared(9, 0, 0); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"height 0, source last row first", [](SaveHost &h) { h.setPrepared(9, 0, 0); recSetI32(h.bitmap, BMP_ORIENTATION, 1); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"width 0, transposed (4)", [](SaveHost &h) { h.setPrepared(0, 0, 4); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"width 0, height 3, transposed (8)", [](SaveHost &h) { h.setPrepared(0, 3, 8); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"transposed, not square (4)", [](SaveHost &h) { h.setPrepared(20, 10, 4); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"transposed, not square (8)", [](SaveHost &h) { h.setPrepared(10, 20, 8); }, RC_BAD_BUFFER, "PR", OLD_FILE},
        {"the create fails", [](SaveHost &) { fkFailNth(FK_OPEN, 1); }, RC_OPEN_FAILED, "PR", OLD_FILE},
        {"no block for the header", [](SaveHost &) { fkFailNth(FK_ALLOC, 1); }, RC_TEXT_ALLOC_FAILED, "PR", EMPTY_FILE},
        {"the header write fails", [](SaveHost &) { fkFailNth(FK_WRITE, 1); }, RC_WRITE_FAILED, "PR", EMPTY_FILE},
        {"the fourth row is not served", [](SaveHost &h) { h.faults[GET_ROW].failAt = 4; }, HOST_FAILURE, "PGGGGR", 3},
        {"the second row's write fails", [](SaveHost &) { fkFailNth(FK_WRITE, 3); }, RC_WRITE_FAILED, "PGGR", 1},
    };
    for (const FailureCase &c : cases) {
        // The reset comes first, since the old file and the faults armed by arrange have to
        // survive until the save.
        fkReset();
        SCOPED_TRACE(c.label);
        // Known old contents tell a file that was never touched from one the create has emptied.
        fkSetFile("f.xbm", "old text");
        SaveHost h("f.xbm", 9, 5);
        c.arrange(h);
        EXPECT_EQ(h.save(), c.rc);
        EXPECT_EQ(h.kinds(), c.callbacks);
        // Without a prepare call there is nothing to release.
        if (!h.events.empty()) expectReleasedOnceAfterClose(h);
        if (c.rowsKept == OLD_FILE) {
            EXPECT_EQ(fkFileContent("f.xbm"), "old text");
            // Opens are left out of the sum, because the case with the failing create does attempt
            // one.
            EXPECT_EQ(fkCallCount(FK_CLOSE) + fkCallCount(FK_WRITE) + fkCallCount(FK_ALLOC), 0) << fkTraceText();
        } else if (c.rowsKept == EMPTY_FILE) {
            // The create had already dropped the old text when the save failed.
            EXPECT_EQ(fkFileContent("f.xbm"), "");
        } else {
            // A failed write reports 0 bytes: the rows before it stay, unclosed.
            std::vector<std::vector<uint8_t>> kept(h.rows.begin(), h.rows.begin() + c.rowsKept);
            // The header still announces all 5 rows, as it is written before the first row is
            // asked for. The last kept row keeps its trailing comma.
            EXPECT_EQ(shown(fkFileContent("f.xbm")), shown(writtenForm("f_xbm", 9, 5, kept, false, false)));
        }
        // A request refused this early must not reach the kernel, not even to open the file.
        if (c.callbacks[0] == '\0') EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
        expectNothingLeft();
    }
}

TEST_F(Save, RowOrderFollowsTheSourceOrientation) {
    struct Case {
        i32 orientation;
        std::vector<i32> order;
    };
    // Zero asks for the rows from first to last. The values 1, 5 and -1 all reverse the order, so
    // the rule is "not zero", not one particular value or sign.
    const Case cases[] = {{0, {0, 1, 2}}, {1, {2, 1, 0}}, {5, {2, 1, 0}}, {-1, {2, 1, 0}}};
    for (const Case &c : cases) {
        fkReset();
        SCOPED_TRACE("source orientation " + std::to_string(c.orientation));
        SaveHost h("o.xbm", 12, 3);
        recSetI32(h.bitmap, BMP_ORIENTATION, c.orientation);
        ASSERT_EQ(h.save(), RC_SUCCESS);
        std::vector<i32> asked;
        std::vector<std::vector<uint8_t>> inFile;
        for (const Event &e : h.events)
            if (e.kind == GET_ROW) {
                asked.push_back(static_cast<i32>(e.args[3]));
                // The fourth argument is the row index. Collecting the rows in the order asked
                // gives the order they must have in the file.
                inFile.push_back(h.rows[e.args[3]]);
            }
        EXPECT_EQ(asked, c.order);
        // Only the row written last carries the closing.
        EXPECT_EQ(fkFileContent("o.xbm"), writtenForm("o_xbm", 12, 3, inFile, false));
    }
}

// This is the orientation that prepare reports, not the one in the source bitmap, which decides
// the row order. The transposed values 4 and 8 appear only with square pictures, since other
// shapes are refused.
TEST_F(Save, RowCountFollowsThePreparedOrientation) {
    struct Case {
        i32 orientation, width, height;
        size_t rows;
    };
    const Case cases[] = {
        {4, 20, 20, 20}, {8, 9, 9, 9}, {2, 20, 10, 10}, {1, 20, 10, 10},
    };
    for (const Case &c : cases) {
        fkReset();
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + ", " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        // The host is built with as many rows as the case expects to be asked for; setPrepared
        // then sets the size and orientation that prepare reports.
        SaveHost h("n.xbm", c.width, static_cast<i32>(c.rows));
        h.setPrepared(c.width, c.height, c.orientation);
        ASSERT_EQ(h.save(), RC_SUCCESS);
        EXPECT_EQ(h.kinds(), "P" + std::string(c.rows, 'G') + "R");
        EXPECT_EQ(shown(fkFileContent("n.xbm")), shown(writtenForm("n_xbm", c.width, c.height, h.rows, false)));
        expectReleasedOnceAfterClose(h);
    }
}

TEST_F(Save, ColourByteDecidesTheComplement) {
    struct Case {
        uint8_t colour;
        bool invert;
    };
    // The values 126 and 127 pin the limit: below 127 the bits are complemented, from 127 on they
    // are written as they are.
    const Case cases[] = {{0, true}, {126, true}, {127, false}, {255, false}};
    for (const Case &c : cases) {
        fkReset();
        SCOPED_TRACE("colour byte " + std::to_string(c.colour));
        // A width of 16 fills both bytes of a row, so the complement touches picture bits only and
        // no padding.
        SaveHost h("c.xbm", 16, 2);
        h.colour[XBM_COLOUR_BYTE] = c.colour;
        ASSERT_EQ(h.save(), RC_SUCCESS);
        EXPECT_EQ(fkFileContent("c.xbm"), writtenForm("c_xbm", 16, 2, h.rows, c.invert));
    }
}

// Two results are needed because a colon ends a drive only on Win32. Elsewhere it is an ordinary
// character and becomes an underscore: "C:" gives an empty identifier on one and "C_" on the
// other.
struct NameCase {
    std::string fileName;
    std::string win32, posix;  // the identifier on each platform
};

TEST_F(Save, IdentifierFromTheFileName) {
    // One name beyond the limit and one exactly at it.
    const std::string a300(300, 'a'), a221(221, 'a');
    // The characters in "x@[`{~" include the direct neighbours of A, Z, a and z in ASCII, which
    // catches a range test that is off by one. Bytes are replaced one for one, so the two bytes of
    // a UTF-8 letter give two underscores.
    const std::vector<NameCase> cases = {
        // The base name: after the last slash of either kind, and on Win32 after a drive's colon.
        {"D:\\pics\\my pic.bak.xbm", "my_pic_bak_xbm", "my_pic_bak_xbm"},
        {"D:/pics/cat.xbm", "cat_xbm", "cat_xbm"},
        {"/home/me/cat.xbm", "cat_xbm", "cat_xbm"},
        {"a\\b/c.xbm", "c_xbm", "c_xbm"},
        {"a/b\\c.xbm", "c_xbm", "c_xbm"},
        {"c:/x\\y.xbm", "y_xbm", "y_xbm"},
        {"Z:drv.xbm", "drv_xbm", "Z_drv_xbm"},
        {"C:7.xbm", "_7_xbm", "C_7_xbm"},
        {"hy-phen:Colon,9.XBM", "Colon_9_XBM", "hy_phen_Colon_9_XBM"},
        {"D:\\pics\\", "", ""},
        {"pics/", "", ""},
        {"C:", "", "C_"},
        // Every byte that is not an ASCII letter, digit or underscore becomes an underscore.
        {"my-pic.xbm", "my_pic_xbm", "my_pic_xbm"},
        {"AZaz09_.xbm", "AZaz09__xbm", "AZaz09__xbm"},
        {"x@[`{~", "x_____", "x_____"},
        {"line\nfeed\r\ttab.xbm", "line_feed__tab_xbm", "line_feed__tab_xbm"},
        {std::string("\x01\x1f\x20\x21\x7e\x7f", 6), "______", "______"},
        {"caf\xc3\xa9\xff\x80.xbm", "caf_____xbm", "caf_____xbm"},
        {"icon{2}.xbm", "icon_2__xbm", "icon_2__xbm"},
        {"#define.xbm", "_define_xbm", "_define_xbm"},
        {"short char.xbm", "short_char_xbm", "short_char_xbm"},
        // A leading digit gets one underscore in front; a leading underscore stays alone.
        {"3d.xbm", "_3d_xbm", "_3d_xbm"},
        {"dir/0", "_0", "_0"},
        {"9", "_9", "_9"},
        {"_under.xbm", "_under_xbm", "_under_xbm"},
        {"-9.xbm", "_9_xbm", "_9_xbm"},
        // The cut to 221 bytes applies to the final identifier, the added underscore included.
        {a300 + ".xbm", a221, a221},
        {"dir\\" + a221, a221, a221},
        {"dir/" + a221 + "b", a221, a221},
        {"9" + a300, "_9" + std::string(219, 'a'), "_9" + std::string(219, 'a')},
    };
    for (const NameCase &c : cases) {
        fkReset();
#if defined(_WIN32)
        const std::string &want = c.win32;
#else
        const std::string &want = c.posix;
#endif
        SCOPED_TRACE(shown(c.fileName));
        SaveHost h(c.fileName, 9, 2);
        ASSERT_EQ(h.save(), RC_SUCCESS);
        EXPECT_EQ(shown(fkFileContent(c.fileName)), shown(writtenForm(want, 9, 2, h.rows, false)));

        // The module's own header parser reads every such header again.
        i32 file = fkHostOpen(c.fileName);
        XbmHeader header;
        // EXPECT rather than ASSERT, as a failed ASSERT would leave the test before the file is
        // closed. The names that end in a slash also show that a header with an empty identifier
        // can be read.
        EXPECT_EQ(xbmParseHeader(file, &header), RC_SUCCESS);
        EXPECT_EQ(header.width, 9);
        EXPECT_EQ(header.height, 2);
        EXPECT_EQ(header.isChar, 1);
        fkHostClose(file);
    }
}

// Items of the array text from offset on, up to the closing brace.
std::vector<i32> parseItems(const std::string &text, size_t offset) {
    // Separators are skipped without being checked, so this compares values only; the exact layout
    // is covered by the tests that compare the whole text.
    std::vector<i32> items;
    const char *p = text.c_str() + offset;
    for (;;) {
        while (*p == ' ' || *p == '\n' || *p == ',') p++;
        // Text that ends without a brace stops the loop as well, so a caller has to check the
        // closing itself.
        if (*p == '}' || *p == '\0') break;
        const char *end = nullptr;
        i32 v = xbmParseInt(p, &end);
        // No progress means no number at this place. Without the break the loop would stay here
        // forever.
        if (end == p) {
            ADD_FAILURE() << "not an item: " << shown(std::string(p).substr(0, 20));
            break;
        }
        items.push_back(v);
        p = end;
    }
    return items;
}

TEST_F(Save, RoundTripThroughTheHeaderParser) {
    // Sizes on both sides of the byte limits at 8 and 16, nothing at all, and one long side.
    const i32 sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 1300};
    // Several names contain the type words "short", "char" or "unsigned", which end up in the
    // identifier. The parser must still take the type from the declaration and report char.
    const std::vector<std::string> names = {
        "pic.xbm", "short.xbm", "char.xbm", "D:\\art\\unsigned short.char", "x{1}#.bmp", "caf\xc3\xa9.xbm",
        std::string(260, 's') + ".xbm", "shortchar",
    };
    uint32_t seed = 1;
    for (i32 width : sizes) {
        for (i32 height : sizes) {
            // The limit lets 17 x 1300 through and drops only 1300 x 1300.
            if (width * height > 17 * 1300) continue;  // one large side at a time
            fkReset();
            // The seed picks the name as well as the picture. Nine heights over eight names shift
            // the choice by one at each new width, so a height is paired with different names.
            const std::string &name = names[seed % names.size()];
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " as " + shown(name).substr(0, 40));
            SaveHost h(name, width, height, seed++);
            if (width == 0 || height == 0) {
                // Refused before the file is made: the reader would refuse it too.
                EXPECT_EQ(h.save(), RC_BAD_BUFFER);
                EXPECT_EQ(h.kinds(), "PR");
                continue;
            }
            ASSERT_EQ(h.save(), RC_SUCCESS);
            const std::string text = fkFileContent(name);

            i32 file = fkHostOpen(name);
            XbmHeader header;
            i32 rc = xbmParseHeader(file, &header);
            // Closed before the result is asserted, so a failure cannot leave the handle open.
            fkHostClose(file);
            // The first brace is the array's own: braces in a file name have become underscores in
            // the identifier.
            size_t offset = text.find('{') + 1;
            ASSERT_EQ(rc, RC_SUCCESS);
            EXPECT_EQ(header.width, width);
            EXPECT_EQ(header.height, height);
            EXPECT_EQ(header.isChar, 1);
            EXPECT_EQ(static_cast<size_t>(header.dataOffset), offset);

            std::vector<i32> want;
            // Whole bytes are compared in file order, mirrored as in the written form but without
            // a complement.
            for (const std::vector<uint8_t> &row : h.rows)
                for (uint8_t b : row) want.push_back(reverseBits(b));
            EXPECT_EQ(parseItems(text, offset), want);
            // One line per row; the closing ends the last.
            size_t lineFeeds = 0;
            // Counting starts behind the opening brace, which leaves out the two line feeds of the
            // header.
            for (size_t i = offset; i < text.size(); i++) lineFeeds += text[i] == '\n';
            // Each row starts with a line feed and the closing ends with one more, so a single row
            // gives 2.
            EXPECT_EQ(lineFeeds, static_cast<size_t>(height) + 1);
            EXPECT_EQ(text.substr(text.size() - 4), "}; \n");
        }
    }
}

}  // namespace
