#include "app_state/app_state.h"

#include <gtest/gtest.h>

#include "infra/config/paths.h"
#include "infra/db/db_test_support.h"
#include "support/temp_folder.h"

namespace vantro::app_state {
namespace {

using vantro::testing::ScopedEnvironment;
using vantro::testing::TempFolder;

TEST(AppStateScheduler, StartsAsManyWorkersAsTheSettingSaysAndFiveOtherwise) {
    struct Case {
        std::optional<std::string> stored;
        std::size_t workers;
    };
    const Case cases[] = {{"3", 3}, {" 2 ", 2}, {"0", 5}, {"abc", 5}, {"-1", 5}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        TempFolder folder;
        ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
        const auto path = infra::db::database_path(infra::config::app_root());
        ASSERT_TRUE(infra::db::Database::open(path));
        infra::db::testing::RawDb raw(path);
        raw.exec("DELETE FROM system_settings WHERE key = 'scheduler.max_concurrency'");
        if (c.stored)
            raw.exec("INSERT INTO system_settings (key, value) VALUES ('scheduler.max_concurrency', '" + *c.stored + "')");

        auto state = AppState::create();
        ASSERT_TRUE(state) << state.message();
        EXPECT_EQ((*state)->scheduler().worker_count(), c.workers) << c.stored.value_or("<absent>");
        (*state)->shutdown();
        (*state)->shutdown();  // a second call does nothing
    }
}

}  // namespace
}  // namespace vantro::app_state
