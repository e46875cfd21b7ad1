# The start the bare socket peers of the SSH tests share: a listener on
# 127.0.0.1 whose port goes to the port file (written whole, then renamed,
# so a reader never sees half a number), and its one connection.
import os
import socket


def accept_one(port_file, wait_s=20):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(wait_s)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn, _ = listener.accept()
    return conn
