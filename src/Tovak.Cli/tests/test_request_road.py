"""The request road: addresses, the bearer token, status mapping, printing, transport failures."""

import socket

import pytest

from fakeserver import Drop


@pytest.mark.parametrize("status, body, message", [
    (404, b'{"error": "There is no project 7."}', "There is no project 7."),
    (403, '{"error": "Keine Rechte \u00e9"}'.encode(), "Keine Rechte \u00e9"),
    (404, b"not found here", "404 NotFound"),
    (404, b'{"error": 5}', "404 NotFound"),
    (400, b'{"error": "bad\\u0000 \\u001b]0;owned\\u0007 line\\r\\nforged \\u009b end"}',
     "bad\\u0000 \\u001B]0;owned\\u0007 line\\u000D\\u000Aforged \\u009B end"),
    (404, b'{"error": {"text": "x"}}', "404 NotFound"),
    (409, b'{"error": null}', "409 Conflict"),
    (400, b'["error"]', "400 BadRequest"),
    (500, b"", "500 InternalServerError"),
    (505, b"", "505 HttpVersionNotSupported"),
    (418, b"", "418 418"),
    (599, b"", "599 599"),
])
def test_error_statuses(tovak, server, status, body, message):
    server.route("GET", "/api/projects", status=status, body=body)
    result = tovak.run("projects", "--server", server.url, token="t")
    assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")


@pytest.mark.parametrize("token, message", [
    ("t", "The session for {url} ended. Run 'tovak login <email>'."),
    (None, "Not signed in to {url}. Run 'tovak login <email>'."),
])
def test_401_names_the_sign_in_whatever_the_body(tovak, server, token, message):
    server.route("GET", "/api/projects", status=401, json={"error": "token expired"})
    result = tovak.run("projects", "--server", server.url, token=token)
    assert (result.code, result.err) == (1, message.format(url=server.url) + "\r\n")
    assert server.requests[0].header("Authorization") == (f"Bearer {token}" if token else None)


@pytest.mark.parametrize("body, printed", [
    (b"Hello", b'"Hello"\r\n'),
    (b"null", b"null\r\n"),
    (b"", b"null\r\n"),
    (b'{"a":[],"b":{},"n":1.50,"e":1E3}',
     b'{\r\n  "a": [],\r\n  "b": {},\r\n  "n": 1.50,\r\n  "e": 1E3\r\n}\r\n'),
    ('{"name":"Caf\\u00e9 <&> \'+\' \\"q\\" \\\\ \\t"}'.encode(),
     '{\r\n  "name": "Caf\u00e9 <&> \'+\' \\"q\\" \\\\ \\t"\r\n}\r\n'.encode()),
])
def test_answers_are_printed_as_indented_json(tovak, server, body, printed):
    server.route("GET", "/api/projects", body=body)
    result = tovak.run("projects", "--server", server.url)
    assert (result.code, result.stdout, result.stderr) == (0, printed, b"")


def test_a_base_path_is_kept_in_every_request(tovak, server):
    project = "7c2b1f00-0000-4000-8000-0000000000e1"
    server.route("GET", "/base/api/projects", json=[{"id": project, "name": "Shop"}])
    server.route("GET", f"/base/api/p/{project}/routes", json=[])
    result = tovak.run("routes", "--server", server.url + "base", token="t")
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == ["/base/api/projects",
                                                   f"/base/api/p/{project}/routes"]
    assert all(r.header("Authorization") == "Bearer t" for r in server.requests)


@pytest.mark.parametrize("suffix, target", [("#/app", "/api/projects"),
                                            ("base#x", "/base/api/projects")])
def test_the_fragment_of_a_server_option_is_dropped(tovak, server, suffix, target):
    server.route("GET", target, json=[])
    result = tovak.run("projects", "--server", server.url + suffix, token="t")
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [target]


def test_a_host_name_outside_ascii_reaches_its_server(tovak, server):
    # Whatever the user's locale, the program converts the name to its ASCII form.
    target = "http://xn--bcher-kva.example/api/projects"
    server.route("GET", target, json=[])
    result = tovak.run("projects", "--server", "http://B\u00dcCHER.example/", token="t",
                       env={"HTTP_PROXY": server.url, "LANG": "C", "LC_ALL": "C"})
    assert result.code == 0, result.err
    assert [(r.target, r.header("Host")) for r in server.requests] == [
        (target, "xn--bcher-kva.example")]


def test_no_authorization_header_without_a_token(tovak, server):
    server.route("GET", "/api/projects", json=[])
    assert tovak.run("projects", "--server", server.url).code == 0
    assert server.requests[0].header("Authorization") is None


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_an_unreachable_server(tovak):
    url = f"http://127.0.0.1:{closed_port()}/"
    result = tovak.run("projects", "--server", url)
    assert result.code == 1
    assert result.err.startswith(f"Cannot reach {url}: ")
    assert result.err.endswith("\r\n") and result.err.count("\r\n") == 1
    assert len(result.err) > len(f"Cannot reach {url}: \r\n")


def test_an_unreachable_dev_client_names_the_remedy(tovak):
    url = f"http://127.0.0.1:{closed_port()}/"
    tovak.write_local_server(url, "local-7001")
    result = tovak.run("projects")
    lines = result.err.split("\r\n")
    assert result.code == 1
    assert lines[0].startswith(f"Cannot reach {url}: ")
    assert lines[1:] == ["That is a dev client's local server; start the client with "
                         "--local-server.", ""]


def test_an_exchange_that_breaks_off_is_a_transport_failure(tovak, server):
    def drop(request):
        raise Drop()

    server.route("GET", "/api/projects", handler=drop)
    result = tovak.run("projects", "--server", server.url)
    assert result.code == 1
    assert result.err.startswith(f"Cannot reach {server.url}: ")


def test_the_token_is_not_sent_after_a_redirect_to_another_port(tovak, make_server):
    first, second = make_server(), make_server()
    first.route("GET", "/api/projects", status=302, headers={"Location": "/moved"})
    first.route("GET", "/moved", status=307,
                headers={"Location": second.url + "api/projects"})
    second.route("GET", "/api/projects", json=[])
    result = tovak.run("projects", "--server", first.url, token="secret")
    assert result.code == 0, result.err
    assert [r.header("Authorization") for r in first.requests] == ["Bearer secret"] * 2
    assert [r.header("Authorization") for r in second.requests] == [None]


def test_only_http_and_https_are_followed(tovak, server):
    server.route("GET", "/api/projects", status=302, headers={"Location": "file:///etc/passwd"})
    result = tovak.run("projects", "--server", server.url)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err == (f"Cannot reach {server.url}: the server redirected the request to a "
                          "file address, which tovak does not follow\r\n")


@pytest.mark.parametrize("raw", [
    b"HTTP/1.1 200 " + b"x" * (300 << 10),
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Long: " + b"x" * (300 << 10),
], ids=["status line", "header line"])
def test_a_header_line_without_end_is_a_transport_failure_in_words(tovak, server, raw):
    from fakeserver import Answer
    server.route("GET", "/api/projects", handler=lambda request: Answer(raw=raw))
    result = tovak.run("projects", "--server", server.url)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err == (f"Cannot reach {server.url}: the server's answer has a header line "
                          "longer than 100 KiB\r\n")


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy", "ALL_PROXY"])
def test_proxy_variables_are_honoured(tovak, server, variable):
    target = "http://tovak.invalid/api/projects"
    server.route("GET", target, json=[])
    result = tovak.run("projects", "--server", "http://tovak.invalid/", token="t",
                       env={variable: server.url})
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [target]


def test_no_proxy_bypasses_the_proxy(tovak, server):
    url = f"http://127.0.0.1:{closed_port()}/"
    result = tovak.run("projects", "--server", url,
                       env={"HTTP_PROXY": server.url, "NO_PROXY": "127.0.0.1"})
    assert result.code == 1
    assert result.err.startswith(f"Cannot reach {url}: ")
    assert server.requests == []


PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
OBJECT = "0f8fad5b-d9cb-469f-a165-70867728950e"
REDIRECT = b"HTTP/1.1 302 Found\r\nLocation: /cut\r\nContent-Length: 0\r\n\r\n"


@pytest.mark.parametrize("raw", [
    b"HTTP/1.1 20",
    b"HTTP/1.1 200 OK\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le",
    b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n",
    REDIRECT,  # a whole redirect, then a final answer cut off in its headers
    b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,",
], ids=["status line", "after status line", "headers", "after 1xx", "after redirect",
        "body", "chunked body"])
@pytest.mark.parametrize("words, method, path", [
    (["projects"], "GET", "/api/projects"),
    (["members", "add", "a@b", "-p", PROJECT], "POST", f"/api/p/{PROJECT}/members"),
    (["download", OBJECT, "--field", "F", "-o", "keep.bin", "-p", PROJECT], "GET",
     f"/api/p/{PROJECT}/objects/{OBJECT}/F"),
    (["download", OBJECT, "--field", "F", "-p", PROJECT], "GET",
     f"/api/p/{PROJECT}/objects/{OBJECT}/F"),
], ids=["projects", "members add", "download -o", "download"])
def test_an_answer_cut_off_before_its_end_is_a_transport_failure(tovak, server, tmp_path, raw,
                                                                  words, method, path):
    from fakeserver import Answer
    server.route(method, path, handler=lambda request: Answer(raw=raw))
    for each in ("GET", "POST"):
        server.route(each, "/cut", handler=lambda request: Answer(raw=b"HTTP/1.1 200 OK\r\n"))
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "keep.bin").write_bytes(b"keep")
    result = tovak.run(*words, "--server", server.url, cwd=folder)
    assert result.code == 1
    assert result.err.startswith(f"Cannot reach {server.url}: "), result.err
    if "download" not in words:
        assert result.stdout == b""
    assert [p.name for p in folder.iterdir()] == ["keep.bin"]
    assert (folder / "keep.bin").read_bytes() == b"keep"
