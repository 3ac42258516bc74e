// The router: page files at "/", every API route behind the token guard. The server
// listens on 127.0.0.1 only (see server.cpp).
#pragma once

#include <httplib.h>

class App;

// Largest request body the server accepts; larger ones are refused with 413.
inline constexpr size_t kMaxRequestBody = 1 << 20;

void routes(App& app, httplib::Server& server);

// True when the request carries the token in "X-Token" or as the first "t" parameter.
bool tokenAccepted(const App& app, const httplib::Request& req);
