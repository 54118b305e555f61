#include "models/model_catalog.h"

namespace pelko::models {

std::shared_ptr<ModelCatalogCache> new_model_catalog_cache() {
  return std::make_shared<ModelCatalogCache>();
}

}  // namespace pelko::models
