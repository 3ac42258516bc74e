/*
 * Entry point that returns the application's exit status from runApplication.
 */
#include "shell/server.h"

int main() { return runApplication(); }
