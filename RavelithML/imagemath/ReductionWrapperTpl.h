#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/ImgOps.h>

#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/ExprEngine.h>

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Ravelith::ImageMath::internal {

/// Start values and accepting rule of a whole-image reduction.
template <typename Op>
struct ReductionRule;

template <>
struct ReductionRule<ImgOps::add>
{
    static constexpr bool extreme = false;
    static double initial() { return 0.0; }
    static bool better(double, double) { return false; }
};

template <>
struct ReductionRule<ImgOps::min>
{
    static constexpr bool extreme = true;
    static double initial() { return std::numeric_limits<double>::max(); }
    /// NaN is never taken.
    static bool better(double v, double kept) { return v < kept; }
};

template <>
struct ReductionRule<ImgOps::max>
{
    static constexpr bool extreme = true;
    static double initial() { return -std::numeric_limits<double>::max(); }
    static bool better(double v, double kept) { return v > kept; }
};

/// True for typed trees (leaves over memory images only); set-level trees are never typed.
template <typename X, bool Set = (X::level == Level::Set)>
struct TreeKind
{
    static constexpr bool typed = false;
};
template <typename X>
struct TreeKind<X, false>
{
    static constexpr bool typed = std::is_same_v<decltype(std::declval<const X&>().rebuild(ToMemImg<double>{})), X>;
};

template <typename X>
inline constexpr bool isTypedTree = TreeKind<X>::typed;

/// The platform's reduction of a functor.
template <typename Op>
constexpr ReductionOp reductionOpOf()
{
    if constexpr (std::is_same_v<Op, ImgOps::add>)
        return ReductionOp::Sum;
    else if constexpr (std::is_same_v<Op, ImgOps::min>)
        return ReductionOp::Min;
    else
        return ReductionOp::Max;
}

/// Reduction of a typed tree (leaves over memory images): per channel, the sum, or the smallest (greatest)
/// value that is not NaN, NaN when there is none; with positions, the first pixel holding each extreme is
/// appended per channel (x, y, z, image index 0), (-1, -1, -1, 0) for a channel without any value.
template <typename Op, typename K>
Eigen::VectorXd reduceTyped(const K& tree, const ImageDescriptor& d, ReductionPositions* positions)
{
    tree.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), d.channels(), true});
    constexpr Reduction fused = std::is_same_v<Op, ImgOps::add> ? Reduction::Sum : Reduction::Extremes;
    return reduceKernel(reductionOpOf<Op>(),
                        TreeSource<K, void, fused>(tree, d.width(), d.height(), d.slices(), d.channels()), positions);
}

/// The moments of a kernel tree over the grid of d, per channel, of the values other than excluded.
template <typename K>
Moments momentsTyped(const K& tree, const ImageDescriptor& d, std::optional<double> excluded)
{
    tree.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), d.channels(), true});
    return momentsKernel(TreeSource<K, void, Reduction::Moments>(tree, d.width(), d.height(), d.slices(), d.channels()),
                         excluded);
}

/// Runs an image-level or typed tree in its fastest kernel form (a typed tree as it is; else plain in the
/// element type of its first image leaf, or by rows); run is called with the kernel tree.
template <typename E, typename F>
auto reduceImageTree(const E& expr, F&& run)
{
    if constexpr (isTypedTree<E>)
        return run(expr.kernel(KernelLeaves<void, LeafForm::Typed>{}), std::type_identity<void>{});
    else
    {
        const auto rows = expr.kernel(KernelLeaves<double, LeafForm::Rows>{});
        return withFastestForm(expr, rows, firstRowLeafCode(rows), run);
    }
}

/// Combination of set partials for minimum and maximum: per channel the best value of the reduced columns
/// that is not NaN (ties keep the lower image index), NaN when there is none. With positions, the kept
/// column's position is appended per channel ((-1, -1, -1, -1) when nothing was found).
template <typename Op>
Eigen::VectorXd finaleReductionSharedImageSet(const Eigen::MatrixXd& partial, const std::vector<bool>& reduced,
                                              const std::vector<PositionPartials>* positionPartials,
                                              ReductionPositions* positions)
{
    using Rule = ReductionRule<Op>;
    const Eigen::Index C = partial.rows();
    Eigen::VectorXd result(C);
    for (Eigen::Index c = 0; c < C; ++c)
    {
        Eigen::Index kept = -1;
        for (Eigen::Index k = 0; k < partial.cols(); ++k)
        {
            const double v = partial(c, k);
            if (!reduced[std::size_t(k)] || std::isnan(v))
                continue;
            if (kept < 0 || Rule::better(v, partial(c, kept)))
                kept = k;
        }
        result[c] = kept < 0 ? std::nan("") : partial(c, kept);
        if (positions)
            positions->push_back(kept < 0 || !positionPartials ? Eigen::Vector4i(-1, -1, -1, -1)
                                                               : Eigen::Vector4i((*positionPartials)[c].col(kept)));
    }
    return result;
}

/// A leaf over one whole image (no block view), whose sum can be taken over the stored values.
template <typename E>
inline constexpr bool isWholeImageLeaf = false;
template <typename S, typename T>
inline constexpr bool isWholeImageLeaf<Array<S, T, false>> = isSharedImage<S>;

/// The whole-image reduction of expression E by Op (ImgOps::add, ImgOps::min or ImgOps::max) over the
/// selected images (an empty selection takes every image). The heavy members are defined out of the class,
/// so that RAVELITH_IMAGEMATH_EXTERN_REDUCTION keeps them out of the translation units using a reduction.
template <typename Op, typename E>
class ReductionWrapperTpl : public ReductionWrapperBase, public ReductionWrapperGl
{
public:
    explicit ReductionWrapperTpl(const E& operand, Selection selection = {}, const Op& op = Op{})
        : m_selection(std::move(selection))
        , m_operand(operand)
        , m_op(op)
    {
    }

    GlExprInterface& operand() override { return m_operand; }
    const GlExprInterface& operand() const override { return m_operand; }
    const ImgOps::BinaryImgOpGl& op() const { return m_op; }
    const Selection& selection() const { return m_selection; }

    /// One value per channel of the operand; by the kind of the operand's leaves.
    Eigen::VectorXd eval(ReductionPositions* positions) const override;

    Eigen::VectorXd evalImplTypedImage(ReductionPositions* positions) const;
    Eigen::VectorXd evalImplSharedImage(ReductionPositions* positions) const;
    Eigen::VectorXd evalImplSharedImageSet(ReductionPositions* positions) const;

private:
    Selection m_selection;
    E m_operand;
    Op m_op;
};

template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::eval(ReductionPositions* positions) const
{
    if constexpr (!ReductionRule<Op>::extreme)
        positions = nullptr;
    if constexpr (E::level == Level::Set)
        return evalImplSharedImageSet(positions);
    else if constexpr (isTypedTree<E>)
        return evalImplTypedImage(positions);
    else
        return evalImplSharedImage(positions);
}

template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::evalImplTypedImage(ReductionPositions* positions) const
{
    if constexpr (isTypedTree<E>)
    {
        const ImageDescriptor d = m_operand.imgDesc();
        return reduceImageTree(m_operand, [&](const auto& tree, auto) { return reduceTyped<Op>(tree, d, positions); });
    }
    else
        return evalImplSharedImage(positions);
}

template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::evalImplSharedImage(ReductionPositions* positions) const
{
    Eigen::VectorXd result;
    if constexpr (E::level == Level::Set)
        return evalImplSharedImageSet(positions);
    else if (reduceGl(result, positions))
        return result;
    else if (!leavesReadable(m_operand))
        return {}; // an image of a pixel type the CPU does not read: nothing is reduced
    else
    {
        if constexpr (std::is_same_v<Op, ImgOps::add> && isWholeImageLeaf<E>)
        {
            // The sum of a mapped image is taken over the stored values and mapped once:
            // sum(stored / scale - shift) = sum(stored) / scale - N * shift.
            const ReadMap map = ReadMap::of(m_operand.image().descriptor(), m_operand.raw());
            if (!map.identity())
            {
                E stored = m_operand;
                stored.sampling().raw = true;
                const ImageDescriptor d = stored.imgDesc();
                const double pixels = double(d.width()) * double(d.height()) * double(d.slices());
                const Eigen::VectorXd sum = reduceImageTree(stored, [&](const auto& tree, auto) {
                    return reduceTyped<Op>(tree, d, nullptr);
                });
                return (sum.array() / map.scale - pixels * map.shift).matrix();
            }
        }
        const ImageDescriptor d = m_operand.imgDesc();
        return reduceImageTree(m_operand, [&](const auto& tree, auto) { return reduceTyped<Op>(tree, d, positions); });
    }
}

template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::evalImplSharedImageSet(ReductionPositions* positions) const
{
    using Rule = ReductionRule<Op>;
    if constexpr (E::level != Level::Set)
        return evalImplSharedImage(positions);
    else
    {
        const int n = m_operand.numImgs();
        if (n <= 0)
            return {};
        const int C = m_operand.imgDesc().channels();
        Eigen::MatrixXd partial = Eigen::MatrixXd::Constant(C, n, Rule::initial());
        std::vector<PositionPartials> positionPartials;
        if (positions)
            positionPartials.assign(std::size_t(C), PositionPartials::Constant(4, n, -1));
        std::vector<bool> reduced(std::size_t(n), false);

        using ImageExpr = decltype(m_operand.convertToSharedImgExpr(0));
        using ImageWrapper = ReductionWrapperTpl<Op, ImageExpr>;
        std::vector<std::unique_ptr<ReductionWrapperBase>> wrappers;
        std::vector<int> indices;
        for (int i = 0; i < n; ++i)
        {
            if (!m_selection.isSelected(i, Selection::NoneSelectsAll))
                continue;
            ImageExpr image = m_operand.convertToSharedImgExpr(static_cast<std::size_t>(i));
            // An image of another channel count is refused before anything is reduced: leaving it out would
            // report a result that silently lacks its values.
            const int channels = image.imgDesc().channels();
            if (channels != C)
                throw ExprError("Image expression: image " + std::to_string(i) + " of a reduced set has " +
                                std::to_string(channels) + " channels where the set has " + std::to_string(C));
            // An image of a pixel type without a typed reduction takes no part in a minimum or maximum, like an
            // unselected one; a sum without it would be wrong, so a sum refuses it.
            if (!leavesReadable(image))
            {
                if constexpr (Rule::extreme)
                    continue;
                else
                    throw ExprError("Image expression: image " + std::to_string(i) +
                                    " of a reduced set has a pixel type that cannot be read");
            }
            reduced[std::size_t(i)] = true;
            if (image.imgDesc().dimension() != 1 && image.deviceStrategy() != DeviceStrategy::CPU)
            {
                ReductionPositions found;
                const Eigen::VectorXd r = ImageWrapper(image, {}, m_op).eval(positions ? &found : nullptr);
                partial.col(i) = r;
                for (std::size_t c = 0; positions && c < positionPartials.size() && c < found.size(); ++c)
                {
                    positionPartials[c].col(i) = found[c];
                    positionPartials[c](3, i) = i;
                }
                continue;
            }
            // The memory copies of the leaves are made here, on the calling thread.
            (void)image.kernel(KernelLeaves<double, LeafForm::Rows>{});
            wrappers.push_back(std::make_unique<ImageWrapper>(image, Selection{}, m_op));
            indices.push_back(i);
        }
        if (!wrappers.empty())
            reduceThreadPool(partial, indices, wrappers, positions ? &positionPartials : nullptr);

        if constexpr (!Rule::extreme)
            return partial.rowwise().sum();
        else
            return finaleReductionSharedImageSet<Op>(partial, reduced, positions ? &positionPartials : nullptr,
                                                     positions);
    }
}

} // namespace Ravelith::ImageMath::internal

namespace Ravelith::ImageMath {

template <typename D>
Eigen::VectorXd ExprBaseTpl<D>::sum() const
{
    return internal::ReductionWrapperTpl<ImgOps::add, D>(derived()).eval(nullptr);
}

template <typename D>
Eigen::VectorXd ExprBaseTpl<D>::min(ReductionPositions* positions) const
{
    return internal::ReductionWrapperTpl<ImgOps::min, D>(derived()).eval(positions);
}

template <typename D>
Eigen::VectorXd ExprBaseTpl<D>::max(ReductionPositions* positions) const
{
    return internal::ReductionWrapperTpl<ImgOps::max, D>(derived()).eval(positions);
}

namespace internal {

/// The moments of an image-level or typed tree, of the values other than excluded.
template <typename E>
Moments momentsOfImage(const E& expr, std::optional<double> excluded)
{
    if (!leavesReadable(expr))
        throw ExprError("Image expression: an image of the expression has a pixel type that cannot be read");
    const ImageDescriptor d = expr.imgDesc();
    return reduceImageTree(expr, [&](const auto& tree, auto) { return momentsTyped(tree, d, excluded); });
}

/// The moments of the values other than excluded of every image of an expression, combined in image order.
template <typename D>
Moments momentsOfExpr(const D& e, std::optional<double> excluded)
{
    const int n = e.numImgs();
    if (n <= 0)
        throw ExprError("Image expression: the mean of an expression without images is undefined");
    if constexpr (D::level == Level::Set)
    {
        Moments moments;
        const int C = e.imgDesc().channels();
        for (int i = 0; i < n; ++i)
        {
            const auto image = e.convertToSharedImgExpr(static_cast<std::size_t>(i));
            if (image.imgDesc().channels() != C)
                throw ExprError("Image expression: image " + std::to_string(i) + " of the set has " +
                                std::to_string(image.imgDesc().channels()) + " channels where the set has " +
                                std::to_string(C));
            moments.combine(momentsOfImage(image, excluded));
        }
        return moments;
    }
    else
        return momentsOfImage(e, excluded);
}

/// The extremes of an image-level or typed tree whose leaves the CPU reads.
template <typename E>
Extrema extremaOfImage(const E& expr)
{
    const ImageDescriptor d = expr.imgDesc();
    return reduceImageTree(expr, [&](const auto& tree, auto) {
        tree.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), d.channels(), true});
        return extremaKernel(TreeSource<std::remove_cvref_t<decltype(tree)>, void, Reduction::Extremes>(
            tree, d.width(), d.height(), d.slices(), d.channels()));
    });
}

} // namespace internal

template <typename D>
MeanAndVariance ExprBaseTpl<D>::meanAndVariance() const
{
    const internal::Moments moments = internal::momentsOfExpr(derived(), std::nullopt);
    if (moments.count.size() == 0 || moments.count.minCoeff() <= 0)
        throw ExprError("Image expression: the mean of an expression without pixels is undefined");
    return {moments.mean, moments.m2.cwiseQuotient(moments.count), moments.count};
}

template <typename D>
MeanAndVariance ExprBaseTpl<D>::meanAndVarianceExcluding(double excluded) const
{
    const internal::Moments moments = internal::momentsOfExpr(derived(), excluded);
    const Eigen::ArrayXd count = moments.count.array();
    return {moments.mean, (count > 0).select(moments.m2.array() / count, 0.0).matrix(), moments.count};
}

template <typename D>
MinAndMax ExprBaseTpl<D>::minAndMax() const
{
    const D& e = derived();
    const int n = e.numImgs();
    // What only the separate reductions know how to answer (no images, leaves the CPU does not read) goes to them.
    if (n <= 0)
        return {min(), max()};
    internal::Extrema extrema;
    if constexpr (D::level == internal::Level::Set)
    {
        const int C = e.imgDesc().channels();
        for (int i = 0; i < n; ++i)
        {
            const auto image = e.convertToSharedImgExpr(static_cast<std::size_t>(i));
            if (!internal::leavesReadable(image))
                return {min(), max()};
            if (image.imgDesc().channels() != C)
                throw ExprError("Image expression: image " + std::to_string(i) + " of the set has " +
                                std::to_string(image.imgDesc().channels()) + " channels where the set has " +
                                std::to_string(C));
            extrema.combine(internal::extremaOfImage(image));
        }
    }
    else if (!internal::leavesReadable(e))
        return {min(), max()};
    else
        extrema = internal::extremaOfImage(e);
    return {extrema.min, extrema.max};
}

template <typename D>
Eigen::VectorXd ExprBaseTpl<D>::mean() const
{
    const D& e = derived();
    const int n = e.numImgs();
    if (n <= 0)
        throw ExprError("Image expression: the mean of an expression without images is undefined");
    const auto pixels = [](const ImageDescriptor& d) {
        return double(d.slices()) * double(d.height()) * double(d.width());
    };
    double count = 0;
    // The sum of a set runs over every image at its own size, and so does the count: frames of different sizes
    // each weigh by their pixels.
    if constexpr (D::level == internal::Level::Set)
        for (int i = 0; i < n; ++i)
            count += pixels(e.convertToSharedImgExpr(static_cast<std::size_t>(i)).imgDesc());
    else
        count = double(n) * pixels(e.imgDesc());
    if (count <= 0)
        throw ExprError("Image expression: the mean of an expression without pixels is undefined");
    return e.sum() * (1.0 / count);
}

} // namespace Ravelith::ImageMath

/// Keeping a reduction's kernels in one source file: declare in a header
///     RAVELITH_IMAGEMATH_EXTERN_REDUCTION(ImgOps::min, Expr)
/// and instantiate once in a source file
///     RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(ImgOps::min, Expr)
/// A set-level Expr reduces per image through the wrapper of decltype(expr.convertToSharedImgExpr(0)), which
/// is declared and instantiated the same way.
#define RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Op, Expr)                                                                  \
    extern template class Ravelith::ImageMath::internal::ReductionWrapperTpl<Op, Expr>
#define RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Op, Expr)                                                             \
    template class Ravelith::ImageMath::internal::ReductionWrapperTpl<Op, Expr>
