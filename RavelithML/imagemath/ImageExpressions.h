#pragma once

/// The image expression engine: include this header to build, assign and evaluate expression trees.
///
///     using namespace Ravelith::ImageMath;
///     Array<SharedImageSet> in(inputSet), out(outputSet);
///     out = (in - 10.0) / 2.0;                         // every selected image of outputSet
///     auto clamped = in.clamp(0, 1.5).evaluateIntoImage<float>(true);

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/BinaryOpTpl.h>
#include <RavelithML/imagemath/Builders.h>
#include <RavelithML/imagemath/CastWrapperTpl.h>
#include <RavelithML/imagemath/ChannelReductionTpl.h>
#include <RavelithML/imagemath/ChannelSwizzleViewTpl.h>
#include <RavelithML/imagemath/CombineChannelsTpl.h>
#include <RavelithML/imagemath/Coordinates.h>
#include <RavelithML/imagemath/Evaluation.h>
#include <RavelithML/imagemath/ImgOps.h>
#include <RavelithML/imagemath/ReductionWrapperTpl.h>
#include <RavelithML/imagemath/Scalar.h>
#include <RavelithML/imagemath/SelectTpl.h>
#include <RavelithML/imagemath/UnaryOpTpl.h>
