// Socket options for the application's loopback listener: the port stays the
// application's alone while it runs (no other program can bind it beside us), and a
// restart may reuse it at once.
#pragma once

#include <httplib.h>

httplib::SocketOptions exclusiveListenerOptions();
