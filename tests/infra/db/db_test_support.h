// Helpers for the database tests: a temporary folder, a second, independent
// SQLite connection for building fixtures and looking at files, and a log
// sink that records what the database module logs.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "infra/logging/logging.h"
#include "platform/child_process.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace vantro::infra::db::testing {

// One temporary folder for every test, whatever it is called here.
using TempDir = vantro::testing::TempFolder;

// A plain sqlite3 connection, independent of the code under test.
class RawDb {
public:
    using Rows = std::vector<std::vector<std::string>>;

    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(handle_);
        // Waits, as the code under test does, while another thread's write holds the file.
        sqlite3_busy_timeout(handle_, 5000);
    }
    ~RawDb() { sqlite3_close_v2(handle_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << "fixture SQL failed: " << (message ? message : "?") << "\n" << sql;
        }
        sqlite3_free(message);
    }

    // Every row as text; NULL reads as "<null>".
    Rows rows(const std::string& sql) {
        Rows result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "query failed: " << sqlite3_errmsg(handle_) << "\n" << sql;
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                row.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }

    // The first column of every row.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        for (auto& row : rows(sql)) values.push_back(row.at(0));
        return values;
    }

    std::string scalar(const std::string& sql) {
        auto values = column(sql);
        return values.empty() ? "<no row>" : values.front();
    }

    // Column names of a table, in table order.
    std::vector<std::string> columns_of(const std::string& table) {
        return column("SELECT name FROM pragma_table_info('" + table + "')");
    }

    // Every table, index and their SQL: equal before and after means the layout did not change.
    Rows layout() { return rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"); }

private:
    sqlite3* handle_ = nullptr;
};

// The ids of the top-level tasks that hold `text` in their file path, product
// name or input, newest first: the plain comparison the search began as, with
// no index, on a connection of its own.
inline std::vector<std::string> like_search(const std::filesystem::path& path, std::string_view text) {
    std::string pattern = "%";
    for (char c : platform::to_lower_ascii(platform::trim_white_space(text))) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        if (c == '\'') pattern += '\'';
        pattern += c;
    }
    pattern += '%';
    return RawDb(path).column(fmt::format(
        "SELECT id FROM tasks WHERE parent_id IS NULL AND (LOWER(file_path) LIKE '{0}' ESCAPE '\\' OR "
        "LOWER(COALESCE(product_name,'')) LIKE '{0}' ESCAPE '\\' OR LOWER(input_json) LIKE '{0}' ESCAPE '\\') "
        "ORDER BY created_at DESC",
        pattern));
}

// Runs Debian's sqlite3 program on `file` with `commands`, reading no
// configuration of the machine's; fails the test with its error output.
inline void run_sqlite3(const std::filesystem::path& file, const std::vector<std::string>& commands) {
    std::vector<std::string> arguments{"-batch", "-bail", "-init", "/dev/null", file.string()};
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    auto finished = platform::run_child(platform::capturing_output("/usr/bin/sqlite3", arguments));
    ASSERT_TRUE(finished) << "cannot run sqlite3: " << finished.message();
    EXPECT_TRUE(finished->status.success() && finished->standard_error.empty())
        << "sqlite3 " << file << " (" << finished->status.text() << "): " << finished->standard_error;
}

// Repairs the file at `path` the way a damaged file is repaired by hand: the
// sqlite3 program writes out its dump and reads it into a new file, which then
// takes the old one's place. The dump lists each table's rows but not the
// rowid of a table that does not declare it, so the new file numbers those
// rows anew.
inline void rebuild_from_dump(const std::filesystem::path& path) {
    auto dump = path.parent_path() / "dump.sql";
    auto old_file = path.parent_path() / "before-the-rebuild.db";
    std::filesystem::rename(path, old_file);
    run_sqlite3(old_file, {".output " + dump.string(), ".dump"});
    run_sqlite3(path, {".read " + dump.string()});
}

// The error text of a result, or a marker when it unexpectedly succeeded.
template <class Result>
std::string error_text(const Result& result) {
    return result ? std::string("<succeeded>") : result.message();
}

using vantro::testing::file_contents;
using vantro::testing::LogRecord;
using CapturedLog = vantro::testing::LogCapture;

}  // namespace vantro::infra::db::testing
