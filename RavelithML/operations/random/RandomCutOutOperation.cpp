/*
 * Draws a list of boxes for the wrapped cut-out operation from the configured ranges and the
 * geometry of a reference image. randomizeOperation first validates the ranges, then converts the
 * size bounds to millimetres, adjusts them to the voxel spacing and image extent, and only then
 * draws. The results go into the parameters of the inner operation as parallel lists with one
 * entry per box. Inconsistent ranges raise an error, whereas sizes that do not fit the image are
 * replaced with a warning.
 */
#include <RavelithML/operations/random/RandomCutOutOperation.h>

#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

namespace {

// These are the units that the switch in randomizeOperation handles; a further unit needs a case
// there too, or it ends in the error of the default branch.
const std::vector<std::string> kRandomCutOutUnitWords = {"MM", "Fraction", "Voxel"};

} // namespace

RandomCutOutOperation::RandomCutOutOperation(const Eigen::Vector3d& sizeLower, const Eigen::Vector3d& sizeUpper,
                                             const Eigen::Vector2f& valueRange, const Eigen::Vector2i& numberRange,
                                             ParamUnit sizeUnits, double probability)
    : RandomOperation<CutOutOperation>("RandomCutOutOperation", std::make_unique<CutOutOperation>(), probability)
    , p_sizeLower("cutout_size_lower", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_sizeUpper("cutout_size_upper", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_valueRange("cutout_value_range", Eigen::Vector2f::Zero(), this, ParamRequired::Yes)
    , p_numberRange("cutout_number_range", Eigen::Vector2i::Zero(), this, ParamRequired::Yes)
    , p_sizeUnits("cutout_size_units", ParamUnit::MM, this, ParamRequired::No, {}, paramUnitToString, stringToParamUnit,
                  kRandomCutOutUnitWords)
{
    p_sizeLower.setFiniteOnly();
    p_sizeUpper.setFiniteOnly();
    p_sizeLower.setValue(sizeLower);
    p_sizeUpper.setValue(sizeUpper);
    p_valueRange.setValue(valueRange);
    p_numberRange.setValue(numberRange);
    p_sizeUnits.setValue(sizeUnits);
    setDrawnFrom(p_valueRange, m_operation->p_fillValue);
    // These are the five inner parameters that randomizeOperation overwrites. The two unit
    // parameters belong here because it sets them to fixed units whatever "cutout_size_units"
    // says.
    setRandomizedParameters({&m_operation->p_size, &m_operation->p_sizeUnits, &m_operation->p_offset,
                             &m_operation->p_offsetUnits, &m_operation->p_fillValue});
}

RandomCutOutOperation::~RandomCutOutOperation() = default;

void RandomCutOutOperation::randomizeOperation(const DataElement* element)
{
    const auto* imageElement = dynamic_cast<const SISBasedElement*>(element);
    const std::shared_ptr<SharedImageSet> images = imageElement ? imageElement->sis() : nullptr;
    if (!images || images->empty())
        return;

    const Eigen::Vector2i& number = p_numberRange.value();
    const Eigen::Vector2f& values = p_valueRange.value();
    if (number[0] > number[1])
        throwOperationError("lower bound of number of cutouts higher than upper bound.");
    // Checking the lower bound is enough, since the upper one is already known not to be below it.
    // A negative count would become a huge vector size in the casts below.
    if (number[0] < 0)
        throwOperationError("lower bound of number of cutouts is negative.");
    if (values[0] > values[1])
        throwOperationError("lower bound of cutout fill value higher than upper bound.");
    // The fill values are drawn in single precision: finite bounds further apart than its largest number would draw
    // infinities, which the boxes take as fill values.
    if (std::isfinite(values[0]) && std::isfinite(values[1]) && !std::isfinite(values[1] - values[0]))
        throwOperationError(fmt::format("cutout fill value range spans more than numbers drawn in single precision "
                                        "hold (cutout_value_range={} {}).",
                                        values[0], values[1]));

    const Image* reference = images->img(-1);
    if (!reference)
        return;
    const Eigen::Vector3i dims(reference->width(), reference->height(), reference->slices());
    const Eigen::Vector3d spacing = reference->descriptor().spacing();
    const Eigen::Vector3d extent = dims.cast<double>().cwiseProduct(spacing);

    Eigen::Vector3d lower = p_sizeLower.value();
    Eigen::Vector3d upper = p_sizeUpper.value();
    // After this switch both bounds are in millimetres, as the comparisons with spacing and extent
    // need. With 200 voxels of 0.5 mm the extent is 100 mm, so a Fraction of 0.2 becomes 20 mm and
    // a Voxel size of 10 becomes 5 mm.
    switch (p_sizeUnits.value())
    {
        case ParamUnit::MM: break;
        case ParamUnit::Fraction:
            lower = lower.cwiseProduct(extent);
            upper = upper.cwiseProduct(extent);
            break;
        case ParamUnit::Voxel:
            lower = lower.cwiseProduct(spacing);
            upper = upper.cwiseProduct(spacing);
            break;
        default: throwOperationError("Cutout size units not supported");
    }
    // A single-slice image ignores the configured z sizes. This comes after the unit conversion,
    // so that the 1.0 means a millimetre in each unit.
    if (dims.z() <= 1 && dims.y() > 1)
    {
        lower.z() = 1.0;
        upper.z() = 1.0;
    }
    // Reversed bounds are refused before the replacements below, which would otherwise hide them
    // by overwriting the bounds.
    if ((lower.array() > upper.array()).any())
        throwOperationError("lower bound of cutout size higher than upper bound.");
    // One axis below the spacing replaces the lower bound on all three. With spacing (1, 1, 3),
    // lower (5, 5, 2) and upper (20, 20, 9), z triggers it and lower becomes (1, 1, 3), while
    // upper stays.
    if ((spacing.array() > lower.array()).any())
    {
        lower = spacing;
        if ((spacing.array() > upper.array()).any())
        {
            upper = extent;
            warnOperationUnexpectedBehaviour("lower bound and upper bound cutout sizes are smaller than spacing. Size "
                                             "sampled uniformly within image size.");
        }
        else
            warnOperationUnexpectedBehaviour(
                "lower bound cutout size is smaller than spacing. Lower bound size is set to spacing size.");
    }
    // Capping the size at the extent also keeps the room computed for the offsets from becoming
    // negative.
    if ((upper.array() > extent.array()).any())
    {
        lower = spacing;
        upper = extent;
        warnOperationUnexpectedBehaviour("upper bound of random cutout size exceeds image dimensions. Size sampled "
                                         "randomly within image size.");
    }

    // The order of the draws (count, all fill values, all sizes, all offsets) determines what a
    // given seed produces, so reordering the loops changes the results. The offsets must follow
    // the sizes, which they depend on.
    auto& generator = randomGenerator();
    const int count = generator.getUniformInteger<int>(number[0], number[1]);
    std::vector<float> fills(static_cast<size_t>(count));
    for (float& fill : fills)
        fill = generator.getUniformReal<float>(values[0], values[1]);
    std::vector<Eigen::Vector3d> sizes(static_cast<size_t>(count));
    for (Eigen::Vector3d& size : sizes)
        for (int axis = 0; axis < 3; ++axis)
            size[axis] = generator.getUniformReal<double>(lower[axis], upper[axis]);
    std::vector<Eigen::Vector3d> offsets(static_cast<size_t>(count));
    for (size_t box = 0; box < offsets.size(); ++box)
        for (int axis = 0; axis < 3; ++axis)
        {
            // The room is counted in whole voxels, with the box size rounded down. For 10 voxels
            // of 2 mm and a size of 7 mm, 3.5 becomes 3 and the offset is drawn between 0 and 7. A
            // box as large as the image leaves no room and gets offset 0.
            const int room = dims[axis] - static_cast<int>(sizes[box][axis] / spacing[axis]);
            offsets[box][axis] = static_cast<double>(generator.getUniformInteger<int>(0, room));
        }

    m_operation->p_fillValue.setValue(fills);
    m_operation->p_size.setValue(sizes);
    m_operation->p_offset.setValue(offsets);
    // The units must match the lists just stored: sizes were converted to millimetres, offsets
    // were drawn as voxel indices.
    m_operation->p_sizeUnits.setValue(ParamUnit::MM);
    m_operation->p_offsetUnits.setValue(ParamUnit::Voxel);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomCutOutOperation);
