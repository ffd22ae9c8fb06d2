#!/usr/bin/python3
"""A real FTP server for the tests: pyftpdlib on 127.0.0.1, one user with full rights on a root folder.

Prints "ready <port>" once it listens (port 0 lets the system choose). Every command it receives is
appended to the command log, one per line, as "<VERB> <argument>" (the argument of PASS as "****"),
so tests can check what went over the wire byte for byte. Ends on SIGTERM or when stdin closes.
"""
import argparse
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class ReadOtherwise:
    """A file opened for a download that reads with its first byte changed, or a byte longer."""

    def __init__(self, f, how):
        self._f = f
        self._how = how
        self._first = True

    def read(self, n=-1):
        data = self._f.read(n)
        if self._how == "retr-bytes" and self._first and data:
            data = bytes([data[0] ^ 0x20]) + data[1:]
        if self._how == "retr-long" and self._first:
            data += b"x"
        self._first = False
        return data

    def __getattr__(self, name):
        return getattr(self._f, name)


def reading_fs(how):
    """A file system whose reading of its files lies as `how` says."""

    class LyingFS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            return ReadOtherwise(f, how) if how.startswith("retr-") and "r" in mode else f

        def format_list(self, basedir, listing, ignore_err=True):
            if how == "dos":
                for name in listing:
                    st = os.stat(os.path.join(basedir, name))
                    size = "<DIR>" if os.path.isdir(os.path.join(basedir, name)) else str(st.st_size)
                    yield ("01-05-27  10:00AM  %20s %s\r\n" % (size, name)).encode("utf8", "surrogateescape")
                return
            for line in super().format_list(basedir, listing, ignore_err):
                if how == "list-size" and line.startswith(b"-"):
                    f = line.split(None, 8)
                    line = b" ".join(f[:4] + [str(int(f[4]) + 1).encode()] + f[5:8]) + b" " + f[8]
                yield line

    return LyingFS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="ftp")
    ap.add_argument("--password", default="wvk")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cmdlog", required=True)
    ap.add_argument("--send-limit", type=int, default=0, help="bytes per second of each download (0: no limit)")
    ap.add_argument("--rename", choices=["full", "none", "refused"], default="full",
                    help="none: RNFR and RNTO unknown commands; refused: known, without the right to rename")
    ap.add_argument("--reading", choices=["true", "list-size", "retr-bytes", "retr-long", "dos"], default="true",
                    help="how the server reads its files back: list-size, each file listed one byte longer; "
                         "retr-bytes, a download gives the file with its first byte changed; retr-long, a download "
                         "gives the file and a byte more; dos, the listing "
                         "in the DOS form; the files themselves are stored as sent")
    args = ap.parse_args()

    log = open(args.cmdlog, "ab", buffering=0)

    class LoggingHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "****" if cmd == "PASS" else (arg or "")
            # Surrogate escapes give back the bytes the client sent.
            data = cmd.encode() + b" " + shown.encode("utf8", "surrogateescape") + b"\n"
            log.write(data)
            return super().pre_process_command(line, cmd, arg)

    if args.reading != "true":
        LoggingHandler.abstracted_fs = reading_fs(args.reading)
        # Downloads through the file's read(), so that the changed byte goes out.
        LoggingHandler.use_sendfile = False

    if args.rename == "none":
        # A server that has never heard of renaming, as some adapters' are.
        LoggingHandler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("RNFR", "RNTO")}
    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradmwMT" if args.rename == "refused" else "elradfmwMT")
    LoggingHandler.authorizer = auth
    LoggingHandler.banner = "test server ready"
    if args.send_limit > 0:
        # A peer that sends slowly, for the client's low-speed limit.
        class SlowDTPHandler(ThrottledDTPHandler):
            write_limit = args.send_limit
            ac_out_buffer_size = 64
        LoggingHandler.dtp_handler = SlowDTPHandler
    LoggingHandler.permit_foreign_addresses = False
    # A refused login answers at once (the default delay only slows the tests).
    LoggingHandler.auth_failed_timeout = 0.05
    server = FTPServer(("127.0.0.1", args.port), LoggingHandler)
    server.max_cons = 64

    def stop(*_):
        server.close_all()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        finally:
            os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.5, blocking=True, handle_exit=True)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    main()
