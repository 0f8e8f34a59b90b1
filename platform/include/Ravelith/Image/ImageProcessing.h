#pragma once

#include <Ravelith/Image/TypedImage.h>

#include <memory>

namespace Ravelith {

/// Whole-image conversions of memory images.
namespace ImageProcessing {

/// How createFloat represents the intensities of its result.
enum Normalization : int
{
    /// The real values (stored / scale − shift), stored under shift 0 and scale 1.
    RealValues = 3,
};

/// A float copy of the image with its sizes, channels and spacing (metric flag included). With RealValues every
/// element holds the real value of the input's element, narrowed to float once. Throws std::invalid_argument
/// for another normalization.
std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, Normalization normalization);

} // namespace ImageProcessing

} // namespace Ravelith
