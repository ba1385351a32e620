#include "FakeFault.h"

#include <utility>

FakeFault FakeFault::reply(int status, std::string body, std::string contentType)
{
    FakeFault f;
    f.action = Action::Reply;
    f.status = status;
    f.body = std::move(body);
    f.contentType = std::move(contentType);
    return f;
}

FakeFault FakeFault::delay(int milliseconds)
{
    FakeFault f;
    f.delayMs = milliseconds;
    return f;
}

FakeFault FakeFault::drop()
{
    FakeFault f;
    f.action = Action::Drop;
    return f;
}

FakeFault FakeFault::wrongLength(long delta)
{
    FakeFault f;
    f.action = Action::WrongLength;
    f.lengthDelta = delta;
    return f;
}

FakeFault FakeFault::chunked(long cutAfter)
{
    FakeFault f;
    f.action = Action::Chunked;
    f.cutAfter = cutAfter;
    return f;
}
