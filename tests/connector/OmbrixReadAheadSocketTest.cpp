// The read-ahead socket: small reads are served from one read of the connection, large ones go
// straight to it, and nothing read ahead is lost or outlives its connection.

#include "OmbrixReadAheadSocket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A connected pair over loopback: `client` reads ahead, `peer` is the other end.
struct Connection {
    Connection()
    {
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        listener.listen();
        client.connect(listener.address());
        peer = listener.acceptConnection();
    }
    Ombrix::OmbrixReadAheadSocket& ahead() { return *static_cast<Ombrix::OmbrixReadAheadSocket*>(client.impl()); }
    std::string read(int size)
    {
        std::string text(static_cast<std::size_t>(size), '\0');
        const int got = client.receiveBytes(text.data(), size);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

    Poco::Net::ServerSocket listener;
    Poco::Net::StreamSocket client{new Ombrix::OmbrixReadAheadSocket};
    Poco::Net::StreamSocket peer;
};

} // namespace

TEST(OmbrixReadAheadSocket, SmallReadsShareOneReadAndLargeOnesTakeTheRestInOrder)
{
    Connection c;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string big(3 * Ombrix::OmbrixReadAheadSocket::AHEAD, 'b');
    c.peer.sendBytes((head + "0123456789").data(), static_cast<int>(head.size() + 10));

    EXPECT_EQ(c.read(4), "HTTP");
    EXPECT_TRUE(c.ahead().holdsUnread()) << "the rest came with the first read";
    EXPECT_EQ(c.read(static_cast<int>(head.size()) - 4), head.substr(4));
    EXPECT_EQ(c.read(100), "0123456789");
    EXPECT_FALSE(c.ahead().holdsUnread());

    // A large read when nothing waits ahead goes straight to the connection.
    c.peer.sendBytes(big.data(), static_cast<int>(big.size()));
    std::string got;
    while (got.size() < big.size()) {
        const std::string part = c.read(Ombrix::OmbrixReadAheadSocket::AHEAD * 4);
        ASSERT_FALSE(part.empty());
        got += part;
    }
    EXPECT_TRUE(got == big);
    EXPECT_FALSE(c.ahead().holdsUnread());

    // What was read ahead and not taken goes with the connection's end.
    c.peer.sendBytes("xyz", 3);
    EXPECT_EQ(c.read(1), "x");
    EXPECT_TRUE(c.ahead().holdsUnread());
    EXPECT_GE(c.client.available(), 2);
    c.client.close();
    EXPECT_FALSE(c.ahead().holdsUnread());
}

TEST(OmbrixReadAheadSocket, WhatFillHoldsIsLookedAtInPlaceAndOnlyWhatIsConsumedIsGone)
{
    Connection c;
    c.peer.sendBytes("head|body", 9);
    ASSERT_EQ(c.ahead().fill(), 9u);
    EXPECT_EQ(std::string(c.ahead().unread(), 9), "head|body");
    // Holding bytes, it does not read the connection again.
    c.peer.sendBytes("more", 4);
    EXPECT_EQ(c.ahead().fill(), 9u);
    c.ahead().consume(5);
    EXPECT_EQ(c.read(100), "body");
    EXPECT_EQ(c.read(100), "more");
    c.peer.shutdownSend();
    EXPECT_EQ(c.ahead().fill(), 0u) << "the connection's end";
    EXPECT_FALSE(c.ahead().holdsUnread());
}
