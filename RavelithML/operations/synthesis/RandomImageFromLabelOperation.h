#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/imagemath/Noise.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Ravelith::ML {

/// Synthesises a float intensity image from a label map: every distinct value of a frame (0 included) becomes
/// a region of Gaussian noise with its own mean, drawn from "mean_range", and standard deviation, drawn from
/// "standard_dev_range". One standard normal field per frame underlies all regions. The item keeps a copy of
/// the label map under its name (moved to the end of the item) and the synthesised image is stored under
/// "output_field".
class RandomImageFromLabelOperation : public Operation
{
public:
    using OutputLeaf = ImageMath::Array<SharedImageSet>;
    template <typename TL>
    using LabelLeaf = ImageMath::Array<SharedImage, TL>;
    using NoiseLeaf = ImageMath::Noise<const SharedImageSet>;
    /// out + float(label == k) · (noise · sd + mean), the label read as stored; instantiated in SynthesisKernels8.cpp
    /// and SynthesisKernels16.cpp.
    template <typename TL>
    using SynthesisExpr =
        decltype(std::declval<const OutputLeaf&>() +
                 ImageMath::cast<float>(ImageMath::equal(std::declval<const LabelLeaf<TL>&>(),
                                                         ImageMath::Scalar<double>(0))) *
                     (std::declval<const NoiseLeaf&>() * ImageMath::Scalar<float>(0) + ImageMath::Scalar<float>(0)));
    using SynthesisExpr8 = SynthesisExpr<unsigned char>;
    using SynthesisExpr16 = SynthesisExpr<unsigned short>;

    RandomImageFromLabelOperation(const Eigen::Vector2d& meanRange = Eigen::Vector2d(-1, 1),
                                  const Eigen::Vector2d& standardDevRange = Eigen::Vector2d(0, 1),
                                  const std::string& outputField = "ImageFromLabel");
    ~RandomImageFromLabelOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    /// One float image per label frame (uint8 or uint16), the frame's size, channels and matrix.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The tree of one label value k over the caller's leaves.
    template <typename TL>
    static SynthesisExpr<TL> synthesisTree(const OutputLeaf& out, const LabelLeaf<TL>& label, double k,
                                           const NoiseLeaf& noise, float sd, float mean);

private:
    AdvancedParameter<Eigen::Vector2d, Operation> p_meanRange;
    AdvancedParameter<Eigen::Vector2d, Operation> p_standardDevRange;
    AdvancedParameter<std::string, Operation> p_outputField;
};

template <typename TL>
RandomImageFromLabelOperation::SynthesisExpr<TL>
RandomImageFromLabelOperation::synthesisTree(const OutputLeaf& out, const LabelLeaf<TL>& label, double k,
                                             const NoiseLeaf& noise, float sd, float mean)
{
    return out + ImageMath::cast<float>(ImageMath::equal(label, ImageMath::Scalar<double>(k))) *
                     (noise * ImageMath::Scalar<float>(sd) + ImageMath::Scalar<float>(mean));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelOperation::OutputLeaf,
                                     Ravelith::ML::RandomImageFromLabelOperation::SynthesisExpr8);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::RandomImageFromLabelOperation::OutputLeaf,
                                     Ravelith::ML::RandomImageFromLabelOperation::SynthesisExpr16);
