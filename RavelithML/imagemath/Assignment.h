#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/imagemath/Scalar.h>

#include <Ravelith/Core/Threading.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/ExprEngine.h>
#include <Ravelith/Image/ExprKernels.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ravelith::ImageMath::internal {

/// Leaf visitor: converts the rows of the row leaves for a segment.
struct LoadRow
{
    RowSegment segment;

    template <typename L>
    void operator()(const L& leaf) const
    {
        if constexpr (requires { leaf.loadRow(segment); })
            leaf.loadRow(segment);
    }
};

/// Leaf visitor: the leaves that read memory by index ask for what the kReductionLanes pixels from pixel on read,
/// ahead of their reads.
struct ReadAhead
{
    std::int64_t pixel;

    template <typename L>
    void operator()(const L& leaf) const
    {
        if constexpr (requires { leaf.readAhead(pixel); })
            leaf.readAhead(pixel);
    }
};

/// Visits the values of a kernel tree at pixels first to first + count - 1 of a grid W pixels wide and H high:
/// sink(j, value) for value j (pixel j / n from first, value j % n), the value of the tree's own type. One loop
/// per row segment; a one-value tree reads contiguous elements, which lets the compiler vectorise. A tree that
/// reads by index only runs as one loop over all the pixels (its positions carry no x, y and z): rows of a few
/// hundred elements would spend as much on starting each row's loop as on the elements.
template <typename X, typename Sink>
inline void forEachValue(const X& tree, int W, int H, int n, std::int64_t first, std::int64_t count, Sink&& sink)
{
    if constexpr (X::byIndex)
    {
        // Blocks of kReductionLanes pixels, whose reads are asked for ahead, then the rest.
        std::int64_t i = 0;
        if (n == 1)
        {
            for (; i + kReductionLanes <= count; i += kReductionLanes)
            {
                tree.forEachLeaf(ReadAhead{first + i});
                for (int u = 0; u < kReductionLanes; ++u)
                    sink(i + u, tree.eval(UnitPos{0, 0, 0, first + i + u}));
            }
            for (; i < count; ++i)
                sink(i, tree.eval(UnitPos{0, 0, 0, first + i}));
        }
        else
            for (; i < count; ++i)
            {
                if (i % kReductionLanes == 0)
                    tree.forEachLeaf(ReadAhead{first + i});
                for (int c = 0; c < n; ++c)
                    sink(i * n + c, tree.eval(Pos{0, 0, 0, first + i, c}));
            }
    }
    else
    {
        std::int64_t row = first / W;
        int x0 = static_cast<int>(first - row * W);
        std::int64_t j0 = 0;
        for (std::int64_t left = count; left > 0; ++row)
        {
            const int x1 = static_cast<int>(std::min<std::int64_t>(W, x0 + left));
            const int y = static_cast<int>(row % H);
            const int z = static_cast<int>(row / H);
            const std::int64_t p0 = row * W;
            tree.forEachLeaf(LoadRow{RowSegment{y, z, x0, x1, p0}});
            if (n == 1)
                for (int x = x0; x < x1; ++x)
                    sink(j0 + (x - x0), tree.eval(UnitPos{x, y, z, p0 + x}));
            else
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < n; ++c)
                        sink(j0 + std::int64_t(x - x0) * n + c, tree.eval(Pos{x, y, z, p0 + x, c}));
            j0 += std::int64_t(x1 - x0) * n;
            left -= x1 - x0;
            x0 = 0;
        }
    }
}

/// The kernel of a tree: its values into doubles.
///
/// Trees are evaluated at double width also over float images with double constants. Float arithmetic gives the
/// double result rounded once only for a single +, -, * or / of float operands; a chain does not: (x - m) / sd with
/// a mean and deviation that no float holds rounds differently in floats, and x * 2 - 3 overflows differently once
/// the doubled values leave the float range. Evaluating only one-operation trees in floats would make results
/// depend on how a tree is written, so every tree keeps double width (the point-wise writes run at about the
/// speed of a hand-written float loop all the same: bench/ImageMathBench). A quotient by constants stored unchanged
/// into floats is multiplied by the reciprocals, in doubles too (reciprocalProduct).
template <typename X>
RAVELITH_KERNEL void evaluateRun(const X& tree, int W, int H, int n, std::int64_t first, std::int64_t count,
                                 double* __restrict out)
{
    forEachValue(tree, W, H, n, first, count, [out](std::int64_t j, auto v) { out[j] = static_cast<double>(v); });
}

/// A tree whose last operation divides, in doubles, by a constant or by one constant per channel (divide, or
/// divideIfNotZero).
template <typename R>
inline constexpr bool isConstantDivisor = false;
template <typename T>
inline constexpr bool isConstantDivisor<kernel::Constant<T>> = std::is_floating_point_v<T>;
template <typename T, int N>
inline constexpr bool isConstantDivisor<kernel::ChannelConstants<T, N>> = std::is_floating_point_v<T>;

template <typename X>
inline constexpr bool isQuotientByConstant = false;
template <typename Op, typename L, typename R>
inline constexpr bool isQuotientByConstant<kernel::Binary<Op, L, R>> =
    (std::is_same_v<Op, ImgOps::divide> || std::is_same_v<Op, ImgOps::divideIfNotZero>)&&isConstantDivisor<
        R>&& std::is_arithmetic_v<ValueType<L>>&& std::is_same_v<BinaryValueType<Op, L, R>, double>;

/// A quotient by constants written as the product with their reciprocals, x * (1 / c) for x / c, for the stores into
/// floats: the product lies within about a unit in the last place of a double of the quotient, so rounded to float
/// both give the same float except where the double lies that near a point where rounding to float goes the other
/// way, about one value in 2^28 (every float result stays within half a unit in its last place of the exact
/// quotient's, plus that unit of the double). A multiply costs a fraction of a division in doubles. Nothing where a
/// divisor or its reciprocal is not a normal double (0, subnormal, huge, infinite or NaN divisors, whose quotients
/// the division keeps).
template <typename Op, typename L, typename T>
std::optional<kernel::Binary<ImgOps::mult, L, kernel::Constant<double>>>
reciprocalProduct(const kernel::Binary<Op, L, kernel::Constant<T>>& tree)
{
    const double divisor = static_cast<double>(tree.rhs().value());
    const double reciprocal = 1.0 / divisor;
    if (!std::isnormal(divisor) || !std::isnormal(reciprocal))
        return std::nullopt;
    return kernel::Binary<ImgOps::mult, L, kernel::Constant<double>>(tree.lhs(), kernel::Constant<double>(reciprocal),
                                                                     ImgOps::mult{});
}

template <typename Op, typename L, typename T, int N>
std::optional<kernel::Binary<ImgOps::mult, L, kernel::ChannelConstants<double, N>>>
reciprocalProduct(const kernel::Binary<Op, L, kernel::ChannelConstants<T, N>>& tree)
{
    const Eigen::Matrix<double, N, 1> divisors = tree.rhs().values().template cast<double>();
    Eigen::Matrix<double, N, 1> reciprocals(divisors.size());
    for (Eigen::Index c = 0; c < divisors.size(); ++c)
    {
        reciprocals[c] = 1.0 / divisors[c];
        if (!std::isnormal(divisors[c]) || !std::isnormal(reciprocals[c]))
            return std::nullopt;
    }
    return kernel::Binary<ImgOps::mult, L, kernel::ChannelConstants<double, N>>(
        tree.lhs(), kernel::ChannelConstants<double, N>(reciprocals), ImgOps::mult{});
}

/// What a tree is stored as into elements of type Store: the product with the reciprocals of a quotient by
/// constants stored unchanged into floats (reciprocalProduct), else the tree itself (void).
template <typename X, typename Store>
struct StoredForm
{
    using type = void;
};
template <typename X>
    requires isQuotientByConstant<X>
struct StoredForm<X, float>
{
    using type = typename decltype(reciprocalProduct(std::declval<const X&>()))::value_type;
};

/// The kernel of a tree whose destination holds elements of type T: its values stored straight into them,
/// (v + shift) * scale by the store rule (shift -0 and scale 1 store values unchanged). Integral values stored
/// with shift 0 and scale 1 are whole numbers already: they are stored as integers, without rounding.
template <typename X, typename T>
RAVELITH_KERNEL void evaluateRunInto(const X& tree, int W, int H, int n, std::int64_t first, std::int64_t count,
                                     T* __restrict out, double shift, double scale)
{
    if constexpr (std::is_integral_v<ValueType<X>>)
        if (shift == 0.0 && scale == 1.0)
        {
            forEachValue(tree, W, H, n, first, count,
                         [=](std::int64_t j, auto v) { out[j] = StoreRule::storeWhole<T>(v); });
            return;
        }
    forEachValue(tree, W, H, n, first, count, [=](std::int64_t j, auto v) {
        out[j] = StoreRule::store<T>((static_cast<double>(v) + shift) * scale);
    });
}

/// The reduction a tree source computes straight from its tree, besides the tree's values.
enum class Reduction
{
    None,
    Sum,
    Moments,
    Extremes,
};

/// True when a tree's runs are reduced straight from the tree: its values depend on the element index only, and
/// evaluating it has no effect (the moments evaluate every value twice, the sum and the extremes once, and by
/// channel first).
template <typename X>
inline constexpr bool reducedFromTree = X::byIndex && X::pure;

/// The values of a run of pixels from first as evaluateRun computes them, as doubles: value(j) of pixel first + j,
/// of a tree of one value per pixel, and value c of pixel first + j of a tree of several. Each asks for its reads
/// ahead; of a tree of several values only the first value's pass over a run does: the run (the platform hands out
/// runs of at most 2 048 values) is in the caches when the passes of the other values come.
template <typename X>
struct UnitValues
{
    const X& tree;
    std::int64_t first;

    double operator()(std::int64_t j) const { return static_cast<double>(tree.eval(UnitPos{0, 0, 0, first + j})); }
    void readAhead(std::int64_t j) const { tree.forEachLeaf(ReadAhead{first + j}); }
};

template <typename X>
struct ChannelValues
{
    const X& tree;
    std::int64_t first;
    int c;

    double operator()(std::int64_t j) const { return static_cast<double>(tree.eval(Pos{0, 0, 0, first + j, c})); }
    void readAhead(std::int64_t j) const
    {
        if (c == 0)
            tree.forEachLeaf(ReadAhead{first + j});
    }
};

template <typename X>
UnitValues<X> unitValues(const X& tree, std::int64_t first)
{
    return {tree, first};
}

template <typename X>
ChannelValues<X> channelValues(const X& tree, std::int64_t first, int c)
{
    return {tree, first, c};
}

/// The reductions of a run of pixels straight from a tree, as the platform's kernels compute them from the values
/// evaluateRun writes (the lane templates of ExprKernels.h), per value c of the n of a pixel.
template <typename X>
RAVELITH_KERNEL void sumOfRun(const X& tree, int n, std::int64_t first, std::int64_t count, double* __restrict sums)
{
    if (n == 1)
        sums[0] = laneSum(count, unitValues(tree, first));
    else
        for (int c = 0; c < n; ++c)
            sums[c] = laneSum(count, channelValues(tree, first, c));
}

template <typename X>
RAVELITH_KERNEL void momentsOfRun(const X& tree, int n, std::int64_t first, std::int64_t count, const double* excluded,
                                  double* __restrict counts, double* __restrict means, double* __restrict m2s)
{
    if (n == 1)
        laneMoments(count, unitValues(tree, first), excluded, counts[0], means[0], m2s[0]);
    else
        for (int c = 0; c < n; ++c)
            laneMoments(count, channelValues(tree, first, c), excluded, counts[c], means[c], m2s[c]);
}

template <typename X>
RAVELITH_KERNEL void extremesOfRun(const X& tree, int n, std::int64_t first, std::int64_t count,
                                   double* __restrict lows, double* __restrict highs)
{
    if (n == 1)
        laneExtremes(count, unitValues(tree, first), lows[0], highs[0]);
    else
        for (int c = 0; c < n; ++c)
            laneExtremes(count, channelValues(tree, first, c), lows[c], highs[c]);
}

/// The form in which a tree is reduced: a product of two operands of the same values ((x - m) * (x - m)) as the
/// square of one, whose operand is evaluated once, with the same bits; else the tree itself (void).
template <typename X>
struct SquareForm
{
    using type = void;
};
template <typename E>
struct SquareForm<kernel::Binary<ImgOps::mult, E, E>>
{
    using type = kernel::Square<E>;
};

/// A kernel tree handed to the platform's kernels: each thread evaluates its own copy. With Store, the
/// element type of the destination, assignments without a channel list store straight into the destination;
/// with a Reduction, the runs of a tree that is reducedFromTree are reduced straight from it (a square as such).
template <typename X, typename Store = void, Reduction R = Reduction::None>
class TreeSource final : public ChunkSource
{
public:
    TreeSource(const X& tree, int width, int height, int slices, int values)
        : ChunkSource(width, height, slices, values)
        , m_tree(tree)
    {
    }

    std::unique_ptr<ChunkEvaluator> evaluator() const override
    {
        return std::make_unique<Evaluator>(m_tree, width(), height(), values());
    }

private:
    class Evaluator final : public ChunkEvaluator
    {
    public:
        Evaluator(const X& tree, int width, int height, int values)
            : m_tree(tree)
            , m_width(width)
            , m_height(height)
            , m_values(values)
        {
            if constexpr (!std::is_void_v<Product>)
                m_product = reciprocalProduct(m_tree);
            if constexpr (!std::is_void_v<Squared>)
                if (kernel::sameValues(m_tree.lhs(), m_tree.rhs()))
                    m_squared.emplace(m_tree.lhs());
        }
        void evaluate(std::int64_t first, std::int64_t count, double* out) override
        {
            evaluateRun(m_tree, m_width, m_height, m_values, first, count, out);
        }
        bool evaluateInto(std::int64_t first, std::int64_t count, const AssignTarget& target) override
        {
            if constexpr (std::is_void_v<Store>)
                return false;
            else
            {
                // Integer values stored raw keep their low bits as integers: the platform's store does that.
                if (target.list || (target.map.raw && target.map.integral))
                    return false;
                const double shift = target.map.raw ? -0.0 : target.map.shift;
                const double scale = target.map.raw ? 1.0 : target.map.scale;
                Store* out = static_cast<Store*>(target.data) + first * m_values;
                // Values stored unchanged into floats: a quotient by constants as the product with their reciprocals.
                if constexpr (!std::is_void_v<Product>)
                    if (m_product && shift == 0.0 && scale == 1.0)
                    {
                        evaluateRunInto(*m_product, m_width, m_height, m_values, first, count, out, shift, scale);
                        return true;
                    }
                evaluateRunInto(m_tree, m_width, m_height, m_values, first, count, out, shift, scale);
                return true;
            }
        }
        bool sum(std::int64_t first, std::int64_t count, double* sums) override
        {
            if constexpr (R == Reduction::Sum && reducedFromTree<X>)
                return reduce([&](const auto& tree) { sumOfRun(tree, m_values, first, count, sums); });
            else
                return false;
        }
        bool moments(std::int64_t first, std::int64_t count, const double* excluded, double* counts, double* means,
                     double* m2s) override
        {
            if constexpr (R == Reduction::Moments && reducedFromTree<X>)
                return reduce([&](const auto& tree) {
                    momentsOfRun(tree, m_values, first, count, excluded, counts, means, m2s);
                });
            else
                return false;
        }
        bool extremes(std::int64_t first, std::int64_t count, double* lows, double* highs) override
        {
            if constexpr (R == Reduction::Extremes && reducedFromTree<X>)
                return reduce([&](const auto& tree) { extremesOfRun(tree, m_values, first, count, lows, highs); });
            else
                return false;
        }

    private:
        using Product = typename StoredForm<X, Store>::type;
        using Squared = std::conditional_t<R == Reduction::None, void, typename SquareForm<X>::type>;
        struct None
        {
        };
        template <typename T>
        using Optional = std::conditional_t<std::is_void_v<T>, None, std::optional<T>>;

        /// Runs reduction f over the tree in the form it is reduced in.
        template <typename F>
        bool reduce(F&& f) const
        {
            if constexpr (!std::is_void_v<Squared>)
                if (m_squared)
                {
                    f(*m_squared);
                    return true;
                }
            f(m_tree);
            return true;
        }

        X m_tree;
        int m_width;
        int m_height;
        int m_values;
        [[no_unique_address]] Optional<Product> m_product;
        [[no_unique_address]] Optional<Squared> m_squared;
    };

    const X& m_tree;
};

template <typename R>
int firstRowLeafCode(const R& rows)
{
    int code = 0;
    rows.forEachLeaf([&](const auto& leaf) {
        if constexpr (kernel::isRowLeaf<std::remove_cvref_t<decltype(leaf)>>)
            if (code == 0)
                code = leaf.elementCode();
    });
    return code;
}

/// True when every image leaf of a tree (seen through its kernel tree in rows form) holds elements of type T
/// and reads them unchanged, so that the tree's plain form computes the same values.
template <typename T, typename R>
bool plainEligible(const R& rows)
{
    bool eligible = true;
    rows.forEachLeaf([&](const auto& leaf) {
        if constexpr (kernel::isRowLeaf<std::remove_cvref_t<decltype(leaf)>>)
            eligible = eligible && leaf.elementCode() == pixelCodeOf<T>() && leaf.readMap().identity();
    });
    return eligible;
}

/// False when an image leaf of an image-level tree has a memory copy of a pixel type the CPU does not read.
template <typename X>
bool leavesReadable(const X& expr)
{
    bool readable = true;
    expr.forEachLeaf([&](const auto& leaf) {
        if constexpr (requires { typename std::remove_cvref_t<decltype(leaf)>::FixedElement; })
        {
            std::shared_ptr<MemImage> mem = const_cast<SharedImage&>(leaf.image()).sharedMem();
            readable = readable && (!mem || memoryCode(codeOf(mem->descriptor())) != 0);
        }
    });
    return readable;
}

/// Runs an image-level tree in its fastest kernel form: the plain form of element type `code` when every
/// image leaf holds that type and reads it unchanged, else the rows form. run is called with the kernel tree
/// and the element type it was made for (std::type_identity<T>, void for the rows form).
template <typename X, typename R, typename F>
decltype(auto) withFastestForm(const X& expr, const R& rows, int code, F&& run)
{
    using Result = decltype(run(rows, std::type_identity<void>{}));
    if constexpr (std::is_void_v<Result>)
    {
        bool done = false;
        dispatchPixelType(code, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if (plainEligible<T>(rows))
            {
                run(expr.kernel(KernelLeaves<T, LeafForm::Plain>{}), tag);
                done = true;
            }
        });
        if (!done)
            run(rows, std::type_identity<void>{});
    }
    else
    {
        std::optional<Result> result;
        dispatchPixelType(code, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if (plainEligible<T>(rows))
                result = run(expr.kernel(KernelLeaves<T, LeafForm::Plain>{}), tag);
        });
        if (!result)
            result = run(rows, std::type_identity<void>{});
        return Result(std::move(*result));
    }
}

/// Runs a kernel tree into memory of pixel type code with the destination's grid and mapping; with a channel
/// list the tree's value k of a pixel goes to channel list[k] and n is the list's length.
template <typename Store = void, typename X>
void runAssignment(void* data, int code, const ImageDescriptor& d, bool raw, const unsigned long* list, int n,
                   const X& tree)
{
    const AssignTarget target{data, code, d.channels(), list, StoreMap::of(d, raw, std::is_integral_v<ValueType<X>>)};
    assignKernel(target, TreeSource<X, Store>(tree, d.width(), d.height(), d.slices(), n));
}

/// Typed assignment: checks that the typed expression fits the destination, then runs it. With a channel
/// list, the expression's channel k is written to channel list[k] and the others are kept.
template <typename D, typename X>
void assignTyped(const D& dst, const X& expr, const std::vector<unsigned long>* channels)
{
    const ImageDescriptor& d = dst.image().descriptor();
    int n = d.channels();
    if (channels)
    {
        n = static_cast<int>(channels->size());
        for (unsigned long c : *channels)
            if (c >= static_cast<unsigned long>(d.channels()))
                throw ExprError("Image expression: channel " + std::to_string(c) + " of a destination with " +
                                std::to_string(d.channels()) + " channels");
    }
    const auto tree = expr.kernel(KernelLeaves<void, LeafForm::Typed>{});
    tree.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), n, true});
    runAssignment(const_cast<void*>(static_cast<const void*>(dst.data())), pixelCodeOf<typename D::Element>(), d,
                  dst.raw(), channels ? channels->data() : nullptr, n, tree);
}

/// The element type code of a destination's memory, 0 when the CPU does not evaluate its pixel type; throws
/// when a fixed-type destination's memory holds another type.
template <typename D>
int destinationCode(const ImageDescriptor& d)
{
    const int code = memoryCode(codeOf(d));
    using Fixed = typename std::remove_cvref_t<D>::FixedElement;
    if constexpr (!std::is_void_v<Fixed>)
        if (code != 0 && code != pixelCodeOf<Fixed>())
            throw ExprError("Image expression: the memory of an image is not of the element type it is read as");
    return code;
}

/// Evaluation of an image-level tree into the memory of an image-level destination. The kernel tree in rows
/// form is built first (which obtains the memory copy of every leaf and checks fixed element types) and
/// checked against the destination; with run false nothing more is done (the set-level assignment prepares
/// its jobs this way on the calling thread). Then the plain form of the destination's element type runs when
/// every leaf holds that type and reads it unchanged, else the rows form. False when the destination's pixel
/// type is not one the CPU evaluates (nothing is run).
template <typename D, typename X>
bool evaluateByMemory(const D& dst, const MemImage& mem, const X& expr, bool run)
{
    const ImageDescriptor& d = mem.descriptor();
    const int code = destinationCode<D>(d);
    if (code == 0)
        return false;
    const auto rows = expr.kernel(KernelLeaves<double, LeafForm::Rows>{});
    rows.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), d.channels(), true});
    if (!run)
        return true;
    void* data = const_cast<MemImage&>(mem).data();
    withFastestForm(expr, rows, code, [&](const auto& tree, auto element) {
        runAssignment<typename decltype(element)::type>(data, code, d, dst.raw(), nullptr, d.channels(), tree);
    });
    return true;
}

/// The memory copy of a destination image (null when it has none).
template <typename S>
std::shared_ptr<MemImage> destinationMemory(S& image)
{
    return image.sharedMem();
}

/// True when an image leaf of the tree reads the image.
template <typename X>
bool readsImage(const X& expr, const SharedImage& image)
{
    bool reads = false;
    expr.forEachLeaf([&](const auto& leaf) {
        if constexpr (requires { typename std::remove_cvref_t<decltype(leaf)>::FixedElement; })
            reads = reads || &leaf.image() == &image;
    });
    return reads;
}

/// Evaluation of an image-level tree into the memory of a block view: over the block's grid, storing only
/// the pixels of the block that lie inside the image. A tree that reads the destination image is evaluated
/// completely before anything is stored. False when the destination's pixel type is not one the CPU
/// evaluates (nothing is run).
template <typename D, typename X>
bool evaluateIntoBlock(const D& dst, const MemImage& mem, const X& expr)
{
    const ImageDescriptor& d = mem.descriptor();
    const int code = destinationCode<D>(d);
    if (code == 0)
        return false;
    const BlockGeometry& g = dst.blockGeometry();
    const auto rows = expr.kernel(KernelLeaves<double, LeafForm::Rows>{});
    rows.checkShape(ShapeRequest{g.size[0], g.size[1], g.size[2], d.channels(), true, true});
    const bool staged = readsImage(expr, dst.image());
    const BlockTarget block{d.width(), d.height(), d.slices(), g.offset, g.axisMap};
    void* data = const_cast<MemImage&>(mem).data();
    withFastestForm(expr, rows, code, [&](const auto& tree, auto) {
        using Tree = std::remove_cvref_t<decltype(tree)>;
        const AssignTarget target{data, code, d.channels(), nullptr,
                                  StoreMap::of(d, dst.raw(), std::is_integral_v<ValueType<Tree>>)};
        assignBlockKernel(target, block, TreeSource<Tree>(tree, g.size[0], g.size[1], g.size[2], d.channels()), staged);
    });
    return true;
}

/// Image-level assignment, to a whole image or a block view of one: the GPU first; else the CPU evaluation on
/// the calling thread. An image without memory copy is left alone; otherwise it is marked modified (also when
/// its pixel type is not one the CPU evaluates, which leaves its content unchanged).
template <typename D, typename X>
void assignImage(const D& dst, const X& expr)
{
    if (dst.assignGl(expr))
        return;
    auto& image = dst.image();
    std::shared_ptr<MemImage> mem = destinationMemory(image);
    if (!mem)
        return;
    if constexpr (D::blockView)
        evaluateIntoBlock(dst, *mem, expr);
    else
        evaluateByMemory(dst, *mem, expr, true);
    image.setDirtyMem();
}

/// Set-level assignment: per selected destination image, the expression for that image. Every image is
/// prepared and checked on the calling thread before any is written; images that may go to the GPU at once
/// are assigned on the calling thread, the others run as jobs on a pool private to this call (one such image
/// alone runs on the calling thread). Exceptions of jobs are rethrown here once all jobs have finished.
template <typename D, typename X>
void assignSet(const D& dst, const X& expr)
{
    auto& set = dst.image();
    const int n = set.size();
    if (n == 0)
        return;
    const Selection selection = set.selection();

    using ImageDst = typename D::ImageLeaf;
    using ImageExpr = decltype(expr.convertToSharedImgExpr(0));
    struct Job
    {
        ImageDst dst;
        ImageExpr expr;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < n; ++i)
    {
        if (!selection.isSelected(i, Selection::NoneSelectsAll))
            continue;
        Job job{dst.toSharedLeaf(static_cast<std::size_t>(i)),
                expr.convertToSharedImgExpr(static_cast<std::size_t>(i))};
        if (std::shared_ptr<MemImage> mem = destinationMemory(job.dst.image()))
            evaluateByMemory(job.dst, *mem, job.expr, false);
        jobs.push_back(std::move(job));
    }

    std::vector<const Job*> cpuJobs;
    for (const Job& job : jobs)
    {
        const DeviceStrategy s = job.expr.deviceStrategy();
        if (dst.deviceStrategy() != DeviceStrategy::CPU &&
            (s == DeviceStrategy::GPU || (s == DeviceStrategy::GPUIfAvailable && job.dst.image().hasGl())))
        {
            assignImage(job.dst, job.expr);
            continue;
        }
        cpuJobs.push_back(&job);
    }
    // A single job runs on the calling thread, in the caller's OpenMP team: a pool would start its threads and
    // a new team of OpenMP threads for it on every call, which costs more than assigning a whole volume.
    if (cpuJobs.size() == 1)
    {
        assignImage(cpuJobs.front()->dst, cpuJobs.front()->expr);
        return;
    }
    std::unique_ptr<Threading::ThreadPool> pool;
    for (const Job* job : cpuJobs)
        dispatchThread([job = *job] { assignImage(job.dst, job.expr); }, pool);
    if (pool)
        pool->waitUntilFinished(0);
}

/// Assignment to any destination leaf: set level, image level or typed.
template <typename D, typename X>
void assignFor(const D& dst, const X& expr)
{
    if constexpr (D::level == Level::Set)
        assignSet(dst, expr);
    else if constexpr (requires { typename D::Element; })
        assignTyped(dst, expr);
    else
        assignImage(dst, expr);
}

} // namespace Ravelith::ImageMath::internal

/// Keeping kernels out of the translation units that only use an assignment: declare in a header
///     RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Dst, Expr)
/// and instantiate once in the operation's own source file
///     RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Dst, Expr)
/// with Dst the destination leaf type (image set, image or typed image) and Expr the tree type (aliases
/// keep commas out of the macro arguments).
#define RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)                                                                    \
    void Ravelith::ImageMath::internal::assignFor<Dst, Expr>(const Dst&, const Expr&)
#define RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Dst, Expr) extern template RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)
#define RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Dst, Expr) template RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)
