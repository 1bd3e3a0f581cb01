#pragma once
// Asio (Boost 1.74, epoll) tries every read on a socket at once before it waits for the
// reactor, and stops doing so only after a read that met the end of the stream. On a
// kept-alive connection the client sends its next request only once it has the reply, so
// that first try is an empty recv per request. nginx remembers a short read instead and
// waits for the socket's next readiness edge; these let the server do the same. With any
// other Asio they change nothing.
#include <boost/asio/ip/tcp.hpp>

namespace zv {

// True when the next asynchronous read on the socket waits for the reactor without trying
// first: the reactor will do the read as soon as the socket turns readable.
bool nextReadWaits(boost::asio::ip::tcp::socket& socket);

// After a short read that the reactor did (one that nextReadWaits promised) and before the
// loop turns again: the socket is empty until its next edge, so the next read waits for it.
void markReadDrained(boost::asio::ip::tcp::socket& socket);

}  // namespace zv
