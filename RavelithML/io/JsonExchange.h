#pragma once

#include <RavelithML/io/Open.h>

#include <nlohmann/json.hpp>

namespace Ravelith::ML {

/// The document that landmarksToJson / boundingBoxesToJson write for the set.
nlohmann::json toJsonDocument(const KeypointSet& set);
nlohmann::json toJsonDocument(const BoundingBoxSet& set);

} // namespace Ravelith::ML
