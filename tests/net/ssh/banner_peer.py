# A bare socket server on 127.0.0.1 that sends chosen identification lines,
# for the client's identification tests. It writes its port to the port file,
# takes one connection, reads the client's identification line, sends the
# lines of the case, and reads, when the client goes on, the
# message number of its first packet. It writes "CLIENT_LINE|NUMBER" (NUMBER
# empty when no packet came) to the port file with ".seen" appended, then ends.
# The cases in TRICKLED send their bytes one at a time with a pause between,
# after a first part sent at once.
#   banner_peer.py PORT_FILE CASE
import os
import socket
import sys
import time

from one_connection import accept_one

SERVER = b"SSH-2.0-BannerPeer\r\n"
CASES = {
    "banners": b"Welcome to the bed\r\nsecond line\n" + SERVER,
    "line512": b"x" * 512 + b"\r\n" + SERVER,
    "line513": b"x" * 513 + b"\r\n" + SERVER,
    "v199": b"SSH-1.99-OldPeer\r\n",
    "v15": b"SSH-1.5-AncientPeer\r\n",
    "nolines": b"no version here\r\n" * 64 + SERVER,
    # 64 lines of 512 bytes at 5 bytes a second: about 1.8 hours of lines
    # that each arrive well inside any read time-out.
    "trickle": (b"t" * 510 + b"\r\n") * 64 + SERVER,
    # An honest slow server: its lines take about a second in all.
    "slow": b"Welcome\r\n" + SERVER,
    # Its identification at once, then the head of a key exchange packet of
    # 29,996 bytes and the rest at 5 bytes a second: about 1.7 hours.
    "kextrickle": SERVER + (29996).to_bytes(4, "big") + bytes(29996),
}
# The pause between bytes, how long the peer goes on at most, and how many
# bytes go at once before the trickle.
TRICKLED = {"trickle": (0.2, 30.0, 0), "slow": (0.04, 30.0, 0), "kextrickle": (0.2, 30.0, len(SERVER) + 4)}


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            break
        line += byte
    return line.rstrip(b"\r\n").decode(errors="replace")


def main():
    port_file, case = sys.argv[1], sys.argv[2]
    conn = accept_one(port_file)
    conn.settimeout(10)
    # The client speaks first, so its line is in before it may hang up on ours.
    client = read_line(conn)
    number = ""
    head = b""
    try:
        if case in TRICKLED:
            pause, most, at_once = TRICKLED[case]
            end = time.monotonic() + most
            conn.sendall(CASES[case][:at_once])
            for b in CASES[case][at_once:]:
                if time.monotonic() > end:
                    break
                conn.sendall(bytes([b]))
                time.sleep(pause)
        else:
            conn.sendall(CASES[case])
        while len(head) < 6:
            more = conn.recv(6 - len(head))
            if not more:
                break
            head += more
    except OSError:  # a time-out, or a client that hung up
        pass
    if len(head) == 6:
        number = str(head[5])
    conn.close()
    with open(port_file + ".seen.tmp", "w") as f:
        f.write(client + "|" + number)
    os.rename(port_file + ".seen.tmp", port_file + ".seen")


if __name__ == "__main__":
    main()
