"""A scripted stand-in for the Tovak server, for the acceptance tests of `tovak`.

Standard library only. The server listens on 127.0.0.1 on a free port and answers HTTP/1.1.

    server = FakeServer()                     # started at once; server.close() stops it
    server.url                                # "http://127.0.0.1:<port>/"
    server.route("GET", "/api/projects", json=[{"id": ..., "name": "Shop"}])
    server.route("POST", "/auth/login", status=401)
    server.route("GET", "/openapi/v1.json", body=b"...", headers={"Content-Type": "text/plain"})
    server.route("GET", "/slow", handler=lambda request: Answer(200, body=b"x"))

A route matches on the method and the request target exactly as received (undecoded): a route
path holding "?" must equal the whole target, any other route path equals the part of the target
before "?". Later routes for the same method and path replace earlier ones. A request that no
route matches is answered with 404 and {"error": "fake server: no route for <method> <target>"}.

Route options:
    status, headers (dict), body (bytes) or json (any value, sent as application/json),
    handler: a function of the Request returning an Answer (it may sleep, or raise Drop to close
        the connection without an answer),
    store_body=False: the body is read and counted (Request.body_length) but not kept,
    before_body: a function of the method and target, called once the request's headers are in
        and before its body is read,
    unread=True: the answer goes out as soon as the request's headers are in, its body never
        read, and the connection closes (a server refusing an upload unseen; the request is
        recorded with body None and body_length 0),
    no_continue=True: an "Expect: 100-continue" is never answered with 100, so the client sends
        its body only when it stops waiting (a server that does not know the header);
        no_continue=417: it is answered with 417 and no body read (a server that refuses the
        header); by default, as in http.server, 100 goes out once the headers are in.

An Answer may instead carry `raw` bytes, written to the socket as they are before the connection
closes (an answer cut off anywhere), or `chunks`, an iterable of bytes sent one after the other
under a Content-Length of `length` (so that a large answer is never held whole; fewer bytes than
announced cut the answer off). A request whose body ends before its announced length (the client
gave up) is recorded and gets no answer.

Every request is recorded, in arrival order, in server.requests as a Request:
    method, target (raw, undecoded), path (target before "?"), query (after "?", or None),
    headers (list of (name, value) pairs as received), header(name) (case-insensitive, or None),
    body (bytes, or None when store_body was off), body_length, chunked (bool).
"""

import dataclasses
import json as jsonlib
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Iterable, Optional


class Drop(Exception):
    """Raised by a handler: close the connection without sending an answer."""


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    raw: Optional[bytes] = None
    chunks: Optional[Iterable] = None
    length: int = 0

    @staticmethod
    def json(value, status=200, headers=None):
        merged = {"Content-Type": "application/json; charset=utf-8"}
        merged.update(headers or {})
        return Answer(status, jsonlib.dumps(value).encode("utf-8"), merged)


@dataclass
class Request:
    method: str
    target: str
    headers: list
    body: Optional[bytes]
    body_length: int
    chunked: bool

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    @property
    def query(self):
        parts = self.target.split("?", 1)
        return parts[1] if len(parts) == 2 else None

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return jsonlib.loads(self.body.decode("utf-8"))


@dataclass
class _Route:
    answer: Optional[Answer]
    handler: Optional[Callable]
    store_body: bool
    before_body: Optional[Callable]
    unread: bool = False
    no_continue: object = False  # True, or 417


class FakeServer:
    def __init__(self):
        self.requests = []
        self._routes = {}
        self._lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_expect_100(self):
                route = fake._route_of(self.command, self.path)
                if route is not None and route.no_continue == 417:
                    with fake._lock:
                        fake.requests.append(Request(self.command, self.path,
                                                     list(self.headers.items()), None, 0, False))
                    self.send_response(417)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    return False
                if route is not None and (route.unread or route.no_continue):
                    return True
                return super().handle_expect_100()

            def handle_one_request(self):
                try:
                    super().handle_one_request()
                except Drop:
                    self.close_connection = True

            def _serve(self):
                fake._serve(self)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _serve

        self._httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(0.02,),
                                        daemon=True)
        self._thread.start()

    def route(self, method, path, status=200, body=b"", headers=None, json=None, handler=None,
              store_body=True, before_body=None, unread=False, no_continue=False):
        if json is not None:
            answer = Answer.json(json, status, headers)
        else:
            answer = Answer(status, body, dict(headers or {}))
        with self._lock:
            self._routes[(method, path)] = _Route(None if handler else answer, handler,
                                                  store_body, before_body, unread, no_continue)

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()

    def _route_of(self, method, target):
        with self._lock:
            route = self._routes.get((method, target)) if "?" in target else None
            return route or self._routes.get((method, target.split("?", 1)[0]))

    def _serve(self, handler):
        method, target = handler.command, handler.path
        route = self._route_of(method, target)
        store = route.store_body if route else True
        if route is not None and route.before_body is not None:
            route.before_body(method, target)
        if route is not None and route.unread:
            chunked = (handler.headers.get("Transfer-Encoding") or "").lower() == "chunked"
            request = Request(method, target, list(handler.headers.items()), None, 0, chunked)
            with self._lock:
                self.requests.append(request)
            answer = route.handler(request) if route.handler else route.answer
            answer = dataclasses.replace(answer, headers={**answer.headers, "Connection": "close"})
            handler.close_connection = True
            self._write(handler, method, answer)
            return
        body, length, chunked, whole = _read_body(handler, store)
        request = Request(method, target, list(handler.headers.items()), body, length, chunked)
        with self._lock:
            self.requests.append(request)
        if not whole:
            raise Drop()
        if route is None:
            answer = Answer.json({"error": f"fake server: no route for {method} {target}"}, 404)
        elif route.handler is not None:
            answer = route.handler(request)
        else:
            answer = route.answer
        self._write(handler, method, answer)

    @staticmethod
    def _write(handler, method, answer):
        if answer.raw is not None:
            handler.wfile.write(answer.raw)
            handler.close_connection = True
            return
        handler.send_response(answer.status)
        for name, value in answer.headers.items():
            handler.send_header(name, value)
        streamed = answer.chunks is not None
        handler.send_header("Content-Length", str(answer.length if streamed else len(answer.body)))
        handler.end_headers()
        if method == "HEAD":
            return
        if not streamed:
            handler.wfile.write(answer.body)
            return
        sent = 0
        try:
            for chunk in answer.chunks:
                handler.wfile.write(chunk)
                sent += len(chunk)
        except OSError:  # the client stopped reading
            handler.close_connection = True
        if sent != answer.length:
            handler.close_connection = True


def _read_body(handler, store):
    chunks = []
    length = 0

    def take(data):
        nonlocal length
        length += len(data)
        if store:
            chunks.append(data)

    encoding = (handler.headers.get("Transfer-Encoding") or "").lower()
    if encoding == "chunked":
        while True:
            line = handler.rfile.readline()
            if not line:
                return (b"".join(chunks) if store else None), length, True, False
            size = int(line.split(b";", 1)[0].strip(), 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                break
            if not _read_exactly(handler.rfile, size, take):
                return (b"".join(chunks) if store else None), length, True, False
            handler.rfile.readline()
        return (b"".join(chunks) if store else None), length, True, True
    whole = _read_exactly(handler.rfile, int(handler.headers.get("Content-Length") or 0), take)
    return (b"".join(chunks) if store else None), length, False, whole


def _read_exactly(stream, count, take):
    try:
        while count > 0:
            data = stream.read(min(count, 1 << 20))
            if not data:
                return False
            take(data)
            count -= len(data)
    except OSError:
        return False
    return True
