// What the cloud road reads of the product catalog: whether a product
// uploads its files (multipart) and how its result files are named. The
// catalog service implements it; the cloud road knows nothing else of the
// catalog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::core::task {

struct CloudProduct {
    std::string product_type;
    bool is_multipart = false;
    // Of its output policy; may hold "{baseName}".
    std::optional<std::string> file_name_template;
};

// Called from several threads at once; implementations are safe for that.
class CloudCatalog {
public:
    virtual ~CloudCatalog() = default;
    // The product whose type equals the text exactly; none also when no catalog can be read.
    virtual std::optional<CloudProduct> find_cloud_product(std::string_view product_type) const = 0;
};

}  // namespace vantro::core::task
