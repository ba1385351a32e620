#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the fake server does to one reply instead of (or on top of) its normal answer.
class FakeFault {
public:
    enum class Action {
        Normal,       // answer normally (after the delay, if any)
        Reply,        // answer with `status`, `contentType` and `body` instead
        Drop,         // close the connection without answering
        WrongLength,  // answer normally but announce body size + `lengthDelta`, then close
        Chunked,      // answer normally in chunked transfer encoding; with `cutAfter` >= 0 only that
                      // many body bytes are sent, then the connection closes without the last chunk
        Drip,         // the normal reply, head included, `pieceBytes` at a time every `delayMs`
        Endless,      // `status`, then `body` and `repeat` for ever (until the client goes away)
        GzipBomb,     // `status` with a gzip body that inflates to `body` and `repeat` up to `inflatedBytes`
        CloseDelimited, // the normal reply without Content-Length, the connection closed after
                        // `cutAfter` body bytes (or after the whole body when -1)
    };

    Action action = Action::Normal;
    int status = 200;
    std::string contentType = "text/xml";
    std::string body;
    int delayMs = 0;     // held this long before answering (cut short when the server stops)
    long lengthDelta = 0;
    long cutAfter = -1;
    std::vector<std::pair<std::string, std::string>> headers; // added to a Reply
    std::string repeat;
    std::int64_t inflatedBytes = 0;
    int pieceBytes = 1;
    int pauseMs = 0; // between the pieces of a drip
    int quickBytes = 0;
    std::string statusLine; // replaces a drip's status line, when not empty

    static FakeFault reply(int status, std::string body, std::string contentType = "text/xml");
    static FakeFault delay(int milliseconds);
    static FakeFault drop();
    static FakeFault wrongLength(long delta);
    static FakeFault chunked(long cutAfter = -1);
    // The first `quickBytes` of the reply go out at once (the head and a little body, say).
    static FakeFault drip(int delayMs, int pieceBytes = 1, int quickBytes = 0);
    static FakeFault endless(std::string start, std::string repeat, int status = 200,
                             std::string contentType = "text/xml");
    static FakeFault gzipBomb(std::string start, std::string repeat, std::int64_t inflatedBytes);
    static FakeFault closeDelimited(long cutAfter = -1);
    // The normal reply at once, its status line (without its line end) replaced by `line`: any
    // status at all, which the HTTP library's own writer could not send.
    static FakeFault withStatusLine(std::string line);
    FakeFault& withHeader(std::string name, std::string value);
};
