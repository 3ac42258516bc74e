// CSV records as the export writes them: comma-separated, each ending with a single line
// feed; a field is quoted when it holds a comma, a double quote, CR or LF, or begins with
// white space, and inner double quotes are doubled.
#pragma once

#include <string>
#include <vector>

std::string csvRecord(const std::vector<std::string>& fields);
