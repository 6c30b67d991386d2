// The application started in serve mode as a child process, with a client
// that calls its commands the way the page does.
#pragma once

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vantro::testing {

class ServeProcess {
public:
    // `program` is the application's executable, or a copy of it placed
    // where a test wants the files that ship beside it.
    explicit ServeProcess(const TempFolder& folder,
                          std::map<std::string, std::optional<std::string>> environment = {},
                          const std::filesystem::path& program = VANTRO_EXECUTABLE_PATH) {
        std::filesystem::create_directories(folder / "work");
        environment.emplace("APPDATA", (folder / "appdata").string());
        environment.emplace("CLOUD_API_BASE_URL", "http://127.0.0.1:9/api");
        child_ = std::make_unique<ChildProcess>(program, std::vector<std::string>{"--serve"},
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

    // The command with its arguments as JSON; the answer read back as JSON
    // (null when there was no answer or it is not JSON).
    std::pair<int, nlohmann::json> call_json(const std::string& command, const nlohmann::json& arguments) const {
        auto [status, body] = call(command, arguments.dump());
        auto answer = nlohmann::json::parse(body, nullptr, false);
        if (answer.is_discarded()) answer = nullptr;
        return {status, std::move(answer)};
    }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string token_;
};

}  // namespace vantro::testing
