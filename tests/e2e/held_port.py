"""A loopback port that holds every connection until released, then closes it unanswered: a fetch that is out
until the test (or bench) is ready to watch it fail."""

import socket
import threading


class HeldPort:
    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.released = threading.Event()
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.hold, args=(conn,), daemon=True).start()

    def hold(self, conn):
        self.released.wait(120)
        conn.close()

    def stop(self):
        self.released.set()
        self.sock.close()
