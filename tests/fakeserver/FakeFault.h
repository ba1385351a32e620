#pragma once

#include <string>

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
    };

    Action action = Action::Normal;
    int status = 200;
    std::string contentType = "text/xml";
    std::string body;
    int delayMs = 0;     // held this long before answering (cut short when the server stops)
    long lengthDelta = 0;
    long cutAfter = -1;

    static FakeFault reply(int status, std::string body, std::string contentType = "text/xml");
    static FakeFault delay(int milliseconds);
    static FakeFault drop();
    static FakeFault wrongLength(long delta);
    static FakeFault chunked(long cutAfter = -1);
};
