#include "shell/server.h"

int runApplication() { return 0; }
