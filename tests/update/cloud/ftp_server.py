#!/usr/bin/python3
"""A loopback FTP server for the cloud-ordered update tests.

Usage: ftp_server.py ROOT PORT USER PASSWORD READY_FILE [BYTES_PER_SECOND]
Serves ROOT read-only to one account on 127.0.0.1:PORT (passive mode) and
writes READY_FILE once it listens; with BYTES_PER_SECOND files are sent no
faster than that (a slow server).
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, port, user, password, ready = sys.argv[1:6]
    logging.basicConfig(level=logging.WARNING)
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = auth
    handler.passive_ports = range(40000, 40100)
    handler.auth_failed_timeout = 0
    if len(sys.argv) > 6:
        dtp = ThrottledDTPHandler
        dtp.write_limit = int(sys.argv[6])
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", int(port)), handler)
    with open(ready, "w") as f:
        f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
