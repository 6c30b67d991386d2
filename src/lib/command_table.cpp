#include "lib/command_table.h"

#include <array>

#include "api/binding.h"
#include "api/settings.h"

namespace vantro::lib {
namespace {

using api::bind_and_run;
constexpr auto kDirect = RunKind::Direct;
constexpr auto kAsync = RunKind::Async;
constexpr auto kBlocking = RunKind::Blocking;

const std::array kCommands{
    CommandEntry{"get_app_locale", kBlocking, bind_and_run<&api::settings::get_app_locale>},
    CommandEntry{"set_app_locale", kBlocking, bind_and_run<&api::settings::set_app_locale>},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace vantro::lib
