"""The xbmtool_progress test."""

import os
import subprocess
import tempfile

from ..files import smiley, write
from ..runner import Feed, check, command


def group(d):
    """The progress line on a terminal of 30 and 100 columns: drawn in place,
    never longer than the line, erased at the end; none when standard error
    is not a terminal. The line's delay is shortened from a second; the input
    a FIFO fed only once the line has been drawn three times."""
    import fcntl
    import pty
    import select
    import struct
    import termios
    import time
    delay = 0.05
    env = dict(os.environ, XBMTOOL_PROGRESS_DELAY_MS=str(int(delay * 1000)))
    write(os.path.join(d, "a.xbm"), smiley())
    os.mkfifo(os.path.join(d, "slow.xbm"))

    def drawings(shown):
        return [piece for piece in shown.decode().split("\r") if piece.strip()]

    for columns in (30, 100, None):
        master, slave = pty.openpty() if columns else (None, None)
        if columns:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        out_dir = "out%s" % columns
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.Popen(command(["decode", "-j", "1", "-o", out_dir, "a.xbm", "slow.xbm"]), cwd=d,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=slave if columns else err, env=env)
            shown = b""
            fed = None
            if not columns:
                time.sleep(6 * delay)  # well past the delay: still no line
                fed = Feed(os.path.join(d, "slow.xbm"), smiley())
            give_up = time.monotonic() + 60
            while columns and time.monotonic() < give_up:
                if fed is None and len(drawings(shown)) >= 3:
                    fed = Feed(os.path.join(d, "slow.xbm"), smiley())
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    shown += chunk
                elif p.poll() is not None:
                    break
            if fed is None:  # never drawn: let the run end
                fed = Feed(os.path.join(d, "slow.xbm"), smiley())
            p.wait()
            if columns:
                os.close(slave)
                os.close(master)
                drawn = drawings(shown)
                check(p.returncode == 0 and len(drawn) >= 3 and all(len(x) <= columns - 1 for x in drawn) and
                      "\n" not in shown.decode() and shown.decode().endswith("\r"),
                      "progress at %d columns: %r" % (columns, shown[-400:]))
            else:
                err.seek(0)
                check(p.returncode == 0 and err.read() == b"", "a progress line without a terminal")
