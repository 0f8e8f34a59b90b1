#pragma once

#include <Ravelith/Host/DataAnnotationFactory.h>

namespace Ravelith::ML {

/// Tells the host how to present and copy the library's data kinds (keypoint, box and tensor sets, data
/// items). It offers no annotations.
class MLAnnotationFactory : public DataAnnotationFactory
{
public:
    MLAnnotationFactory();
    ~MLAnnotationFactory() override;

    /// Always null.
    std::unique_ptr<DataAnnotation> createDataAnnotation(const std::string& name, Data& data) const override;
    /// Always empty.
    std::vector<std::string> compatibleDataAnnotations(const Data& data) const override;
    /// "KeypointSet", "BoundingBoxSet", "TensorSet" or "DataItem"; empty for other kinds.
    std::string dataDescription(const Data& data) const override;
    /// ":/KeypointSet.svg", ":/BoundingBoxSet.svg", ":/TensorSet.svg" or "IconImageSet.png"; empty for other kinds.
    std::string dataIconPath(const Data& data) const override;
    /// An independent copy of a keypoint or box set, a copy of a tensor set sharing its tensors, a new item
    /// holding a deep clone of a data item; null for null and other kinds.
    std::unique_ptr<Data> cloneData(const Data* data) const override;
};

} // namespace Ravelith::ML
