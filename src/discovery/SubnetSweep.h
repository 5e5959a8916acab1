#pragma once

// The /24 sweep's network layer: plain standard C++ over POSIX sockets (or
// Windows Sockets), so it builds for both and holds no Qt types.

#include <cstdint>
#include <string>
#include <vector>

namespace Sweep {

// a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d.
bool TryParseIPv4(const std::string &text, std::uint32_t &value);
std::string FormatIPv4(std::uint32_t value);
// The address with its last part set to 0; empty when the text is not a dotted quad.
std::string SubnetBaseAddress(const std::string &text);

// The socket's pending error (SO_ERROR), or the last socket error when it cannot be read.
int SocketError(std::intptr_t socket);

struct TSweepHit
{
    std::string Address;
    int Port = 0;
    std::string Banner; // the bytes of the one receive, untrimmed and undecoded
};

// Host numbers 1..254 of the seed's /24 with parallel non-blocking connects,
// all at once, each waited for up to the connect time-out from its start; as
// soon as a host's connect completes, one receive of at most 511 bytes is
// waited for up to the banner time-out from that moment, while the other
// connects go on. Hits are appended in ascending host order; returns how many
// were appended. Every socket is closed on every path.
int SweepSubnet(const std::string &seedAddress, int port, int connectTimeoutMs, int bannerTimeoutMs,
                std::vector<TSweepHit> &hits);

} // namespace sweep
