#include "FakeReply.h"

#include <Poco/DeflatingStream.h>

#include <sstream>

FakeReply FakeReply::gzipped(FakeReply reply)
{
    std::ostringstream packed;
    {
        // Replies made on the fly are packed for speed, as web servers commonly do: a delta of
        // thousands of entries would otherwise keep the server busy longer than the client.
        Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP, 1);
        deflater << reply.body;
        deflater.close();
    }
    reply.body = packed.str();
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
}
