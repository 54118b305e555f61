#pragma once
#include <string>

namespace pelko {

// A random UUID version 4 in its lower-case hyphenated text form.
std::string new_uuid_v4();

}  // namespace pelko
