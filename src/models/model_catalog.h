#pragma once
// The cache of the agent programs' model lists; it stays empty until the models list is built.
#include <memory>

namespace pelko::models {

struct ModelCatalogCache {};

std::shared_ptr<ModelCatalogCache> new_model_catalog_cache();

}  // namespace pelko::models
