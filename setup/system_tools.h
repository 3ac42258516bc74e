// Where the setup program finds the system tools it starts (taskkill, netsh, reg,
// powershell, cmd, explorer.exe). The program runs with administrator rights, often
// from a downloads folder, and Windows looks up a bare program name in the starting
// program's own folder first, so a tool saved beside the setup program would run with
// those rights. On Windows each tool is therefore named by its full path in the system
// folder (PowerShell in its folder there, Explorer in the Windows folder); elsewhere
// the name comes back unchanged and is looked up on PATH.
#pragma once

#include <string>

// The program to start for the tool `name` ("" when the system folder is unknown).
std::string systemToolPath(const std::string& name);
