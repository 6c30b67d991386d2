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
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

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

// The error text of a result, or a marker when it unexpectedly succeeded.
template <class Result>
std::string error_text(const Result& result) {
    return result ? std::string("<succeeded>") : result.message();
}

using vantro::testing::file_contents;
using vantro::testing::LogRecord;
using CapturedLog = vantro::testing::LogCapture;

}  // namespace vantro::infra::db::testing
