#!/usr/bin/env python3
"""Test peers of the TLS client, each writing its port to a file once it
accepts and ending when its standard input closes.

server PORTFILE LOG ARGS...   openssl s_server on 127.0.0.1 with ARGS; lines
                              read on stdin go to its stdin (k, K, data).
stunnel PORTFILE LOG TARGET OPTION...
                              stunnel4 on 127.0.0.1 in front of the plain
                              server at 127.0.0.1:TARGET, each OPTION
                              (name=value) a line of its service section.
proxy PORTFILE LOG TARGET MODE
                              a TCP relay to 127.0.0.1:TARGET. MODE pass
                              relays; split cuts every server record into
                              pieces of at most 7 bytes, each its own send;
                              inject-handshake and inject-alert send a plain
                              handshake record or close_notify before the
                              server's answer to the client's request, and
                              inject-alert-late the alert after five records
                              of the answer; inject-ccs sends a
                              change_cipher_spec record in the clear before
                              the answer and relays on; coalesce joins the
                              server's plain
                              handshake records into one record;
                              flood-handshake passes the server's first
                              record (its hello) and then sends
                              change_cipher_spec records without end in
                              place of the rest, flood-answer does the same
                              in place of the answer to the client's request.
liar PORTFILE LOG KIND        a server that reads the ClientHello and then
                              answers with change_cipher_spec records: KIND
                              flood sends them without end, once sends one
                              and stays silent; or, KIND trickle, with a
                              handshake record one byte every 50 ms.
Floods stop when the client goes away, and after 60 s at most.
"""
import os, socket, subprocess, sys, threading, time

def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p

def wait_listening(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(('127.0.0.1', port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False

def announce(path, port):
    with open(path + '.tmp', 'w') as f:
        f.write(str(port))
    os.rename(path + '.tmp', path)

def server(port_file, log, args):
    port = free_port()
    run_child(port_file, log, port, ['openssl', 's_server', '-accept', '127.0.0.1:%d' % port] + args)

def stunnel(port_file, log, target, options):
    port = free_port()
    conf = log + '.conf'
    with open(conf, 'w') as f:
        f.write('foreground = yes\npid =\ndebug = 4\n[peer]\naccept = 127.0.0.1:%d\n'
                'connect = 127.0.0.1:%s\n' % (port, target))
        for o in options:
            f.write(o.replace('=', ' = ', 1) + '\n')
    try:
        run_child(port_file, log, port, ['stunnel4', conf])
    finally:
        os.remove(conf)

def run_child(port_file, log, port, argv):
    out = open(log, 'wb')
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    # s_server's own accept would eat a probe connection in -www mode only
    # for a moment; probing the port is harmless for every mode used here.
    time.sleep(0.3)
    if not wait_listening(port):
        child.kill()
        return
    announce(port_file, port)
    try:
        for line in sys.stdin:
            if line.startswith('sleep '):
                time.sleep(float(line.split()[1]))
                continue
            child.stdin.write(line.encode())
            child.stdin.flush()
    except (BrokenPipeError, OSError):
        pass
    child.kill()
    child.wait()

def read_record(sock):
    head = b''
    while len(head) < 5:
        b = sock.recv(5 - len(head))
        if not b: return None
        head += b
    n = int.from_bytes(head[3:5], 'big')
    body = b''
    while len(body) < n:
        b = sock.recv(n - len(body))
        if not b: return None
        body += b
    return head + body

def relay_plain(src, dst):
    try:
        while True:
            b = src.recv(65536)
            if not b: break
            dst.sendall(b)
    except OSError:
        pass
    try: dst.shutdown(socket.SHUT_WR)
    except OSError: pass

def relay_client(src, dst, seen):
    # Counts the client's protected records: its Finished, then its request.
    # TLS 1.2 protects under the record's own type, so every record after
    # the client's change_cipher_spec counts.
    switched = False
    try:
        while True:
            rec = read_record(src)
            if rec is None: break
            if rec[0] == 23 or switched and rec[0] != 20: seen['client'] += 1
            if rec[0] == 20: switched = True
            dst.sendall(rec)
    except OSError:
        pass
    try: dst.shutdown(socket.SHUT_WR)
    except OSError: pass

CCS = bytes([20, 3, 3, 0, 1, 1])
FLOOD_SECONDS = 60

def flood(dst):
    # change_cipher_spec records, until the client goes away or time is up.
    block = CCS * 1000
    end = time.time() + FLOOD_SECONDS
    try:
        while time.time() < end:
            dst.sendall(block)
    except OSError:
        pass

def relay_server(src, dst, mode, seen):
    injected = False
    flight = b''   # coalesce: the bodies of the plain handshake records so far
    plain = True   # no change_cipher_spec from the server yet

    def flush():
        nonlocal flight
        if flight:
            dst.sendall(bytes([22, 3, 3]) + len(flight).to_bytes(2, 'big') + flight)
            flight = b''
        src.settimeout(None)

    try:
        while True:
            try:
                rec = read_record(src)
            except socket.timeout:
                flush()
                continue
            if rec is None: break
            if mode == 'flood-handshake' and seen.get('server', 0) == 1 or \
                    mode == 'flood-answer' and seen['client'] >= 2:
                flood(dst)
                break
            seen['server'] = seen.get('server', 0) + 1
            if mode == 'split':
                for i in range(0, len(rec), 7):
                    dst.sendall(rec[i:i + 7])
                    time.sleep(0.001)
                continue
            if mode == 'coalesce':
                if rec[0] == 22 and plain:
                    flight += rec[5:]
                    src.settimeout(0.3)
                    continue
                flush()
                if rec[0] == 20: plain = False
            # Once the client has sent its request, the answer is led by a
            # record in the clear.
            if mode == 'inject-alert-late' and seen['client'] >= 2:
                # close_notify in the clear in the middle of the answer.
                seen['answer'] = seen.get('answer', 0) + 1
                if seen['answer'] == 6:
                    dst.sendall(bytes([21, 3, 3, 0, 2, 1, 0]))
            elif mode.startswith('inject') and not injected and seen['client'] >= 2:
                injected = True
                if mode == 'inject-ccs':
                    dst.sendall(CCS)
                elif mode == 'inject-handshake':
                    # A NewSessionTicket in the clear.
                    dst.sendall(bytes([22, 3, 3, 0, 22, 4, 0, 0, 18, 0, 0, 0, 60, 0, 0, 0, 1, 1, 7, 0, 4, 1, 2, 3, 4,
                                       0, 0]))
                else:
                    # close_notify in the clear: a forged end of the stream.
                    dst.sendall(bytes([21, 3, 3, 0, 2, 1, 0]))
            dst.sendall(rec)
        flush()
    except OSError:
        pass
    try: dst.shutdown(socket.SHUT_WR)
    except OSError: pass

def serve_each(port_file, handle):
    """Listens on a port of its own, announced in port_file, and hands each
    connection to handle on a thread, until standard input closes."""
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(('127.0.0.1', 0))
    lsock.listen(8)
    announce(port_file, lsock.getsockname()[1])

    def serve():
        while True:
            try:
                c, _ = lsock.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(c,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()
    lsock.close()

def proxy(port_file, log, target, mode):
    def handle(c):
        s = socket.create_connection(('127.0.0.1', int(target)))
        seen = {'client': 0}
        threading.Thread(target=relay_client, args=(c, s, seen), daemon=True).start()
        relay_server(s, c, mode, seen)

    serve_each(port_file, handle)

def liar(port_file, log, kind):
    def answer(c):
        if read_record(c) is None:
            return
        if kind == 'flood':
            flood(c)
        elif kind == 'trickle':
            # A record of 16384 bytes that would take over 13 minutes whole.
            end = time.time() + FLOOD_SECONDS
            try:
                for b in bytes([22, 3, 3, 0x40, 0]) + bytes([2]) * 16384:
                    if time.time() > end: break
                    c.sendall(bytes([b]))
                    time.sleep(0.05)
            except OSError:
                pass
        else:
            c.sendall(CCS)
            c.settimeout(FLOOD_SECONDS)
            try:
                while c.recv(65536): pass
            except OSError:
                pass
        c.close()

    serve_each(port_file, answer)

if __name__ == '__main__':
    mode, port_file, log = sys.argv[1:4]
    if mode == 'server':
        server(port_file, log, sys.argv[4:])
    elif mode == 'liar':
        liar(port_file, log, sys.argv[4])
    elif mode == 'stunnel':
        stunnel(port_file, log, sys.argv[4], sys.argv[5:])
    else:
        proxy(port_file, log, sys.argv[4], sys.argv[5])
