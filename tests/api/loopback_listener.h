#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, for the tests' small
// fake servers.
namespace orvane::test {

// The listening descriptor (-1 on failure); port receives the bound port.
int listen_on_loopback(int& port);

}  // namespace orvane::test
