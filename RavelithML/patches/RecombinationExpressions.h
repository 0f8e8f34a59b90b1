#pragma once

// The image expressions of patch recombination: the weight map, the accumulation into block views of the
// accumulators, the division of the sums and the conversion back to the patches' pixel type. Each tree type is
// named here and instantiated once, in the Recombination*.cpp files.
#include <RavelithML/imagemath/BlockAssignments.h>

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <string>

namespace Ravelith::ML::Recombination {

using ImageMath::SharedBlockLeaf;
using ImageMath::SharedImageLeaf;

/// Rounds half away from zero.
struct RoundHalfAway
{
    double operator()(double x) const { return std::round(x); }
};

/// The GLSL text of the rounding: the operand text inside "round(...)", copied unchanged.
struct RoundGlsl
{
    std::string operator()(const std::string& operand) const { return "round(" + operand + ")"; }
};

/// The weight-map factor of one axis: 1 on the plateau |c / q| < 1, else exp(-((|c| - q) / d)^2).
template <typename C, typename R>
auto weightAxisFactor(const C& coordinates, const R& relative, unsigned long axis, double q, double d)
{
    using namespace ImageMath;
    auto plateau = abs(relative.channels({axis})) < 1.0;
    auto falloff = exp(-pow2((abs(coordinates.channels({axis})) - q) / d));
    return plateau.select(1.0, falloff);
}

/// The weight map over the image coordinates of an image, with q the plateau half-widths and d the fall-off
/// lengths per axis (product built z first, then y, then x).
inline auto weightMapExpression(const SharedImage& image, const Eigen::Vector3d& q, const Eigen::Vector3d& d)
{
    using namespace ImageMath;
    auto coordinates = makeCoordinates(image, CoordinateType::Image);
    auto relative = coordinates / ChannelWiseScalar<double, 3>(q);
    return weightAxisFactor(coordinates, relative, 2, q.z(), d.z()) *
           weightAxisFactor(coordinates, relative, 1, q.y(), d.y()) *
           weightAxisFactor(coordinates, relative, 0, q.x(), d.x());
}

using WeightMapExpr = decltype(weightMapExpression(std::declval<const SharedImage&>(),
                                                   std::declval<const Eigen::Vector3d&>(),
                                                   std::declval<const Eigen::Vector3d&>()));
/// sum + float(patch)
using AddPatchExpr = decltype(std::declval<const SharedBlockLeaf&>() +
                              std::declval<const SharedBlockLeaf&>().template cast<float>());
/// count + 1
using AddCountExpr = decltype(std::declval<const SharedBlockLeaf&>() + 1);
/// sum + float(patch) * weights over the channels
using AddWeightedPatchExpr = decltype(std::declval<const SharedBlockLeaf&>() +
                                      std::declval<const SharedBlockLeaf&>().template cast<float>() *
                                          std::declval<const SharedBlockLeaf&>().broadcast(1));
/// weightSum + weights
using AddWeightExpr = decltype(std::declval<const SharedBlockLeaf&>() + std::declval<const SharedBlockLeaf&>());
/// sum / float(count or weight sum) over the channels
using DivideExpr = decltype(std::declval<const SharedImageLeaf&>() /
                            std::declval<const SharedImageLeaf&>().template cast<float>().broadcast(1));
/// The rounded sum.
using RoundExpr = decltype(ImageMath::unaryFunction(std::declval<const SharedImageLeaf&>(), RoundHalfAway{},
                                                    RoundGlsl{}));
template <typename T>
using RoundCastExpr = decltype(std::declval<const RoundExpr&>().template cast<T>());
template <typename T>
using CastExpr = decltype(std::declval<const SharedImageLeaf&>().template cast<T>());

/// Assigns the weight map of the geometry of `like` to `map` (a single-channel float image of that geometry).
void assignWeightMap(SharedImage& map, const SharedImage& like);

/// Adds the patch at the region offset into the accumulators (weights null: plain averaging with a count),
/// clipped to the sum image as the host-memory routines clip it. The patch's stored values are read.
void accumulatePatch(const SharedImage& patch, const SharedImage* weights, const Eigen::Vector3i& offset,
                     SharedImage& sum, SharedImage& counter);

/// sum := sum / counter, every channel by the single-channel counter (no lower bound).
void divideByCounter(SharedImage& sum, const SharedImage& counter);

/// Writes the stored values of target (of the eight element types or half float) from the float sum image:
/// integers rounded half away from zero, floating types converted.
void assignCastBack(SharedImage& target, const SharedImage& sum);

} // namespace Ravelith::ML::Recombination

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ML::Recombination::WeightMapExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ML::Recombination::AddPatchExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ML::Recombination::AddCountExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf,
                                     Ravelith::ML::Recombination::AddWeightedPatchExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ML::Recombination::AddWeightExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ML::Recombination::DivideExpr);
#define RAVELITH_RECOMBINATION_EXTERN_CASTS(T)                                                                         \
    RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,                                         \
                                         Ravelith::ML::Recombination::RoundCastExpr<T>)
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::int8_t);
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::uint8_t);
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::int16_t);
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::uint16_t);
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::int32_t);
RAVELITH_RECOMBINATION_EXTERN_CASTS(std::uint32_t);
#undef RAVELITH_RECOMBINATION_EXTERN_CASTS
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                     Ravelith::ML::Recombination::CastExpr<float>);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                     Ravelith::ML::Recombination::CastExpr<double>);
