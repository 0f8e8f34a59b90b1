#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/DeprecatedKeys.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperationTrees.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

NormalizeUniformOperation::NormalizeUniformOperation(float min, float max)
    : Operation("NormalizeUniformOperation", EverythingButLabels)
    , p_min("min", 0.f, this)
    , p_max("max", 1.f, this)
{
    p_min.setFiniteOnly();
    p_max.setFiniteOnly();
    p_min.setValue(min);
    p_max.setValue(max);
}

NormalizeUniformOperation::~NormalizeUniformOperation() = default;

bool NormalizeUniformOperation::configure(const Properties& properties)
{
    return configureApplyToLabel(*this, properties) && Operation::configure(properties);
}

NormalizeUniformTrees::MappingExpr NormalizeUniformTrees::tree(const ImageLeaf& x, const Eigen::VectorXd& subtract,
                                                               const Eigen::VectorXd& factor, float add)
{
    return (x - PerChannel(subtract)) * PerChannel(factor) + add;
}

namespace {

/// A new float image (shift 0, scale 1) with the sizes, channels and spacing of frame i of the set, and its
/// placement in the set, modality, mask and deformation.
std::shared_ptr<SharedImage> floatImageLike(const SharedImageSet& set, int i)
{
    const SharedImage& from = *set.get(i);
    ImageDescriptor d = from.descriptor();
    d.setPixelType(PixelTypes::FLOAT);
    d.setShiftScale(0.0, 1.0);
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(d)));
    image->setModality(from.modality());
    image->setMatrix(set.matrix(i));
    image->setMask(from.mask());
    image->setDeformation(from.deformation());
    return image;
}

} // namespace

std::shared_ptr<SharedImageSet> NormalizeUniformOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const bool inPlace = allImagesFloat(*input);
    std::shared_ptr<SharedImageSet> output = inPlace ? input : input->clone(SharedImageSet::NoImages);
    prepareInputForDevice(*input);

    const float lower = p_min.value(), upper = p_max.value();
    const double range = static_cast<double>(upper - lower);
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& source = *input->get(i);
        if (!inPlace)
        {
            output->add(floatImageLike(*input, i));
            prepareInputForDevice(*output);
        }
        const NormalizeUniformTrees::ImageLeaf x(source);
        const ImageMath::MinAndMax extremes = x.minAndMax();
        const Eigen::VectorXd& minimum = extremes.min;
        const Eigen::VectorXd& maximum = extremes.max;
        Eigen::VectorXd factor(minimum.size());
        for (Eigen::Index c = 0; c < minimum.size(); ++c)
            factor[c] = maximum[c] == minimum[c] ? 0.0 : range / (maximum[c] - minimum[c]);
        NormalizeUniformTrees::ImageLeaf destination(*output->get(i));
        destination = NormalizeUniformTrees::tree(x, minimum, factor, lower);
    }

    const double window = static_cast<double>(upper - lower), level = static_cast<double>(upper + lower) * 0.5;
    forEachDisplayOptions(*output, [&](auto& options) { options.setWindowLevel(window, level); });
    return output;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizeUniformTrees::ImageLeaf,
                                          Ravelith::ML::NormalizeUniformTrees::MappingExpr);

RAVELITH_REGISTER_OPERATION(NormalizeUniformOperation);
