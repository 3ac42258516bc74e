// Winsock start-up for the Windows halves of the platform layer. WSAStartup runs once
// per process, on first use, and every later call gives the same answer. Included only
// by *_windows.cpp files.
#pragma once

// True when Winsock 2.2 is started and sockets may be used.
bool winsockReady();
