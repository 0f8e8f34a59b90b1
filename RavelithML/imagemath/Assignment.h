#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/imagemath/Scalar.h>
#include <RavelithML/imagemath/StoreRule.h>

#include <Ravelith/Core/Threading.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/ExprEngine.h>

#include <omp.h>

#include <exception>
#include <memory>
#include <vector>

namespace Ravelith::ImageMath::internal {

/// How values become stored elements: (v + shift) * scale, then the store rule of the element type. A raw
/// destination uses shift -0.0 and scale 1, which leave every value (signed zeros included) unchanged.
struct StoreMap
{
    double shift;
    double scale;
    bool raw;

    static StoreMap of(const ImageDescriptor& d, bool raw)
    {
        return raw ? StoreMap{-0.0, 1.0, true} : StoreMap{d.shift(), d.scale(), false};
    }
};

template <typename T, typename V>
inline T storeElement(V v, const StoreMap& m)
{
    if constexpr (std::is_integral_v<V>)
        if (m.raw)
            return StoreRule::store<T>(v);
    return StoreRule::store<T>((static_cast<double>(v) + m.shift) * m.scale);
}

/// The element loop: W x H x S pixels of C interleaved channels. Slices are split statically over the
/// threads (one thread for at most 8 slices; with t threads the first S mod t take one slice more). The
/// expression's channel k of each pixel goes to channel list[k] (Swizzle) or to channel k (n = C). With
/// UnitPath a one-channel destination gets its own loop in which leaves read contiguous elements.
template <bool Swizzle, bool UnitPath, typename T, typename E>
void runKernel(T* data, int W, int H, int S, int C, const StoreMap& m, const E& expr, const unsigned long* list,
               int n)
{
    const int threads = S <= 8 ? 1 : omp_get_max_threads();
    std::exception_ptr error;
#pragma omp parallel num_threads(threads)
    try
    {
        const int t = omp_get_num_threads();
        const int k = omp_get_thread_num();
        const int q = S / t;
        const int r = S % t;
        const int z0 = k < r ? k * (q + 1) : k * q + r;
        const int z1 = z0 + (k < r ? q + 1 : q);
        for (int z = z0; z < z1; ++z)
        {
            for (int y = 0; y < H; ++y)
            {
                const std::int64_t p0 = (std::int64_t(z) * H + y) * W;
                if constexpr (Swizzle)
                {
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < n; ++c)
                            data[(p0 + x) * C + std::int64_t(list[c])] =
                                storeElement<T>(expr.eval(Pos{x, y, z, p0 + x, c}), m);
                }
                else
                {
                    if constexpr (UnitPath)
                    {
                        if (C == 1)
                        {
                            T* row = data + p0;
                            for (int x = 0; x < W; ++x)
                                row[x] = storeElement<T>(expr.eval(UnitPos{x, y, z, p0 + x}), m);
                            continue;
                        }
                    }
                    T* row = data + p0 * C;
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < C; ++c)
                            row[std::int64_t(x) * C + c] = storeElement<T>(expr.eval(Pos{x, y, z, p0 + x, c}), m);
                }
            }
        }
    }
    catch (...)
    {
        // A throwing pixel function (a custom unary function, say) must not end the process: the first
        // exception is rethrown once the team has finished.
#pragma omp critical(RavelithImageMathKernelError)
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}

template <typename L>
inline constexpr bool isMixedLeaf = false;
template <bool B>
inline constexpr bool isMixedLeaf<MixedTypedArray<B>> = true;

/// Leaf mapping that tells mixed-type leaves apart (used in unevaluated contexts only).
struct StripMixed
{
    template <typename L>
    auto operator()(const L& leaf) const
    {
        if constexpr (isMixedLeaf<L>)
            return Scalar<double>(0);
        else
            return leaf;
    }
};

/// True for typed trees that read leaves through the per-element type switch (the rare mixed-type case,
/// which gets no loop of its own for one-channel images).
template <typename X>
inline constexpr bool MixedRead = !std::is_same_v<decltype(std::declval<const X&>().rebuild(StripMixed{})), X>;

/// Typed assignment: checks that the typed expression fits the destination, then runs the element loop.
/// With a channel list, the expression's channel k is written to channel list[k] and the others are kept.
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
    expr.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), n, true});
    const StoreMap m = StoreMap::of(d, dst.raw());
    if (channels)
        runKernel<true, false>(dst.data(), d.width(), d.height(), d.slices(), d.channels(), m, expr,
                               channels->data(), n);
    else
        runKernel<false, !MixedRead<X>>(dst.data(), d.width(), d.height(), d.slices(), d.channels(), m, expr,
                                        nullptr, n);
}

/// True when a run-time-typed leaf of the tree holds another element type than T, so that leaves must be
/// read in their own types.
template <typename T, typename X>
bool needsMixedRead(const X& expr)
{
    for (const GlExprInterface* leaf : getVoidArrays(expr))
        if (memoryCode(codeOf(leaf->exprInterface()->imgDesc())) != pixelCodeOf<T>())
            return true;
    return false;
}

/// Typed evaluation of an image-level tree into an image-level destination whose memory holds T; with run
/// false only the typed forms are built and checked (the set-level assignment does this before queueing).
template <typename T, typename D, typename X>
void evaluateTyped(const D& dst, const X& expr, bool run)
{
    auto typedDst = dst.template toMemLeaf<T, false>();
    auto go = [&](const auto& typedExpr) {
        if (run)
            assignTyped(typedDst, typedExpr);
        else
        {
            const ImageDescriptor& d = typedDst.image().descriptor();
            typedExpr.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), d.channels(), true});
        }
    };
    if (needsMixedRead<T>(expr))
        go(expr.rebuild(ToMemImg<T, true>{}));
    else
        go(expr.rebuild(ToMemImg<T, false>{}));
}

/// Typed evaluation by the destination's memory: a run-time-typed destination dispatches on its pixel type
/// (codes outside the nine are not evaluated); a fixed one uses its own type. False when nothing was run.
template <typename D, typename X>
bool evaluateByMemory(const D& dst, const MemImage& mem, const X& expr, bool run)
{
    using Fixed = typename std::remove_cvref_t<D>::FixedElement;
    if constexpr (!std::is_void_v<Fixed>)
    {
        evaluateTyped<Fixed>(dst, expr, run);
        return true;
    }
    else
        return dispatchPixelType(codeOf(mem.descriptor()), [&](auto tag) {
            evaluateTyped<typename decltype(tag)::type>(dst, expr, run);
        });
}

/// The memory copy of a destination image (null when it has none).
template <typename S>
std::shared_ptr<MemImage> destinationMemory(S& image)
{
    return image.sharedMem();
}

/// Image-level assignment: the GPU first; else the typed CPU evaluation on the calling thread. An image
/// without memory copy is left alone; otherwise it is marked modified (also when its pixel type is not one
/// the CPU evaluates, which leaves its content unchanged).
template <typename D, typename X>
void assignImage(const D& dst, const X& expr)
{
    if (dst.assignGl(expr))
        return;
    auto& image = dst.image();
    std::shared_ptr<MemImage> mem = destinationMemory(image);
    if (!mem)
        return;
    evaluateByMemory(dst, *mem, expr, true);
    image.setDirtyMem();
}

/// Set-level assignment: per selected destination image, the expression for that image. Every image is
/// prepared and checked on the calling thread before any is written; images that may go to the GPU at once
/// are assigned on the calling thread, the others run as jobs on a pool private to this call. Exceptions of
/// jobs are rethrown here once all jobs have finished.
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
        Job job{dst.toSharedLeaf(static_cast<std::size_t>(i)), expr.convertToSharedImgExpr(static_cast<std::size_t>(i))};
        if (std::shared_ptr<MemImage> mem = destinationMemory(job.dst.image()))
            evaluateByMemory(job.dst, *mem, job.expr, false);
        jobs.push_back(std::move(job));
    }

    std::unique_ptr<Threading::ThreadPool> pool;
    for (const Job& job : jobs)
    {
        const DeviceStrategy s = job.expr.deviceStrategy();
        if (dst.deviceStrategy() != DeviceStrategy::CPU &&
            (s == DeviceStrategy::GPU || (s == DeviceStrategy::GPUIfAvailable && job.dst.image().hasGl())))
        {
            assignImage(job.dst, job.expr);
            continue;
        }
        dispatchThread([job] { assignImage(job.dst, job.expr); }, pool);
    }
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
#define RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)                                                            \
    void Ravelith::ImageMath::internal::assignFor<Dst, Expr>(const Dst&, const Expr&)
#define RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Dst, Expr) extern template RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)
#define RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Dst, Expr) template RAVELITH_IMAGEMATH_ASSIGNMENT_FN(Dst, Expr)
