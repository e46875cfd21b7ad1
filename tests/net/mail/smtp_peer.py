#!/usr/bin/env python3
"""A submission server on 127.0.0.1 for the mail sender's tests, built on
aiosmtpd. Each accepted message is stored as NNNN.json in the store folder:
the envelope and the message bytes as the server received them.

    smtp_peer.py PORT_FILE STORE_DIR CONFIG_JSON

CONFIG_JSON keys: mode ("starttls": STARTTLS offered and required, "tls":
TLS from the first byte, "none": plain text), cert and key (the server's),
users ({name: password}, checked by AUTH PLAIN and LOGIN, which are offered
only over TLS), refuse ({address: reply} for RCPT TO), size (the SIZE
limit), store (false: keep only each message's size). The server ends when
its standard input closes.
"""
import asyncio
import base64
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

port_file, store, config = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
os.makedirs(store, exist_ok=True)
counter = [0]


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = config.get("refuse", {}).get(address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        counter[0] += 1
        record = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "size": len(envelope.original_content),
            "content": base64.b64encode(envelope.original_content).decode() if config.get("store", True) else "",
            "tls": session.ssl is not None or config.get("mode") == "tls",
            "auth": session.authenticated,
        }
        path = os.path.join(store, "%04d.json" % counter[0])
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.rename(path + ".part", path)
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    users = config.get("users", {})
    name, password = auth_data.login.decode(), auth_data.password.decode()
    # Not handled: aiosmtpd then answers a refusal with its 535.
    return AuthResult(success=users.get(name) == password, handled=False)


def context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(config["cert"], config["key"])
    return ctx


mode = config.get("mode", "starttls")


async def main():
    kwargs = dict(
        hostname="peer.test",
        decode_data=False,
        enable_SMTPUTF8=True,
        data_size_limit=config.get("size", 33554432 * 2),
        authenticator=authenticator,
        # TLS from the first byte already protects the password.
        auth_require_tls=mode != "tls",
        auth_required=False,
    )
    if mode == "starttls":
        kwargs.update(tls_context=context(), require_starttls=True)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), **kwargs), "127.0.0.1", 0,
                                      ssl=context() if mode == "tls" else None)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".part", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".part", port_file)
    done = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)), daemon=True).start()
    await done.wait()
    server.close()


asyncio.run(main())
