"""create, set, delete, save, run and test-data."""

import json

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
A = "0f8fad5b-d9cb-469f-a165-70867728950e"
B = "4a7b8c9d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"
SAVED = {"saved": True, "dryRun": False}
DRY = {"saved": True, "dryRun": True}


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    server.route("POST", f"{P}/save", json={**SAVED, "created": {"create[1]": B}})
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, **options)


def sent(server):
    return json.loads(server.requests[-1].body, object_pairs_hook=lambda pairs: pairs)


def test_assignment_values(run, server):
    result = run("set", A.upper(), "A=word", "B=5", "C=true", "D=007", "E=", "F=null", "G=[1, 2]",
                 'H={"x": "é"}', "I=a=b", "J=@no such file", "K= 1.50 ")
    assert (result.code, result.stdout, result.err) == (0, b"", f"Saved {A}.\r\n")
    assert sent(server) == [("update", [[
        ("A", "word"), ("B", 5), ("C", True), ("D", "007"), ("E", ""), ("F", None), ("G", [1, 2]),
        ("H", [("x", "é")]), ("I", "a=b"), ("J", "@no such file"), ("K", 1.50), ("id", A)]])]
    # The body keeps the contract's escaping and a parsed number's own text.
    assert b'"H": {\r\n        "x": "\\u00E9"\r\n      }' in server.requests[-1].body
    assert b'"K": 1.50' in server.requests[-1].body


def test_add_and_remove_forms(run, server):
    assert run("set", A, "M+=1", "M-=2", "M+=3", "N=x", "N+=4", "O+=5", "O=6",
               "P={\"add\": [0], \"x\": 1}", "P+=7", "Q-s=8").code == 0
    assert sent(server)[0][1][0] == [
        ("M", [("add", [1, 3]), ("remove", [2])]), ("N", [("add", [4])]), ("O", 6),
        ("P", [("add", [0, 7]), ("x", 1)]), ("Q-s", 8), ("id", A)]


def test_create_puts_the_type_in_and_prints_the_new_id(run, server):
    result = run("create", "Customer", "Name=Acme Ltd", "type=Other", "Country=CH")
    assert (result.code, result.out, result.err) == (0, f"{B}\r\n", "")
    assert sent(server) == [("create", [[("Name", "Acme Ltd"), ("type", "Customer"),
                                         ("Country", "CH")]])]
    assert server.requests[-1].target == f"{P}/save"


def test_dry_runs_print_no_confirmation(run, server):
    server.route("POST", f"{P}/save", json={**DRY, "created": {"create[1]": B}})
    for words in (["create", "T", "A=1"], ["set", A, "A=1"], ["delete", A, B]):
        result = run(*words, "--dry-run")
        assert (result.code, result.stdout, result.err) == (0, b"", "Dry run: valid, nothing saved.\r\n")
        assert server.requests[-1].target == f"{P}/save?dryRun=true"
    server.route("POST", f"{P}/save", json=SAVED)
    assert run("delete", A, "--dry-run=false").err == f"Deleted {A}.\r\n"
    assert server.requests[-1].target == f"{P}/save"


def test_delete_sends_the_texts_unchanged(run, server):
    one = run("delete", A.upper())
    assert (one.code, one.err) == (0, f"Deleted {A.upper()}.\r\n")
    assert server.requests[-1].body == f'{{\r\n  "delete": [\r\n    "{A.upper()}"\r\n  ]\r\n}}'.encode()
    piped = run("delete", stdin=f" {A} \n\n\t{B}\r\n".encode())
    assert piped.err == "Deleted 2 objects.\r\n"
    assert sent(server) == [("delete", [A, B])]


@pytest.mark.parametrize("words, stdin, message", [
    (["create"], b"", "Missing type. Run 'tovak help create'."),
    (["create", "T", "=x"], b"", "'=x' is not Field=value."),
    (["create", "T", "A=1", "word"], b"", "'word' is not Field=value."),
    (["set"], b"", "Missing object id. Run 'tovak help set'."),
    (["set", "12", "A=1"], b"", "'12' is not an object id."),
    (["set", A], b"", "Name the changes: 'tovak set <id> Field=value'."),
    (["delete"], b"", "Name the objects: 'tovak delete <id>...', or pipe ids in."),
    (["save", "missing.json"], b"", "There is no file 'missing.json'."),
    (["run"], b"", "Missing command key. Run 'tovak help run'."),
    (["run", "K", "x"], b"", "'x' is not an object id."),
    (["run", "K", "--input", "[1]"], b"", "--input takes a JSON object of the input's fields, or @file."),
    (["run", "K", "--input", "null"], b"", "--input takes a JSON object of the input's fields, or @file."),
    (["run", "K", "--input", "@-"], b"{", "--input takes a JSON object of the input's fields, or @file."),
    (["run", "K", "--input", "@in.json"], b"", "There is no file 'in.json'."),
])
def test_refusals_before_any_request(run, server, words, stdin, message):
    result = run(*words, stdin=stdin)
    assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")
    assert server.requests == []


def test_warnings_and_refused_saves(run, server):
    server.route("POST", f"{P}/save", json={**SAVED, "warnings": [
        {"object": A, "field": "Name", "message": "Looks short."},
        {"field": "Total", "message": "Zero."}, {"message": "Odd."},
        {"object": "", "field": "Note", "message": "Blank."}]})
    warned = run("set", A, "Name=x")
    assert (warned.code, warned.err) == (0, f"Warning: {A} Name: Looks short.\r\nWarning: Total: Zero."
                                            f"\r\nWarning: : Odd.\r\nWarning:  Note: Blank.\r\n"
                                            f"Saved {A}.\r\n")
    refusal = {"saved": False, "dryRun": False, "errors": [{"field": "Name", "message": "Required."}],
               "warnings": [{"message": "not printed"}], "hint": "é<&>"}
    server.route("POST", f"{P}/save", status=422, json=refusal)
    refused = run("set", A, "Name=")
    assert (refused.code, refused.stdout) == (1, b"")
    assert refused.err == json.dumps(refusal, indent=2, ensure_ascii=False).replace("\n", "\r\n") + "\r\n"
    server.route("POST", f"{P}/save", status=409, json={"error": "Changed meanwhile."})
    assert run("delete", A).err == "Changed meanwhile.\r\n"


def test_save_reads_a_change_set_and_prints_the_answer(run, server, tmp_path):
    changes = {"create": [{"type": "Customer", "ref": "c1"}], "update": [{"id": A, "Status": "S"}],
               "delete": [B]}
    (tmp_path / "changes.json").write_text(json.dumps(changes))
    server.route("POST", f"{P}/save", json={**SAVED, "created": {"c1": B.upper()}, "extra": [1]})
    result = run("save", "changes.json", cwd=tmp_path)
    assert (result.code, result.err) == (0, "")
    assert result.out == (f'{{\r\n  "saved": true,\r\n  "dryRun": false,\r\n  "created": {{\r\n'
                          f'    "c1": "{B}"\r\n  }}\r\n}}\r\n')
    assert json.loads(server.requests[-1].body) == changes
    server.route("POST", f"{P}/save", json=DRY)
    dry = run("save", "--dry-run", stdin=b'{"delete": []}')
    assert (dry.code, dry.err) == (0, "Dry run: valid, nothing saved.\r\n")
    assert dry.out == '{\r\n  "saved": true,\r\n  "dryRun": true\r\n}\r\n'
    assert server.requests[-1].body == b'{\r\n  "delete": []\r\n}'


SHAPE = ('A change set is an object with "create", "update" or "delete": '
         '{"create":[{"type":...}],"update":[{"id":...}],"delete":["<id>"]}.')


@pytest.mark.parametrize("text", [b'{"Create": []}', b"null", b"[1]", b'{"delete": [1]}', b"{"])
def test_a_change_set_that_does_not_read(run, server, text):
    result = run("save", "-", stdin=text)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err.startswith("The change set does not read: ")
    assert result.err.endswith(" " + SHAPE + "\r\n")
    assert len(result.err) > len("The change set does not read: ") + len(SHAPE) + 3
    assert server.requests == []


def test_file_assignment_uploads_then_saves(run, server, tmp_path):
    (tmp_path / "scan.pdf").write_bytes(b"%PDF")
    server.route("PUT", f"{P}/blobs", json={"id": B, "name": "scan.pdf", "size": 4, "x": 1})
    result = run("set", A, "Scan=@scan.pdf", cwd=tmp_path)
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [f"{P}/blobs?name=scan.pdf", f"{P}/save"]
    assert sent(server)[0][1][0][0] == ("Scan", [("id", B), ("name", "scan.pdf"), ("size", 4),
                                                 ("width", 0), ("height", 0)])


def test_file_assignment_failures_save_nothing(run, server, tmp_path):
    (tmp_path / "scan.pdf").write_bytes(b"%PDF")
    dry = run("set", A, "Scan=@scan.pdf", "--dry-run", cwd=tmp_path)
    assert dry.err == ("A dry run stores nothing, and @scan.pdf would upload the file. Upload it "
                       "with 'tovak upload scan.pdf' and set the value it prints, or leave out "
                       "--dry-run.\r\n")
    assert server.requests == []
    # An upload answered without a body must not clear the field and report success.
    server.route("PUT", f"{P}/blobs", status=200)
    empty = run("set", A, "Scan=@scan.pdf", cwd=tmp_path)
    assert (empty.code, empty.stdout) == (1, b"")
    assert "Saved" not in empty.err
    assert [r.target for r in server.requests] == [f"{P}/blobs?name=scan.pdf"]


def test_run_command(run, server, tmp_path):
    route = f"{P}/commands/Lending%3A%3ACheckOut"
    server.route("POST", route, json={"message": "Checked out.", "open": B.upper()})
    result = run("run", "Lending::CheckOut", A, "--input", '{"Due": "2026-03-31"}')
    assert (result.code, result.out, result.err) == (0, f"{B}\r\n", "Checked out.\r\n")
    assert sent(server) == [("object", A), ("input", [("Due", "2026-03-31")])]
    (tmp_path / "loan.json").write_bytes(b'{"Borrower": "x"}')
    server.route("POST", route, json={})
    bare = run("run", "Lending::CheckOut", "--input", "@loan.json", cwd=tmp_path)
    assert (bare.code, bare.stdout, bare.stderr) == (0, b"", b"")
    assert sent(server) == [("input", [("Borrower", "x")])]
    assert run("run", "Lending::CheckOut").code == 0
    assert server.requests[-1].body == b"{}"
    server.route("POST", route, status=409, json={"error": "Not available now."})
    refused = run("run", "Lending::CheckOut", "--dry-run")
    assert (refused.code, refused.err) == (1, "Not available now.\r\n")
    assert server.requests[-1].target == route, "run takes no --dry-run"


def test_run_messages_and_warnings_show_control_characters(run, server):
    server.route("POST", f"{P}/commands/Go", json={"message": "Done\x1b]0;owned\x07\r\nforged"})
    ran = run("run", "Go")
    assert (ran.code, ran.err) == (0, "Done\\u001B]0;owned\\u0007\\u000D\\u000Aforged\r\n")
    server.route("POST", f"{P}/save", json={**SAVED, "warnings": [
        {"object": "x\x1b[2J", "field": "F\x00", "message": "m\x9b"}]})
    warned = run("set", A, "Name=x")
    assert warned.err == f"Warning: x\\u001B[2J F\\u0000: m\\u009B\r\nSaved {A}.\r\n"


def test_test_data(run, server):
    server.route("GET", f"{P}/test-data", json=["Shop demo"])
    listed = run("test-data")
    assert (listed.code, listed.out) == (0, '[\r\n  "Shop demo"\r\n]\r\n')
    server.route("POST", f"{P}/test-data/Shop%20demo", json=SAVED)
    made = run("test-data", "Shop demo")
    assert (made.code, made.stdout, made.err) == (0, b"", "Generated 'Shop demo'.\r\n")
    request = server.requests[-1]
    assert (request.body, request.header("Content-Type")) == (b"", None)
    server.route("POST", f"{P}/test-data/Shop%20demo", json=DRY)
    dry = run("test-data", "Shop demo", "--dry-run")
    assert (dry.code, dry.err) == (0, "Dry run: valid, nothing saved.\r\n")
    assert server.requests[-1].target == f"{P}/test-data/Shop%20demo?dryRun=true"
    refusal = {"saved": False, "dryRun": False, "errors": []}
    server.route("POST", f"{P}/test-data/Shop%20demo", status=400, json=refusal)
    refused = run("test-data", "Shop demo")
    assert (refused.code, refused.err) == (1, '{\r\n  "saved": false,\r\n  "dryRun": false,\r\n'
                                              '  "errors": []\r\n}\r\n')
