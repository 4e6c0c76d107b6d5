"""The baseline of the server benchmark: a minimal HTTP/1.1 server of Python's standard library,
a thread per connection, that answers every GET with the same bytes (a file's, read once) in
the usual way of its handlers.

    python3 fixed_answer_server.py PORT BODY_FILE
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    port, body_file = int(sys.argv[1]), sys.argv[2]
    with open(body_file, "rb") as f:
        body = f.read()
    answer = (
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\n\r\n"
    ).encode() + body

    class FixedAnswer(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", port), FixedAnswer)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
