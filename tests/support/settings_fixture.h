// A real settings table in a fresh database file, for commands that read the
// workspace folder and the interface language.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "infra/db/settings_repository.h"
#include "support/temp_folder.h"

namespace vantro::testing {

class SettingsFixture {
public:
    SettingsFixture() : database_(open(folder_ / "app.db")), settings_(database_) {}

    const infra::db::SettingsRepository& settings() const { return settings_; }
    const TempFolder& folder() const { return folder_; }

    void set(std::string_view key, std::string_view value) {
        if (!settings_.set(key, value)) throw std::runtime_error("cannot store setting");
    }

private:
    static infra::db::Database open(const std::filesystem::path& path) {
        auto opened = infra::db::Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        return std::move(opened).value();
    }

    TempFolder folder_;
    infra::db::Database database_;
    infra::db::SettingsRepository settings_;
};

// Settings whose workspace folder exists, stored with the surrounding spaces
// a hand-edited setting may hold.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(workspace_.path() / "ws");
        fixture_.set("workspace.root", "  " + root().string() + "  ");
    }
    std::filesystem::path root() const { return workspace_ / "ws"; }

    SettingsFixture fixture_;
    TempFolder workspace_;
};

}  // namespace vantro::testing
