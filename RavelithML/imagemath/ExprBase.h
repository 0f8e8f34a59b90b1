#pragma once

#include <RavelithML/imagemath/Array.h>

#include <Ravelith/Image/ExprInterface.h>
#include <Ravelith/Image/GlExprInterface.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace Ravelith::ImageMath {

/// The destination leaves of runtime trees.
using RuntimeImageDst = Array<SharedImage, void, false>;
using RuntimeSetDst = Array<SharedImageSet, void, false>;

/// A node of a runtime expression tree: a tree whose shape is decided at run time (the image-math
/// operation's equations). Nodes are held by shared pointer and combined with the operators +, * and / and
/// with unaryMinus; every node is also an ExprInterface and a GlExprInterface. Each leaf evaluates through
/// the compiled typed kernels; inner nodes evaluate their operands into float images first, so there is
/// one virtual call per node and image, never per pixel.
class ExprBase
{
public:
    virtual ~ExprBase() = default;

    virtual std::unique_ptr<ExprBase> clone() const = 0;
    /// The tree with its placeholders replaced by the image; no node when nothing was substituted.
    virtual std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImage& image) const = 0;
    virtual std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImageSet& images) const = 0;
    /// The tree for image i of every image-set leaf (image 0 of one-image sets).
    virtual std::unique_ptr<ExprBase> convertToSharedImgExpr(std::uint64_t index) const = 0;
    /// 0: constants only; 1: one image; 2: image sets.
    virtual int exprType() const = 0;
    /// Evaluates into an image; a tree over image sets writes nothing.
    virtual void evalImpl(const RuntimeImageDst& dst) const = 0;
    /// Evaluates into every selected image of the set; a tree over single images writes nothing.
    virtual void evalImpl(const RuntimeSetDst& dst) const = 0;
    /// The value of a tree of constants only (the same in every channel), else none.
    virtual std::optional<double> constantValue() const { return std::nullopt; }
    /// The number of inner nodes on the longest path from this node down to a leaf (0 for a leaf). Every
    /// walk over the tree (copying, conversion, evaluation, GLSL text, destruction) recurses this deep.
    virtual int depth() const { return 0; }

    /// Evaluates into every selected image of the destination set.
    void eval(const RuntimeSetDst& dst) const { evalImpl(dst); }

    ExprInterface& exprInterface();
    const ExprInterface& exprInterface() const;
    internal::GlExprInterface& glInterface();
    const internal::GlExprInterface& glInterface() const;

    /// The negated tree (over a copy of this one).
    std::unique_ptr<ExprBase> unaryMinus() const;
};

std::unique_ptr<ExprBase> operator+(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs);
std::unique_ptr<ExprBase> operator*(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs);
std::unique_ptr<ExprBase> operator/(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs);

namespace internal {

/// The output of a runtime tree: one float image per image of the tree (numImgs of iface), shaped by the
/// tree's descriptor for that image, with shift 0 and scale 1 when resetShiftScale. Not filled here; a tree
/// of constants only gives an empty set.
std::unique_ptr<SharedImageSet> emptyImage(const ExprBase& expr, const ExprInterface& iface, bool resetShiftScale);

/// Helpers of the runtime inner nodes.
/// The node evaluated over the pixels of `like`: a float memory image of real values (shift 0, scale 1)
/// with the node's channel count.
std::shared_ptr<SharedImage> materialize(const ExprBase& node, const ImageDescriptor& like);
/// Writes the real values of a float image into the destination (by its own pixel type and mapping).
void storeFloatImage(const RuntimeImageDst& dst, SharedImage& values);
/// Writes a constant into every element of the destination.
void fillConstant(const RuntimeImageDst& dst, double value);
/// Set-level evaluation of a runtime node, image by image: the per-image trees are built on the calling
/// thread, then evaluated as jobs on a pool private to the call; the first error is rethrown at the end.
void evalPerImage(const ExprBase& node, const RuntimeSetDst& dst);
/// The descriptor of a float image of real values holding the node over the pixels of `like`.
ImageDescriptor floatDescriptor(const ImageDescriptor& like, int channels);

/// What a runtime inner node reports about itself, taken from its operands once, when the node is built:
/// runtime nodes never change afterwards, so asking a node costs the same whatever lies below it. The
/// descriptor is the operands' combination with float pixels; image count and level are the operands'
/// largest, the device strategy their smallest; the depth is one more than the deepest operand's. A missing
/// operand is refused with an ExprError.
struct RuntimeNodeFacts
{
    explicit RuntimeNodeFacts(std::initializer_list<const ExprBase*> operands);

    ImageDescriptor desc;
    int numImgs = 0;
    int exprType = 0;
    DeviceStrategy strategy = DeviceStrategy::GPUIfAvailable;
    int depth = 0;
};

} // namespace internal

} // namespace Ravelith::ImageMath
