// A bare TCP connect with a time-out, used to test a port and to find out why a request
// could not connect (the HTTP library reports only that it failed).
#pragma once

#include <chrono>
#include <string>

// Opens a TCP connection to host:port (an IPv4 or IPv6 address, or a name) within
// `timeout` and closes it at once; nothing is sent. Returns "" on success, otherwise a
// short lower-case reason such as "connection refused", "network is unreachable" or
// "i/o timeout".
std::string tcpDial(const std::string& host, int port, std::chrono::milliseconds timeout);
