// The host's side of a load and of a save, as the module expects a host to
// call it: the info query, a descriptor of the reported size and a row
// callback for a load; a 1-bit view served through three callbacks for a save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hostlib/module.h"

// The info query on a file the host opens itself and closes again: the
// module's result, or RC_OPEN_FAILED with *opened false when the file
// cannot be opened. FileInfo is filled on success only.
int32_t queryInfo(const FilterModule &module, const std::string &file, FileInfo *info,
                  bool *opened);

// Text for a result code: "SENTENCE (RC_NAME, CODE)".
std::string describeResult(int32_t code);

// The OS's reason for a result that says a kernel service failed (open,
// read, seek, write): the calling thread's last kernel error as the OS words
// it ("Input/output error"); empty for any other result. Asked right after
// the module's call, on its thread.
std::string kernelReason(int32_t code);

// As describeResult, with the kernel's reason in place of the module's
// sentence where there is one: "No space left on device (RC_WRITE_FAILED, -5)".
std::string describeFailure(int32_t code);

// The sentence for a failed info query on the file at path: the result's,
// or for a header that declares a picture too large for the module, its size.
std::string queryFailureSentence(const std::string &path, int32_t code);
// That sentence with " (RC_NAME, CODE)".
std::string describeQueryFailure(const std::string &path, int32_t code);

// What a load hands to the command that runs it.
struct LoadSink {
    // After the info query, before the load; false stops with *why.
    std::function<bool(int32_t width, int32_t height, std::string *why)> begin;
    // Each row in order: (width + 7) / 8 bytes as the module hands them over
    // (valid during the call only; the bits beyond the width may be set),
    // and the row's last byte with those bits cleared; false stops with *why.
    std::function<bool(const uint8_t *row, uint8_t lastByte, int32_t index, std::string *why)> row;
};

// Info query, then fltLoad into a descriptor of the reported size; checks
// the palette that the load made (white, then black) and frees it. False
// with the reason in *why when the file cannot be read as XBM.
bool loadPicture(const FilterModule &module, const std::string &file, const LoadSink &sink,
                 std::string *why);

// What a save asks of the command that runs it: the picture's size and its
// rows, asked for by picture row (0 is the top).
struct SaveSource {
    int32_t width = 0;
    int32_t height = 0;
    bool invert = false;    // the colour block asks the module to complement the bits
    bool bottomUp = false;  // the source bitmap stores its last row first
    std::function<bool(int32_t row, uint8_t *dest, std::string *why)> row;
};

// fltSave of the picture to file; false with the reason in *why. What the
// module leaves behind on failure is the caller's to remove.
// The module's result goes to *result when it is given.
bool savePicture(const FilterModule &module, const std::string &file, const SaveSource &source,
                 std::string *why, int32_t *result = nullptr);
