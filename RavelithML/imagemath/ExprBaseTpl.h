#pragma once

#include <RavelithML/imagemath/ExprTraits.h>
#include <RavelithML/imagemath/ImgOps.h>

#include <Ravelith/Image/ExprEngine.h>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <vector>

namespace Ravelith::ImageMath {

/// Where the extremes of a reduction lie, one entry per channel: x, y, z and the image index in the set.
using ReductionPositions = internal::ReductionPositions;

/// Per channel, the mean of an expression's values and their variance (the mean of the squared deviations
/// from the mean), with the number of values they are taken over.
struct MeanAndVariance
{
    Eigen::VectorXd mean;
    Eigen::VectorXd variance;
    Eigen::VectorXd count;
};

/// Per channel, the smallest and the greatest of an expression's values that are not NaN (NaN for a channel
/// without any).
struct MinAndMax
{
    Eigen::VectorXd min;
    Eigen::VectorXd max;
};

namespace internal {

/// Leaf mapping of a typed conversion: image leaves become views of their memory copies. Leaves whose element
/// type is only known at run time are viewed as T.
template <typename T>
struct ToMemImg
{
    template <typename Leaf>
    auto operator()(const Leaf& leaf) const
    {
        return leaf.template toMemLeaf<T>();
    }
};

/// Leaf mapping of the kernel form of an image-level or typed tree: image leaves become leaves over memory in
/// the given form (run-time-typed ones viewed as T in the Typed and Plain forms), constants and coordinates
/// their kernel counterparts.
template <typename T, LeafForm Form>
struct KernelLeaves
{
    template <typename Leaf>
    auto operator()(const Leaf& leaf) const
    {
        return leaf.template kernelLeaf<T, Form>();
    }
};

/// Leaf mapping of the per-image conversion: set leaves become leaves over one image of their set.
struct ToSharedImg
{
    std::size_t index;
    template <typename Leaf>
    auto operator()(const Leaf& leaf) const
    {
        return leaf.toSharedLeaf(index);
    }
};

template <typename X>
auto toExpr(const X& x);

/// The traversals of a leaf: leaf mappings (rebuild, kernel) and visitors (forEachLeaf) apply to the leaf
/// itself.
template <typename Leaf>
class LeafNode
{
public:
    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(self());
    }
    template <typename F>
    auto kernel(const F& f) const
    {
        return f(self());
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        f(self());
    }

private:
    const Leaf& self() const { return static_cast<const Leaf&>(*this); }
};

} // namespace internal

/// The compile-time face of every expression node (D is the node class). It has no data and no virtual
/// functions; it carries the conversions and the member builders.
template <typename D>
class ExprBaseTpl
{
public:
    const D& derived() const { return static_cast<const D&>(*this); }
    D& derived() { return static_cast<D&>(*this); }

    /// The same tree over typed views of the images' memory copies; run-time-typed leaves are viewed as T.
    template <typename T>
    auto convertToMemImgExpr() const
    {
        return derived().rebuild(internal::ToMemImg<T>{});
    }

    /// The tree for image i of every image-set leaf (image 0 of one-image sets).
    auto convertToSharedImgExpr(std::size_t i) const { return derived().rebuild(internal::ToSharedImg{i}); }

    /// The smaller of this and the value.
    template <typename V>
        requires std::is_arithmetic_v<V>
    auto min(V value) const { return internal::BinaryOpTpl<ImgOps::min, D, Scalar<V>>(derived(), Scalar<V>(value)); }

    /// min(max(this, low), high); low and high keep their own types.
    template <typename L, typename H>
        requires std::is_arithmetic_v<L> && std::is_arithmetic_v<H>
    auto clamp(L low, H high) const
    {
        using Lower = internal::BinaryOpTpl<ImgOps::max, D, Scalar<L>>;
        return internal::BinaryOpTpl<ImgOps::min, Lower, Scalar<H>>(Lower(derived(), Scalar<L>(low)), Scalar<H>(high));
    }

    /// a where this is not 0, else b.
    template <typename A, typename B>
        requires Operand<A> && Operand<B>
    auto select(const A& a, const B& b) const
    {
        auto ea = internal::toExpr(a);
        auto eb = internal::toExpr(b);
        return internal::SelectTpl<D, decltype(ea), decltype(eb)>(derived(), ea, eb);
    }

    /// Output channel k is channel list[k] of this.
    auto channels(std::vector<unsigned long> list) const
    {
        return internal::ChannelSwizzleViewTpl<D>(derived(), std::move(list));
    }

    /// Channel 0 of this repeated to n channels.
    auto broadcast(int n) const { return internal::BroadcastChannelsTpl<D>(derived(), n); }

    /// This converted to T (floating values truncate toward zero).
    template <typename T>
    auto cast() const
    {
        return internal::CastWrapperTpl<D, T>(derived());
    }

    /// This with its device strategy capped (CPU keeps the tree on the CPU).
    auto withDeviceStrategy(DeviceStrategy strategy) const
    {
        return internal::DeviceStrategyWrapperTpl<D>(derived(), strategy);
    }

    /// A new image (image-level trees) or image set (set-level and constant trees) of element type T holding
    /// the values of this; with resetShiftScale the new images have shift 0 and scale 1.
    template <typename T>
    auto evaluateIntoImage(bool resetShiftScale) const;

    // Whole-image reductions over every image of the expression (one value per channel; defined in
    // ReductionWrapperTpl.h).
    /// The per-channel sum.
    Eigen::VectorXd sum() const;
    /// The per-channel sum divided by the number of pixels of all images; an expression without images or
    /// pixels throws ExprError.
    Eigen::VectorXd mean() const;
    /// The per-channel minimum of the values that are not NaN (NaN for a channel without any); with positions,
    /// one entry per channel is appended: where the first minimum lies (x, y, z, image index).
    Eigen::VectorXd min(ReductionPositions* positions = nullptr) const;
    /// The per-channel maximum, as min.
    Eigen::VectorXd max(ReductionPositions* positions = nullptr) const;
    /// The per-channel mean and variance over every image, in one pass (exact pairwise combination of partial
    /// results, so data with a large mean loses no precision); throws ExprError like mean().
    MeanAndVariance meanAndVariance() const;
    /// What meanAndVariance() gives of the values that differ from excluded, in one pass (NaN differs from
    /// everything: a NaN value always counts, and a NaN excluded leaves every value in); a channel without such
    /// values has count, mean and variance 0. Throws ExprError for an expression without images.
    MeanAndVariance meanAndVarianceExcluding(double excluded) const;
    /// What min() and max() give, in one pass over the values where the reduction runs on the CPU.
    MinAndMax minAndMax() const;

protected:
    ExprBaseTpl() = default;
    ExprBaseTpl(const ExprBaseTpl&) = default;
    ExprBaseTpl& operator=(const ExprBaseTpl&) = default;
    ~ExprBaseTpl() = default;
};

} // namespace Ravelith::ImageMath
