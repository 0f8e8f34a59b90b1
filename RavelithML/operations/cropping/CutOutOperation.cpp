/*
 * Overwrites configured boxes with constants directly in the input's frames. processImages()
 * validates the three parallel lists once, then asks framedBoxes() for each frame's boxes in
 * voxels and assigns the fill values through block views. Because framedBoxes() clips to the
 * frame, the block views stay within it; it relies on the caller having refused empty lists and
 * negative values.
 */
#include <RavelithML/operations/cropping/CutOutOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/cropping/CutOutOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Ravelith::ML {

namespace {

const std::vector<std::string> kCutOutUnitWords = {"MM", "Fraction", "Voxel"};

/// A length truncated toward zero to an int; NaN gives 0 and values beyond the int range its ends.
int truncatedVoxels(double value)
{
    // NaN has to be handled first, since clamp would pass it on and converting it to int is
    // undefined.
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Clamping before the cast keeps it defined for huge lengths. Truncation turns 2.9 into 2 and
    // 0.7 into 0.
    return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

// Puts the vectors side by side as columns so that one array test covers all components of all
// boxes.
Eigen::Matrix3Xd columnsOf(const std::vector<Eigen::Vector3d>& vectors)
{
    Eigen::Matrix3Xd m(3, Eigen::Index(vectors.size()));
    for (size_t k = 0; k < vectors.size(); ++k)
        m.col(Eigen::Index(k)) = vectors[k];
    return m;
}

} // namespace

CutOutOperation::CutOutOperation(const std::vector<Eigen::Vector3d>& size, const std::vector<Eigen::Vector3d>& offset,
                                 const std::vector<float>& fillValue, ParamUnit sizeUnits, ParamUnit offsetUnits)
    : Operation("CutOutOperation", EverythingButLabels)
    , p_size("size", {Eigen::Vector3d(1, 1, 1)}, this, ParamRequired::Yes)
    , p_sizeUnits("size_units", ParamUnit::MM, this, ParamRequired::No, {}, paramUnitToString, stringToParamUnit,
                  kCutOutUnitWords)
    , p_offset("offset", {Eigen::Vector3d(0, 0, 0)}, this, ParamRequired::Yes)
    , p_offsetUnits("offset_units", ParamUnit::Voxel, this, ParamRequired::No, {}, paramUnitToString, stringToParamUnit,
                    kCutOutUnitWords)
    , p_fillValue("fill_value", {0.f}, this, ParamRequired::Yes)
{
    p_size.setFiniteOnly();
    p_offset.setFiniteOnly();
    p_size.setValue(size);
    p_offset.setValue(offset);
    p_fillValue.setValue(fillValue);
    p_sizeUnits.setValue(sizeUnits);
    p_offsetUnits.setValue(offsetUnits);
}

CutOutOperation::~CutOutOperation() = default;

void CutOutOperation::framedBoxes(const ImageDescriptor& frame, Eigen::Matrix3Xi& offsets,
                                  Eigen::Matrix3Xi& sizes) const
{
    const Eigen::Vector3i dims = frame.dimensions();
    const Eigen::Vector3d& spacing = frame.spacing();
    // Converts one list to voxels, a column per box. On an axis of 128 voxels with 2.5 mm spacing,
    // 10 MM gives 4, a Fraction of 0.25 gives 32, and a Voxel value is just truncated.
    auto toVoxels = [&](const std::vector<Eigen::Vector3d>& values, ParamUnit unit, const char* unsupported) {
        Eigen::Matrix3Xi voxels(3, Eigen::Index(values.size()));
        for (size_t k = 0; k < values.size(); ++k)
            for (int a = 0; a < 3; ++a)
            {
                const double v = values[k][a];
                double converted = 0;
                switch (unit)
                {
                    case ParamUnit::MM: converted = v * (1.0 / spacing[a]); break;
                    case ParamUnit::Fraction: converted = dims[a] * v; break;
                    case ParamUnit::Voxel: converted = v; break;
                    // The unit is the same for all frames, so an unsupported one is refused at the
                    // first frame, before any voxel has been written.
                    default: throwOperationError(unsupported);
                }
                voxels(a, Eigen::Index(k)) = truncatedVoxels(converted);
            }
        return voxels;
    };
    sizes = toVoxels(p_size.value(), p_sizeUnits.value(), "Cutout size units not supported");
    offsets = toVoxels(p_offset.value(), p_offsetUnits.value(), "Cutout offset units not supported");

    // A size of 0, or one that truncates to 0 such as 1 mm at 2 mm spacing, ends up here.
    // minCoeff() needs at least one box, which processImages() ensures.
    if (sizes.minCoeff() < 1)
    {
        warnOperationUnexpectedBehaviour("cutout size too small. Increasing to at least one voxel.");
        sizes = sizes.cwiseMax(1);
    }
    for (int a = 0; a < 3; ++a)
    {
        // Summed in 64 bits because both terms can be as large as the int maximum after
        // truncatedVoxels().
        if ((offsets.row(a).cast<std::int64_t>() + sizes.row(a).cast<std::int64_t>()).maxCoeff() <= dims[a])
            continue;
        warnOperationUnexpectedBehaviour(
            "offset + cutout size exceeds image dimension. Clipping size to image extent.");
        // Every box inside the frame on every axis: 0 <= offset and offset + size <= dimension.
        for (int b = 0; b < 3; ++b)
        {
            // The size is limited first, so that dimension minus size cannot be negative when it
            // caps the offset. On an axis of 100, offset 80 with size 40 moves to offset 60, and
            // offset 10 with size 150 becomes offset 0 with size 100.
            sizes.row(b) = sizes.row(b).cwiseMin(dims[b]);
            offsets.row(b) = offsets.row(b).cwiseMin((dims[b] - sizes.row(b).array()).matrix());
        }
        // The inner loop has already treated all three axes, so one overflowing axis is enough and
        // the warning appears once per frame.
        break;
    }
    if (frame.dimension() == 2)
    {
        sizes.row(2).setOnes();
        offsets.row(2).setZero();
    }
}

std::shared_ptr<SharedImageSet> CutOutOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    // An empty size list means there is nothing to fill; the other two lists are not compared in
    // that case.
    if (!input || p_size.value().empty())
        return input;
    const size_t boxes = p_size.value().size();
    if (p_fillValue.value().size() != boxes || p_offset.value().size() != boxes)
        throwOperationError("number of offsets, sizes and fill values are not equal.");
    // framedBoxes() only lowers offsets, so a negative one has to be stopped here to keep boxes
    // from starting before the frame.
    if ((columnsOf(p_offset.value()).array() < 0).any())
        throwOperationError("cutout offset should be >= 0.");
    if ((columnsOf(p_size.value()).array() < 0).any())
        throwOperationError("cutout size should be >= 0.");

    prepareInputForDevice(*input);
    const std::vector<float>& fills = p_fillValue.value();
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& frame = *input->get(i);
        Eigen::Matrix3Xi offsets, sizes;
        // Recomputed for each frame, as the same millimetres or fractions can mean different
        // voxels when spacing or dimensions differ.
        framedBoxes(frame.descriptor(), offsets, sizes);
        const ImageMath::Array<SharedImage> leaf(frame);
        for (Eigen::Index k = 0; k < sizes.cols(); ++k)
        {
            CutOutTrees::BlockLeaf block = leaf.block(offsets.col(k), sizes.col(k));
            // Assigning to the block view writes into the frame itself. Boxes are filled in
            // ascending k, which decides the value where they overlap.
            block = CutOutTrees::FillExpr(double(fills[size_t(k)]));
        }
    }
    return input;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CutOutOperation);
