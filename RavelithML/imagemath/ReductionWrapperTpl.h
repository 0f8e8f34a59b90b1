#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/ImgOps.h>

#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/ExprEngine.h>

#include <Eigen/Core>
#include <omp.h>

#include <cmath>
#include <limits>
#include <memory>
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
    static double start() { return 0.0; }
    static bool better(double, double) { return false; }
};

template <>
struct ReductionRule<ImgOps::min>
{
    static constexpr bool extreme = true;
    static double initial() { return std::numeric_limits<double>::max(); }
    static double start() { return std::numeric_limits<double>::infinity(); }
    /// NaN is never taken.
    static bool better(double v, double kept) { return v < kept; }
    static void keep(Vec4Candidates& kept, const Vec4Candidates& incoming) { vec4argmin(kept, incoming); }
};

template <>
struct ReductionRule<ImgOps::max>
{
    static constexpr bool extreme = true;
    static double initial() { return -std::numeric_limits<double>::max(); }
    static double start() { return -std::numeric_limits<double>::infinity(); }
    static bool better(double v, double kept) { return v > kept; }
    static void keep(Vec4Candidates& kept, const Vec4Candidates& incoming) { vec4argmax(kept, incoming); }
};

/// Pixels below this count are reduced by one thread.
inline constexpr std::int64_t kParallelReductionPixels = 32768;

/// The pixel (x, y, z) of linear index i in an image of W x H pixels per slice.
struct PixelWalk
{
    int W;
    int H;
    int x;
    int y;
    int z;

    PixelWalk(int w, int h, std::int64_t i)
        : W(w), H(h), x(static_cast<int>(i % w)), y(static_cast<int>((i / w) % h)), z(static_cast<int>(i / (std::int64_t(w) * h)))
    {
    }
    void next()
    {
        if (++x == W)
        {
            x = 0;
            if (++y == H)
            {
                y = 0;
                ++z;
            }
        }
    }
};

/// The kept candidates of the threads combined in thread order (ties keep the earlier thread, so the first
/// pixel wins); appends one position per channel.
template <typename Rule>
Eigen::VectorXd keptExtremes(const std::vector<Vec4Candidates>& kept, int C, ReductionPositions& positions)
{
    Vec4Candidates best(C, Eigen::Vector4d::Constant(std::nan("")));
    for (const Vec4Candidates& k : kept)
        Rule::keep(best, k);
    Eigen::VectorXd result(C);
    for (int c = 0; c < C; ++c)
    {
        const bool found = !std::isnan(best[c][3]);
        result[c] = best[c][3];
        positions.push_back(found ? Eigen::Vector4i(int(best[c][0]), int(best[c][1]), int(best[c][2]), 0)
                                  : Eigen::Vector4i(-1, -1, -1, 0));
    }
    return result;
}

/// Reduction of a typed tree (leaves over memory images): per channel, the sum, or the smallest (greatest)
/// value that is not NaN, NaN when there is none. Pixels are counted in 64 bits and split statically over
/// the threads; each thread reduces privately and the partials are combined in thread order, so the result
/// does not depend on timing. With positions, the first pixel holding each extreme is appended per channel
/// (x, y, z, image index 0); a channel without any value gets (-1, -1, -1, 0).
template <typename Op, typename X>
Eigen::VectorXd reduceTyped(const X& expr, ReductionPositions* positions)
{
    using Rule = ReductionRule<Op>;
    const ImageDescriptor d = expr.imgDesc();
    const int W = d.width(), H = d.height(), S = d.slices(), C = d.channels();
    expr.checkShape(ShapeRequest{W, H, S, C, true});
    const std::int64_t N = std::int64_t(W) * H * S;
    const bool track = Rule::extreme && positions != nullptr;

    const int threads = N < kParallelReductionPixels ? 1 : omp_get_max_threads();
    std::vector<double> partial(std::size_t(threads) * C, Rule::start());
    std::vector<char> seen(std::size_t(threads) * C, 0);
    std::vector<Vec4Candidates> kept(track ? threads : 0,
                                     Vec4Candidates(C, Eigen::Vector4d::Constant(std::nan(""))));
    std::exception_ptr error;
#pragma omp parallel num_threads(threads)
    try
    {
        const int t = omp_get_num_threads();
        const int k = omp_get_thread_num();
        const std::int64_t q = N / t, r = N % t;
        const std::int64_t i0 = k < r ? k * (q + 1) : k * q + r;
        const std::int64_t i1 = i0 + (k < r ? q + 1 : q);
        double* acc = partial.data() + std::size_t(k) * C;
        char* any = seen.data() + std::size_t(k) * C;
        if (i0 < i1)
        {
            PixelWalk w(W, H, i0);
            for (std::int64_t i = i0; i < i1; ++i, w.next())
            {
                for (int c = 0; c < C; ++c)
                {
                    const double v = static_cast<double>(expr.eval(Pos{w.x, w.y, w.z, i, c}));
                    if constexpr (!Rule::extreme)
                        acc[c] += v;
                    else if (!std::isnan(v))
                    {
                        any[c] = 1;
                        if (track)
                        {
                            Eigen::Vector4d& best = kept[k][c];
                            if (std::isnan(best[3]) || Rule::better(v, best[3]))
                                best = Eigen::Vector4d(w.x, w.y, w.z, v);
                        }
                        else if (Rule::better(v, acc[c]))
                            acc[c] = v;
                    }
                }
            }
        }
    }
    catch (...)
    {
#pragma omp critical(RavelithImageMathReductionError)
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);

    Eigen::VectorXd result = Eigen::VectorXd::Constant(C, Rule::initial());
    if constexpr (Rule::extreme)
        if (track)
            return keptExtremes<Rule>(kept, C, *positions);
    for (int c = 0; c < C; ++c)
    {
        bool any = false;
        for (int k = 0; k < threads; ++k)
        {
            const double v = partial[std::size_t(k) * C + c];
            if constexpr (!Rule::extreme)
                result[c] = k == 0 ? v : result[c] + v;
            else if (seen[std::size_t(k) * C + c])
            {
                if (!any || Rule::better(v, result[c]))
                    result[c] = v;
                any = true;
            }
        }
        if constexpr (Rule::extreme)
            if (!any)
                result[c] = std::nan("");
    }
    return result;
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

/// What the typed conversion makes of a tree: whether it is typed already and whether it has leaves whose
/// element type is only known at run time. Set-level trees are converted per image first.
template <typename X, bool Set = (X::level == Level::Set)>
struct TreeKind
{
    static constexpr bool typed = false;
    static constexpr bool open = false;
};
template <typename X>
struct TreeKind<X, false>
{
    using AsFloat = decltype(std::declval<const X&>().rebuild(ToMemImg<float, false>{}));
    using AsDouble = decltype(std::declval<const X&>().rebuild(ToMemImg<double, false>{}));
    static constexpr bool typed = std::is_same_v<AsDouble, X>;
    static constexpr bool open = !std::is_same_v<AsFloat, AsDouble>;
};

template <typename X>
inline constexpr bool hasOpenLeaves = TreeKind<X>::open;
template <typename X>
inline constexpr bool isTypedTree = TreeKind<X>::typed;

/// The whole-image reduction of expression E by Op (ImgOps::add, ImgOps::min or ImgOps::max) over the
/// selected images (an empty selection takes every image). The heavy members are defined out of the class,
/// so that RAVELITH_IMAGEMATH_EXTERN_REDUCTION keeps them out of the translation units using a reduction.
template <typename Op, typename E>
class ReductionWrapperTpl : public ReductionWrapperBase, public ReductionWrapperGl
{
public:
    explicit ReductionWrapperTpl(const E& operand, Selection selection = {}, const Op& op = Op{})
        : m_selection(std::move(selection)), m_operand(operand), m_op(op)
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
        return reduceTyped<Op>(m_operand, positions);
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
    else if constexpr (!hasOpenLeaves<E>)
        return reduceTyped<Op>(m_operand.rebuild(ToMemImg<double, false>{}), positions);
    else
    {
        // Run-time-typed leaves are viewed in the element type of the first of them; when the others differ,
        // every leaf is read in its own type.
        const std::vector<const GlExprInterface*> open = getVoidArrays(m_operand);
        const int code =
            codeOf(open.empty() ? m_operand.imgDesc() : open.front()->exprInterface()->imgDesc());
        dispatchPixelType(code, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if (needsMixedRead<T>(m_operand))
                result = reduceTyped<Op>(m_operand.rebuild(ToMemImg<T, true>{}), positions);
            else
                result = reduceTyped<Op>(m_operand.rebuild(ToMemImg<T, false>{}), positions);
        });
        return result;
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
            reduced[std::size_t(i)] = true;
            ImageExpr image = m_operand.convertToSharedImgExpr(static_cast<std::size_t>(i));
            if (image.imgDesc().dimension() != 1 && image.deviceStrategy() != DeviceStrategy::CPU)
            {
                ReductionPositions found;
                const Eigen::VectorXd r = ImageWrapper(image, {}, m_op).eval(positions ? &found : nullptr);
                if (r.size() != C)
                    continue;
                partial.col(i) = r;
                for (std::size_t c = 0; positions && c < positionPartials.size() && c < found.size(); ++c)
                {
                    positionPartials[c].col(i) = found[c];
                    positionPartials[c](3, i) = i;
                }
                continue;
            }
            // The memory copies of the leaves are made here, on the calling thread.
            (void)image.rebuild(ToMemImg<double, true>{});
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

template <typename D>
Eigen::VectorXd ExprBaseTpl<D>::mean() const
{
    const D& e = derived();
    const int n = e.numImgs();
    if (n <= 0)
        throw ExprError("Image expression: the mean of an expression without images is undefined");
    const ImageDescriptor d = e.imgDesc();
    const double count = double(n) * double(d.slices()) * double(d.height()) * double(d.width());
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
#define RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Op, Expr)                                                          \
    extern template class Ravelith::ImageMath::internal::ReductionWrapperTpl<Op, Expr>
#define RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Op, Expr)                                                     \
    template class Ravelith::ImageMath::internal::ReductionWrapperTpl<Op, Expr>
