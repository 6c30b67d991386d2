// The command table: every command the page may call, one line each (name,
// run kind, entry), fixed when the program is built.
#pragma once

#include <span>

#include "lib/dispatcher.h"

namespace vantro::lib {

std::span<const CommandEntry> command_table();

// The commands whose body is not built yet (they check their arguments, then
// answer that they are not available). Empty when the application is whole.
std::span<const CommandEntry> commands_not_built_yet();

}  // namespace vantro::lib
