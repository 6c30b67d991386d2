// The cloud's text-recognition endpoint on a loopback port: answers with
// the status and body a test sets, and records what each request carried.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantro::testing {

struct RecordedOcrRequest {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::vector<std::string> header_names;  // lower case
    std::vector<std::string> part_names;
    std::string file_name;
    std::string file_content_type;
    std::string file_bytes;
};

class OcrCloudDouble {
public:
    OcrCloudDouble();
    ~OcrCloudDouble();
    OcrCloudDouble(const OcrCloudDouble&) = delete;
    OcrCloudDouble& operator=(const OcrCloudDouble&) = delete;

    // "http://127.0.0.1:PORT/api".
    std::string base_url() const;
    void reply(int status, std::string body);
    std::vector<RecordedOcrRequest> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantro::testing
