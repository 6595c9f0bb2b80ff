#!/usr/bin/env python3
"""A TCP relay that holds every piece of data for a fixed time in each direction: a stand-in for
the round trip of a store LAN where the kernel offers no netem qdisc. Not a kernel delay: the
relay adds its own cost (two more socket hops and a thread wake-up per piece), which scripts/bench
measures by running it with no delay.

    delayrelay.py LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_US

Prints "ready" once it listens. One pair of threads per connection; each piece of data is sent on
at its arrival time plus the delay (a busy-wait for the last part, as sleeps of a quarter of a
millisecond overshoot).
"""
import socket
import sys
import threading
import time


def pump(src, dst, delay):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if delay > 0:
                due = time.perf_counter() + delay
                left = due - time.perf_counter()
                if left > 0.0002:
                    time.sleep(left - 0.0002)
                while time.perf_counter() < due:
                    pass
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    listen_host, listen_port, target_host, target_port, delay_us = sys.argv[1:6]
    delay = int(delay_us) / 1e6
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((listen_host, int(listen_port)))
    server.listen(256)
    print("ready", flush=True)
    while True:
        client, _ = server.accept()
        try:
            upstream = socket.create_connection((target_host, int(target_port)))
        except OSError:
            client.close()
            continue
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pump, args=(client, upstream, delay), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, delay), daemon=True).start()


if __name__ == "__main__":
    main()
