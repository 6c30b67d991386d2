// Bare SQLite on a benchmark's database file: the baseline a repository is
// measured against, and the loader of the fixture. A failure throws: a
// benchmark has nobody to hand an error to.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantro::bench {

class BareSqlite {
public:
    explicit BareSqlite(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the benchmark database");
        sqlite3_busy_timeout(handle_, 5000);
    }
    ~BareSqlite() { sqlite3_close_v2(handle_); }
    BareSqlite(const BareSqlite&) = delete;
    BareSqlite& operator=(const BareSqlite&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
        std::string error = message == nullptr ? "" : message;
        sqlite3_free(message);
        if (code != SQLITE_OK) throw std::runtime_error(error + ": " + sql);
    }

    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(handle_)) + ": " + sql);
        return statement;
    }

    // The query plan of `sql` under a title, so a run shows which index it read.
    void print_plan(const std::string& title, const std::string& sql) {
        std::printf("  %s\n", title.c_str());
        sqlite3_stmt* statement = prepare("EXPLAIN QUERY PLAN " + sql);
        while (sqlite3_step(statement) == SQLITE_ROW)
            std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
        sqlite3_finalize(statement);
        std::fflush(stdout);
    }

private:
    sqlite3* handle_ = nullptr;
};

}  // namespace vantro::bench
