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
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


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
    args = ap.parse_args()

    log = open(args.cmdlog, "ab", buffering=0)

    class LoggingHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "****" if cmd == "PASS" else (arg or "")
            # Surrogate escapes give back the bytes the client sent.
            data = cmd.encode() + b" " + shown.encode("utf8", "surrogateescape") + b"\n"
            log.write(data)
            return super().pre_process_command(line, cmd, arg)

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
