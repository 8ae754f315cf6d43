// The command-line rules shared by the bridge and the terminal: how a command
// line splits into tokens, how the tokens become a program's arguments, and
// where the bridge's socket lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cif {

// Splits text into tokens at runs of the separator characters. A '"' or '\''
// opens a quoted stretch anywhere in a token (not directly after a backslash);
// inside it separators are ordinary, "\q" and "\\" stand for q and '\' alone,
// and the stretch ends at the next quote of its kind. Quotes stay in the token.
std::vector<std::string> SplitCommandLine(std::string_view text, std::string_view separators = " \t\r\n");

// The arguments a program receives when the tokens, joined by single blanks,
// are its command line and its start-up code splits that line: the first
// argument up to the first blank outside quotes with the quotes removed, the
// others with '"' pairs removed and backslashes before a '"' halved. In both,
// two '"' inside a quoted stretch stand for one '"' in the argument.
std::vector<std::string> ArgumentsOf(const std::vector<std::string>& tokens);

// The text to put into a command line so that SplitCommandLine and then
// ArgumentsOf give back exactly arg as one argument, whatever it holds but
// NUL: arg between '"', each '"' doubled, and backslashes written so that
// both the tokenizer and the start-up code keep them. program: arg is the
// program's name (the first argument, whose backslashes are all literal).
std::string QuoteArgument(std::string_view arg, bool program = false);

// The environment variable that gives the bridge its socket's path.
inline constexpr const char* SocketVariable = "V560CIF_SOCKET";
// The argument the bridge must be started with.
inline constexpr const char* BridgeSwitch = "-useWithV560Only";
// The last byte of a reply, after the text and its NUL: did the command run,
// or did the bridge itself fail (then its exit code is no command's).
inline constexpr char ReplyCommandRan = '\0';
inline constexpr char ReplyBridgeFailed = '\1';
// The longest request, its NUL included.
inline constexpr size_t RequestLimit = 2048;
// The longest reply text: output beyond it is read and dropped.
inline constexpr size_t ReplyLimit = 64u << 20;

// True when folder is a folder (not a link) owned by the caller that nobody
// else may enter; else false with the reason in error.
bool IsPrivateFolder(const std::string& folder, std::string& error);
// The per-user folder for bridge sockets: $XDG_RUNTIME_DIR when it is private,
// else v560-UID under $TMPDIR (an absolute name) or /tmp, made with mode
// 0700. Empty with the reason on failure.
std::string SocketFolder(std::string& error);

}  // namespace cif
