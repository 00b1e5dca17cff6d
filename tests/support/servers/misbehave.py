#!/usr/bin/python3
"""A server that misbehaves on cue, for transport fault tests. Every
connection serves one request and ends.

  misbehave.py --ready FILE

The ready file names two ports. "http": a raw HTTP port whose request path
picks the fault:
  /close        reads the request, closes without a word
  /reset        sends half of the announced body, then resets the connection
  /stall        sends headers and a few body bytes, then goes silent
  /drip         sends headers, then one body byte every 0.4 s (2.5 bytes/s)
  /garbage      answers with bytes that are not HTTP
  /continue     "100 Continue", then a 200 with a header whose value is a URL
  /huge-header  a 2 MB header line
  /many-headers 200,000 short header lines
  /endless      a chunked body that never ends
  /drops        how many connections the "drop" port has taken (plain text)
"drop": accepts connections and closes them at once (a failed TLS connect).
"""
import argparse
import socket
import struct
import threading
import time

from loopback import HOST, exit_with_parent, write_ready

drops = 0
drops_lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    line = data.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    return parts[1] if len(parts) > 1 else ""


def wait_for_close(conn, limit):
    conn.settimeout(limit)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve(conn):
    try:
        path = read_request(conn)
        if path is None or path.startswith("/close"):
            return
        if path.startswith("/reset"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 50000)
            time.sleep(0.2)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if path.startswith("/stall"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"y" * 10)
            wait_for_close(conn, 300)
            return
        if path.startswith("/drip"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            for _ in range(100000):
                conn.sendall(b"d")
                time.sleep(0.4)
            return
        if path.startswith("/garbage"):
            conn.sendall(b"\x00\x17\x03\x01 this is not an answer \xff\xfe\r\n\r\nnothing")
            time.sleep(0.2)
            return
        if path.startswith("/continue"):
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"
                         b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n"
                         b"X-Link:  https://example.invalid:8443/a?b=c \r\n\r\nok")
            return
        if path.startswith("/huge-header"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (2 << 20) + b"\r\nContent-Length: 2\r\n\r\nok")
            return
        if path.startswith("/many-headers"):
            head = b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-N%d: v\r\n" % i for i in range(200000))
            conn.sendall(head + b"Content-Length: 2\r\n\r\nok")
            return
        if path.startswith("/endless"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"%x\r\n" % 65536 + b"z" * 65536 + b"\r\n"
            while True:
                conn.sendall(chunk)
        if path.startswith("/drops"):
            with drops_lock:
                body = str(drops).encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body)
                         + body)
            return
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((HOST, 0))
    s.listen(64)
    return s


def http_loop(s):
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def drop_loop(s):
    global drops
    while True:
        conn, _ = s.accept()
        with drops_lock:
            drops += 1
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready", required=True)
    args = ap.parse_args()
    exit_with_parent()
    http, drop = listen(), listen()
    threading.Thread(target=http_loop, args=(http,), daemon=True).start()
    threading.Thread(target=drop_loop, args=(drop,), daemon=True).start()
    write_ready(args.ready, {"http": http.getsockname()[1], "drop": drop.getsockname()[1]})
    threading.Event().wait()


if __name__ == "__main__":
    main()
