// In-memory test kernel: implements the eight kernel services over named
// in-memory files, with fault injection, a call trace and leak accounting.
// Linked into unit-test programs in place of the real kernel.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/host.h"

enum FkService {
    FK_OPEN,
    FK_CLOSE,
    FK_READ,
    FK_SEEK,
    FK_WRITE,
    FK_ALLOC,
    FK_FREE,
    FK_PALETTE,
    FK_SERVICE_COUNT
};

// One traced call: the service, its integer arguments (pointers as
// addresses, the file name for opens) and its result.
struct FkCall {
    FkService service;
    i32 a0, a1, a2;
    i32 result;
    std::string name;  // hostOpen's file name
};

// Forgets every file, handle, block, palette, fault and the trace.
void fkReset();

// ---- Files ----

void fkSetFile(const std::string &name, const std::string &content);
// A sparse file: a hole of offset zero bytes, then content; for positions
// near the limit without gigabytes in memory. Writes below offset are refused.
void fkSetSparseFile(const std::string &name, int64_t offset, const std::string &content);
bool fkFileExists(const std::string &name);
std::string fkFileContent(const std::string &name);
// Opens a handle as the host would, read only; not traced, not counted as a module call.
i32 fkHostOpen(const std::string &name);
// Position of an open handle, or -1.
i32 fkPosition(i32 file);
// Sets the position of an open handle directly (as the host might leave it).
void fkSetPosition(i32 file, i32 position);
// Closes a handle the host opened with fkHostOpen; not traced.
void fkHostClose(i32 file);

// ---- Faults ----

// The nth call (1-based, counted from now) of the service fails; 0 disarms.
// Failures: open -1, close -1, read -1, seek -1, write a short count,
// alloc null, palette 0. Free cannot fail.
void fkFailNth(FkService service, int n);
// Every call of the service from the nth on fails.
void fkFailFrom(FkService service, int n);
// The nth allocation (1-based, counted from now) hands out a block that
// cannot be written (pages of its own, read only); 0 disarms.
void fkReadOnlyAllocNth(int n);
// Count a failing write reports (default 0; must be below the count handed over).
void fkSetShortWriteCount(u32 count);
// Failures fired since the last reset.
int fkFailuresFired();
// Calls made of a service since the last reset (traced calls only).
int fkCallCount(FkService service);

// ---- Accounting ----

int fkLiveBlocks();
// hostFree calls given null, a foreign block or one already freed.
int fkBadFrees();
u32 fkLiveBytes();
// Handles opened through hostOpen and not yet closed (fkHostOpen handles excluded).
int fkOpenHandles();
// Palettes created so far, and the entries of one (4 bytes each).
int fkPaletteCount();
std::vector<uint8_t> fkPaletteEntries(u32 palette);
// What the module left behind, for every test and fuzz target: empty when
// no block is live, no handle open and no free went astray, else a sentence.
std::string fkLeftBehind();

// ---- Trace ----

const std::vector<FkCall> &fkTrace();
void fkClearTrace();
// The trace as text, one call a line, for failure messages.
std::string fkTraceText();
// Turns tracing of seeks and reads on or off (on by default).
void fkTraceEnable(bool on);

// Byte a new block is filled with, so that code relying on zeroed memory fails.
enum { FK_FILL = 0xA5 };
