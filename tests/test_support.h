// Shared pieces of the unit tests: the leak check, and a fixture over the
// test kernel that makes it after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/fake_kernel.h"

// Nothing the module took from the kernel outlives the call.
inline void expectNothingLeft() { EXPECT_EQ(fkLeftBehind(), ""); }

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { fkReset(); }
    void TearDown() override { expectNothingLeft(); }

    // Puts content into a file and opens it as the host would.
    i32 openText(const std::string &content, const std::string &name = "pic.xbm") {
        fkSetFile(name, content);
        return fkHostOpen(name);
    }
};

// Printable form of a text for failure messages.
inline std::string shown(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c > 0x7E) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}
