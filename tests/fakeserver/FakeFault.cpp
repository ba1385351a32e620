/*
 * Named constructors for faults, each starting from a default FakeFault (Normal, status 200,
 * text/xml) and setting only the fields its action uses. withHeader returns the fault itself, so
 * headers can be chained onto a factory's result.
 */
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
    // The action stays Normal: the usual reply, only held back.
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

FakeFault FakeFault::drip(int delayMs, int pieceBytes, int quickBytes)
{
    FakeFault f;
    f.action = Action::Drip;
    // The delay parameter becomes the pause between pieces; the delayMs field stays 0, so nothing
    // is held before the first piece.
    f.pauseMs = delayMs;
    f.quickBytes = quickBytes;
    // A piece size below 1 becomes 1 so a drip always advances: drip(50, 0) sends one byte every
    // 50 ms.
    f.pieceBytes = pieceBytes > 0 ? pieceBytes : 1;
    return f;
}

FakeFault FakeFault::withStatusLine(std::string line)
{
    // No pause and pieces of 1 << 30 bytes, so a reply smaller than that goes out as one piece.
    FakeFault f = drip(0, 1 << 30);
    f.statusLine = std::move(line);
    return f;
}

FakeFault FakeFault::endless(std::string start, std::string repeat, int status, std::string contentType)
{
    FakeFault f;
    f.action = Action::Endless;
    f.status = status;
    // The start is kept in body, repeat being the part sent over and over.
    f.body = std::move(start);
    f.repeat = std::move(repeat);
    f.contentType = std::move(contentType);
    return f;
}

FakeFault FakeFault::gzipBomb(std::string start, std::string repeat, std::int64_t inflatedBytes)
{
    FakeFault f;
    f.action = Action::GzipBomb;
    f.body = std::move(start);
    f.repeat = std::move(repeat);
    f.inflatedBytes = inflatedBytes;
    return f;
}

FakeFault FakeFault::closeDelimited(long cutAfter)
{
    FakeFault f;
    f.action = Action::CloseDelimited;
    f.cutAfter = cutAfter;
    return f;
}

FakeFault& FakeFault::withHeader(std::string name, std::string value)
{
    // Headers are appended, so a name given twice is kept twice.
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}
