// Routes whose jobs are not available in this build yet.
#include "shell/handlers.h"
#include "shell/http_io.h"

namespace {
void notYet(httplib::Response& res) { writeErr(res, 501, "not available in this version"); }
}  // namespace

void hApply(App&, const httplib::Request&, httplib::Response& res) { notYet(res); }
