#include "FakeReply.h"

#include <Poco/DeflatingStream.h>

#include <sstream>

FakeReply FakeReply::gzipped(FakeReply reply)
{
    std::ostringstream packed;
    {
        Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
        deflater << reply.body;
        deflater.close();
    }
    reply.body = packed.str();
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
}
