// Opening folders and links and revealing files for the page, through the
// desktop. Every text argument is stripped of surrounding white space first;
// failures are the texts the page shows.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace vantro::api::shell_commands {

Status open_directory(std::string_view directory_path);
Status reveal_path_in_file_manager(std::string_view file_path);
Status open_external_url(std::string_view url);

}  // namespace vantro::api::shell_commands
