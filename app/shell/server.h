// The application's start-up, local HTTP server and lifetime.
#pragma once

// Runs the application: returns (or exits) with the process's exit status.
int runApplication();
