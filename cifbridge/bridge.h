// The bridge's two parts: the server end of its socket and the one request it serves.
#pragma once

#include <string>

// The server end: a Unix-domain socket in a private folder that accepts one
// peer of the bridge's own user.
class Pipe {
public:
    Pipe() = default;
    ~Pipe() { Close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Listens at path and waits for the terminal; peers of another user are
    // turned away. False when the socket cannot be made or nobody came in time.
    bool Create(const std::string& path, int timeoutMs = 10000);
    // The request up to its NUL. broken: the peer went away before sending
    // one; tooLong: no NUL within the request limit.
    std::string Read(bool& broken, bool& tooLong);
    // The text, its NUL and the status byte, completely.
    bool Write(const std::string& text, char status);
    void Close();

private:
    int Listener = -1;
    int Handle = -1;
    std::string Path;
};

class CmdHandler {
public:
    // Serves the one request; the bridge's exit code.
    int Run(Pipe& pipe);
};
