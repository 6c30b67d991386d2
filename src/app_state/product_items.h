// The product operations that combine a product's rows with its folder in
// the workspace.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace vantro::app_state {

class AppState;

enum class RemoveFolder { No, Yes };

// Deletes the product with exactly this id ("app_state_product_not_found"
// when there is none): its workspace snapshot, its tag links and its row and,
// when asked, its folder with everything in it.
//
// The folder is removed only when it exists and lies strictly inside a
// product library folder of the workspace under any recognised name, judged
// on the stored text and again on canonical paths, so ".." or a link cannot
// take the removal elsewhere: "app_state_workspace_not_configured",
// "app_state_product_dir_outside_library",
// "app_state_cannot_delete_product_library_root". A folder that is a link is
// removed as a link, and only when it leads into a library folder too.
// Every check runs before anything is deleted, and the folder goes before the
// rows, so a refusal or a failed removal
// ("app_state_delete_product_dir_failed:{}") keeps the product.
Status delete_library_product(const AppState& state, std::string_view id, RemoveFolder remove_folder);

}  // namespace vantro::app_state
