/*
 * Finds a built-in help page by the word the user gives. The pages are compile-time texts, and a
 * table maps command words and page names to them, so that several words can share one text. Topic
 * returns a copy of the main page when there is no word; otherwise it walks the table and copies
 * the page of the entry that matches. A word outside the table gives no page, which sends the
 * caller on to the project's guides. Nothing here changes at run time, so calls need no order and
 * no locking.
 */
#include "CliHelp.h"

#include <string_view>

namespace tovak::cli {

namespace {

// Each page: lines separated by "\n", no line break at the end (the caller adds one).

constexpr std::string_view kMain = R"page(tovak: read and change Tovak project data from a shell.

Accounts and projects
  tovak login [--server <url>] <email>    sign in (the desktop app's sign-in is used when present)
  tovak logout
  tovak account create <email> [<name>]   a new account on the server, to add as a member
  tovak projects                          the projects you are a member of, last opened first
  tovak project create <name> [--members ann@example.com,ben@example.com]
  tovak members [add|remove <email>]

Reading
  tovak describe [<Type>]                 the types; one type with its fields and their values
  tovak query <Type> [--where <filter>] [--search <text>] [--fields a,b.c] [--include ref,ref.ref]
                    [--sort -Field,Field] [--limit n] [--after <cursor>] [--count] [--ids]
  tovak query [<Type>] --of <id>.<Reference> ...   the targets of one object's reference
  tovak get <id>... [--fields ...] [--include ...]   ids may also come on stdin
  tovak history <id> [--limit n] [--before <commit>]
  tovak routes                            the routes a link can take

Writing (all take --dry-run)
  tovak create <Type> Field=value...      prints the new id
  tovak set <id> Field=value...           prints "Saved <id>."
  tovak delete <id>...
  tovak save [<file>|-]                   a change set: many changes at once
  tovak test-data [<name>]                the plugins' test data generators; with a name, runs one

Commands
  tovak commands [<id>]                   what you may run (on that object), with why one is unavailable
  tovak run <key> [<id>] [--input <json>|@file]   runs a command; prints its message and the object it opens

Files and code
  tovak upload <file>
  tovak download <id> --field <Field> [-o <file>]
  tovak plugin export <folder>            the model (Model.json) and the plugin's code
  tovak plugin apply <folder>

Options for every command
  --project <name or id>   else the project opened last
  --server <url>           else, for a tovak built in a checkout, its running --local-server dev client,
                           else the app's server
  --account <email>        a saved account other than the current one
  TOVAK_TOKEN              a session token instead of the saved sign-in

Help pages: 'tovak help <page>', or 'tovak <command> --help' for the page of that command.
  reading    describe, query, get, history: filters (--where), output, the values of fields
  writing    create, set, delete, save, test-data: values, references, lists, change sets, many objects at once
  files      upload, download
  plugin     the model and the plugin's code as files
  commands   commands, run: the plugins' commands and their input
  accounts   login, logout, projects, project, members: sign-in, servers, dev clients

Guides: what the project's configuration means (layouts, views, navigation, settings, the model), from the
server, so they cover the project's plugins too.
  tovak guides                            the project's guides
  tovak help <guide>                      one guide, by key (BaseModel::Layouts) or name (layouts))page";

// The raw literal is printed exactly as it stands. Its text begins right after the opening
// parenthesis, because a line break there would print an empty line first, and the lines start at
// the left margin, because indentation would be printed too. Part of the page describes code in
// Commands/Accounts.cpp: CreateProject splits --members at commas, and CreateAccount writes the id
// apart from the sentence about the account. A change to either has to be repeated in this text.
// Seven words of the table lead here.
constexpr std::string_view kAccounts =
    R"page(Accounts: login, logout, account, projects, project, members.

On a machine with the desktop app, tovak uses the app's saved sign-in and server: nothing to set up.
A tovak built in a checkout uses that checkout's dev data (.devdata/client) instead, and so finds a
dev client started there with --local-server; where it is run from does not matter.

  tovak login --server https://tovak.example.com ann@example.com   password from stdin
  tovak account create ben@example.com "Ben Meier"   prints the new account's id
  tovak projects
  tovak project create "Web Shop" --members ben@example.com
  tovak members                      the project's members
  tovak members add ben@example.com

login asks for the password without showing it, or reads one line when stdin is not a terminal. It
signs in to the server of --server, else to the one tovak would use anyway (a running dev client,
else the server in tovak.ini of the data folder). A login with --server records that server in
tovak.ini when there is none yet; when tovak.ini names another one, pass --server each time.

Sign-ins are kept per server and per account; a login makes its account the current one, and
--account <email> uses another saved account for one command. TOVAK_TOKEN=<token> uses that session
token instead of any saved sign-in. logout ends the session in use and deletes its saved token
(a TOVAK_TOKEN session has none to delete).

account create prints the new account's id on stdout and what the server says about it on stderr.
project create takes --members as e-mail addresses joined by commas. 'tovak members remove <email>'
takes an account out of the current project (--project <name or id>, else the project opened last).)page";

// Shown for the words "run" and "commands". In a raw literal a backslash has no special meaning:
// an escape typed into the text would reach the user as two characters, and the double quotes of
// the JSON example need no escaping. The single quotes around that JSON belong to the example,
// since a POSIX shell then passes the braces, spaces and double quotes on as one argument. The
// status numbers at the end are the server's refusals, so this text has to follow the server when
// they change.
constexpr std::string_view kCommands =
    R"page(Commands: commands and run. A command is an operation a plugin declares ("Check out", "Approve"): it
runs on the server, checks who may run it and whether it is available now, and saves once.

  tovak commands                     the commands you may run without an object, unavailable ones
                                     with the reason
  tovak commands <id>                the commands you may run on that object
  tovak run Lending::CheckOut <id> --input '{"Borrower": "<id>", "Due": "2026-03-31"}'
  tovak run Lending::NewLoan --input @loan.json

'tovak describe' lists every command with the type it runs on and its input type, and 'tovak
describe <InputType>' lists the input's fields. The input is written like an object for create: its
keys are field names, references are ids; --input @- reads it from stdin. run prints the command's
message on stderr and the id of the object it opens on stdout. A refusal says why: 404 the object is
not there for you, 403 none of your roles grants the command, 409 it is not available now, 400 the
input does not fit.)page";

// This page needs the delimiter word "page" in its raw literal. The example that sets Attachment
// from the output of an upload has a closing parenthesis directly followed by a double quote,
// which would end a literal without a delimiter in the middle of the page. With it, only a closing
// parenthesis followed by the delimiter and a quote ends the text. The double quotes in that
// example keep the upload's JSON, which contains spaces, together as one shell argument.
constexpr std::string_view kFiles = R"page(Files: upload, download.

  tovak upload invoice.pdf           {"id": "<blob id>", "name": "invoice.pdf", "size": 48211, "mediaType": "application/pdf"}
  tovak set <id> Attachment="$(tovak upload invoice.pdf)"   the upload output is the field value
  tovak set <id> Attachment=@invoice.pdf   upload and set in one go
                                           (not with --dry-run, which stores nothing)
  tovak download <id> --field Attachment -o invoice.pdf

upload sends the file as it is and prints the stored file's description. Field=@<file> uploads the
file when it exists; otherwise the text after = is the value, as for any field. download writes the
field's bytes unchanged to stdout, or with -o to that file, which is written only after a good answer.)page";

// The precedence described here comes from the order of the lookups: the table of this program is
// searched first, and the guides only when Topic finds nothing. A new word in the table therefore
// hides a project guide of the same name, which can then be reached only by its whole key. Letter
// case differs between the two: "reading" shows a built-in page, while "Reading" misses the table
// and is looked up as a guide.
constexpr std::string_view kGuides =
    R"page(Guides: guides, and help on one. What the project's configuration means (layouts, views, navigation,
settings, the model) comes from the server, so the guides cover the project's plugins too, and a
plain HTTP client gets the same text ('tovak openapi' prints the server's interface description).
A name matches the part of a key after its last '::', a key matches whole, both in any letter case;
a word that names a help page of tovak (reading, writing, ...) shows that page instead.

  tovak guides                       the project's guides: key, title, the types each is about
  tovak help layouts                 one guide, by name or key (BaseModel::Layouts)

'tovak describe <Type>' lists the guides about that type under the member guides.)page";

// Only the word "plugin" leads here. The last sentence sends the user to 'tovak help model', which
// works because "model" is not in the table: Topic returns nothing for it and the caller asks for
// the guide. An entry "model" in the table would cut off that guide and make this sentence wrong.
// The list of folders and files that apply sends is a promise about that command, so it has to
// change together with it.
constexpr std::string_view kPlugin =
    R"page(Plugin: export and apply. The project's model and plugin code are edited as files:

  tovak plugin export ./plugin       writes Model.json and the plugin's source code
(edit Model.json and the code)
  tovak plugin apply ./plugin        builds and publishes; errors come back

apply refuses when someone changed the model since the export: export again and redo the change.
With --dry-run it only checks that the model version still matches. apply compiles the code, and
compiler errors come back as its answer. It sends only Model.json, manifest.json and the folders
FieldTypes, Shared, Client, Server, Text, Guides and seed, and names any other entry in a warning;
.tovak/version holds the model version of the last export or apply.

What Model.json holds (new types, fields added to existing ones, references) and where code such as
a validator goes is explained by 'tovak help model' (a server guide).)page";

// The longest list of rules a user needs for --where, and the page for six words. The filter
// examples stand in single quotes for a reason: inside double quotes a POSIX shell would replace
// $t by the value of a variable and the criterion would lose its member name. The table of
// criteria is aligned with spaces, and a wrapped meaning continues under the third column, so a
// longer entry in the second column means realigning the other rows. The closing pointer to 'tovak
// help writing' needs the word "writing" in the table.
constexpr std::string_view kReading = R"page(Reading: describe, query, get, history and routes.

  tovak describe                     every type, with its base
  tovak describe Order               one type: its fields and the values each takes
  tovak query Order --where <filter> --fields Number,Customer --sort -Number --limit 50
  tovak get <id>... --fields Number  ids may also come on stdin
  tovak history <id>                 the changes to one object
  tovak routes                       the routes a link can take: key, template, parameters

Links: a link (a navigation entry's Uri, the new tab setting) is a route's path as people share it:
detail/<id>, table/<type id>, list/<query>, search; "?tab=1" for what the page opens on. describe
gives the ids of types and fields; when written, types and fields may be given by key, and the link
is stored and read back with ids.

Filters: a filter is a criterion in the query JSON that the app stores for views, on the queried
type. --where takes it inline, as @ and a file name, or - for stdin. Each criterion is an object
with the member $t:

  $t        members                                     meaning
  value     fieldId, op, value                          compare with a value written like the field's values; op one of
                                                        Equals NotEquals Less LessOrEqual Greater GreaterOrEqual
                                                        (ordering only on fields that sort)
  field     fieldId, filter                             the field type's own filter (for example a substring filter with
                                                        value and type Substring)
  multi     type (AND or OR), criterions                all or any of the listed criteria
  not       criterion                                   negation
  assoc     fieldId, searchCriterion                    a referenced object matches; type Null instead matches no
                                                        reference set, NotNull any reference set
  targets   fieldId, targets (ids), match (Any or All)  references any (or all) of these objects;
                                                        no targets matches everything
  repeat    fieldId, searchCriterion                    this object or one reached repeatedly over the field
  text      value                                       full text over the string fields
  type      typId                                       objects of a type
  me                                                    the signed-in user
  id        guid                                        one object

  tovak query Order --where '{"$t": "value", "fieldId": "Total", "op": "Greater", "value": 100}'
  tovak query Customer --search Meier   full text, short for a text criterion, ANDed with --where

Field types: 'tovak describe <Type>' gives each field its field type and the JSON Schema of its
values (an enum field's option keys, a rating's range). Under fieldTypes it explains each field type
once: what Equals and ordering mean for it, whether it sorts, and its filter as a JSON Schema with
every allowed value explained; plugin field types describe themselves the same way. An unset field
equals its type's empty value and is shown as it: 0, false or 0001-01-01 for fixed-size values, null
otherwise.

Names: a field or type by its key; Model::Key when the key is ambiguous (the error says so).

Output: a query answer has objects, included, next (a cursor) and total. Every object has id and
type, then the fields that --fields names (all of them without it). A reference shows id and name,
or only the id when it is in --include, and included objects are in included. A reference with
fields of its own (listed under link by describe) carries them in link. A field the user's roles may
not see is left out. --limit n sets the page size and --after <cursor> (the next of the page before)
fetches the next page; --count prints only the total. get takes --fields and --include too, and
history takes --limit n and --before <commit> to page back through the changes.

The targets of one object's reference, filtered and sorted by their fields or the reference's:
  tovak query --of <id>.Companies --where '{"$t": "value", "fieldId": "Role", "op": "Equals", "value": "Supplier"}' --sort Role
Each result carries its link to that object.

--ids prints one id per line, for piping into get or delete, or for a change set ('tovak help writing').)page";

// Six words lead here, among them "test-data", which has to match with its hyphen. In the change
// set example the first new object is given the ref "c1", and the order after it names its
// customer as "@c1"; this is how an object can be referred to before it has an id. The forms with
// += and -= change single targets, whereas a plain = on a list or on many references replaces all
// of them, so the two groups must stay clearly apart in the text. The pointer to 'tovak help
// files' needs that word in the table.
constexpr std::string_view kWriting =
    R"page(Writing: create, set, delete, save and test-data. All take --dry-run: check everything, access
included, and save nothing.

  tovak create Customer Name="Acme Ltd" Country=CH    prints the new id
  tovak set <id> Status=Shipped Customer=<id>         prints "Saved <id>." on stderr
  tovak delete <id>...                                ids may also come on stdin

Values: a value is Field=value, read as JSON when it is JSON, else as text; 'tovak describe <Type>'
shows the values each field takes.
  Status=Shipped                    an enum option by its key
  Labels='["urgent", "export"]'     a list: replaces the whole list
  Customer=<id>                     a reference: the target's id; Customer=null clears it
  Members='["<id>", "<id>"]'        many references: replaces all targets
  Members+=<id> Members-=<id>       many references: adds or removes one
  Attachment=@invoice.pdf           a file: uploads and sets it ('tovak help files')
  Query='{"sources": [...]}'        a saved query or another structured value: JSON, its shape
                                    in 'tovak describe <Type>'

Change sets: a change set saves many changes at once and atomically: 'tovak save changes.json', or
'tovak save' reading it from stdin.
  {
    "create": [
      {"type": "Customer", "ref": "c1", "Name": "Acme Ltd"},
      {"type": "Order", "Number": 1002, "Customer": "@c1",
       "Lines": [{"type": "OrderLine", "Product": "<id>", "Quantity": 2}]}
    ],
    "update": [
      {"id": "<id>", "Status": "Shipped"},
      {"id": "<id>", "Members": {"add": ["<id>"], "remove": ["<id>"]}}
    ],
    "delete": ["<id>", "<id>"]
  }
"ref" names a new object for the rest of the change set as "@" and the ref; a reference may hold a
new object inline; values are written as in the short forms.

Link fields: fields on a reference (link in describe) travel with the target, in a list, in add and
on a single reference; update changes only the link of a target already there (add does not):
  {"id": "<id>", "Companies": {"add": [{"id": "<id>", "link": {"Role": "Supplier"}}]}}
  {"id": "<id>", "Companies": {"update": [{"id": "<id>", "link": {"Role": "Customer"}}]}}
  {"id": "<id>", "Manager": {"id": "<id>", "link": {"Since": "2026-01-01"}}}

Access: a save needs write access to every field it changes. A reference is changed on each end that
is part of its object (partOfObject false in describe marks an end that is not), so adding one needs
write access to that field on both such objects.

Many objects: write one update per object; 'tovak query ... --ids' prints the ids.
  tovak query Product --where '{"$t": "value", "fieldId": "Status", "op": "Equals", "value": "Draft"}' --ids
  {"update": [{"id": "<id>", "Status": "Released"}, {"id": "<id>", "Status": "Released"}]}

The save answer: saved true with created mapping each ref (or create[1] and so on, by its place, for a
create without ref) to the new id. A failed save changes nothing and prints saved false with errors
(object, field, message) on stderr, exit code 1. Warnings do not stop a save; they come back as
warnings in the same shape, and create, set and delete print each one on stderr. A warning stays on
its object until the problem is fixed. save prints the answer on stdout, also for a dry run.

Test data: the project's plugins can bring generators that fill it with sample objects.
  tovak test-data                                    the generators' names
  tovak test-data "<name>"                           runs one and saves what it made)page";

// One word the user may ask for, with the page it shows. Both members are views of string
// literals, which live as long as the program, so an entry owns nothing and seven entries for one
// page cost no copies of its text.
struct TopicPage {
    // Compared whole and byte for byte, so it has to be written just as the user types it:
    // "plugin" matches, "plugin export" and "Plugin" do not.
    std::string_view word;
    // Without a line break at its end, like the pages it points to.
    std::string_view page;
};

// A new command needs an entry here, or asking for its page falls through to the guides. The page
// names that the main page lists (reading, writing, files, plugin, commands, accounts) have to
// stay in the table as well, and so do the words that pages use to point to each other. The order
// of the entries does not matter while the words are distinct; with a duplicate, the first one
// would win.
constexpr TopicPage kTopics[] = {
    {"login", kAccounts},    {"logout", kAccounts},   {"account", kAccounts},
    {"accounts", kAccounts}, {"project", kAccounts},  {"projects", kAccounts},
    {"members", kAccounts},  {"run", kCommands},      {"commands", kCommands},
    {"files", kFiles},       {"upload", kFiles},      {"download", kFiles},
    {"guides", kGuides},     {"plugin", kPlugin},     {"get", kReading},
    {"query", kReading},     {"routes", kReading},    {"history", kReading},
    {"reading", kReading},   {"describe", kReading},  {"set", kWriting},
    {"save", kWriting},      {"create", kWriting},    {"delete", kWriting},
    {"writing", kWriting},   {"test-data", kWriting},
};

} // namespace

// Tells three cases apart by the optional it gets and the one it returns: no word gives the main
// page, a known word its page, and an unknown word nothing. For example, "upload" gives the page
// about files and "layouts" gives nothing. An unknown word is not an error at this point, because
// it may still name a guide.
std::optional<std::string> CliHelp::Topic(const std::optional<std::string>& topic) {
    if (!topic) {
        // The main page is in no table entry, so this is the only way to it. An empty word is not
        // the same as no word: it passes this test, matches no entry and ends in the last return.
        return std::string(kMain);
    }
    // A linear search is enough for a table of this size, and it lets the entries stay grouped by
    // page instead of sorted by word.
    for (const auto& entry : kTopics) {
        if (entry.word == *topic) {
            // The caller gets a string of its own, so it can add the final line break without
            // touching the shared text.
            return std::string(entry.page);
        }
    }
    return std::nullopt;
}

} // namespace tovak::cli
