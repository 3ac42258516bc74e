// The API handlers, one per route. Each runs on its own server thread and takes App::mu
// only for as long as it reads or writes the shared state.
#pragma once

#include <httplib.h>

class App;

void hState(App& app, const httplib::Request& req, httplib::Response& res);
void hPing(App& app, const httplib::Request& req, httplib::Response& res);
void hBye(App& app, const httplib::Request& req, httplib::Response& res);
void hRemove(App& app, const httplib::Request& req, httplib::Response& res);
void hExport(App& app, const httplib::Request& req, httplib::Response& res);
void hOpen(App& app, const httplib::Request& req, httplib::Response& res);
void hScan(App& app, const httplib::Request& req, httplib::Response& res);
void hAdd(App& app, const httplib::Request& req, httplib::Response& res);
void hCheck(App& app, const httplib::Request& req, httplib::Response& res);
void hApply(App& app, const httplib::Request& req, httplib::Response& res);
