// The application started in serve mode as a child process, with a client
// that calls its commands the way the page does.
#pragma once

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include <httplib.h>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vantro::testing {

class ServeProcess {
public:
    explicit ServeProcess(const TempFolder& folder,
                          std::map<std::string, std::optional<std::string>> environment = {}) {
        std::filesystem::create_directories(folder / "work");
        environment.emplace("APPDATA", (folder / "appdata").string());
        environment.emplace("CLOUD_API_BASE_URL", "http://127.0.0.1:9/api");
        child_ = std::make_unique<ChildProcess>(VANTRO_EXECUTABLE_PATH, std::vector<std::string>{"--serve"},
                                                folder / "work", environment, folder.path());
        const auto stdout_path = folder / "stdout.txt";
        if (!ChildProcess::wait_for_text(stdout_path, "\n")) throw std::runtime_error("serve mode did not start");
        std::smatch match;
        std::string line = ChildProcess::read(stdout_path);
        static const std::regex pattern(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n$)");
        if (!std::regex_match(line, match, pattern)) throw std::runtime_error("unexpected serve line: " + line);
        port_ = std::stoi(match[1]);
        token_ = match[2];
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    ChildProcess& process() { return *child_; }

    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(std::chrono::seconds(60));
        client.set_tcp_nodelay(true);
        return client;
    }

    // POST /ipc/<command> with the token; returns status and body.
    std::pair<int, std::string> call(const std::string& command, const std::string& body = "{}",
                                     const std::string& content_type = "application/json") const {
        auto client = this->client();
        httplib::Headers headers{{"X-Vantro-Token", token_}};
        auto response = client.Post(("/ipc/" + command).c_str(), headers, body, content_type.c_str());
        if (!response) return {0, ""};
        return {response->status, response->body};
    }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string token_;
};

}  // namespace vantro::testing
