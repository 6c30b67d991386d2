// The command table: every command the page may call, one line each (name,
// run kind, entry), fixed when the program is built.
#pragma once

#include <span>

#include "lib/dispatcher.h"

namespace vantro::lib {

std::span<const CommandEntry> command_table();

}  // namespace vantro::lib
