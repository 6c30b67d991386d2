#include "infra/cloud_api/cloud_tasks.h"

namespace vantro::infra::cloud_api {

using namespace std::chrono_literals;

http::ClientOptions cloud_api_client_options() {
    http::ClientOptions options;
    options.connect_timeout = 10s;
    options.timeout = 30s;
    options.decompress = true;
    options.keep_idle_connections = false;
    return options;
}

http::ClientOptions multipart_client_options() {
    http::ClientOptions options;
    options.timeout = 600s;
    options.keep_idle_connections = false;
    return options;
}

}  // namespace vantro::infra::cloud_api
