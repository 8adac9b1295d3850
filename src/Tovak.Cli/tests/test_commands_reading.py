"""query and get."""

import json

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
A = "0f8fad5b-d9cb-469f-a165-70867728950e"
B = "4a7b8c9d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"
PAGE = {"objects": [{"id": A, "type": "Order"}, {"id": B, "type": "Order"}], "total": 2}


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    server.route("POST", f"{P}/query", json=PAGE)
    server.route("POST", f"{P}/get", json=PAGE)
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, **options)


def sent(server):
    """The last request body as JSON, with its member order kept."""
    return json.loads(server.requests[-1].body, object_pairs_hook=lambda pairs: pairs)


def test_query_sends_every_option_in_wire_order(run, server):
    result = run("query", "Order", "--sort", "-Number, Customer", "--fields", " Number , ,Total ",
                 "--include", ",", "--limit", " +20 ", "--after", "c-1", "--where",
                 '{"$t": "id", "guid": "x"}', "--of", f"{{{A.upper()}}}.Companies.Role")
    assert result.code == 0, result.err
    body = server.requests[-1].body
    assert body.startswith(b'{\r\n  "type": "Order",\r\n  "where": {\r\n    "$t": "id",')
    assert sent(server) == [
        ("type", "Order"), ("where", [("$t", "id"), ("guid", "x")]),
        ("fields", ["Number", "Total"]), ("include", []), ("sort", ["-Number", "Customer"]),
        ("limit", 20), ("after", "c-1"), ("count", False), ("ids", False),
        ("of", [("id", A), ("field", "Companies.Role")])]
    assert result.stdout.decode() == json.dumps(PAGE, indent=2).replace("\n", "\r\n") + "\r\n"


def test_query_with_of_needs_no_type(run, server):
    assert run("query", "--of", f"{A}.").code == 0
    assert sent(server) == [("count", False), ("ids", False), ("of", [("id", A), ("field", "")])]


@pytest.mark.parametrize("words, message", [
    (["query"], "Missing type. Run 'tovak help query'."),
    (["query", "--of", "Companies"], "--of takes <id>.<Reference>, like --of 7c2b...e1.Companies; "
                                     "'Companies' is not that."),
    (["query", "--of", "12.Companies", "--where", "@missing"],
     "--of takes <id>.<Reference>, like --of 7c2b...e1.Companies; '12.Companies' is not that."),
    (["query", "--where", "@missing"], "Missing type. Run 'tovak help query'."),
    (["query", "Order", "--where", "@missing", "--limit", "x"], "There is no file 'missing'."),
    (["query", "Order", "--limit", "1e3"], "'1e3' is not a number."),
    (["query", "Order", "--limit", "2147483648"], "'2147483648' is not a number."),
    (["query", "Order", "--limit", "5 5"], "'5 5' is not a number."),
    (["query", "Order", "--where", "{'a': 1}"],
     "--where takes a criterion as JSON, see 'tovak help reading': "),
])
def test_query_refusals_in_the_order_they_are_checked(run, server, words, message):
    result = run(*words)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err.startswith(message) and result.err.endswith("\r\n")
    assert server.requests == []


def test_where_from_a_file_stdin_or_null(run, server, tmp_path):
    (tmp_path / "f.json").write_bytes(b'\xef\xbb\xbf{"$t": "me"}')
    assert run("query", "T", "--where", "@f.json", cwd=tmp_path).code == 0
    assert sent(server)[1] == ("where", [("$t", "me")])
    assert run("query", "T", "--where", "-", stdin=b'{"$t": "text", "value": "a"}').code == 0
    assert sent(server)[1] == ("where", [("$t", "text"), ("value", "a")])
    assert run("query", "T", "--where", "@-", stdin=b"null").code == 0
    assert sent(server)[1] == ("count", False)
    empty = run("query", "T", "--where", "-", stdin=b"")
    assert empty.code == 1
    assert empty.err.startswith("--where takes a criterion as JSON, see 'tovak help reading': ")
    assert len(empty.err) > 70, "the parser's message follows"


@pytest.mark.parametrize("options, where", [
    (["--search", "  "], None),
    (["--search", " Meier "], [("$t", "text"), ("value", " Meier ")]),
    (["--where", "null", "--search", "x"], [("$t", "text"), ("value", "x")]),
    (["--where", '{"$t": "me"}', "--search", "x"],
     [("$t", "multi"), ("type", "AND"),
      ("criterions", [[("$t", "me")], [("$t", "text"), ("value", "x")]])]),
])
def test_search_becomes_a_text_criterion(run, server, options, where):
    assert run("query", "Customer", *options).code == 0
    members = dict(sent(server))
    assert members.get("where") == where


def test_count_and_ids_output(run, server):
    counted = run("query", "Order", "--ids", "--count")
    assert (counted.code, counted.stdout, counted.stderr) == (0, b"2\r\n", b"")
    assert dict(sent(server))["count"] is True and dict(sent(server))["ids"] is True
    ids = run("query", "Order", "--ids")
    assert (ids.code, ids.out, ids.err) == (0, f"{A}\r\n{B}\r\n", "")
    server.route("POST", f"{P}/query", json={**PAGE, "next": "c2"})
    paged = run("query", "Order", "--ids", "--count=false")
    assert (paged.out, paged.err) == (f"{A}\r\n{B}\r\n", "More with --after c2\r\n")
    server.route("POST", f"{P}/query", json={**PAGE, "next": None})
    assert run("query", "Order", "--ids").err == ""
    server.route("POST", f"{P}/query", json={**PAGE, "next": "c3\x1b[1A\r\nforged"})
    assert run("query", "Order", "--ids").err == "More with --after c3\\u001B[1A\\u000D\\u000Aforged\r\n"


@pytest.mark.parametrize("flag, answer", [
    ("--count", {"objects": []}),
    ("--count", {"total": 1.5}),
    ("--ids", {"total": 1}),
    ("--ids", {"objects": [{"type": "Order"}]}),
])
def test_answers_of_another_shape_fail_in_order(run, server, flag, answer):
    server.route("POST", f"{P}/query", json=answer)
    result = run("query", "Order", flag)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err.endswith("\r\n") and len(result.err) > 2


def test_get_takes_ids_from_arguments(run, server):
    result = run("get", f"{{{A.upper()}}}", B.replace("-", ""), "--fields", "Number",
                 stdin=b"ignored\n")
    assert result.code == 0, result.err
    assert server.requests[-1].body == (f'{{\r\n  "ids": [\r\n    "{A}",\r\n    "{B}"\r\n  ],\r\n'
                                        '  "fields": [\r\n    "Number"\r\n  ]\r\n}').encode()
    assert result.out.startswith("{\r\n")


def test_get_reads_piped_ids(run, server):
    piped = f"  {A.upper()}  \r({B})\r\n\n\t\n{A}\n".encode()
    assert run("get", stdin=piped).code == 0
    assert dict(sent(server))["ids"] == [A, B, A]


@pytest.mark.parametrize("words, stdin, message", [
    (["get", A, "nope"], b"", "'nope' is not an object id."),
    (["get"], b"\n  \n", "Name the objects: 'tovak get <id>...', or pipe ids in."),
    (["get"], None, "Name the objects: 'tovak get <id>...', or pipe ids in."),
    (["get"], f"{A}\n{{bad}}\n".encode(), "'{bad}' is not an object id."),
])
def test_get_refusals_send_nothing(run, server, words, stdin, message):
    result = run(*words, stdin=stdin)
    assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")
    assert server.requests == []


def test_request_failures_print_only_the_error(run, server):
    server.route("POST", f"{P}/query", status=400, json={"error": "Unknown type 'Ordr'."})
    result = run("query", "Ordr")
    assert (result.code, result.stdout, result.err) == (1, b"", "Unknown type 'Ordr'.\r\n")
