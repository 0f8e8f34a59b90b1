#pragma once

// The assignments between whole images and block views of single images that operations share (padding,
// cropping, patch recombination, the bias-field correction's copies): one instance of each for the whole
// library.
#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ImageMath {

/// A run-time-typed leaf over one image, and a block view of one.
using SharedImageLeaf = Array<SharedImage>;
using SharedBlockLeaf = Array<SharedImage, void, true>;
/// A block view kept on the CPU.
using CpuSharedBlockLeaf = internal::DeviceStrategyWrapperTpl<SharedBlockLeaf>;

} // namespace Ravelith::ImageMath

/// Fill: every pixel and channel of an image (or of the pixels of a block inside its image) takes a constant.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::Scalar<double>);
/// A whole image into a block of another image (of the block's extent).
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::SharedImageLeaf);
/// A block into a block of the same extent (of the same or another image).
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::SharedBlockLeaf);
/// A block into a whole image of the block's extent, as it is and kept on the CPU.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ImageMath::SharedBlockLeaf);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ImageMath::CpuSharedBlockLeaf);
