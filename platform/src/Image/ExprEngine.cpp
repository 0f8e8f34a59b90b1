/*
 * Helpers for evaluating image expressions: they merge operand descriptors, collect the
 * runtime-typed images of an expression tree, merge per-channel extreme candidates and run
 * reductions side by side. A parallel reduction gives each wrapper one column of a shared matrix
 * and creates its thread pool with the first job. The jobs refer to the caller's data, so the pool
 * is drained before the call returns.
 */
#include <Ravelith/Image/ExprEngine.h>

#include <algorithm>
#include <cmath>

namespace Ravelith::ImageMath::internal {

namespace {

/// A constant, also one broadcast to several channels, is one pixel: it never decides the geometry.
bool isConstantDescriptor(const ImageDescriptor& d)
{
    return d.width() == 1 && d.height() == 1 && d.slices() == 1;
}

} // namespace

ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool stackChannels,
                                        std::optional<PixelType> pixelType)
{
    if (descriptors.empty())
    {
        ImageDescriptor d;
        if (pixelType)
            d.setPixelType(*pixelType);
        return d;
    }
    // The first non-constant descriptor sets the geometry; sizes of later ones are not compared
    // with it. A 1x1x1 constant with 3 channels and a 640x480x1 image with 1 channel give
    // 640x480x1, with 4 channels when stacked and 3 otherwise.
    auto chosen = std::find_if(descriptors.begin(), descriptors.end(),
                               [](const ImageDescriptor& d) { return !isConstantDescriptor(d); });
    // With constants only, the first one supplies the geometry.
    ImageDescriptor result = chosen != descriptors.end() ? *chosen : descriptors.front();
    int channels = 0;
    for (const ImageDescriptor& d : descriptors)
        channels = stackChannels ? channels + d.channels() : std::max(channels, d.channels());
    result.setChannels(channels);
    if (pixelType)
        result.setPixelType(*pixelType);
    return result;
}

void dispatchThread(const std::function<void()>& job, std::unique_ptr<Threading::ThreadPool>& pool)
{
    if (!pool)
        pool = std::make_unique<Threading::ThreadPool>();
    pool->addJob(job);
}

namespace {

void collectVoidArrays(const GlExprInterface& node, std::vector<const GlExprInterface*>& out)
{
    // Parents come before their children, and a node reachable by two paths is listed twice.
    if (node.isRuntimeTypedImage())
        out.push_back(&node);
    for (const GlExprInterface* child : node.children())
        collectVoidArrays(*child, out);
}

template <typename Better>
void vec4arg(Vec4Candidates& kept, const Vec4Candidates& incoming, Better better)
{
    // NaN marks a new channel as empty, so the first real candidate replaces it.
    if (kept.size() < incoming.size())
        kept.resize(incoming.size(), Eigen::Vector4d::Constant(std::nan("")));
    for (size_t c = 0; c < incoming.size(); ++c)
    {
        const double v = incoming[c][3];
        const double k = kept[c][3];
        // Component 3 is compared, but the whole vector is taken. The comparisons are strict, so a
        // tie keeps the earlier candidate.
        if (!std::isnan(v) && (std::isnan(k) || better(v, k)))
            kept[c] = incoming[c];
    }
}

} // namespace

std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& root)
{
    std::vector<const GlExprInterface*> out;
    collectVoidArrays(root, out);
    return out;
}

void vec4argmin(Vec4Candidates& kept, const Vec4Candidates& incoming)
{
    vec4arg(kept, incoming, [](double a, double b) { return a < b; });
}

void vec4argmax(Vec4Candidates& kept, const Vec4Candidates& incoming)
{
    vec4arg(kept, incoming, [](double a, double b) { return a > b; });
}

bool ReductionWrapperGl::reduceGl(Eigen::VectorXd&, ReductionPositions*) const
{
    return false;
}

// Valid indices must be distinct, or two jobs would write the same column.
void reduceThreadPool(Eigen::MatrixXd& partial, const std::vector<int>& indices,
                      std::vector<std::unique_ptr<ReductionWrapperBase>>& wrappers,
                      std::vector<PositionPartials>* positions)
{
    const std::size_t n = std::min(indices.size(), wrappers.size());
    if (n == 0)
        return;
    std::unique_ptr<Threading::ThreadPool> pool;
    for (std::size_t k = 0; k < n; ++k)
    {
        const int column = indices[k];
        const ReductionWrapperBase* wrapper = wrappers[k].get();
        // A skipped entry leaves the matrix as it was.
        if (!wrapper || column < 0 || column >= partial.cols())
            continue;
        // Each job writes its own column only.
        dispatchThread(
            [&partial, positions, wrapper, column] {
                ReductionPositions found;
                const Eigen::VectorXd r = wrapper->eval(positions ? &found : nullptr);
                if (r.size() != partial.rows())
                    return;
                partial.col(column) = r;
                if (!positions)
                    return;
                // Row 3 is set after the copy, which would otherwise overwrite the column number.
                for (std::size_t c = 0; c < positions->size() && c < found.size(); ++c)
                {
                    (*positions)[c].col(column) = found[c];
                    (*positions)[c](3, column) = column;
                }
            },
            pool);
    }
    // The pool is still null if every entry was skipped.
    if (pool)
        pool->waitUntilFinished(0);
}

} // namespace Ravelith::ImageMath::internal
