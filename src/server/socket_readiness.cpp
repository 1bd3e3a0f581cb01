#include "server/socket_readiness.h"

#include <boost/version.hpp>

#if BOOST_VERSION == 107400 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_DISABLE_EPOLL)
#include <boost/asio/detail/epoll_reactor.hpp>
#define ZV_SOCKET_READINESS 1
#endif

namespace zv {

#ifdef ZV_SOCKET_READINESS
namespace {

using boost::asio::ip::tcp;
using Reactor = boost::asio::detail::epoll_reactor;
using DescriptorState = Reactor::descriptor_state;
using TryFlags = bool[Reactor::max_ops];

// The reactor's per-descriptor "try at once" flags are private; an explicit instantiation
// may name a private member, and hands its address out through a friend function.
struct TryFlagsTag {
    friend TryFlags DescriptorState::* tryFlags(TryFlagsTag);
};
template <TryFlags DescriptorState::*Member>
struct ExposeTryFlags {
    friend TryFlags DescriptorState::* tryFlags(TryFlagsTag) { return Member; }
};
template struct ExposeTryFlags<&DescriptorState::try_speculative_>;

// The socket's implementation is a protected member; a derived class may take its address.
struct SocketAccess : tcp::socket {
    static DescriptorState* state(tcp::socket& socket) {
        return (socket.*(&SocketAccess::impl_)).get_implementation().reactor_data_;
    }
};

}  // namespace

bool nextReadWaits(tcp::socket& socket) {
    DescriptorState* state = SocketAccess::state(socket);
    return state && !(state->*tryFlags(TryFlagsTag{}))[Reactor::read_op];
}

void markReadDrained(tcp::socket& socket) {
    if (DescriptorState* state = SocketAccess::state(socket)) (state->*tryFlags(TryFlagsTag{}))[Reactor::read_op] = false;
}
#else
bool nextReadWaits(boost::asio::ip::tcp::socket&) { return false; }
void markReadDrained(boost::asio::ip::tcp::socket&) {}
#endif

}  // namespace zv
