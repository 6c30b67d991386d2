/*
 * Hands the tag commands to the tag store. Only replacing a product's tags does work of its own,
 * checking the product against the product library before the store is touched.
 */
#include "api/product_library/product_tags.h"

#include <string>

#include "app_state/app_state.h"
#include "platform/utf8.h"

namespace vantro::api::product_library {

Result<std::vector<ProductTag>> list_product_tags(const app_state::AppState& state) {
    return state.product_tags().list_tags();
}

Result<ProductTag> create_product_tag(CreateProductTagPayload payload, const app_state::AppState& state) {
    return state.product_tags().create_tag(payload.name);
}

Status delete_product_tag(DeleteProductTagPayload payload, const app_state::AppState& state) {
    return state.product_tags().delete_tag(payload.id);
}

Result<std::vector<ProductTagAssignment>> list_product_tag_assignments(const app_state::AppState& state) {
    return state.product_tags().list_assignments();
}

Status set_product_tags(SetProductTagsPayload payload, const app_state::AppState& state) {
    // The trimmed copy serves both the lookup and the write, so " p1 " sets the tags of "p1".
    const std::string product_id(platform::trim_white_space(payload.product_id));
    if (product_id.empty()) return fail("{}", kInvalidProductIdMessage);
    // TRY returns a failed lookup with its own error; the not-found text is only for a lookup that
    // succeeded and found no product.
    if (!TRY(state.product_library().get(product_id))) return fail("{}", kProductNotFoundMessage);
    return state.product_tags().set_product_tags(product_id, payload.tag_ids);
}

}  // namespace vantro::api::product_library
