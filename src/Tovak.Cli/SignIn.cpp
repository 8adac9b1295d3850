/*
 * Signs the user in and out, and reads the password without showing it. Login reads the password,
 * posts it with the email and saves the session from the answer; Logout tells the server and then
 * forgets the session. On a terminal, NoEchoTerminal switches echo and line editing off for the
 * length of the prompt, so ReadPassword handles bytes, backspace and escape sequences itself. The
 * saved terminal settings are global because the signal handler needs them too, so only one such
 * prompt may be active at a time.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Text.h"
#include "contracts/DirectoryJsonContext.h"

#include <cerrno>
#include <csignal>
#include <istream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tovak::cli {
namespace {

// The terminal's settings while echo is off, so that a signal handler can put them back.
termios savedTerminal;
// Tells the handler and the destructor whether savedTerminal holds settings to put back; its type
// is one that a signal handler may read.
volatile std::sig_atomic_t terminalChanged = 0;
constexpr int RestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndDie(int signal) {
    if (terminalChanged)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so the parent sees the real cause instead of a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo and line editing are off while it lives; the terminal is restored however the prompt
// ends: Enter, an exception, or a signal such as Ctrl-C.
class NoEchoTerminal {
  public:
    NoEchoTerminal() {
        // When input is not a terminal nothing is changed, and index_ stays 0, so the destructor
        // has no handlers to restore.
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        // The handlers go in before the settings change; otherwise a signal in between would leave
        // the terminal without echo.
        for (int signal : RestoringSignals)
            previous_[index_++] = std::signal(signal, RestoreTerminalAndDie);
        termios raw = savedTerminal;
        // ISIG is left alone, so Ctrl-C still raises SIGINT. Without ICANON bytes arrive one by
        // one, and the terminal no longer handles backspace.
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
        // Makes read wait without a time limit until at least one byte is there.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Set before the call, so that a signal arriving right after the change already finds the
        // flag. TCSAFLUSH also discards input typed before the prompt.
        terminalChanged = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    NoEchoTerminal(const NoEchoTerminal&) = delete;
    NoEchoTerminal& operator=(const NoEchoTerminal&) = delete;
    ~NoEchoTerminal() {
        // The terminal is restored while the handlers are still installed, and only then are the
        // earlier handlers put back.
        if (terminalChanged)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalChanged = 0;
        for (int i = 0; i < index_; ++i)
            std::signal(RestoringSignals[i], previous_[i]);
    }

  private:
    using Handler = void (*)(int);
    Handler previous_[std::size(RestoringSignals)] = {};
    int index_ = 0;
};

// One byte from the terminal, or none at its end.
std::optional<unsigned char> ReadByte() {
    unsigned char byte = 0;
    while (true) {
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return byte;
        // A signal that merely interrupted the read is no end of input, so the read is repeated;
        // other errors count as the end.
        if (got < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

// Waits up to 30 milliseconds. This tells a lone Esc key from a sequence, whose bytes follow at
// once; without the wait, the next typed character would be swallowed.
bool MoreWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 30) > 0;
}

// The rest of an escape sequence (an arrow or function key) is one key press, not characters.
void SkipEscapeSequence() {
    if (!MoreWaiting())
        return;
    std::optional<unsigned char> kind = ReadByte();
    if (kind == '[') {
        // Parameter bytes lie below 0x40 and the final byte between 0x40 and 0x7E: for Delete,
        // sent as ESC [ 3 ~, the "3" is skipped and "~" ends the sequence.
        while (std::optional<unsigned char> byte = ReadByte())
            if (*byte >= 0x40 && *byte <= 0x7E)
                return;
    } else if (kind == 'O') {
        ReadByte();
    }
}

// Drops continuation bytes (10xxxxxx) and then the lead byte, so one backspace removes both bytes
// of "é" (C3 A9). An empty text stays empty.
void RemoveLastCharacter(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// Reads the rest of a UTF-8 character after its lead byte.
std::string Character(unsigned char lead) {
    std::string character(1, static_cast<char>(lead));
    // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. A stray continuation byte counts
    // as 1, and decoding turns it, like a sequence cut short, into U+FFFD.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (int i = 1; i < length; ++i)
        if (std::optional<unsigned char> next = ReadByte())
            character += static_cast<char>(*next);
    return text::DecodeUtf8(character);
}

} // namespace

std::string Cli::ReadPassword() {
    // Redirected input gets no prompt: the first line is the password, without the carriage return
    // of a CRLF, and no line at all gives an empty password.
    if (InputRedirected) {
        std::string line;
        if (!std::getline(Input, line))
            return "";
        if (line.ends_with('\r'))
            line.pop_back();
        return line;
    }
    std::string password;
    {
        // The inner block ends the object's life before the line break below is written, so the
        // terminal is back to normal by then.
        NoEchoTerminal terminal;
        WriteError("Password: ");
        while (std::optional<unsigned char> byte = ReadByte()) {
            if (*byte == '\r' || *byte == '\n')
                break;
            if (*byte == 0x7F || *byte == 0x08) {
                RemoveLastCharacter(password);
            } else if (*byte == 0x1B) {
                SkipEscapeSequence();
            } else if (*byte >= 0x20) {
                // Bytes below 0x20 that were not handled above are ignored. The check after
                // decoding also drops the controls U+0080 to U+009F, which take two bytes and so
                // pass the test on the first.
                std::string character = Character(*byte);
                if (!text::HasControlCharacter(character))
                    password += character;
            }
        }
    }
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    WriteErrorLine("");
    return password;
}

int Cli::Login() {
    std::string email = text::Trim(Required(1, "email"));
    std::string password = ReadPassword();
    // A saved token that cannot be sent is replaced by this sign-in; the request goes without it.
    Connection().TokenFault.reset();
    std::string body = core::DirectoryJsonContext::Default.LoginRequest.Serialize(
        core::LoginRequest(email, password));
    // SendRaw is used instead of Send because a 401 here means wrong credentials, not an ended
    // session.
    HttpAnswer answer = SendRaw("POST", "auth/login", HttpBody::Json(std::move(body)));
    if (answer.status == 401)
        throw CliException("The email or password is wrong.");
    if (answer.status >= 400)
        throw CliException(StatusText(answer.status));
    std::optional<core::LoginResponse> response =
        core::DirectoryJsonContext::Default.LoginResponse.Deserialize(answer.bytes);
    if (!response)
        throw json::JsonException("The sign-in answer is null.");
    CliConnection& connection = Connection();
    connection.SaveSession(email, *response);
    WriteErrorLine("Signed in as " + email + " on " + connection.Server.Text() + ".");
    std::optional<std::string> server = Args.Value("server");
    // SaveServer is tried only for a non-empty --server. When it returns false the user is told,
    // but the sign-in stands and the result is still 0.
    if (server && !server->empty() && !connection.SaveServer())
        WriteErrorLine(connection.Root + " already names another server; pass --server " + *server +
                       " to use this one.");
    return 0;
}

int Cli::Logout() {
    CliConnection& connection = Connection();
    // Without a token there is no session to end on the server. The answer's status is not looked
    // at, so the local session is forgotten even if the server refuses the request.
    if (connection.Token)
        SendRaw("POST", "auth/logout");
    connection.ForgetSession();
    WriteErrorLine("Signed out of " + connection.Server.Text() + ".");
    return 0;
}

} // namespace tovak::cli
