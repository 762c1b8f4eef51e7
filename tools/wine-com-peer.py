#!/usr/bin/env python3
"""The far end of a COM port for the Windows serial tests under Wine.

Opens a pseudo-terminal, links $WINEPREFIX/dosdevices/com<N> to its slave
side (so that "\\\\.\\COM<N>" opens it in Wine), prints the slave path on one
line and then serves the master side until it is terminated (SIGTERM or
SIGINT), when it removes the link again.

Every byte that arrives is echoed back, except commands, which the test
sends in-band as  @@peer:<command>\\n :
  termios           answers "termios <ispeed> <ospeed> <bits><parity><stop>\\n"
                    from the line settings the slave side really has
                    (parity N, O, E, M or S; stop 1 or 2)
  drip <n> <gap_ms> sends n bytes 'A', 'B', ..., each after a pause of gap_ms
  hold <ms>         stops reading for ms milliseconds (the slave's writes
                    back up), then throws away what came meanwhile
Usage: wine-com-peer.py <wineprefix> <com number>
"""
import os
import select
import signal
import sys
import termios
import time
import tty

MAGIC = b"@@peer:"
SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}


def line_settings(fd):
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    cmspar = getattr(termios, "CMSPAR", 0o10000000000)
    if not cflag & termios.PARENB:
        parity = "N"
    elif cflag & cmspar:
        parity = "M" if cflag & termios.PARODD else "S"
    else:
        parity = "O" if cflag & termios.PARODD else "E"
    stop = 2 if cflag & termios.CSTOPB else 1
    return "termios %d %d %d%s%d\n" % (SPEEDS.get(ispeed, -1), SPEEDS.get(ospeed, -1),
                                       bits, parity, stop)


def drain(fd, quiet_s):
    """Reads and drops what comes until the line has been quiet for quiet_s."""
    while select.select([fd], [], [], quiet_s)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


class Peer:
    def __init__(self, master, slave):
        self.master = master
        self.slave = slave
        self.pending = b""

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [])
            view = view[os.write(self.master, view):]

    def command(self, text):
        words = text.split()
        if not words:
            return
        if words[0] == "termios":
            self.send(line_settings(self.slave).encode())
        elif words[0] == "drip" and len(words) == 3:
            for i in range(int(words[1])):
                time.sleep(int(words[2]) / 1000.0)
                self.send(bytes([ord("A") + i % 26]))
        elif words[0] == "hold" and len(words) == 2:
            time.sleep(int(words[1]) / 1000.0)
            drain(self.master, 0.2)
            self.pending = b""

    def feed(self, data):
        self.pending += data
        while True:
            at = self.pending.find(MAGIC)
            if at < 0:
                # Keep back a tail that may be the start of a command.
                keep = 0
                for n in range(min(len(MAGIC) - 1, len(self.pending)), 0, -1):
                    if MAGIC.startswith(self.pending[-n:]):
                        keep = n
                        break
                echo = self.pending[:len(self.pending) - keep]
                self.pending = self.pending[len(self.pending) - keep:]
                if echo:
                    self.send(echo)
                return
            end = self.pending.find(b"\n", at)
            if end < 0:
                if at:
                    self.send(self.pending[:at])
                    self.pending = self.pending[at:]
                return
            if at:
                self.send(self.pending[:at])
            text = self.pending[at + len(MAGIC):end].decode("ascii", "replace")
            self.pending = self.pending[end + 1:]
            self.command(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    prefix, number = sys.argv[1], int(sys.argv[2])
    # The pseudo-terminal becomes this process's controlling terminal, so
    # that it never becomes the Wine server's (which opens the device for
    # the Windows side) and the server is not sent SIGHUP when the peer goes.
    os.setsid()
    master, slave = os.openpty()
    os.close(os.open(os.ttyname(slave), os.O_RDWR))
    # Raw from the start: no echo or line editing by the tty itself, whatever
    # the Windows side has applied yet. The peer keeps the slave open, so the
    # line keeps its settings and never hangs up between two opens.
    tty.setraw(slave)
    tty.setraw(master)
    path = os.ttyname(slave)
    link = os.path.join(prefix, "dosdevices", "com%d" % number)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.islink(link) or os.path.exists(link):
        os.unlink(link)
    os.symlink(path, link)

    def stop(*_):
        try:
            if os.path.islink(link) and os.readlink(link) == path:
                os.unlink(link)
        finally:
            os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(path, flush=True)
    peer = Peer(master, slave)
    while True:
        select.select([master], [], [])
        try:
            data = os.read(master, 65536)
        except OSError:
            time.sleep(0.05)
            continue
        peer.feed(data)


if __name__ == "__main__":
    main()
