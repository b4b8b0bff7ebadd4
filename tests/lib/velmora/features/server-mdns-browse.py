#!/usr/bin/python3
"""Watches one mDNS service type for a while, as a remote app would.

    server-mdns-browse.py TYPE SECONDS

Prints one JSON object per line as things happen: {"t", "event", "name"} with
"port", "server" (the SRV target) and "addresses" once an added instance is
resolved. Runs inside the tests' private network namespace only.
"""
import json
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf


def main():
    service_type, seconds = sys.argv[1], float(sys.argv[2])
    address = sys.argv[3] if len(sys.argv) > 3 else "10.77.0.1"
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    start = time.monotonic()
    lock = threading.Lock()
    to_resolve = []

    def emit(event):
        event["t"] = round(time.monotonic() - start, 2)
        print(json.dumps(event), flush=True)

    def on_change(zeroconf, service_type, name, state_change):
        with lock:
            emit({"event": state_change.name.lower(), "name": name})
            if state_change is ServiceStateChange.Added:
                to_resolve.append(name)

    browser = ServiceBrowser(zc, service_type, handlers=[on_change])
    deadline = start + seconds
    while time.monotonic() < deadline:
        with lock:
            pending, to_resolve[:] = list(to_resolve), []
        for name in pending:
            info = zc.get_service_info(service_type, name, timeout=2000)
            if info:
                with lock:
                    emit({"event": "resolved", "name": name, "port": info.port,
                          "server": info.server, "addresses": info.parsed_addresses()})
        time.sleep(0.1)
    browser.cancel()
    zc.close()


if __name__ == "__main__":
    main()
