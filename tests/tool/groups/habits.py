"""The xbmtool_habits test."""

import os

from ..files import smiley, write
from ..runner import check, run, text, windows

# What the C runtime's errno table says; a Win32 failure never speaks so.
RUNTIME_TEXTS = ("No such file or directory", "Invalid argument", "Bad file descriptor", "File exists",
                 "Permission denied", "No space left on device")


def group(d):
    """The system's own habits: on Win32 wildcard matches in the order dir
    shows them and every reason in Windows' words; elsewhere the C library's."""
    write(os.path.join(d, "smiley.xbm"), smiley())
    write(os.path.join(d, "afile"), b"")
    # Each reason as the system words it: Windows' own (and wine's shorter
    # words for the same codes), or the C library's on POSIX.
    cases = [(["info", "*.nomatch"], ("The filename, directory name, or volume label syntax is incorrect",
                                      "Invalid name"), "No such file or directory"),
             (["info", "missing.xbm"], ("The system cannot find the file specified", "File not found"),
              "No such file or directory"),
             (["info", os.path.join("nowhere", "x.xbm")], ("The system cannot find the path specified",
                                                          "Path not found"), "No such file or directory"),
             (["decode", "-o", os.path.join("afile", "deep"), "smiley.xbm"],
              ("The system cannot find the path specified", "Path not found"), "File exists")]
    if windows():
        # A device that does not read: CON without a console.
        cases.append((["info", "CON"], ("The handle is invalid", "Invalid handle"), None))
    for args, win32, posix in cases:
        rc, out, err = run(args, d)
        said = err.strip().rsplit(": ", 1)[-1]
        if windows():
            check(rc != 0 and said in win32 and not any(t in err for t in RUNTIME_TEXTS),
                  "%s: exit %d %r" % (args, rc, err))
        else:
            check(rc != 0 and said == posix, "%s: exit %d %r" % (args, rc, err))
    if not windows():
        return
    # Wildcards match in dir's order: regardless of case, by code unit, so
    # '_' (after the letters) ends the list; names alike but for case cannot
    # share a folder here.
    os.mkdir(os.path.join(d, "w"))
    names = ["Zeta.xbm", "_under.xbm", "apple.xbm", "Banana.xbm", "b2.xbm", "ZZ.xbm", "\u00e9t\u00e9.xbm"]
    for n in names:
        write(os.path.join(d, "w", n), smiley())
    rc, out, err = run(["info", "w\\*.xbm"], d)
    listed = [line.split(": ", 1)[0].replace("\\", "/") for line in text(out).splitlines()]
    expected = ["w/" + n for n in ("apple.xbm", "b2.xbm", "Banana.xbm", "Zeta.xbm", "ZZ.xbm", "_under.xbm",
                                   "\u00e9t\u00e9.xbm")]
    check(rc == 0 and listed == expected, "info w\\*.xbm: %r %s" % (listed, err))
    # The help speaks of Windows: its paths, none of POSIX's folders, modes or FIFOs.
    rc, out, err = run(["--help"], d)
    help_text = text(out)
    check(rc == 0 and "/usr/" not in help_text and "FIFO" not in help_text and "mode" not in help_text and
          "symbolic link" not in help_text and "\\" in help_text, "the help on Windows: %r" % help_text)
